// What the start-up and the SysOp's check ask of the system about the
// files, folders, devices and descriptors a call will use.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "doorkit/platform.h"
#include "doorkit/textio.h"

namespace twk {

bool DescriptorOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string PathUseProblem(const std::string& path, PathUse use) {
  struct stat st {};
  if (stat(path.empty() ? "" : path.c_str(), &st) != 0) return ErrnoText();
  int mode = 0;
  switch (use) {
    case PathUse::ReadFile:
      if (!S_ISREG(st.st_mode)) return "not an ordinary file";
      mode = R_OK;
      break;
    case PathUse::AppendFile:
      if (!S_ISREG(st.st_mode)) return "not an ordinary file";
      mode = W_OK;
      break;
    case PathUse::ListFolder:
      if (!S_ISDIR(st.st_mode)) return "not a folder";
      mode = R_OK | X_OK;
      break;
    case PathUse::WriteInFolder:
      if (!S_ISDIR(st.st_mode)) return "not a folder";
      mode = R_OK | W_OK | X_OK;
      break;
    case PathUse::ReadWriteDevice:
      if (!S_ISCHR(st.st_mode)) return "not a device";
      mode = R_OK | W_OK;
      break;
  }
  if (access(path.c_str(), mode) != 0) return ErrnoText();
  return "";
}

std::string FindOnPath(const std::string& name) {
  const char* pathEnv = std::getenv("PATH");
  return FindInFolders(name, pathEnv ? pathEnv : "");
}

std::string FindInFolders(const std::string& name, const std::string& list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    const std::string dir = list.substr(start, colon - start);
    if (!dir.empty()) {
      const std::string p = dir + "/" + name;
      struct stat st {};
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) return p;
    }
    start = colon + 1;
  }
  return "";
}

std::string TerminalProblem(const std::string& path, int& rows, int& cols) {
  rows = cols = 0;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoText();
  std::string why;
  if (!isatty(fd)) {
    why = "not a terminal";
  } else {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0) {
      rows = ws.ws_row;
      cols = ws.ws_col;
    }
  }
  close(fd);
  return why;
}

}  // namespace twk
