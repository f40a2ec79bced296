// The telnet codec (RFC 854/855/856/857/858, TERMINAL-TYPE from RFC 1091):
// a pure byte codec with no OS calls, shared by the door's socket lines and
// the protocol driver's relay. The door wants a binary, character-at-a-time
// session in which it does the echoing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

namespace telnet {
enum : uint8_t {
  SE = 240,
  NOP = 241,
  DM = 242,
  BRK = 243,
  IP = 244,
  AO = 245,
  AYT = 246,
  EC = 247,
  EL = 248,
  GA = 249,
  SB = 250,
  WILL = 251,
  WONT = 252,
  DO = 253,
  DONT = 254,
  IAC = 255,
};
enum : uint8_t { OptBinary = 0, OptEcho = 1, OptSga = 3, OptTerminalType = 24 };
// TERMINAL-TYPE subnegotiation codes (RFC 1091).
enum : uint8_t { TtypeIs = 0, TtypeSend = 1 };
}  // namespace telnet

// A pure byte codec: received bytes in, the caller's data out plus the
// answers owed to the client; outgoing data with byte 255 doubled. It keeps
// its state across calls, so sequences may be split anywhere.
class TelnetCodec {
 public:
  // What Decode makes of the client's data bytes. Typed: the client types
  // keys, and every way it ends a line is one CR (CR, CR NUL, CR LF, an LF
  // that does not follow a CR). Binary: a transfer over a session in binary
  // mode, where every data byte is the client's own (CR NUL is data) and
  // only the telnet framing comes out.
  enum class Input : uint8_t { Typed, Binary };

  explicit TelnetCodec(Input input = Input::Typed);
  // The offers made when the session starts (WILL ECHO, WILL SGA, DO SGA,
  // WILL BINARY, DO BINARY), and DO TERMINAL-TYPE when askTerminalType: the
  // client that agrees is sent SB TERMINAL-TYPE SEND, and its answer is kept
  // (TerminalType). Without the ask, TERMINAL-TYPE is refused as every other
  // option is.
  std::string Greeting(bool askTerminalType = false);
  // Appends the data bytes of `in` to `data` (line ends as Input says) and
  // the negotiation answers to `replies`.
  void Decode(std::string_view in, std::string& data, std::string& replies);
  static std::string Encode(std::string_view out);
  // Encode, and when the client has refused binary mode for our side the
  // NVT rule as well: a CR not followed by LF goes out as CR NUL.
  std::string EncodeForClient(std::string_view out) const;

  // Whether an option is in force on our side (WILL agreed) or the client's
  // side (DO agreed).
  bool LocalOn(uint8_t opt) const { return local_[opt] == On; }
  bool RemoteOn(uint8_t opt) const { return remote_[opt] == On; }

  // Where the ask for the client's terminal type stands: not asked, waiting
  // for the client (to agree, or to answer SEND), answered, or refused.
  enum class Ttype : uint8_t { NotAsked, Waiting, Answered, Refused };
  Ttype TerminalTypeState() const { return ttype_; }
  // The name the client answered (at most kMaxTerminalType bytes, as sent).
  const std::string& TerminalType() const { return terminalType_; }
  static constexpr std::size_t kMaxTerminalType = 40;

 private:
  enum OptState : uint8_t { Off = 0, On = 1, Asked = 2 };
  enum State : uint8_t { Data, Command, Option, Sub, SubIac };
  void Negotiate(uint8_t verb, uint8_t opt, std::string& replies);
  void CommandByte(uint8_t b);
  void DataByte(char c, std::string& data);

  Input input_;
  State state_ = Data;
  uint8_t verb_ = 0;  // WILL/WONT/DO/DONT waiting for its option byte
  bool afterCr_ = false;
  // A line is handed to the door mid-call, after the host has read the CR
  // of the line end that started it: a LF or NUL that comes first, before
  // any other byte and any command (a client that talks to the door itself
  // answers its greeting first), is the rest of that line end (CR LF and
  // CR NUL are one CR), never a key.
  bool atStart_ = true;
  Ttype ttype_ = Ttype::NotAsked;
  std::string terminalType_;
  // The start of the subnegotiation being read, enough for TERMINAL-TYPE IS
  // and a name; the rest of a longer one is skipped.
  std::string sub_;
  bool subOverflow_ = false;
  void SubByte(char c) {
    if (sub_.size() < 2 + kMaxTerminalType)
      sub_.push_back(c);
    else
      subOverflow_ = true;
  }
  void SubnegotiationEnd();
  std::array<uint8_t, 256> local_{};
  std::array<uint8_t, 256> remote_{};
};

}  // namespace twk
