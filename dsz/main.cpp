// dsz: the door's protocol driver. The transfer batch files start it as
//
//   dsz port N D sx|sb|sz FILE
//
// It finds the caller's line by TWK_LINE (as the door hands it over), runs
// lrzsz's sx, sb or sz on that line with FILE as its one file, waits, and
// exits with the transfer's status.
//
// TWK_LINE: "stdio" (the line is our own standard input and output), "fd:N"
// (an inherited descriptor), "telnet:fd:N" (an inherited telnet socket: the
// bytes are relayed with telnet framing), or a device path. Unset or empty
// means the serial device of port N.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dsz/telnet_relay.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: dsz port N D sx|sb|sz FILE\n");
  return 2;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 4 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor named by "fd:N" (or -1).
int ParseFd(const std::string& text) {
  if (!AllDigits(text)) return -1;
  return std::atoi(text.c_str());
}

// True when descriptors a and b reach the same file, device or socket.
bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

[[noreturn]] void ExecTransfer(const std::string& program, const std::string& file, int lineFd,
                               int closeFd) {
  // The transfer program reports on standard error; when that is the
  // caller's line as well, its reports would land in the protocol stream.
  if (SameFile(2, lineFd >= 0 ? lineFd : 1)) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 2);
      if (null != 2) ::close(null);
    }
  }
  if (lineFd >= 0) {
    if (::dup2(lineFd, 0) < 0 || ::dup2(lineFd, 1) < 0) _exit(127);
    if (lineFd > 2) ::close(lineFd);
  }
  if (closeFd > 2 && closeFd != lineFd) ::close(closeFd);
  std::signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> args = {program, "--binary", "--", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  std::fprintf(stderr, "dsz: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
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

// Runs the transfer with lineFd (or our own stdin/stdout when -1) as its line.
int RunDirect(const std::string& program, const std::string& file, int lineFd) {
  pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "dsz: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
  }
  if (pid == 0) ExecTransfer(program, file, lineFd, -1);
  return WaitFor(pid);
}

int RunTelnet(const std::string& program, const std::string& file, int socketFd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::fprintf(stderr, "dsz: cannot make a socket pair: %s\n", std::strerror(errno));
    return 1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "dsz: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    ::close(pair[0]);
    ExecTransfer(program, file, pair[1], socketFd);
  }
  ::close(pair[1]);
  bool callerStayed = twk::dsz::RelayTelnet(socketFd, pair[0]);
  ::close(pair[0]);
  if (!callerStayed) ::kill(pid, SIGTERM);
  return WaitFor(pid);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 6) return Usage();
  const std::string keyword = argv[1], port = argv[2], d = argv[3], proto = argv[4], file = argv[5];
  if ((keyword != "port" && keyword != "PORT") || !AllDigits(port) || (d != "D" && d != "d") ||
      (proto != "sx" && proto != "sb" && proto != "sz"))
    return Usage();

  const char* lineEnv = std::getenv("TWK_LINE");
  std::string line = lineEnv ? lineEnv : "";
  if (line.empty()) {
    int n = std::atoi(port.c_str());
    if (n < 1) {
      std::fprintf(stderr, "dsz: no caller line (TWK_LINE is not set and port is %s)\n", port.c_str());
      return 1;
    }
    line = "/dev/ttyS" + std::to_string(n - 1);
  }

  if (line == "stdio") return RunDirect(proto, file, -1);
  if (line.rfind("fd:", 0) == 0) {
    int fd = ParseFd(line.substr(3));
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
      std::fprintf(stderr, "dsz: TWK_LINE %s names no open descriptor\n", line.c_str());
      return 1;
    }
    return RunDirect(proto, file, fd);
  }
  if (line.rfind("telnet:fd:", 0) == 0) {
    int fd = ParseFd(line.substr(10));
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
      std::fprintf(stderr, "dsz: TWK_LINE %s names no open descriptor\n", line.c_str());
      return 1;
    }
    return RunTelnet(proto, file, fd);
  }
  if (line[0] == '/') {
    // Open without waiting for carrier, then hand the transfer a blocking line.
    int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "dsz: cannot open %s: %s\n", line.c_str(), std::strerror(errno));
      return 1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int status = RunDirect(proto, file, fd);
    ::close(fd);
    return status;
  }
  std::fprintf(stderr, "dsz: unknown TWK_LINE value %s\n", line.c_str());
  return 1;
}
