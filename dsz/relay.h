// The protocol driver keeps the caller's line to itself and relays the
// transfer program's bytes over it: the program talks to one end of a socket
// pair, so nothing it does to its own descriptors (mode changes, flushing
// the queues as it exits) can reach the line and lose the last bytes of the
// protocol. On a telnet socket the relay takes the telnet framing off and
// puts it on (doorkit/telnet.h), in binary mode: only byte 255 is doubled.
#pragma once

#include <csignal>

namespace twk::dsz {

// How a relay ended.
enum class RelayEnd {
  ProgramDone,    // the program's end closed and the caller has taken everything
  CallerGone,     // the caller's side failed: hang-up, end of file, an error
  CallerStalled,  // bytes waited for the caller, who took none for stallMs
  Stopped,        // *stop became non-zero (a signal asked us to stop)
  TimedOut,       // deadlineMs passed
};

struct RelayLimits {
  int stallMs = 30000;                       // a caller who takes nothing for this long has gone
  int deadlineMs = -1;                       // the whole relay, -1 for no limit
  const volatile sig_atomic_t* stop = nullptr;  // looked at between waits, at least every 200 ms
};

// Relays between the caller's line (lineIn, lineOut; the same descriptor for
// a device or socket) and the program's end of the socket pair until the
// program's end closes, then sends what is left and waits until the line has
// taken it.
RelayEnd Relay(int lineIn, int lineOut, int programFd, bool telnet, const RelayLimits& limits);

// Puts a terminal line into the raw mode of a transfer (8 data bits, no
// parity: doorkit/posix/rawmode.h) for as long as the object lives; speed,
// stop bits, CLOCAL and hardware flow control stay as they were. Does
// nothing on other descriptors.
class RawLine {
 public:
  explicit RawLine(int fd);
  ~RawLine();
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;

 private:
  int fd_;
  bool saved_ = false;
  unsigned char tio_[128];  // struct termios, kept opaque here
};

}  // namespace twk::dsz
