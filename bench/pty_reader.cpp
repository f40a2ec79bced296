// The reader of the output benchmark: a caller's terminal that drains what a
// program writes to a pseudo-terminal as fast as the kernel hands it over and
// answers every "More Y/N ? " prompt with Enter the moment it is complete.
// bench.py used to do this itself; at one read and one answer per page,
// Python's own time per read was as long as the door's, so both the door and
// cat are now drained by this program and the figure is the programs'.
//
//   pty_reader door FD SEND END [SAVE]
//       FD is the master side of a pseudo-terminal the door already runs on
//       (inherited from bench.py). Writes SEND, then reads until END has
//       arrived, answering More prompts. Leaves the master open for bench.py.
//       With SAVE, the bytes read are written to that file.
//   pty_reader run PROGRAM [ARGS...]
//       Runs PROGRAM on a fresh 80 x 25 pseudo-terminal and reads until it
//       closes, answering More prompts the same way.
//   pty_reader until END PROGRAM [ARGS...]
//       Runs PROGRAM on a fresh 80 x 25 pseudo-terminal and reads until END
//       has arrived (the door's logo ends before its title's Enter prompt),
//       then hangs up on it.
//   pty_reader pages FILE
//       The floor of a paged display: a child on a fresh 80 x 25 pseudo-
//       terminal in raw mode writes FILE's bytes as the door's line does
//       (writes of 4 KiB at most, the last one of a page ending with its
//       More prompt) and after each prompt waits for the answer (poll, then
//       read), doing nothing else; read as run reads. A file without prompts
//       is the floor of a raw display.
//   pty_reader rtt COUNT
//       The round trip of one byte through a pseudo-terminal and back (a
//       child in raw mode echoes it), the least a More prompt and its answer
//       can cost: prints the mean and the median of COUNT round trips in
//       seconds.
//
// Prints one JSON object: the seconds from the start (the write of SEND, or
// the fork) to the end (END seen, or end of output), the bytes read, the
// prompts answered, and for run and until the program's CPU time.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kMore = "More Y/N ? ";

struct Reader {
  int fd;
  std::string end;   // empty: read to end of output
  std::string tail;  // the last bytes of the previous read, for split patterns
  long long bytes = 0;
  long prompts = 0;
  std::string* saved = nullptr;  // when set, every byte read

  // Reads until END or end of output. The reads block (a terminal waits for
  // its input the same way, and a poll before each read would add a system
  // call to every page); main's alarm ends a reader that waits too long.
  bool Run() {
    char buf[1 << 16];
    const std::size_t keep = std::max(kMore.size(), end.size());
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        struct pollfd p {fd, POLLIN, 0};
        poll(&p, 1, -1);
        continue;
      }
      if (n <= 0) return end.empty();  // EIO: the slave side closed
      bytes += n;
      if (saved) saved->append(buf, static_cast<std::size_t>(n));
      std::string window = tail;
      window.append(buf, static_cast<std::size_t>(n));
      // Each prompt is answered once: only prompts that end inside the new
      // bytes are new.
      for (std::size_t at = window.find(kMore); at != std::string::npos; at = window.find(kMore, at + 1)) {
        if (at + kMore.size() > tail.size()) {
          ++prompts;
          if (write(fd, "\r", 1) != 1) return false;
        }
      }
      if (!end.empty()) {
        std::size_t at = window.find(end);
        if (at != std::string::npos && at + end.size() > tail.size()) return true;
      }
      tail = window.size() > keep ? window.substr(window.size() - keep) : window;
    }
  }
};

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double CpuSeconds(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// cpu < 0: not known (the door mode's program is bench.py's child).
// The child of pages: writes data as described at the top, then exits.
[[noreturn]] void Pages(const std::string& data) {
  struct termios t {};
  tcgetattr(0, &t);
  cfmakeraw(&t);
  tcsetattr(0, TCSANOW, &t);
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t prompt = data.find(kMore, at);
    const std::size_t stop = prompt == std::string::npos ? data.size() : prompt + kMore.size();
    while (at < stop) {
      ssize_t n = write(1, data.data() + at, std::min<std::size_t>(4096, stop - at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(1);
      at += static_cast<std::size_t>(n);
    }
    if (prompt == std::string::npos) break;
    struct pollfd p {0, POLLIN, 0};
    char c;
    if (poll(&p, 1, -1) < 0 || read(0, &c, 1) != 1) _exit(1);
  }
  _exit(0);
}

bool ReadFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return true;
}

void Report(double seconds, const Reader& r, double cpu = -1) {
  std::printf("{\"seconds\": %.6f, \"bytes\": %lld, \"prompts\": %ld", seconds, r.bytes, r.prompts);
  if (cpu >= 0) std::printf(", \"cpu_seconds\": %.6f", cpu);
  std::printf("}\n");
}

}  // namespace

int main(int argc, char** argv) {
  alarm(600);  // nothing here may wait longer
  if (argc >= 5 && std::strcmp(argv[1], "door") == 0) {
    Reader r{std::atoi(argv[2]), argv[4], std::string()};
    std::string saved;
    if (argc >= 6) r.saved = &saved;
    const std::string send = argv[3];
    auto t0 = std::chrono::steady_clock::now();
    if (write(r.fd, send.data(), send.size()) != static_cast<ssize_t>(send.size())) return 1;
    if (!r.Run()) {
      std::fprintf(stderr, "pty_reader: the end text did not arrive\n");
      return 1;
    }
    double seconds = Since(t0);
    if (r.saved) {
      FILE* f = std::fopen(argv[5], "wb");
      if (!f || std::fwrite(saved.data(), 1, saved.size(), f) != saved.size() || std::fclose(f) != 0) return 1;
    }
    Report(seconds, r);
    return 0;
  }
  const bool until = argc >= 4 && std::strcmp(argv[1], "until") == 0;
  const bool pages = argc == 3 && std::strcmp(argv[1], "pages") == 0;
  std::string data;
  if (pages && !ReadFile(argv[2], data)) {
    std::fprintf(stderr, "pty_reader: cannot read %s\n", argv[2]);
    return 1;
  }
  if (until || pages || (argc >= 3 && std::strcmp(argv[1], "run") == 0)) {
    char** program = argv + (until ? 3 : 2);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return 1;
    if (pid == 0) {
      if (pages) Pages(data);
      execvp(program[0], program);
      _exit(127);
    }
    Reader r{master, until ? argv[2] : std::string(), std::string()};
    bool ok = r.Run();
    double seconds = Since(t0);
    if (until) close(master);  // the hang-up ends the program
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (!ok) return 1;
    Report(seconds, r, CpuSeconds(ru));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "rtt") == 0) {
    const int count = std::max(1, std::atoi(argv[2]));
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return 1;
    if (pid == 0) {
      struct termios t {};
      tcgetattr(0, &t);
      cfmakeraw(&t);
      tcsetattr(0, TCSANOW, &t);
      char c;
      while (read(0, &c, 1) == 1)
        if (write(1, &c, 1) != 1) break;
      _exit(0);
    }
    // The child is ready once its first echo comes back.
    std::vector<double> trips;
    char c = 'x';
    for (int i = 0; i <= count; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      if (write(master, &c, 1) != 1) return 1;
      struct pollfd p {master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0 || read(master, &c, 1) != 1) return 1;
      if (i > 0) trips.push_back(Since(t0));
    }
    close(master);
    waitpid(pid, nullptr, 0);
    double sum = 0;
    for (double t : trips) sum += t;
    std::sort(trips.begin(), trips.end());
    std::printf("{\"mean\": %.9f, \"median\": %.9f, \"count\": %d}\n", sum / count, trips[trips.size() / 2],
                count);
    return 0;
  }
  std::fprintf(stderr,
               "usage: pty_reader door FD SEND END [SAVE] | run PROGRAM [ARGS...] | until END PROGRAM [ARGS...] | "
               "pages FILE | rtt COUNT\n");
  return 2;
}
