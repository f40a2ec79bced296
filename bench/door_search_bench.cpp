// The door's whole search screen, SearchNodelist, over the in-memory caller
// line, console and clock of the unit tests: the keys of one search are queued
// on the line, and the pass is timed from the call to its return (format and
// search-text prompts, box, bar, scan, result file, log line, End Of Search).
// Every byte the caller would be sent goes through the kit's output channel
// and the local renderer as in a real call; only the terminal is missing.
//
//   door_search_bench LISTDIR HOME TEXT FORMAT [REPEATS]
//
// LISTDIR holds the NODELIST.nnn, HOME the TWK.DAT; the result file is
// HOME/BENCH.LST and is removed before every pass. Prints one JSON object
// with the seconds of every pass, the entries found and the bytes sent.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "doorkit/kit.h"
#include "tests/support/fake_platform.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: door_search_bench LISTDIR HOME TEXT FORMAT [REPEATS]\n");
    return 2;
  }
  const std::string listDir = argv[1], home = argv[2], text = argv[3], format = argv[4];
  const int repeats = argc == 6 ? std::atoi(argv[5]) : 1;
  using namespace twk;
  testing::TestKit tk("1", "1", "600", "Bench Caller");
  app.config.nodeListDir = listDir;
  app.config.homeDir = home;
  app.config.resultFilePath = home + "/BENCH.LST";
  app.config.bbsName = "Bench BBS";
  app.home = home;
  app.caller.userName = "Bench Caller";

  std::vector<double> seconds;
  std::size_t sent = 0;
  try {
    for (int i = 0; i < repeats; ++i) {
      ::unlink(app.config.resultFilePath.c_str());
      tk.Sent();
      tk.line->Feed(format + "\r" + text + "\r\r");
      auto t0 = std::chrono::steady_clock::now();
      SearchNodelist();
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      sent = tk.Sent().size();
    }
  } catch (const FatalError& e) {
    std::fprintf(stderr, "door_search_bench: %s\n", e.what());
    return 1;
  } catch (const CallEnded&) {
    std::fprintf(stderr, "door_search_bench: the call ended during the search\n");
    return 1;
  }
  std::printf("{\"seconds\": [");
  for (std::size_t i = 0; i < seconds.size(); ++i)
    std::printf("%s%.6f", i ? ", " : "", seconds[i]);
  std::printf("], \"sent\": %zu}\n", sent);
  return 0;
}
