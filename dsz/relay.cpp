#include "dsz/relay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "doorkit/posix/rawmode.h"
#include "doorkit/telnet.h"

namespace twk::dsz {

namespace {
constexpr std::size_t kLimit = 1 << 16;  // bytes held for one side before reading pauses

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool Transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Writes what the descriptor takes now; false on a real error.
bool WriteSome(int fd, std::string& pending) {
  while (!pending.empty()) {
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, pending.data(), pending.size());
    if (n < 0) return Transient(errno);
    pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

// Puts a descriptor's file status flags back as they were: the line's open
// file may be shared with the door, which must find it as it left it.
struct FlagsKeeper {
  explicit FlagsKeeper(int fd) : fd(fd), flags(::fcntl(fd, F_GETFL)) {}
  ~FlagsKeeper() {
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
  }
  int fd, flags;
};

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

RelayEnd Relay(int lineIn, int lineOut, int programFd, bool telnet, const RelayLimits& limits) {
  FlagsKeeper keepIn(lineIn), keepOut(lineOut);
  SetNonBlocking(lineIn);
  if (lineOut != lineIn) SetNonBlocking(lineOut);
  SetNonBlocking(programFd);
  // The door asked for binary mode both ways when the session began, and a
  // transfer is binary: the caller's data bytes pass as sent (CR NUL too),
  // only the telnet framing comes out. The options stay as the door left
  // them, so the negotiation a client sends meanwhile is not answered.
  TelnetCodec codec(TelnetCodec::Input::Binary);
  std::string toProgram, toCaller, unanswered;
  bool programOpen = true;
  char buf[16384];
  auto callerGone = [&](RelayEnd why) {
    ::shutdown(programFd, SHUT_RDWR);
    return why;
  };
  const int64_t start = NowMs();
  int64_t lastTaken = start;  // the caller last took a byte, or had nothing waiting
  for (;;) {
    if (!programOpen && toCaller.empty()) break;
    const int64_t now = NowMs();
    if (toCaller.empty()) lastTaken = now;
    if (limits.stop && *limits.stop) return RelayEnd::Stopped;
    if (now - lastTaken >= limits.stallMs) return callerGone(RelayEnd::CallerStalled);
    if (limits.deadlineMs >= 0 && now - start >= limits.deadlineMs) return RelayEnd::TimedOut;
    int64_t wait = std::min<int64_t>(200, limits.stallMs - (now - lastTaken));
    if (limits.deadlineMs >= 0) wait = std::min<int64_t>(wait, limits.deadlineMs - (now - start));
    // With one descriptor for both directions, one poll entry carries both.
    pollfd fds[3] = {{lineIn, 0, 0}, {lineOut, 0, 0}, {programFd, 0, 0}};
    pollfd& out = lineOut == lineIn ? fds[0] : fds[1];
    if (lineOut == lineIn) fds[1].fd = -1;
    if (programOpen && toProgram.size() < kLimit) fds[0].events |= POLLIN;
    if (!toCaller.empty()) out.events |= POLLOUT;
    if (programOpen && toCaller.size() < kLimit) fds[2].events |= POLLIN;
    if (programOpen && !toProgram.empty()) fds[2].events |= POLLOUT;
    if (!programOpen) fds[2].fd = -1;
    if (::poll(fds, 3, static_cast<int>(std::max<int64_t>(wait, 1))) < 0) {
      if (errno == EINTR) continue;
      return RelayEnd::CallerGone;
    }
    // The caller's side.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (fds[0].events & POLLIN) {
        ssize_t n = ::read(lineIn, buf, sizeof buf);
        if (n == 0 || (n < 0 && !Transient(errno))) return callerGone(RelayEnd::CallerGone);
        if (n > 0) {
          std::string_view got(buf, static_cast<std::size_t>(n));
          if (telnet) {
            codec.Decode(got, toProgram, unanswered);
            unanswered.clear();
          } else {
            toProgram.append(got);
          }
        }
      } else if (!(fds[0].revents & POLLIN)) {
        return callerGone(RelayEnd::CallerGone);
      }
    }
    if (out.revents & POLLOUT) {
      const std::size_t before = toCaller.size();
      if (!WriteSome(lineOut, toCaller)) return callerGone(RelayEnd::CallerGone);
      if (toCaller.size() < before) lastTaken = NowMs();
    }
    if ((out.revents & (POLLHUP | POLLERR)) && !(out.revents & POLLOUT) && !toCaller.empty())
      return callerGone(RelayEnd::CallerGone);
    // The program's side.
    if (programOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(programFd, buf, sizeof buf);
      if (n > 0) {
        std::string_view got(buf, static_cast<std::size_t>(n));
        if (telnet)
          toCaller += TelnetCodec::Encode(got);
        else
          toCaller.append(got);
      } else if (n == 0 || !Transient(errno)) {
        programOpen = false;
      }
    }
    if (programOpen && (fds[2].revents & POLLOUT) && !WriteSome(programFd, toProgram)) programOpen = false;
  }
  // Everything is handed over; on a terminal wait until it is on the wire.
  if (::isatty(lineOut)) ::tcdrain(lineOut);
  return RelayEnd::ProgramDone;
}

static_assert(sizeof(termios) <= 128, "termios must fit RawLine's buffer");

RawLine::RawLine(int fd) : fd_(fd) {
  termios tio {};
  if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) return;
  std::memcpy(tio_, &tio, sizeof tio);
  saved_ = true;
  const termios raw = twk::posix::RawMode(tio, twk::posix::Framing::EightBits);
  ::tcsetattr(fd, TCSANOW, &raw);
}

RawLine::~RawLine() {
  if (!saved_) return;
  termios tio {};
  std::memcpy(&tio, tio_, sizeof tio);
  ::tcsetattr(fd_, TCSADRAIN, &tio);
}

}  // namespace twk::dsz
