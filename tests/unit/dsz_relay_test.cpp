// The protocol driver's relay: how it ends when the caller freezes, when it
// is asked to stop, and when the program is done.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
}  // namespace twk::dsz
