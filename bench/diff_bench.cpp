// The node-diff applier and the nightly run, measured for bench/nightly.py.
//
//   diff_bench apply OLD DIFF OUT   applies DIFF to OLD as twk-update does
//                                   (file sources, the new list to OUT, no
//                                   fsync): {"seconds", "lines", "crc_holds",
//                                   "vmhwm_kib"} of this process alone
//   diff_bench run PROGRAM ARG...   runs a program and gives its peak
//                                   resident memory, {"seconds", "status",
//                                   "maxrss_kib"}: started from this small
//                                   process, not from Python, whose pages a
//                                   forked child counts until it execs
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/nodelist/nodediff.h"

namespace {

long VmHwmKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

twk::ByteSource FileBytes(int fd) {
  return [fd](char* buf, std::size_t n) {
    const ssize_t got = ::read(fd, buf, n);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
}

int Apply(const char* oldPath, const char* diffPath, const char* outPath) {
  const int o = ::open(oldPath, O_RDONLY), d = ::open(diffPath, O_RDONLY);
  const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o < 0 || d < 0 || out < 0) {
    std::perror("diff_bench");
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  twk::DiffFault fault;
  twk::DiffResult result;
  const bool ok = twk::ApplyNodeDiff(FileBytes(o), FileBytes(d),
                                     [out](const char* p, std::size_t n) {
                                       while (n > 0) {
                                         const ssize_t w = ::write(out, p, n);
                                         if (w <= 0) return;
                                         p += w;
                                         n -= static_cast<std::size_t>(w);
                                       }
                                     },
                                     fault, result);
  ::close(out);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!ok) {
    std::fprintf(stderr, "diff_bench: line %lld: %s\n", fault.line, fault.reason.c_str());
    return 1;
  }
  std::printf("{\"seconds\": %.6f, \"lines\": %lld, \"crc_holds\": %s, \"vmhwm_kib\": %ld}\n", s, result.lines,
              result.crc == twk::ListCrc::Matches ? "true" : "false", VmHwmKib());
  return 0;
}

int Run(char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  ::wait4(pid, &status, 0, &ru);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("{\"seconds\": %.6f, \"status\": %d, \"maxrss_kib\": %ld}\n", s,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "apply") == 0) return Apply(argv[2], argv[3], argv[4]);
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return Run(argv + 2);
  std::fputs("usage: diff_bench apply OLD DIFF OUT | diff_bench run PROGRAM [ARG...]\n", stderr);
  return 2;
}
