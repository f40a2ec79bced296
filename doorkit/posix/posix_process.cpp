// Running outside programs: an argument vector, never a shell.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"
#include "doorkit/textio.h"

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

bool Listed(const std::vector<int>& fds, int fd) {
  for (int f : fds)
    if (f == fd) return true;
  return false;
}

}  // namespace

namespace posix {

void CloseOthersAtExec(const std::vector<int>& keepFds) {
  if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  for (int fd : keepFds) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
}

}  // namespace posix

namespace {

struct Prepared {
  std::vector<char*> args, envp;
  std::vector<std::string> env;
};

int64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what the error pipe holds now; closes it at its end.
void DrainErrors(ChildProcess& child) {
  char buf[4096];
  while (child.errorFd >= 0 && child.errors.size() < (1u << 16)) {
    ssize_t n = read(child.errorFd, buf, sizeof buf);
    if (n > 0) {
      child.errors.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    CloseFd(child.errorFd);  // every writer has closed it
  }
}

// The program has ended: what it wrote last is kept for ReadProcessErrors,
// and its descriptors are closed.
void Forget(ChildProcess& child) {
  child.pid = -1;
  CloseFd(child.exitFd);
  DrainErrors(child);
  CloseFd(child.errorFd);
}

}  // namespace

bool StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                  const std::vector<int>& keepFds, ChildProcess& child, std::string& error) {
  child = ChildProcess{};
  if (argv.empty() || argv[0].empty()) {
    error = "no program named";
    return false;
  }
  // Everything the child needs is built before fork: only async-signal-safe
  // calls happen in between.
  Prepared p;
  for (const auto& a : argv) p.args.push_back(const_cast<char*>(a.c_str()));
  p.args.push_back(nullptr);
  p.env = ChildEnvironment(extraEnv);
  for (auto& e : p.env) p.envp.push_back(const_cast<char*>(e.c_str()));
  p.envp.push_back(nullptr);
  const bool keepIn = Listed(keepFds, 0), keepOut = Listed(keepFds, 1);
  int errPipe[2], execPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + ErrnoText();
    return false;
  }
  if (pipe2(execPipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + ErrnoText();
    close(errPipe[0]);
    close(errPipe[1]);
    return false;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start a process: ") + ErrnoText();
    for (int fd : {errPipe[0], errPipe[1], execPipe[0], execPipe[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    ResetChildSignals();
    // A door that dies without a word (SIGKILL) takes the program with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (!keepIn && null >= 0) dup2(null, 0);
    if (!keepOut && null >= 0) dup2(null, 1);
    dup2(errPipe[1], 2);
    posix::CloseOthersAtExec(keepFds);
    fcntl(execPipe[1], F_SETFD, FD_CLOEXEC);
    execvpe(p.args[0], p.args.data(), p.envp.data());
    int err = errno;
    ssize_t n = write(execPipe[1], &err, sizeof err);
    (void)n;
    _exit(127);
  }
  close(errPipe[1]);
  close(execPipe[1]);
  // The exec pipe closes without a byte when exec succeeded; otherwise it
  // carries the errno of the failed exec.
  int err = 0;
  ssize_t n;
  do n = read(execPipe[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  close(execPipe[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(errPipe[0]);
    error = std::string("cannot run ") + argv[0] + ": " + ErrnoText(err);
    return false;
  }
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  child.pid = pid;
  child.errorFd = errPipe[0];
  child.exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

bool WaitProcess(ChildProcess& child, int waitMs, int& status) {
  if (child.pid <= 0) {
    status = 127;
    return true;
  }
  int raw = 0;
  pid_t r = waitpid(child.pid, &raw, WNOHANG);
  if (r == 0 && waitMs > 0) {
    // The pidfd turns readable when the program ends; its error pipe when it
    // has written something. A signal ends the wait too.
    struct pollfd fds[2] = {{child.exitFd, POLLIN, 0}, {child.errorFd, POLLIN, 0}};
    poll(fds, 2, waitMs);
    r = waitpid(child.pid, &raw, WNOHANG);
  }
  if (r == 0) return false;
  status = r == child.pid ? StatusOf(raw) : 127;
  Forget(child);
  return true;
}

std::string ReadProcessErrors(ChildProcess& child) {
  DrainErrors(child);
  std::string out;
  out.swap(child.errors);
  return out;
}

int StopProcess(ChildProcess& child, int graceMs) {
  if (child.pid <= 0) return 127;
  int status = 127;
  if (WaitProcess(child, 0, status)) return status;
  kill(child.pid, SIGTERM);
  const int64_t deadline = MonotonicMs() + graceMs;
  for (;;) {
    int64_t left = deadline - MonotonicMs();
    if (WaitProcess(child, left > 0 ? static_cast<int>(left < 50 ? left : 50) : 0, status)) return status;
    if (left <= 0) break;
  }
  kill(child.pid, SIGKILL);
  int raw = 0;
  while (waitpid(child.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  Forget(child);
  return StatusOf(raw);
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
