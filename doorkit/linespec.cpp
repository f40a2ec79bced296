#include "doorkit/linespec.h"

#include "doorkit/textio.h"

namespace twk {

namespace {

bool ParseDescriptor(const std::string& digits, int& fd) {
  long long v = 0;
  if (!DigitsValue(digits, 9, v)) return false;
  fd = static_cast<int>(v);
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

LineSpecError ParseLineSpec(const std::string& setting, int comPort, LineSpec& parsed) {
  parsed = LineSpec();
  std::string rest = setting;
  if (StartsWith(rest, "telnet:")) {
    parsed.telnet = true;
    rest = rest.substr(7);
  }
  if (rest == "stdio" && !parsed.telnet) {
    parsed.kind = LineKind::Stdio;
    return LineSpecError::None;
  }
  if (StartsWith(rest, "fd:")) {
    parsed.kind = LineKind::Fd;
    return ParseDescriptor(rest.substr(3), parsed.fd) ? LineSpecError::None : LineSpecError::BadFd;
  }
  if (StartsWith(rest, "tcp:")) {
    parsed.kind = LineKind::Tcp;
    const std::string target = rest.substr(4);
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) return LineSpecError::BadTcp;
    parsed.host = target.substr(0, colon);
    parsed.port = target.substr(colon + 1);
    if (parsed.host.size() >= 2 && parsed.host.front() == '[' && parsed.host.back() == ']')
      parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
    return LineSpecError::None;
  }
  if (StartsWith(rest, "unix:")) {
    parsed.kind = LineKind::Unix;
    parsed.path = rest.substr(5);
    return parsed.path.empty() ? LineSpecError::BadUnix : LineSpecError::None;
  }
  if (parsed.telnet || (!rest.empty() && rest.find('/') == std::string::npos)) return LineSpecError::Unknown;
  parsed.kind = LineKind::Device;
  if (rest.empty()) {
    if (comPort < 1) return LineSpecError::NoComPort;
    rest = "/dev/ttyS" + std::to_string(comPort - 1);
  }
  parsed.path = rest;
  return LineSpecError::None;
}

std::string LineSpecProblem(LineSpecError error) {
  switch (error) {
    case LineSpecError::None:
      return "";
    case LineSpecError::BadFd:
      return "expected fd:N with N a descriptor number";
    case LineSpecError::BadTcp:
      return "expected tcp:HOST:PORT";
    case LineSpecError::BadUnix:
      return "expected unix:PATH with PATH the host's socket";
    case LineSpecError::NoComPort:
      return "no line given and no com port to use";
    case LineSpecError::Unknown:
      break;
  }
  return "unknown value (use stdio, fd:N, telnet:fd:N, tcp:HOST:PORT, telnet:tcp:HOST:PORT, unix:PATH, "
         "telnet:unix:PATH or a device path)";
}

std::string AbsoluteDevicePath(const std::string& path, const std::string& cwd) {
  if (path.empty() || path[0] == '/') return path;
  std::string rest = path;
  while (StartsWith(rest, "./")) {
    rest = rest.substr(2);
    while (StartsWith(rest, "/")) rest = rest.substr(1);
  }
  std::string base = cwd;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? "" : base) + "/" + rest;
}

std::string ParseConsoleSpec(const std::string& setting, ConsoleSpec& parsed) {
  parsed = ConsoleSpec();
  if (setting == "none") {
    parsed.kind = ConsoleKind::None;
  } else if (setting.empty() || setting == "tty") {
    parsed.kind = setting.empty() ? ConsoleKind::Default : ConsoleKind::Tty;
    parsed.path = "/dev/tty";
  } else if (setting.find('/') != std::string::npos) {
    parsed.kind = ConsoleKind::Device;
    parsed.path = setting;
  } else {
    return "unknown value (use tty, none or a terminal device path)";
  }
  return "";
}

}  // namespace twk
