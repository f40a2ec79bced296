// The protocol driver's relay: how it ends when the caller freezes, when it
// is asked to stop, and when the program is done; what a telnet caller's
// bytes become on their way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "dsz/relay.h"

namespace twk::dsz {
namespace {

struct Pairs {
  int caller[2], program[2];  // [0] the relay's end, [1] the other side's
  Pairs() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, caller), 0);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, program), 0);
  }
  ~Pairs() {
    for (int fd : {caller[0], caller[1], program[0], program[1]})
      if (fd >= 0) ::close(fd);
  }
};

// The program side writes `bytes` in the background, as a sender does.
std::thread Sender(int fd, std::size_t bytes) {
  return std::thread([fd, bytes] {
    std::string block(4096, 'x');
    for (std::size_t sent = 0; sent < bytes;) {
      ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(DszRelay, ACallerWhoTakesNothingIsGoneAfterTheStallTime) {
  Pairs p;
  std::thread sender = Sender(p.program[1], 8 << 20);  // far more than the buffers hold
  RelayLimits limits;
  limits.stallMs = 300;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Relay(p.caller[0], p.caller[0], p.program[0], false, limits), RelayEnd::CallerStalled);
  EXPECT_GE(Seconds(start), 0.29);
  EXPECT_LT(Seconds(start), 10.0);
  sender.join();  // the program's end was shut: its writes fail
}

TEST(DszRelay, ASlowCallerWhoKeepsTakingIsNotStalled) {
  Pairs p;
  std::thread sender = Sender(p.program[1], 1 << 20);
  std::thread caller([&] {
    char buf[65536];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ssize_t n = ::read(p.caller[1], buf, sizeof buf);
      if (n <= 0) return;
    }
  });
  RelayLimits limits;
  limits.stallMs = 300;
  EXPECT_EQ(Relay(p.caller[0], p.caller[0], p.program[0], false, limits), RelayEnd::ProgramDone);
  sender.join();
  ::shutdown(p.caller[0], SHUT_RDWR);
  caller.join();
}

TEST(DszRelay, AStopRequestEndsTheRelay) {
  Pairs p;
  volatile sig_atomic_t stop = 0;
  RelayLimits limits;
  limits.stop = &stop;
  std::thread asker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = SIGTERM;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Relay(p.caller[0], p.caller[0], p.program[0], false, limits), RelayEnd::Stopped);
  EXPECT_LT(Seconds(start), 5.0);
  asker.join();
}

TEST(DszRelay, ACallerWhoHangsUpIsGone) {
  Pairs p;
  ::close(p.caller[1]);
  p.caller[1] = -1;
  RelayLimits limits;
  EXPECT_EQ(Relay(p.caller[0], p.caller[0], p.program[0], false, limits), RelayEnd::CallerGone);
}

// A transfer's terminal line is raw while the transfer lasts, and as the
// host left it afterwards. (A pty takes no other framing than 8 bits: what
// becomes of 7E1 is PlatformLine.RawModeKeepsOrForcesTheFraming's.)
TEST(DszRelay, RawLineMakesATerminalRawAndPutsItBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios given {};
  ASSERT_EQ(::tcgetattr(slave, &given), 0);
  given.c_lflag |= ECHO | ICANON | ISIG;
  given.c_iflag |= ICRNL | IXON;
  given.c_oflag |= OPOST;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &given), 0);
  ASSERT_EQ(::tcgetattr(slave, &given), 0);
  {
    RawLine raw(slave);
    termios during {};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  }
  termios after {};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, given.c_iflag);
  EXPECT_EQ(after.c_oflag, given.c_oflag);
  EXPECT_EQ(after.c_cflag, given.c_cflag);
  EXPECT_EQ(after.c_lflag, given.c_lflag);
  ::close(master);
  ::close(slave);
}

// An X-modem block (SOH, number, its complement, 128 bytes, checksum) whose
// data holds the bytes a telnet line could take for something else: CR NUL,
// CR LF, a lone LF, NUL and 255.
std::string XmodemBlock(uint8_t number) {
  std::string data = std::string("\r\0", 2) + "\r\n\n" + std::string(1, '\0') + "\xff\xff\r";
  data.resize(128, '\x1a');
  unsigned sum = 0;
  for (char c : data) sum += static_cast<uint8_t>(c);
  return std::string(1, '\x01') + static_cast<char>(number) + static_cast<char>(255 - number) + data +
         static_cast<char>(sum & 0xff);
}

// Data as a telnet client in binary mode sends it: 255 doubled, every other
// byte as it is (no NUL after a CR).
std::string BinaryTelnet(const std::string& data) {
  std::string out;
  for (char c : data) {
    out.push_back(c);
    if (c == '\xff') out.push_back(c);
  }
  return out;
}

// Reads from fd until `want` bytes came, the other side closed, or nothing
// came for ten seconds.
std::string ReadUpTo(int fd, std::size_t want) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 10000) <= 0) break;
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The session is in binary mode both ways (the door asked for it): an upload
// from the caller reaches the program byte for byte, CR NUL included, with
// the commands a client mixes in taken out and not answered; the program's
// bytes reach the caller with only 255 doubled.
TEST(DszRelay, ATelnetCallerInBinaryModeGetsEveryByteThroughBothWays) {
  Pairs p;
  const std::string upload = XmodemBlock(1) + XmodemBlock(2), download = XmodemBlock(3) + XmodemBlock(0xff);
  const std::string nop = "\xff\xf1", doEcho = "\xff\xfd\x01";
  std::string toProgram, toCaller;
  std::thread program([&] {
    EXPECT_EQ(::send(p.program[1], download.data(), download.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(download.size()));
    toProgram = ReadUpTo(p.program[1], upload.size());
    ::shutdown(p.program[1], SHUT_RDWR);  // the program is done
  });
  std::thread caller([&] {
    const std::string wire = nop + BinaryTelnet(XmodemBlock(1)) + doEcho + BinaryTelnet(XmodemBlock(2));
    // One byte a send: a sequence may be split between the relay's reads.
    for (char c : wire) EXPECT_EQ(::send(p.caller[1], &c, 1, MSG_NOSIGNAL), 1);
    toCaller = ReadUpTo(p.caller[1], std::string::npos);  // up to the end of the relay
  });
  RelayLimits limits;
  EXPECT_EQ(Relay(p.caller[0], p.caller[0], p.program[0], true, limits), RelayEnd::ProgramDone);
  ::shutdown(p.caller[0], SHUT_RDWR);
  caller.join();
  program.join();
  EXPECT_EQ(toProgram, upload);
  EXPECT_EQ(toCaller, BinaryTelnet(download));  // and no answer to DO ECHO among them
}

}  // namespace
}  // namespace twk::dsz
