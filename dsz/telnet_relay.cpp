/*
 * Moves bytes both ways between a telnet socket and a program's descriptor in a single poll loop.
 * Bytes from the socket pass through the decoder into toProgram, and bytes from the program are
 * escaped into toCaller; WriteSome then empties each buffer as far as its descriptor accepts.
 * Input is no longer polled for on a side once the buffer it feeds holds kLimit bytes, so a slow
 * reader holds back the other end. Both descriptors are left non-blocking.
 */
#include "dsz/telnet_relay.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace twk::dsz {

namespace {
constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;
constexpr std::size_t kLimit = 1 << 16;  // bytes held for one side before reading pauses

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool Transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Writes what the descriptor takes now; false on a real error.
bool WriteSome(int fd, std::string& pending) {
  while (!pending.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a descriptor that
    // is no socket gets a plain write.
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, pending.data(), pending.size());
    if (n < 0) return Transient(errno);
    pending.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

std::string TelnetDecoder::Decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    uint8_t b = static_cast<uint8_t>(ch);
    switch (state_) {
      case AfterCr:
        // The CR was already put out when it arrived, so only a NUL right after it is dropped. Any
        // other byte is handled as data: CR NUL A gives CR A, and 255 after CR still starts a
        // command.
        if (b == 0) {
          state_ = Data;
          break;
        }
        [[fallthrough]];
      case Data:
        if (b == IAC) {
          state_ = Iac;
        } else {
          out.push_back(ch);
          state_ = b == '\r' ? AfterCr : Data;
        }
        break;
      case Iac:
        if (b == IAC) {
          out.push_back(ch);
          state_ = Data;
        } else if (b >= WILL && b <= DONT) {
          state_ = Option;
        } else if (b == SB) {
          state_ = Sub;
        } else {
          state_ = Data;  // a two-byte command
        }
        break;
      case Option:
        state_ = Data;
        break;
      case Sub:
        if (b == IAC) state_ = SubIac;
        break;
      case SubIac:
        // Only 255 240 closes the subnegotiation; a doubled 255 inside it goes back to Sub and is
        // discarded with the rest.
        state_ = b == SE ? Data : Sub;
        break;
    }
  }
  return out;
}

std::string TelnetEscape(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 64 + 1);
  for (char ch : in) {
    out.push_back(ch);
    if (static_cast<uint8_t>(ch) == IAC) out.push_back(ch);
  }
  return out;
}

bool RelayTelnet(int socketFd, int programFd) {
  SetNonBlocking(socketFd);
  SetNonBlocking(programFd);
  TelnetDecoder decoder;
  std::string toProgram, toCaller;
  bool programOpen = true;
  char buf[16384];
  for (;;) {
    if (!programOpen && toCaller.empty()) return true;
    pollfd fds[2] = {{socketFd, 0, 0}, {programFd, 0, 0}};
    // The limit is tested before the read, so toProgram can reach 65535 + 16384 = 81919 bytes;
    // decoding never lengthens a block.
    if (programOpen && toProgram.size() < kLimit) fds[0].events |= POLLIN;
    if (!toCaller.empty()) fds[0].events |= POLLOUT;
    if (programOpen && toCaller.size() < kLimit) fds[1].events |= POLLIN;
    if (programOpen && !toProgram.empty()) fds[1].events |= POLLOUT;
    // poll ignores a negative descriptor, so the closed program end cannot keep waking the loop
    // while toCaller drains.
    if (!programOpen) fds[1].fd = -1;
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The caller's side.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (fds[0].events & POLLIN) {
        ssize_t n = ::read(socketFd, buf, sizeof buf);
        if (n == 0 || (n < 0 && !Transient(errno))) {
          ::shutdown(programFd, SHUT_RDWR);
          return false;
        }
        if (n > 0) toProgram += decoder.Decode(std::string_view(buf, static_cast<std::size_t>(n)));
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        ::shutdown(programFd, SHUT_RDWR);
        return false;
      }
    }
    if ((fds[0].revents & POLLOUT) && !WriteSome(socketFd, toCaller)) {
      ::shutdown(programFd, SHUT_RDWR);
      return false;
    }
    // The program's side.
    if (programOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      // A hang-up is read as well: bytes still queued come out first, and a later read of 0 marks
      // the end.
      ssize_t n = ::read(programFd, buf, sizeof buf);
      if (n > 0)
        toCaller += TelnetEscape(std::string_view(buf, static_cast<std::size_t>(n)));
      else if (n == 0 || !Transient(errno))
        programOpen = false;
    }
    if (programOpen && (fds[1].revents & POLLOUT) && !WriteSome(programFd, toProgram))
      programOpen = false;
  }
}

}  // namespace twk::dsz
