// The grammar of the caller's line as TWK_LINE names it, shared by the door
// and its protocol driver so that both read a value the same way:
//
//   stdio                 the caller on standard input and output
//   fd:N, telnet:fd:N     an inherited descriptor (a telnet socket)
//   tcp:HOST:PORT, telnet:tcp:HOST:PORT   a connection to make (HOST may be
//                         an IPv6 address in brackets)
//   a path with a "/"     a serial device (a relative path is relative to
//                         the folder the program started in)
//   empty                 the serial device of the com port
//
// A pure parser: nothing is opened or looked up here.
#pragma once

#include <string>

namespace twk {

enum class LineKind { Stdio, Fd, Tcp, Device };

struct LineSpec {
  LineKind kind = LineKind::Stdio;
  bool telnet = false;
  int fd = -1;       // Fd: the descriptor
  std::string host;  // Tcp: the host (brackets removed) and the port
  std::string port;
  std::string path;  // Device: the device as given (or /dev/ttyS of the com port)
};

// Why a value cannot name a line.
enum class LineSpecError { None, BadFd, BadTcp, NoComPort, Unknown };

// Reads setting into parsed. comPort (1 = the first serial port) names the
// device when setting is empty. Returns LineSpecError::None on success; parsed
// is then complete.
LineSpecError ParseLineSpec(const std::string& setting, int comPort, LineSpec& parsed);

// What is wrong, as the door's messages say it ("" for None).
std::string LineSpecProblem(LineSpecError error);

// The device path made absolute against the folder cwd ("./" steps dropped);
// an absolute path is returned unchanged.
std::string AbsoluteDevicePath(const std::string& path, const std::string& cwd);

}  // namespace twk
