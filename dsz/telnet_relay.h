// Telnet framing for the protocol driver when the caller is on a telnet
// socket: the transfer program speaks plain bytes on its side, the relay
// escapes and unescapes them on the socket's side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twk::dsz {

// Caller -> program: removes telnet commands (IAC x, IAC WILL/WONT/DO/DONT x,
// IAC SB ... IAC SE), turns IAC IAC into one 255 and CR NUL into CR. Keeps
// its state between blocks, so a sequence may be split anywhere.
class TelnetDecoder {
 public:
  std::string Decode(std::string_view in);

 private:
  enum State : uint8_t { Data, Iac, Option, Sub, SubIac, AfterCr };
  State state_ = Data;
};

// Program -> caller: doubles every 255.
std::string TelnetEscape(std::string_view in);

// Relays between the socket (the caller) and the program's end (a socket
// pair) until the program's end closes, then drains what is left toward the
// caller. Returns false when the caller's side failed first.
bool RelayTelnet(int socketFd, int programFd);

}  // namespace twk::dsz
