// Pieces of the POSIX platform layer that are shared between its source files
// and reached by the unit tests: the telnet codec, the console's key table
// and the signal-side helpers.
#pragma once

#include <termios.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/platform.h"

namespace twk::posix {

// ---------------------------------------------------------------------------
// Telnet (RFC 854/855/856/857/858): the door wants a binary,
// character-at-a-time session in which it does the echoing.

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
  TelnetCodec();
  // The offers made when the session starts (WILL ECHO, WILL SGA, DO SGA,
  // WILL BINARY, DO BINARY), and DO TERMINAL-TYPE when askTerminalType: the
  // client that agrees is sent SB TERMINAL-TYPE SEND, and its answer is kept
  // (TerminalType). Without the ask, TERMINAL-TYPE is refused as every other
  // option is.
  std::string Greeting(bool askTerminalType = false);
  // Appends the data bytes of `in` to `data` and the negotiation answers to
  // `replies`. Every way a client ends a line is one CR: CR, CR NUL, CR LF
  // and an LF that does not follow a CR.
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

  State state_ = Data;
  uint8_t verb_ = 0;  // WILL/WONT/DO/DONT waiting for its option byte
  bool afterCr_ = false;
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

// ---------------------------------------------------------------------------
// Console keys.

// Maps one ncurses key code (a KEY_* value from wget_wch's KEY_CODE_YES
// result) to the PC key: ch 0 and the scan code. `alt` asks for the key's
// Alt form (ESC before it). False for keys the door has no code for.
bool MapCursesKey(int code, bool alt, LocalKey& key);
// Keys with modifiers that ncurses knows only by their terminfo name
// ("kUP3" Alt-Up, "kLFT5" Ctrl-Left): their PC codes.
bool MapCursesKeyName(const std::string& name, LocalKey& key);
// Maps a character typed with Alt held (ESC prefix or meta bit) to its Alt
// scan code (Alt-X gives 45). False for characters without one.
bool MapAltChar(char32_t ch, LocalKey& key);

// ---------------------------------------------------------------------------
// Signals.

// True once a signal that ends the call (SIGHUP, SIGTERM, SIGINT, SIGQUIT)
// has arrived during this run (not cleared by TakeHangupSignal): output waits
// give up when the host has ended the call.
bool HangupSignalSeen();
// In a child between fork and exec: every descriptor from 3 up is closed
// at exec except those kept, whatever flags they were opened with (a host
// may leave descriptors of its own open to the door). Async-signal-safe.
void CloseOthersAtExec(const std::vector<int>& keepFds);
// Terminal settings restored, async-signal-safely, when a fatal signal
// arrives. Up to four descriptors; registering the same fd again replaces.
void RegisterTermiosRestore(int fd, const struct termios& saved);
void UnregisterTermiosRestore(int fd);
// Runs the emergency restore now (the registered callback and the saved
// terminal settings). Async-signal-safe as long as the callback is.
void RunEmergencyRestore();

// ---------------------------------------------------------------------------
// The SysOp's reports.

// Remembers the file behind `fd` (its device and inode) as the caller's
// line, so that ReportToSysop keeps the SysOp's details off it even after
// the line was closed. Called by OpenCallerLine for each descriptor it uses.
void NoteCallerLine(int fd);
// True when standard error is one of the noted lines; before any line was
// noted, when it is what `lineSetting` (the TWK_LINE value) names: standard
// input or output for "stdio", descriptor N for "fd:N" and "telnet:fd:N".
bool StderrIsCallerLine(const std::string& lineSetting);

// ---------------------------------------------------------------------------
// Caller line tuning.

// Milliseconds without any output progress after which the line gives up on
// a caller who stopped reading (drops the output, marks the carrier lost).
extern int g_lineStallMs;

// ---------------------------------------------------------------------------
// The clock.

// Reads a clock of the system as clock_gettime does; tests pass their own.
using ClockReader = int (*)(clockid_t, struct timespec*);
// The tick source over the given reader (the monotonic clock is the one read).
std::unique_ptr<Clock> MakeSystemClock(ClockReader read);
// Ticks (18.2 a second) into the tick source's day for a monotonic time.
uint32_t TicksOfDay(int64_t seconds, long nanoseconds);

}  // namespace twk::posix
