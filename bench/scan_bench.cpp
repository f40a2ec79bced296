// The node-list scan and the line counter, run as the door runs them, one pass
// per process so that bench/run.sh can time it side by side with grep, ripgrep
// and wc -l under the same conditions (a process start and a file in the page
// cache).
//
//   scan_bench search LIST TEXT FORMAT RESULT [TOTAL]
//       SearchScan of LIST for TEXT (upper-cased here, as the door does), each
//       match appended in FORMAT ('1', '2' or '3') to RESULT through the same
//       block appender as the door's, the progress cells counted. TOTAL
//       is the TWK.DAT count (default: counted first, not timed).
//   scan_bench address LIST QUERY FORMAT RESULT [TOTAL]
//       AddressScan of LIST for the address QUERY (2:5020/1042, 5020/1042,
//       2:5020/* or 2:*), the matches appended in FORMAT as above. In search
//       mode FORMAT '4' follows the structure lines as the door does.
//   scan_bench count LIST
//       CountLines of LIST, no per-line callback (update and the start-up count).
//   scan_bench changes OLD NEW
//       CompareListFiles of two lists, as twk-update --incoming compares the
//       list it replaced with the new one for the changes file.
//
// SCAN_BENCH_BLOCK=bytes sets the read block size (default: the library's),
// SCAN_BENCH_APPEND=bytes the appender's block (default: the door's), and
// SCAN_BENCH_NARROW=1 runs the scans' narrow loops, as on a processor
// without AVX2.
//
// Prints one JSON object: the pass's own seconds, matches or lines, cells, and
// the peak resident memory (VmHWM) of the process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/nodelist/address_scan.h"
#include "app/nodelist/networks.h"
#include "app/nodelist/nodelist.h"
#include "app/nodelist/wide_loops.h"
#include "doorkit/textio.h"

namespace {

using Clock = std::chrono::steady_clock;

// Peak resident memory of this process (VmHWM), in KiB.
long PeakKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}


int Usage() {
  std::fprintf(stderr,
               "usage: scan_bench search LIST TEXT FORMAT RESULT [TOTAL]\n"
               "       scan_bench address LIST QUERY FORMAT RESULT [TOTAL]\n"
               "       scan_bench count LIST\n"
               "       scan_bench changes OLD NEW\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const std::string list = argv[2];
  if (const char* narrow = std::getenv("SCAN_BENCH_NARROW"); narrow && std::strcmp(narrow, "1") == 0)
    twk::UseWideLoops(false);
  const char* blockEnv = std::getenv("SCAN_BENCH_BLOCK");
  const std::size_t block = blockEnv ? std::strtoul(blockEnv, nullptr, 10)
                                     : mode == "count" ? twk::kScanBlockSize : twk::kSearchBlockSize;
  try {
    if (mode == "count" && argc == 3) {
      auto t0 = Clock::now();
      long long lines = twk::CountLines(list, {}, block);
      double s = Since(t0);
      std::printf("{\"seconds\": %.6f, \"lines\": %lld, \"vmhwm_kib\": %ld}\n", s, lines, PeakKiB());
      return 0;
    }
    if (mode == "changes" && argc == 4) {
      auto t0 = Clock::now();
      const twk::ListChanges c = twk::CompareListFiles(list, argv[3], twk::DefaultZone());
      double s = Since(t0);
      std::printf("{\"seconds\": %.6f, \"added\": %lld, \"removed\": %lld, \"changed\": %lld, "
                  "\"listed\": %zu, \"vmhwm_kib\": %ld}\n",
                  s, c.added, c.removed, c.changed, c.listed.size(), PeakKiB());
      return 0;
    }
    if ((mode == "search" || mode == "address") && (argc == 6 || argc == 7)) {
      std::string text = argv[3];
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      const char format = argv[4][0];
      long long total = argc == 7 ? std::atoll(argv[6]) : twk::CountLines(list);
      int cells = 0;
      auto t0 = Clock::now();
      long long matches;
      {
        const char* appendEnv = std::getenv("SCAN_BENCH_APPEND");
        twk::ResultAppender out(argv[5], appendEnv ? std::strtoul(appendEnv, nullptr, 10)
                                                 : twk::ResultAppender::kDefaultBlock);
        twk::ScanCallbacks cb;
        cb.onCell = [&](int, int) {
          out.Flush();
          ++cells;
        };
        cb.onMatch = [&](std::string_view line) {
          out.Add(line, format);
        };
        twk::RunAddresses addressOf(twk::DefaultZone());
        if (format == '4') {
          cb.onRun = [&](std::string_view lines) { addressOf.Begin(lines); };
          cb.onZoneStart = [&](std::size_t at) { addressOf.ZoneStart(at); };
          cb.onMatch = [&](std::string_view line) { out.Add(line, addressOf); };
        }
        cb.onAddressMatch = [&](std::string_view line, const twk::NodeAddress& at) { out.Add(line, format, &at); };
        twk::AddressQuery query;
        if (mode == "address" && !twk::ParseAddressQuery(text, query)) {
          std::fprintf(stderr, "scan_bench: %s is no address\n", argv[3]);
          return 2;
        }
        matches = mode == "address" ? twk::AddressScan(list, query, twk::DefaultZone(), total, cb, block)
                                    : twk::SearchScan(list, text, total, cb, block);
      }
      double s = Since(t0);
      std::printf("{\"seconds\": %.6f, \"matches\": %lld, \"cells\": %d, \"vmhwm_kib\": %ld}\n", s,
                  matches, cells, PeakKiB());
      return 0;
    }
  } catch (const twk::FatalError& e) {
    std::fprintf(stderr, "scan_bench: %s\n", e.what());
    return 1;
  }
  return Usage();
}
