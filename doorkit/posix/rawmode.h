// The raw mode of a terminal line, for the door's call and for dsz's
// transfers: a pure function of the settings the host left (library
// twk_line). Setting the terminal, and putting it back, is the caller's.
#pragma once

#include <termios.h>

namespace twk::posix {

// What becomes of the line's framing: character size and parity.
enum class Framing {
  Kept,       // as the host chose it (the door's call)
  EightBits,  // 8 data bits, no parity (a transfer); the stop bits as they were
};

// `saved` made raw, like cfmakeraw but keeping what the host chose for the
// line itself: speed, stop bits, CLOCAL, HUPCL, hardware flow control, and
// the framing when Kept. No input or output processing, no software flow
// control, no echo, no signals from the line; a read returns each byte as it
// comes; the receiver is on.
struct termios RawMode(const struct termios& saved, Framing framing);

}  // namespace twk::posix
