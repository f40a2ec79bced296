// The telnet codec of socket lines and of the protocol driver's relay.
//
// Options follow the rule of RFC 854 that a side answers a request only when
// it changes the option's state, so two sides can never talk themselves
// into a loop. We offer (and accept) ECHO and SGA on our side and SGA on the
// client's, BINARY both ways; every other option is refused.
#include "doorkit/telnet.h"

namespace twk {

using namespace telnet;

namespace {

bool WantLocal(uint8_t opt) { return opt == OptEcho || opt == OptSga || opt == OptBinary; }
bool WantRemoteAlways(uint8_t opt) { return opt == OptSga || opt == OptBinary; }

void Put(std::string& s, uint8_t verb, uint8_t opt) {
  s.push_back(static_cast<char>(IAC));
  s.push_back(static_cast<char>(verb));
  s.push_back(static_cast<char>(opt));
}

}  // namespace

TelnetCodec::TelnetCodec(Input input) : input_(input) {}

std::string TelnetCodec::Greeting(bool askTerminalType) {
  std::string s;
  for (uint8_t opt : {OptEcho, OptSga, OptBinary}) {
    if (local_[opt] == Off) {
      local_[opt] = Asked;
      Put(s, WILL, opt);
    }
    if (WantRemoteAlways(opt) && remote_[opt] == Off) {
      remote_[opt] = Asked;
      Put(s, DO, opt);
    }
  }
  if (askTerminalType && ttype_ == Ttype::NotAsked) {
    ttype_ = Ttype::Waiting;
    if (remote_[OptTerminalType] == Off) {
      remote_[OptTerminalType] = Asked;
      Put(s, DO, OptTerminalType);
    }
  }
  return s;
}

namespace {

void PutTerminalTypeSend(std::string& s) {
  const uint8_t send[] = {IAC, SB, OptTerminalType, TtypeSend, IAC, SE};
  s.append(reinterpret_cast<const char*>(send), sizeof send);
}

}  // namespace

void TelnetCodec::SubnegotiationEnd() {
  // IS and the name: the first answer is the one taken (RFC 1091 lets a
  // client go through several names on repeated SENDs; one is asked for).
  if (ttype_ == Ttype::Waiting && !subOverflow_ && sub_.size() >= 2 &&
      static_cast<uint8_t>(sub_[0]) == OptTerminalType && static_cast<uint8_t>(sub_[1]) == TtypeIs) {
    terminalType_ = sub_.substr(2);
    ttype_ = Ttype::Answered;
  }
  sub_.clear();
  subOverflow_ = false;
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
    case WILL: {  // the client offers to enable opt on its side
      const bool wanted = WantRemoteAlways(opt) || (opt == OptTerminalType && ttype_ == Ttype::Waiting);
      if (!wanted) {
        Put(replies, DONT, opt);
        break;
      }
      const bool wasOn = remote_[opt] == On;
      if (remote_[opt] == Off) Put(replies, DO, opt);
      remote_[opt] = On;
      if (opt == OptTerminalType && !wasOn) PutTerminalTypeSend(replies);
      break;
    }
    case WONT:
      if (remote_[opt] == On) Put(replies, DONT, opt);
      remote_[opt] = Off;
      if (opt == OptTerminalType && ttype_ == Ttype::Waiting) ttype_ = Ttype::Refused;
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
      sub_.clear();
      subOverflow_ = false;
      state_ = Sub;
      break;
    default:  // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, a stray SE: dropped
      state_ = Data;
      break;
  }
}

void TelnetCodec::DataByte(char c, std::string& data) {
  if (input_ == Input::Binary) {
    data.push_back(c);
    return;
  }
  const auto b = static_cast<uint8_t>(c);
  if (atStart_) {
    atStart_ = false;
    if (b == 0 || b == '\n') return;
  }
  if (afterCr_ && (b == 0 || b == '\n')) {
    afterCr_ = false;  // CR NUL and CR LF are one CR
  } else if (b == '\n') {
    data.push_back('\r');  // a client in line mode with binary on ends a line with LF alone
  } else {
    data.push_back(c);
    afterCr_ = (b == '\r');
  }
}

void TelnetCodec::Decode(std::string_view in, std::string& data, std::string& replies) {
  for (char c : in) {
    uint8_t b = static_cast<uint8_t>(c);
    switch (state_) {
      case Data:
        if (b == IAC)
          state_ = Command;
        else
          DataByte(c, data);
        break;
      case Command:
        atStart_ = false;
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
        if (b == IAC)
          state_ = SubIac;
        else
          SubByte(c);
        break;
      case SubIac:
        if (b == SE) {
          SubnegotiationEnd();
          state_ = Data;
        } else if (b == IAC) {
          SubByte(c);  // an escaped 255 inside the subnegotiation
          state_ = Sub;
        } else {
          CommandByte(b);  // SE missing: take it as the next command
        }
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

}  // namespace twk
