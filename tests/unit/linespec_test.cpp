// The TWK_LINE grammar the door, its check and its protocol driver share, and
// the TWK_CONSOLE grammar of the door and its check.
#include "doorkit/linespec.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

struct Case {
  const char* setting;
  int comPort;
  LineSpecError error;
  LineKind kind;
  bool telnet;
  int fd;
  const char* host;
  const char* port;
  const char* path;
};

TEST(LineSpec, EveryFormParsesToItsLine) {
  using E = LineSpecError;
  using K = LineKind;
  const Case cases[] = {
      {"stdio", 1, E::None, K::Stdio, false, -1, "", "", ""},
      {"fd:0", 1, E::None, K::Fd, false, 0, "", "", ""},
      {"fd:17", 1, E::None, K::Fd, false, 17, "", "", ""},
      {"fd:123456789", 1, E::None, K::Fd, false, 123456789, "", "", ""},
      {"telnet:fd:5", 1, E::None, K::Fd, true, 5, "", "", ""},
      {"tcp:127.0.0.1:2323", 1, E::None, K::Tcp, false, -1, "127.0.0.1", "2323", ""},
      {"telnet:tcp:bbs.example:23", 1, E::None, K::Tcp, true, -1, "bbs.example", "23", ""},
      {"tcp:[::1]:23", 1, E::None, K::Tcp, false, -1, "::1", "23", ""},
      {"tcp:::1:23", 1, E::None, K::Tcp, false, -1, "::1", "23", ""},
      {"unix:/bbs/e/1/temp/wwivexec.sock", 1, E::None, K::Unix, false, -1, "", "", "/bbs/e/1/temp/wwivexec.sock"},
      {"telnet:unix:/run/host.sock", 1, E::None, K::Unix, true, -1, "", "", "/run/host.sock"},
      {"unix:temp/door.sock", 1, E::None, K::Unix, false, -1, "", "", "temp/door.sock"},
      {"unix:a:b", 1, E::None, K::Unix, false, -1, "", "", "a:b"},
      {"/dev/ttyS0", 1, E::None, K::Device, false, -1, "", "", "/dev/ttyS0"},
      {"./ttylink", 1, E::None, K::Device, false, -1, "", "", "./ttylink"},
      {"dev/ttyUSB0", 1, E::None, K::Device, false, -1, "", "", "dev/ttyUSB0"},
      {"", 1, E::None, K::Device, false, -1, "", "", "/dev/ttyS0"},
      {"", 4, E::None, K::Device, false, -1, "", "", "/dev/ttyS3"},
      {"", 0, E::NoComPort, K::Device, false, -1, "", "", ""},
      {"fd:", 1, E::BadFd, K::Fd, false, -1, "", "", ""},
      {"fd:x1", 1, E::BadFd, K::Fd, false, -1, "", "", ""},
      {"fd:1234567890", 1, E::BadFd, K::Fd, false, -1, "", "", ""},
      {"telnet:fd:-1", 1, E::BadFd, K::Fd, true, -1, "", "", ""},
      {"tcp:", 1, E::BadTcp, K::Tcp, false, -1, "", "", ""},
      {"tcp:nohostport", 1, E::BadTcp, K::Tcp, false, -1, "", "", ""},
      {"tcp::23", 1, E::BadTcp, K::Tcp, false, -1, "", "", ""},
      {"tcp:host:", 1, E::BadTcp, K::Tcp, false, -1, "", "", ""},
      {"unix:", 1, E::BadUnix, K::Unix, false, -1, "", "", ""},
      {"telnet:unix:", 1, E::BadUnix, K::Unix, true, -1, "", "", ""},
      {"unix", 1, E::Unknown, K::Stdio, false, -1, "", "", ""},
      {"bogus", 1, E::Unknown, K::Stdio, false, -1, "", "", ""},
      {"COM1", 1, E::Unknown, K::Stdio, false, -1, "", "", ""},
      {"telnet:stdio", 1, E::Unknown, K::Stdio, true, -1, "", "", ""},
      {"telnet:/dev/ttyS0", 1, E::Unknown, K::Stdio, true, -1, "", "", ""},
      {"telnet:", 1, E::Unknown, K::Stdio, true, -1, "", "", ""},
  };
  for (const Case& c : cases) {
    LineSpec parsed;
    const LineSpecError error = ParseLineSpec(c.setting, c.comPort, parsed);
    EXPECT_EQ(error, c.error) << c.setting;
    if (error != LineSpecError::None || c.error != LineSpecError::None) continue;
    EXPECT_EQ(parsed.kind, c.kind) << c.setting;
    EXPECT_EQ(parsed.telnet, c.telnet) << c.setting;
    EXPECT_EQ(parsed.fd, c.fd) << c.setting;
    EXPECT_EQ(parsed.host, c.host) << c.setting;
    EXPECT_EQ(parsed.port, c.port) << c.setting;
    EXPECT_EQ(parsed.path, c.path) << c.setting;
  }
}

TEST(LineSpec, ProblemsAreWorded) {
  EXPECT_EQ(LineSpecProblem(LineSpecError::None), "");
  EXPECT_EQ(LineSpecProblem(LineSpecError::BadFd), "expected fd:N with N a descriptor number");
  EXPECT_EQ(LineSpecProblem(LineSpecError::BadTcp), "expected tcp:HOST:PORT");
  EXPECT_EQ(LineSpecProblem(LineSpecError::BadUnix), "expected unix:PATH with PATH the host's socket");
  EXPECT_NE(LineSpecProblem(LineSpecError::Unknown).find("unix:PATH, telnet:unix:PATH"), std::string::npos);
  EXPECT_EQ(LineSpecProblem(LineSpecError::NoComPort), "no line given and no com port to use");
  EXPECT_NE(LineSpecProblem(LineSpecError::Unknown).find("a device path"), std::string::npos);
}

TEST(LineSpec, RelativeDevicesAreMadeAbsoluteAgainstTheStartFolder) {
  const struct {
    const char* path;
    const char* cwd;
    const char* want;
  } cases[] = {
      {"/dev/ttyS0", "/srv/bbs", "/dev/ttyS0"},
      {"./ttylink", "/srv/bbs", "/srv/bbs/ttylink"},
      {"./ttylink", "/srv/bbs/", "/srv/bbs/ttylink"},
      {".//./ttylink", "/srv/bbs", "/srv/bbs/ttylink"},
      {"dev/ttyUSB0", "/srv/bbs", "/srv/bbs/dev/ttyUSB0"},
      {"../lines/tty1", "/srv/bbs", "/srv/bbs/../lines/tty1"},
      {"./ttylink", "/", "/ttylink"},
  };
  for (const auto& c : cases) EXPECT_EQ(AbsoluteDevicePath(c.path, c.cwd), c.want) << c.path << " in " << c.cwd;
}

TEST(ConsoleSpec, EveryFormParsesToItsConsole) {
  const struct {
    const char* setting;
    bool known;
    ConsoleKind kind;
    const char* path;
  } cases[] = {
      {"", true, ConsoleKind::Default, "/dev/tty"},
      {"tty", true, ConsoleKind::Tty, "/dev/tty"},
      {"none", true, ConsoleKind::None, ""},
      {"/dev/pts/7", true, ConsoleKind::Device, "/dev/pts/7"},
      {"./tty12", true, ConsoleKind::Device, "./tty12"},
      {"TTY", false, ConsoleKind::Default, ""},
      {"None", false, ConsoleKind::Default, ""},
      {"tty12", false, ConsoleKind::Default, ""},
      {"none ", false, ConsoleKind::Default, ""},
  };
  for (const auto& c : cases) {
    ConsoleSpec parsed;
    const std::string why = ParseConsoleSpec(c.setting, parsed);
    EXPECT_EQ(why.empty(), c.known) << c.setting;
    if (!c.known) {
      EXPECT_EQ(why, "unknown value (use tty, none or a terminal device path)") << c.setting;
      continue;
    }
    EXPECT_EQ(parsed.kind, c.kind) << c.setting;
    EXPECT_EQ(parsed.path, c.path) << c.setting;
  }
}

}  // namespace
}  // namespace twk
