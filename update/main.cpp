// twk-update: recounts the newest node list and rewrites TWK.DAT, which the
// door's search uses to scale its progress bar. Run by the SysOp outside any
// call, usually from a nightly event, in the directory that holds TWK.CFG.
//
// On a terminal it draws the console screen of the maintenance program with
// ANSI sequences: the banner, the running line count, the closing line and a
// two-second pause that a key ends. Anywhere else (cron, a pipe, a log) it
// prints the same texts as plain lines and does not pause.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include <vector>

#include "app/nodelist/networks.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"
#include "update/incoming.h"

namespace {

const char kCountLabel[] = " Lines Complete =";
const char kClosing[] = " ...TWK Maintenance Complete... ";

const char kUsage[] =
    "Usage: twk-update [--incoming] [--help | --version]\n"
    "\n"
    "Recounts the newest node list and rewrites the door's line count.\n"
    "Run it in the directory that holds TWK.CFG, for example from a nightly\n"
    "event after a new node list has arrived. It reads the first three lines\n"
    "of TWK.CFG (node-list directory, result file, home directory), finds the\n"
    "newest NODELIST.nnn in the node-list directory, counts its lines, and\n"
    "writes TWK.DAT and a counter line of TWK.LOG in the home directory.\n"
    "The newest list is the one of the greatest day number nnn, across the\n"
    "new year: when the days found span more than 182, those more than 182\n"
    "below the greatest are the new year's and newer than the rest, so in\n"
    "early January NODELIST.002 is taken over NODELIST.365.\n"
    "\n"
    "On a terminal it shows the count as it goes and pauses two seconds at\n"
    "the end (a key ends the pause); otherwise it prints plain lines: a first\n"
    "and a last, and for each list it counts (each network's, with\n"
    "TWK_NETWORKS) the list's name and its count.\n"
    "Exit status 0 when TWK.DAT was written, 1 on an error, which is reported\n"
    "on standard error; TWK.DAT and TWK.LOG are written only after a complete\n"
    "count.\n"
    "\n"
    "--incoming first takes in what the file processor left in the node-list\n"
    "directory: the list from the newest archive NODELIST.Xnn (ZIP, 7-Zip, RAR,\n"
    "LHA, tar with gzip, bzip2, xz or zstd) when it is newer than the newest\n"
    "list, then every newer node diff NODEDIFF.nnn, NODEDIFF.Dnn (nn: the last\n"
    "two digits of its day) or NODEDIFF.Xnn, oldest first (TWK_NODELIST_NAME\n"
    "and TWK_NODEDIFF_NAME name other networks' files). A new list is written\n"
    "only when whole and its CRC holds. At most 1 GiB is read out of an\n"
    "archive, 2 GiB out of all of a run's; what was decided of each archive is\n"
    "kept in TWK.INC, so it is not read again until it changes. What was taken\n"
    "in is printed as it is decided; an archive or diff that was refused is\n"
    "reported on standard error with its name and the reason, changes nothing,\n"
    "and makes the exit status 1.\n"
    "\n"

    "TWK_NETWORKS=\"FidoNet=NODELIST,fsxNet=FSXNET/FSXDIFF\" names the networks\n"
    "of a door that serves several (the same value as the door's): each one's\n"
    "list and diffs are taken in and its list counted, TWK.DAT holding the\n"
    "first network's count and TWK-<LIST>.DAT each other's. A network whose\n"
    "list is missing is reported by name, makes the exit status 1, and the\n"
    "others are counted. With TWK_NETWORKS set or TWK_NEWS=on, --incoming\n"
    "writes what changed in a network's list (nodes added, removed, changed)\n"
    "to TWK-<LIST>.NEW in the home directory, for the door's What's New.\n";

// 1/18 s: the console's clock tick. Redrawing the count more often than that
// only slows a big count down.
constexpr std::chrono::milliseconds kRedrawEvery(55);

// The terminal state to put back, also from a signal handler.
struct termios gSavedTermios;
volatile sig_atomic_t gTermiosSaved = 0;
volatile sig_atomic_t gScreenDrawn = 0;

// Back to the terminal's own colours and line mode. broken: the screen was
// left half drawn, so the next output starts on a line of its own.
void RestoreTerminal(bool broken) {
  if (gScreenDrawn) {
    static const char reset[] = "\x1b[0m\r\n";
    ssize_t ignored = ::write(STDOUT_FILENO, reset, broken ? sizeof reset - 1 : 4);
    (void)ignored;
    gScreenDrawn = 0;
  }
  if (gTermiosSaved) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
    gTermiosSaved = 0;
  }
}

void OnSignal(int sig) {
  twk::RemoveIncomingTempFile();
  RestoreTerminal(true);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The console screen, drawn with ANSI sequences on a terminal.
class Screen {
 public:
  explicit Screen(bool terminal) : terminal_(terminal) {}

  void Banner() {
    if (!terminal_) {
      Out(std::string(twk::kCounterBanner) + "\n");
      return;
    }
    // Keys typed while counting must not echo over the screen; they are kept
    // for the pause at the end.
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &gSavedTermios) == 0) {
      gTermiosSaved = 1;
      struct termios raw = gSavedTermios;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    gScreenDrawn = 1;
    Out("\x1b[0m\x1b[2J\x1b[H" + Colour(0, 7) + "\x1b[8;21H" + twk::kCounterBanner + "\r\n");
  }

  // Off a terminal, where the lines go to a log, the list counted is named.
  void ListName(const std::string& path) {
    if (!terminal_) Out(" Counting " + path + "\n");
  }

  // Called after every block read with the count so far; redraws at most
  // once a tick, and for the first block that completes a line.
  void Count(long long n) {
    if (!terminal_ || n == 0) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
    drawn_ = true;
    lastDraw_ = now;
    DrawCount(n);
  }

  void FinalCount(long long n) {
    if (terminal_)
      DrawCount(n);
    else
      Out(std::string(kCountLabel) + twk::SignedNumberText(n) + "\n");
  }

  void Closing() {
    if (!terminal_) {
      Out(std::string(kClosing) + "\n");
      return;
    }
    Out("\x1b[12;23H" + Colour(0, 7) + kClosing + "\r\n");
    Pause(2);
    RestoreTerminal(false);
  }

 private:
  static std::string Colour(int fg, int bg) {
    return "\x1b[0;" + std::string(fg & 8 ? "1;" : "") + std::to_string(30 + twk::kPcAnsiColour[fg & 7]) + ";" +
           std::to_string(40 + twk::kPcAnsiColour[bg & 7]) + "m";
  }

  void DrawCount(long long n) {
    Out(Colour(15, 0) + "\x1b[10;27H" + kCountLabel + twk::SignedNumberText(n) + "\r\n");
  }

  // Waits the given seconds; a key on the keyboard ends the wait and is taken.
  static void Pause(int seconds) {
    if (!::isatty(STDIN_FILENO)) {
      ::sleep(static_cast<unsigned>(seconds));
      return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      struct pollfd p = {STDIN_FILENO, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r > 0) {
        char keys[64];
        ssize_t ignored = ::read(STDIN_FILENO, keys, sizeof keys);  // the key and its sequence
        (void)ignored;
        return;
      }
      if (r == 0) return;
      if (errno != EINTR) return;
    }
  }

  static void Out(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  }

  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// What came in is told as it is decided, before the count, so that a count
// that fails loses none of it; names from an archive that came from the
// network may hold anything.
void Tell(FILE* to, const char* prefix, const std::string& text) {
  std::fprintf(to, "%s%s\n", prefix, twk::SanitizeLogText(text).c_str());
  std::fflush(to);
}

// The newest list named stem in dir, or empty when there is none.
std::string NewestList(const std::string& dir, const std::string& stem) {
  try {
    return twk::NodeListScan(dir, stem);
  } catch (const twk::FatalError&) {
    return std::string();
  }
}

// What changed from the list before --incoming to the list after it, in the
// network's changes file in the home folder (the current folder), written
// whole or not at all. A failure is a fault of the run; the list and the
// count stand.
void WriteChanges(const twk::Network& network, const std::string& before, const std::string& after,
                  const std::function<void(const std::string&)>& note,
                  const std::function<void(const std::string&)>& fault) {
  const std::string name = twk::ChangesFileName(network);
  try {
    const twk::ListChanges changes = twk::CompareListFiles(before, after, twk::DefaultZone());
    twk::WriteFileAtomic(name, twk::ChangesText(changes));
    note("Wrote " + name + ": " + std::to_string(changes.added) + " added, " + std::to_string(changes.removed) +
         " removed, " + std::to_string(changes.changed) + " changed.");
  } catch (const twk::FatalError& e) {
    fault(name + " (what changed in " + after + ") was not written: " + e.what());
  }
}

int Run(bool incoming) {
  twk::Config cfg = twk::ReadConfig("TWK.CFG", 3);
  if (::chdir(cfg.homeDir.c_str()) != 0)
    throw twk::FatalError("cannot enter the home directory " + twk::FullPath(cfg.homeDir) + ": " + twk::ErrnoText());
  // From here on relative paths of the settings resolve against homeDir; the
  // node-list directory is only read, never entered.
  // One network unless TWK_NETWORKS names several; its diff name is read
  // only when diffs are taken in.
  const std::vector<twk::Network> networks =
      twk::NetworksSet() ? twk::ConfiguredNetworks()
                         : std::vector<twk::Network>{
                               {std::string(), twk::NodeListName(), incoming ? twk::NodeDiffName() : std::string()}};
  const bool several = networks.size() > 1;
  twk::IncomingReport taken;
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  // Each note and fault is told as it is decided (and kept for a terminal,
  // whose screen the count clears).
  auto note = [&](const std::string& s) {
    taken.notes.push_back(s);
    Tell(stdout, "", s);
  };
  auto fault = [&](const std::string& s) {
    taken.faults.push_back(s);
    Tell(stderr, "twk-update: ", s);
  };
  for (const twk::Network& n : networks) {
    if (!incoming) break;
    const std::string before = NewestList(cfg.nodeListDir, n.listStem);
    twk::IncomingOptions options;
    options.memoryFile = twk::kIncomingMemoryFile;
    options.onNote = note;
    options.onFault = fault;
    twk::TakeIncoming(cfg.nodeListDir, n.listStem, n.diffStem, options);
    const std::string after = NewestList(cfg.nodeListDir, n.listStem);
    // The first week, with no list before, has nothing to compare with.
    if (twk::ChangesWanted() && !before.empty() && !after.empty() && before != after)
      WriteChanges(n, before, after, note, fault);
  }
  // Every network's list; with several, a missing one is a fault named by
  // its network, and the others are counted.
  std::vector<std::string> lists(networks.size());
  bool any = false;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    try {
      lists[i] = twk::NodeListScan(cfg.nodeListDir, networks[i].listStem);
      any = true;
    } catch (const twk::FatalError& e) {
      if (!several) throw;
      fault(networks[i].name + ": " + e.what() + "; its count was left as it was");
    }
  }
  if (!any) throw twk::FatalError("no network of TWK_NETWORKS has its list in " + twk::FullPath(cfg.nodeListDir));

  Screen screen(terminal);
  screen.Banner();
  std::vector<long long> counts(networks.size(), 0);
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (lists[i].empty()) continue;
    screen.ListName(twk::FullPath(lists[i]));
    counts[i] = twk::CountLinesByBlock(lists[i], [&](long long n) { screen.Count(n); });
    screen.FinalCount(counts[i]);
  }

  // The counts first, so the log never claims an update whose TWK.DAT
  // write failed; TWK.DAT is the first network's.
  for (std::size_t i = 0; i < networks.size(); ++i)
    if (!lists[i].empty()) twk::WriteCount("", twk::CountFileName(networks, i), counts[i]);
  twk::AppendLog("", twk::CounterLogLine(std::time(nullptr)));
  screen.Closing();
  // The console screen clears the terminal: there the notes are told again
  // after it.
  if (terminal) {
    for (const std::string& s : taken.notes) Tell(stdout, "", s);
    for (const std::string& s : taken.faults) Tell(stderr, "twk-update: ", s);
  }
  return taken.faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool incoming = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      std::fputs("twk-update (Tarnwick) " TWK_VERSION "\n", stdout);
      return 0;
    }
    if (arg == "--incoming") {
      incoming = true;
      continue;
    }
    std::fprintf(stderr, "twk-update: unexpected argument %s (see twk-update --help)\n", argv[i]);
    return 1;
  }
  // Every signal that ends the program from outside removes the new list
  // being written first. A file size limit is a write that fails instead:
  // the file is refused and the list as it stands still counted.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
                  SIGPOLL, SIGPWR})
    std::signal(sig, OnSignal);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Run(incoming);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    RestoreTerminal(true);
    std::fprintf(stderr, "twk-update: %s\n", twk::SanitizeLogText(e.what()).c_str());
    return 1;
  }
}
