/*
 * Edits a copy of the saved settings flag by flag, so whatever is not named here passes through
 * unchanged.
 */
#include "doorkit/posix/rawmode.h"

namespace twk::posix {

struct termios RawMode(const struct termios& saved, Framing framing) {
  struct termios t = saved;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                      IXANY | IUCLC | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
  if (framing == Framing::EightBits) {
    // CSIZE is a mask of several bits, cleared first so that no old size mixes with CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
  }
  t.c_cflag |= CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace twk::posix
