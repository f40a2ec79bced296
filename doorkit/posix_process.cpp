// Running outside programs: an argument vector, never a shell.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorkit/platform.h"
#include "doorkit/posix_internal.h"

extern char** environ;

namespace twk {

namespace {

// The environment of the child: ours, with every "NAME=value" of extraEnv
// replacing a variable of the same name or added.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extraEnv)
      if (nameOf(x) == nameOf(entry)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& x : extraEnv) env.push_back(x);
  return env;
}

// In the child between fork and exec: the signals the door changed go back to
// their defaults (an ignored SIGPIPE would otherwise be inherited) and the
// mask is emptied.
void ResetChildSignals() {
  for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGUSR1, SIGINT, SIGQUIT})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

int RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               const std::vector<int>& keepFds) {
  if (argv.empty() || argv[0].empty()) return 127;
  // Everything the child needs is built before fork: only async-signal-safe
  // calls happen in between.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ResetChildSignals();
    for (int fd : keepFds) {
      int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // Wait for the child. A hang-up from the host meanwhile (SIGHUP, SIGTERM)
  // is passed on to it: the call is over, and a transfer must not go on
  // without it. The wait polls, so a signal that comes between two checks
  // is never missed.
  int status = 0;
  int hangups = posix::HangupSignalCount();
  int pauseMs = 1;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return 127;
    if (posix::HangupSignalCount() != hangups) {
      hangups = posix::HangupSignalCount();
      kill(pid, posix::LastHangupSignal());
    }
    struct timespec ts {0, pauseMs * 1000000L};
    nanosleep(&ts, nullptr);
    if (pauseMs < 50) pauseMs *= 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

std::string ExecutableDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace twk
