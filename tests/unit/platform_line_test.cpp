// The caller's line over real descriptors: a pty pair (as a caller on a
// terminal), a socket pair (an inherited socket, plain and telnet) and a
// loopback TCP connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"
#include "doorkit/posix/rawmode.h"
#include "doorkit/textio.h"

namespace twk {
namespace {

// Reads whatever arrives on fd within `ms` milliseconds of quiet.
std::string Drain(int fd, int ms = 100) {
  std::string got;
  char buf[4096];
  for (;;) {
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return got;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads from the line until `n` bytes came or two seconds passed.
std::string ReadLine(CallerLine& line, std::size_t n) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    if (line.CharWaiting()) {
      got.push_back(static_cast<char>(line.ReadChar()));
      continue;
    }
    struct pollfd p {line.PollFd(), POLLIN, 0};
    poll(&p, 1, 50);
  }
  return got;
}

void WriteAll(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

struct Pty {
  int master = -1, slave = -1;
  struct termios before {};
  Pty() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave, &before);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// The raw mode of the door's call (framing kept) and of a transfer (8 bits,
// no parity) from a cooked 7E2 serial line: every translation, echo and
// signal off, software flow control off; speed, stop bits, modem control and
// hardware flow control as the host set them.
TEST(PlatformLine, RawModeKeepsOrForcesTheFraming) {
  struct termios cooked {};
  cooked.c_iflag = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP;
  cooked.c_cflag = CS7 | PARENB | CSTOPB | CLOCAL | HUPCL | CRTSCTS;
  cooked.c_cc[VMIN] = 0;
  cooked.c_cc[VTIME] = 5;
  cooked.c_cc[VINTR] = 3;
  cfsetispeed(&cooked, B9600);
  cfsetospeed(&cooked, B9600);
  const struct {
    posix::Framing framing;
    tcflag_t frame;
  } cases[] = {{posix::Framing::Kept, CS7 | PARENB}, {posix::Framing::EightBits, CS8}};
  for (const auto& c : cases) {
    const struct termios raw = posix::RawMode(cooked, c.framing);
    const int which = static_cast<int>(c.framing);
    EXPECT_EQ(raw.c_iflag, 0u) << which;
    EXPECT_EQ(raw.c_oflag, static_cast<tcflag_t>(ONLCR)) << which;  // OPOST off: ONLCR does nothing
    EXPECT_EQ(raw.c_lflag, 0u) << which;
    EXPECT_EQ(raw.c_cflag & ~static_cast<tcflag_t>(CBAUD), CSTOPB | CLOCAL | HUPCL | CRTSCTS | CREAD | c.frame) << which;
    EXPECT_EQ(cfgetispeed(&raw), static_cast<speed_t>(B9600)) << which;
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B9600)) << which;
    EXPECT_EQ(raw.c_cc[VMIN], 1) << which;
    EXPECT_EQ(raw.c_cc[VTIME], 0) << which;
    EXPECT_EQ(raw.c_cc[VINTR], 3) << which;
  }
}

TEST(PlatformLine, PtyIsRawForTheCallAndRestoredAtClose) {
  Pty pty;
  ASSERT_TRUE(pty.before.c_lflag & ECHO);
  auto line = OpenCallerLine("fd:" + std::to_string(pty.slave), 1, 2);

  struct termios raw {};
  tcgetattr(pty.slave, &raw);
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON | ISTRIP));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL), pty.before.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL));
  EXPECT_FALSE(raw.c_cflag & CRTSCTS);  // a pty has no modem lines to hand-shake with
  EXPECT_EQ(cfgetospeed(&raw), cfgetospeed(&pty.before));

  // Keys arrive untranslated: CR stays CR, ^C is a byte, not a signal.
  WriteAll(pty.master, "ab\r\x03\xff");
  EXPECT_EQ(ReadLine(*line, 5), "ab\r\x03\xff");
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_EQ(line->ReadChar(), 0);

  // Output is held until Flush, then arrives byte for byte (no CR added).
  line->Send("hello\r\n");
  EXPECT_EQ(Drain(pty.master, 50), "");
  line->Flush();
  EXPECT_EQ(Drain(pty.master), "hello\r\n");

  EXPECT_EQ(line->ChildLineSpec(), "fd:" + std::to_string(pty.slave));
  EXPECT_EQ(line->ChildInheritFds(), std::vector<int>{pty.slave});
  EXPECT_FALSE(line->CarrierLost());

  // Handed over: the terminal as the host left it, blocking again.
  line->Release();
  struct termios given {};
  tcgetattr(pty.slave, &given);
  EXPECT_EQ(given.c_lflag, pty.before.c_lflag);
  EXPECT_FALSE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
  line->Reclaim();
  tcgetattr(pty.slave, &raw);
  EXPECT_FALSE(raw.c_lflag & ECHO);

  line->Send("bye");
  line->Close();
  EXPECT_EQ(Drain(pty.master), "bye");  // Close sends what was pending
  struct termios after {};
  tcgetattr(pty.slave, &after);
  EXPECT_EQ(after.c_lflag, pty.before.c_lflag);
  EXPECT_EQ(after.c_iflag, pty.before.c_iflag);
  EXPECT_EQ(after.c_oflag, pty.before.c_oflag);
  EXPECT_EQ(after.c_cflag, pty.before.c_cflag);
  EXPECT_FALSE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
  EXPECT_GE(fcntl(pty.slave, F_GETFD), 0) << "an inherited descriptor stays open";
}

TEST(PlatformLine, PurgeInputDropsWhatWaits) {
  Pty pty;
  auto line = OpenCallerLine("fd:" + std::to_string(pty.slave), 1, 2);
  WriteAll(pty.master, "junk");
  EXPECT_EQ(ReadLine(*line, 1), "j");
  line->PurgeInput();
  EXPECT_FALSE(line->CharWaiting());
  WriteAll(pty.master, "k");
  EXPECT_EQ(ReadLine(*line, 1), "k");
}

TEST(PlatformLine, CarrierLostWhenTheCallerSideCloses) {
  Pty pty;
  auto line = OpenCallerLine("fd:" + std::to_string(pty.slave), 1, 2);
  EXPECT_FALSE(line->CarrierLost());
  close(pty.master);
  pty.master = -1;
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_EQ(line->PollFd(), -1);
  line->Send("nobody hears this");
  line->Flush();
  line->Close();
}

TEST(PlatformLine, LoweringDtrWithoutModemLinesEndsTheLine) {
  Pty pty;
  auto line = OpenCallerLine("fd:" + std::to_string(pty.slave), 1, 2);
  line->Send("last words");
  line->SetDtr(false);
  EXPECT_EQ(Drain(pty.master), "last words");
  EXPECT_TRUE(line->CarrierLost());
  line->SetDtr(true);
  EXPECT_TRUE(line->CarrierLost());
  line->Send("more");
  line->Flush();
  EXPECT_EQ(Drain(pty.master, 50), "");
}

TEST(PlatformLine, ACallerWhoStopsReadingDoesNotHangTheDoor) {
  Pty pty;
  int savedStall = posix::g_lineStallMs;
  posix::g_lineStallMs = 300;
  auto line = OpenCallerLine("fd:" + std::to_string(pty.slave), 1, 2);
  auto start = std::chrono::steady_clock::now();
  std::string block(64 * 1024, 'x');
  for (int i = 0; i < 64 && !line->CarrierLost(); ++i) line->Send(block);
  line->Flush();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_LT(took, std::chrono::seconds(5));
  posix::g_lineStallMs = savedStall;
}

TEST(PlatformLine, SocketIsByteTransparentAndNeverRaisesSigpipe) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto line = OpenCallerLine("fd:" + std::to_string(sv[0]), 1, 2);
  WriteAll(sv[1], std::string("\xff\xfd\x01\r\n", 5));
  EXPECT_EQ(ReadLine(*line, 5), std::string("\xff\xfd\x01\r\n", 5));
  line->Send("\xff");
  line->Flush();
  EXPECT_EQ(Drain(sv[1]), "\xff");

  // With SIGPIPE at its default a plain write to the closed socket would
  // kill this test.
  signal(SIGPIPE, SIG_DFL);
  close(sv[1]);
  line->Send("into the void");
  line->Flush();
  EXPECT_TRUE(line->CarrierLost());
  signal(SIGPIPE, SIG_IGN);
  line->Close();
  close(sv[0]);
}

TEST(PlatformLine, TelnetSocketNegotiatesAndFiltersCommands) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto line = OpenCallerLine("telnet:fd:" + std::to_string(sv[0]), 1, 2);
  EXPECT_EQ(Drain(sv[1]), std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15));
  EXPECT_EQ(line->ChildLineSpec(), "telnet:fd:" + std::to_string(sv[0]));

  // The client agrees, asks for terminal type, and types a\xffb and Enter.
  WriteAll(sv[1], std::string("\xff\xfd\x01\xff\xfd\x18" "a\xff\xff" "b\r\0", 11));
  EXPECT_EQ(ReadLine(*line, 4), "a\xff" "b\r");
  EXPECT_FALSE(line->CharWaiting());
  EXPECT_EQ(Drain(sv[1]), "\xff\xfc\x18");  // WONT TERMINAL-TYPE, nothing for ECHO

  line->Send("x\xffy");
  line->Flush();
  EXPECT_EQ(Drain(sv[1]), "x\xff\xffy");

  line->SetDtr(false);  // hangs up: the client sees the end of the stream
  EXPECT_TRUE(line->CarrierLost());
  char c;
  EXPECT_EQ(read(sv[1], &c, 1), 0);
  line->Close();
  close(sv[0]);
  close(sv[1]);
}

TEST(PlatformLine, TcpConnectsToAWaitingHost) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));

  auto line = OpenCallerLine("tcp:127.0.0.1:" + port, 1, 2);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string setting = line->ChildLineSpec();
  ASSERT_EQ(setting.rfind("fd:", 0), 0u) << setting;
  EXPECT_EQ(line->ChildInheritFds(), std::vector<int>{std::stoi(setting.substr(3))});
  WriteAll(peer, "hi");
  EXPECT_EQ(ReadLine(*line, 2), "hi");
  line->Send("there");
  line->Close();
  EXPECT_EQ(Drain(peer), "there");
  char c;
  EXPECT_EQ(read(peer, &c, 1), 0) << "the door's own socket is closed at Close";
  close(peer);

  // Nobody listening any more: a clear error before anything is sent.
  close(listener);
  EXPECT_THROW(OpenCallerLine("telnet:tcp:127.0.0.1:" + port, 1, 2), FatalError);
}

// A TCP socket the host hands over gets TCP_NODELAY, as a connection the
// door makes itself does: the door writes a screen at once, and Nagle's rule
// would hold each write after the first until the caller's acknowledgement.
TEST(PlatformLine, AHandedOverTcpSocketSendsWithoutDelay) {
  for (const std::string prefix : {"fd:", "telnet:fd:"}) {
    SCOPED_TRACE(prefix);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int handed = accept(listener, nullptr, nullptr);
    ASSERT_GE(handed, 0);
    int nodelay = 1;
    len = sizeof nodelay;
    ASSERT_EQ(getsockopt(handed, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    ASSERT_EQ(nodelay, 0) << "a new socket waits by Nagle's rule";
    auto line = OpenCallerLine(prefix + std::to_string(handed), 1, 2);
    len = sizeof nodelay;
    ASSERT_EQ(getsockopt(handed, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
    line->Close();
    close(handed);
    close(caller);
    close(listener);
  }
}

// A host that listens on a UNIX socket (WWIV's "Listen UNIX Socket" mode):
// the door connects, speaks plain or telnet on it, and hands its programs
// the connected socket.
TEST(PlatformLine, UnixConnectsToAListeningHost) {
  char tmpl[] = "/tmp/twk-unix-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/wwivexec.sock";
  for (const std::string prefix : {"unix:", "telnet:unix:"}) {
    SCOPED_TRACE(prefix);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    auto line = OpenCallerLine(prefix + path, 1, 2);
    int host = accept(listener, nullptr, nullptr);
    ASSERT_GE(host, 0);
    const std::string setting = line->ChildLineSpec();
    const std::string fdPrefix = prefix == "unix:" ? "fd:" : "telnet:fd:";
    ASSERT_EQ(setting.rfind(fdPrefix, 0), 0u) << setting;
    EXPECT_EQ(line->ChildInheritFds(), std::vector<int>{std::stoi(setting.substr(fdPrefix.size()))});
    const std::string greeting = Drain(host);
    EXPECT_EQ(greeting.empty(), prefix == "unix:") << "telnet greets, a plain line does not";
    WriteAll(host, "hi");
    EXPECT_EQ(ReadLine(*line, 2), "hi");
    line->Send("there");
    line->Close();
    EXPECT_EQ(Drain(host), "there");
    char c;
    EXPECT_EQ(read(host, &c, 1), 0) << "the door's own socket is closed at Close";
    close(host);
    close(listener);
    unlink(path.c_str());
  }
  // Nobody listening, and a path no socket can have: clear errors naming it.
  for (const std::string& bad : {path, "/tmp/" + std::string(120, 'x')}) {
    try {
      OpenCallerLine("unix:" + bad, 1, 2);
      ADD_FAILURE() << "opened " << bad;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  rmdir(dir.c_str());
}

TEST(PlatformLine, BadValuesAreFatal) {
  int closedFd = dup(0);
  close(closedFd);
  const std::string cases[] = {
      "bogus",       "COM1",          "fd:",         "fd:x1",          "fd:" + std::to_string(closedFd),
      "telnet:stdio", "telnet:/dev/ttyS0", "tcp:",   "tcp:nohostport", "/nonexistent/ttyS9",
      "/tmp",        "tcp:host.invalid:23", "unix:", "telnet:unix:",
  };
  for (const auto& setting : cases) EXPECT_THROW(OpenCallerLine(setting, 1, 2), FatalError) << setting;
  EXPECT_THROW(OpenCallerLine("", 0, 2), FatalError);
  try {
    OpenCallerLine("bogus", 1, 2);
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("bogus"), std::string::npos);
  }
}

}  // namespace
}  // namespace twk
