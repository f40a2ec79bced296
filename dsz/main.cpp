// dsz: the door's protocol driver. The transfer batch files start it as
//
//   dsz port N D sx|sb|sz FILE
//
// It finds the caller's line by TWK_LINE (as the door hands it over), runs
// lrzsz's sx, sb or sz on that line with FILE as its one file, waits, and
// exits with the transfer's status:
//
//   0    the file was sent
//   1    the transfer failed (the program's own status otherwise)
//   2    the command line is not the batch line
//   3    the caller has gone: the line failed, or the caller took nothing
//        for 30 seconds while bytes waited (a receiver that froze)
//   127  the transfer could not start (no line, or the program cannot run)
//   128+n  stopped by signal n (SIGTERM, SIGHUP, SIGINT, SIGQUIT): the
//        program is stopped too, and what it sends as it ends (a Z-modem
//        cancel) is passed on for two seconds at most
//
// TWK_LINE, read by the door's own grammar (doorkit/linespec.h): "stdio"
// (the line is our own standard input and output), "fd:N" (an inherited
// descriptor), "telnet:fd:N" (an inherited telnet socket: the bytes are
// relayed with telnet framing, in the binary mode the door asked for), or a
// device path (the door hands it on in full). Unset or empty means the serial device of port N. A connection to
// make (tcp:) is the door's alone: it hands the connected socket on as fd:N.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "doorkit/linespec.h"
#include "dsz/relay.h"

namespace {

constexpr int kLineGone = 3;
constexpr int kNotStarted = 127;
constexpr int kStopMs = 2000;  // what a stopped program has to end in

volatile sig_atomic_t g_stop = 0;
void OnStop(int sig) { g_stop = sig; }

int Usage() {
  std::fprintf(stderr, "usage: dsz port N D sx|sb|sz FILE\n");
  return 2;
}

// True when descriptors a and b reach the same file, device or socket.
bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

// In the child: the program's end of the pair becomes its standard input
// and output; no other descriptor of the line stays open in it.
// A failed exec writes its errno to execFd (close-on-exec: a good exec
// closes it without a word).
[[noreturn]] void ExecTransfer(const std::string& program, const std::string& file, int programEnd, bool quiet,
                               int execFd) {
  // Should dsz die without a word, the program goes with it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) std::signal(sig, SIG_DFL);
  if (::dup2(programEnd, 0) < 0 || ::dup2(programEnd, 1) < 0) _exit(127);
  if (programEnd > 2) ::close(programEnd);
  if (quiet) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 2);
      if (null != 2) ::close(null);
    }
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != execFd) ::close(fd);
  std::signal(SIGPIPE, SIG_DFL);
  // No progress meter (its error lines stay). Z-modem escapes every control
  // character, so a host that adds a CR before each LF cannot break a frame;
  // X- and Y-modem have no escaping to offer.
  std::vector<std::string> args = {program, "--binary", "--quiet"};
  if (program == "sz") args.push_back("--escape");
  args.push_back("--");
  args.push_back(file);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  int err = errno;
  ssize_t n = ::write(execFd, &err, sizeof err);
  (void)n;
  _exit(127);
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return StatusOf(status);
}

// Asks the program to stop, and makes it stop if it has not within kStopMs.
int StopProgram(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < kStopMs / 10; ++waited) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return StatusOf(status);
    if (r < 0 && errno != EINTR) return 1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return WaitFor(pid);
}

// Runs the transfer program on one end of a socket pair and relays its
// bytes over the caller's line (lineIn/lineOut).
int RunRelayed(const std::string& program, const std::string& file, int lineIn, int lineOut, bool telnet) {
  int pair[2], execPipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "dsz: cannot make a socket pair: %s\n", std::strerror(errno));
    return kNotStarted;
  }
  twk::dsz::RawLine rawIn(lineIn);
  std::unique_ptr<twk::dsz::RawLine> rawOut;
  if (!SameFile(lineIn, lineOut)) rawOut = std::make_unique<twk::dsz::RawLine>(lineOut);
  // The program runs without its progress meter, but its error lines go to
  // standard error. On a terminal (the caller's line itself, or the SysOp's
  // console the door draws) they would land in the protocol stream or across
  // the screen; a log file or pipe keeps them.
  bool quiet = ::isatty(2) || SameFile(2, lineOut) || SameFile(2, lineIn);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "dsz: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return kNotStarted;
  }
  if (pid == 0) {
    ::close(pair[0]);
    ::close(execPipe[0]);
    ExecTransfer(program, file, pair[1], quiet, execPipe[1]);
  }
  ::close(pair[1]);
  ::close(execPipe[1]);
  int err = 0;
  ssize_t n;
  do n = ::read(execPipe[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(execPipe[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    std::fprintf(stderr, "dsz: cannot run %s: %s\n", program.c_str(), std::strerror(err));
    ::close(pair[0]);
    WaitFor(pid);
    return kNotStarted;
  }
  twk::dsz::RelayLimits limits;
  limits.stop = &g_stop;
  const twk::dsz::RelayEnd end = twk::dsz::Relay(lineIn, lineOut, pair[0], telnet, limits);
  switch (end) {
    case twk::dsz::RelayEnd::ProgramDone:
      ::close(pair[0]);
      return WaitFor(pid);
    case twk::dsz::RelayEnd::Stopped:
    case twk::dsz::RelayEnd::TimedOut: {
      // The program is asked to stop; what it sends as it goes (the
      // cancel that ends the caller's receiver) still reaches the caller.
      ::kill(pid, SIGTERM);
      twk::dsz::RelayLimits last;
      last.deadlineMs = kStopMs;
      twk::dsz::Relay(lineIn, lineOut, pair[0], telnet, last);
      ::close(pair[0]);
      StopProgram(pid);
      return 128 + (g_stop ? static_cast<int>(g_stop) : SIGTERM);
    }
    case twk::dsz::RelayEnd::CallerStalled:
      std::fprintf(stderr, "dsz: the caller took nothing for %d seconds: %s stopped\n", limits.stallMs / 1000,
                   program.c_str());
      break;
    case twk::dsz::RelayEnd::CallerGone:
      break;
  }
  // The caller has gone: the program is stopped, so the door is not kept
  // waiting.
  ::close(pair[0]);
  StopProgram(pid);
  return kLineGone;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // No SA_RESTART: the relay's wait returns on the signal and stops.
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(sig, &stop, nullptr);
  if (argc != 6) return Usage();
  const std::string keyword = argv[1], port = argv[2], d = argv[3], proto = argv[4], file = argv[5];
  // The port text is the door's com port as the drop file gave it; it only
  // matters when TWK_LINE does not name the line.
  if ((keyword != "port" && keyword != "PORT") || port.empty() || (d != "D" && d != "d") ||
      (proto != "sx" && proto != "sb" && proto != "sz"))
    return Usage();

  const char* lineEnv = std::getenv("TWK_LINE");
  const std::string line = lineEnv ? lineEnv : "";
  int comPort = 0;
  if (line.empty()) {
    std::size_t digits = port.find_first_of("0123456789");
    comPort = digits == std::string::npos ? 0 : std::atoi(port.c_str() + digits);
    if (comPort < 1 || comPort > 256) {
      std::fprintf(stderr, "dsz: no caller line (TWK_LINE is not set and port is %s)\n", port.c_str());
      return kNotStarted;
    }
  }

  twk::LineSpec parsed;
  const twk::LineSpecError error = twk::ParseLineSpec(line, comPort, parsed);
  if (error == twk::LineSpecError::BadFd ||
      (error == twk::LineSpecError::None && parsed.kind == twk::LineKind::Fd && ::fcntl(parsed.fd, F_GETFD) < 0)) {
    std::fprintf(stderr, "dsz: TWK_LINE %s names no open descriptor\n", line.c_str());
    return kNotStarted;
  }
  // A connection to make (tcp:, unix:) is the door's: it hands its
  // programs the connected socket as fd:N.
  if (error != twk::LineSpecError::None || parsed.kind == twk::LineKind::Tcp || parsed.kind == twk::LineKind::Unix) {
    std::fprintf(stderr, "dsz: unknown TWK_LINE value %s\n", line.c_str());
    return kNotStarted;
  }
  switch (parsed.kind) {
    case twk::LineKind::Stdio:
      return RunRelayed(proto, file, 0, 1, false);
    case twk::LineKind::Fd:
      return RunRelayed(proto, file, parsed.fd, parsed.fd, parsed.telnet);
    case twk::LineKind::Tcp:
    case twk::LineKind::Unix:
    case twk::LineKind::Device:
      break;
  }
  // Opened without waiting for carrier.
  int fd = ::open(parsed.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "dsz: cannot open %s: %s\n", parsed.path.c_str(), std::strerror(errno));
    return kNotStarted;
  }
  int status = RunRelayed(proto, file, fd, fd, false);
  ::close(fd);
  return status;
}
