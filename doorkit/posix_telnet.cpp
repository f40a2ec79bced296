// The telnet codec of socket lines.
//
// Options follow the rule of RFC 854 that a side answers a request only when
// it changes the option's state, so two sides can never talk themselves
// into a loop. We offer (and accept) ECHO and SGA on our side and SGA on the
// client's, BINARY both ways; every other option is refused.
#include "doorkit/posix_internal.h"

namespace twk::posix {

using namespace telnet;

namespace {

bool WantLocal(uint8_t opt) { return opt == OptEcho || opt == OptSga || opt == OptBinary; }
bool WantRemote(uint8_t opt) { return opt == OptSga || opt == OptBinary; }

void Put(std::string& s, uint8_t verb, uint8_t opt) {
  s.push_back(static_cast<char>(IAC));
  s.push_back(static_cast<char>(verb));
  s.push_back(static_cast<char>(opt));
}

}  // namespace

TelnetCodec::TelnetCodec() = default;

std::string TelnetCodec::Greeting() {
  std::string s;
  for (uint8_t opt : {OptEcho, OptSga, OptBinary}) {
    if (local_[opt] == Off) {
      local_[opt] = Asked;
      Put(s, WILL, opt);
    }
    if (WantRemote(opt) && remote_[opt] == Off) {
      remote_[opt] = Asked;
      Put(s, DO, opt);
    }
  }
  return s;
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t opt, std::string& replies) {
  switch (verb) {
    case DO:  // the client asks us to enable opt
      if (!WantLocal(opt)) {
        Put(replies, WONT, opt);
      } else if (local_[opt] == Off) {
        local_[opt] = On;
        Put(replies, WILL, opt);
      } else {
        local_[opt] = On;  // our own offer accepted, or already on
      }
      break;
    case DONT:
      if (local_[opt] == On) Put(replies, WONT, opt);
      local_[opt] = Off;  // a refused offer needs no answer
      break;
    case WILL:  // the client offers to enable opt on its side
      if (!WantRemote(opt)) {
        Put(replies, DONT, opt);
      } else if (remote_[opt] == Off) {
        remote_[opt] = On;
        Put(replies, DO, opt);
      } else {
        remote_[opt] = On;
      }
      break;
    case WONT:
      if (remote_[opt] == On) Put(replies, DONT, opt);
      remote_[opt] = Off;
      break;
    default:
      break;
  }
}

void TelnetCodec::CommandByte(uint8_t b) {
  switch (b) {
    case WILL:
    case WONT:
    case DO:
    case DONT:
      verb_ = b;
      state_ = Option;
      break;
    case SB:
      state_ = Sub;
      break;
    default:  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, a stray SE: dropped
      state_ = Data;
      break;
  }
}

void TelnetCodec::Decode(std::string_view in, std::string& data, std::string& replies) {
  for (char c : in) {
    uint8_t b = static_cast<uint8_t>(c);
    switch (state_) {
      case Data:
        if (b == IAC) {
          state_ = Command;
        } else if (afterCr_ && (b == 0 || b == '\n')) {
          afterCr_ = false;  // CR NUL and CR LF are one CR
        } else if (b == '\n') {
          data.push_back('\r');  // a client in line mode with binary on ends a line with LF alone
        } else {
          data.push_back(c);
          afterCr_ = (b == '\r');
        }
        break;
      case Command:
        if (b == IAC) {
          data.push_back(c);
          afterCr_ = false;
          state_ = Data;
        } else {
          CommandByte(b);
        }
        break;
      case Option:
        Negotiate(verb_, b, replies);
        state_ = Data;
        break;
      case Sub:
        if (b == IAC) state_ = SubIac;
        break;
      case SubIac:
        if (b == SE)
          state_ = Data;
        else if (b == IAC)
          state_ = Sub;  // an escaped 255 inside the subnegotiation
        else
          CommandByte(b);  // SE missing: take it as the next command
        break;
    }
  }
}

std::string TelnetCodec::Encode(std::string_view out) {
  std::string s;
  s.reserve(out.size() + 8);
  for (char c : out) {
    s.push_back(c);
    if (static_cast<uint8_t>(c) == IAC) s.push_back(c);
  }
  return s;
}

std::string TelnetCodec::EncodeForClient(std::string_view out) const {
  if (local_[OptBinary] != Off) return Encode(out);  // binary, or still asked for
  std::string s;
  s.reserve(out.size() + 8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    s.push_back(c);
    if (static_cast<uint8_t>(c) == IAC) s.push_back(c);
    if (c == '\r' && (i + 1 == out.size() || out[i + 1] != '\n')) s.push_back('\0');
  }
  return s;
}

}  // namespace twk::posix
