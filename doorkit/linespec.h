// The grammar of the caller's line as TWK_LINE names it, shared by the door,
// its check and its protocol driver so that all read a value the same way:
//
//   stdio                 the caller on standard input and output
//   fd:N, telnet:fd:N     an inherited descriptor (a telnet socket)
//   tcp:HOST:PORT, telnet:tcp:HOST:PORT   a connection to make (HOST may be
//                         an IPv6 address in brackets)
//   unix:PATH, telnet:unix:PATH   a connection to make to a UNIX socket a
//                         host listens on (PATH as given; a relative one is
//                         relative to the folder the program started in)
//   a path with a "/"     a serial device (a relative path is relative to
//                         the folder the program started in)
//   empty                 the serial device of the com port
//
// Pure parsers: nothing is opened or looked up here.
#pragma once

#include <string>

namespace twk {

enum class LineKind { Stdio, Fd, Tcp, Unix, Device };

struct LineSpec {
  LineKind kind = LineKind::Stdio;
  bool telnet = false;
  int fd = -1;       // Fd: the descriptor
  std::string host;  // Tcp: the host (brackets removed) and the port
  std::string port;
  std::string path;  // Device: the device as given (or /dev/ttyS of the com port); Unix: the socket
};

// Why a value cannot name a line.
enum class LineSpecError { None, BadFd, BadTcp, BadUnix, NoComPort, Unknown };

// Reads setting into parsed. comPort (1 = the first serial port) names the
// device when setting is empty. Returns LineSpecError::None on success; parsed
// is then complete.
LineSpecError ParseLineSpec(const std::string& setting, int comPort, LineSpec& parsed);

// What is wrong, as the door's messages say it ("" for None).
std::string LineSpecProblem(LineSpecError error);

// The device path made absolute against the folder cwd ("./" steps dropped);
// an absolute path is returned unchanged.
std::string AbsoluteDevicePath(const std::string& path, const std::string& cwd);

// The grammar of the SysOp's console as TWK_CONSOLE names it, shared by the
// door and its check:
//
//   empty     the controlling terminal, unless the caller is on it or there
//             is none (then no console)
//   tty       the controlling terminal
//   none      no console
//   a path with a "/"   a terminal device
enum class ConsoleKind { Default, Tty, None, Device };
struct ConsoleSpec {
  ConsoleKind kind = ConsoleKind::Default;
  std::string path;  // the terminal to open: /dev/tty, or the device as given
};
// Reads setting into parsed: the empty text on success, else what is wrong
// with it, as the door's messages say it.
std::string ParseConsoleSpec(const std::string& setting, ConsoleSpec& parsed);

}  // namespace twk
