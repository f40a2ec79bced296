// The drop-file readers: one per kind of BBS drop file, each filling the
// caller record from the lines (or, for PCBOARD.SYS, the bytes) at fixed
// positions. Nothing is written and nothing is sent to the caller here.
#include <cmath>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "doorkit/textio.h"
#include "startup/caller.h"

namespace twk {

namespace {

// The numeric value of a text: read from its start after leading blanks, an
// optional sign, digits with an optional decimal point and an optional
// exponent. A text that does not start with a number is 0.
double NumericValue(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto digit = [&](std::size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string number;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool digits = false;
  for (; digit(i); ++i, digits = true) number.push_back(text[i]);
  if (i < n && text[i] == '.') {
    number.push_back(text[i++]);
    for (; digit(i); ++i, digits = true) number.push_back(text[i]);
  }
  if (!digits) return 0.0;
  bool tinyExponent = false;
  if (i < n && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < n && (text[j] == '+' || text[j] == '-')) exponent.push_back(text[j++]);
    if (digit(j)) {
      tinyExponent = exponent.size() == 2 && exponent[1] == '-';
      for (; digit(j); ++j) exponent.push_back(text[j]);
      number += exponent;
    }
  }
  // from_chars reads the C form whatever the locale is.
  double value = 0.0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) value = tinyExponent ? 0.0 : HUGE_VAL;
  return negative ? -value : value;
}

// Rounds to the nearest whole number, a value exactly halfway going to the
// even neighbour (the default rounding mode), and clamps it into the range
// [lo, hi] so that a huge value cannot overflow the integer it is held in.
long long RoundClamped(double value, long long lo, long long hi) {
  double r = std::nearbyint(value);
  if (!(r > static_cast<double>(lo))) return lo;  // also catches NaN
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<long long>(r);
}

std::string LastChar(const std::string& line) {
  return line.empty() ? std::string() : line.substr(line.size() - 1);
}

std::string TrimTrailingBlanks(std::string text) {
  std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// The lines of a text drop file, handed out one by one. A file that ends
// before the last line its kind reads stops the program with a report that
// names the file and the missing line.
class DropLines {
 public:
  DropLines(const CallerInfo& caller, const char* kindName, int needed)
      : reader_(caller.openPath), kindName_(kindName), needed_(needed) {}

  std::string Next() {
    std::string line;
    if (!reader_.ReadLine(line)) {
      std::string what = FullPath(reader_.path());
      if (read_ == 0)
        what += " is empty";
      else
        what += " ends at line " + std::to_string(read_);
      what += "; a " + kindName_ + " drop file has " + std::to_string(needed_) +
              (needed_ == 1 ? " line" : " lines") + ", so line " + std::to_string(read_ + 1) +
              " is missing";
      throw FatalError(what);
    }
    ++read_;
    return line;
  }

 private:
  TextReader reader_;
  std::string kindName_;
  int needed_;
  int read_ = 0;
};

// DORINFOn.DEF, 12 lines.
void ReadDorinfo(CallerInfo& c) {
  DropLines in(c, "DORINFO", 12);
  std::string firstName;
  for (int n = 1; n <= 12; ++n) {
    std::string line = in.Next();
    switch (n) {
      case 4: c.comPort = LastChar(line); break;  // COM1 gives 1, COM0 gives 0
      case 5: c.baudText = line; break;
      case 7: firstName = line; break;
      case 8: c.userName = firstName + " " + line; break;
      case 10: c.graphicsMode = line; break;
      case 12: c.minutesLeft = line; break;
      default: break;
    }
  }
}

// DOOR.SYS, 20 lines.
void ReadDoorSys(CallerInfo& c) {
  DropLines in(c, "DOOR.SYS", 20);
  for (int n = 1; n <= 20; ++n) {
    std::string line = in.Next();
    switch (n) {
      case 1: c.comPort = line.size() >= 4 ? line.substr(3, 1) : std::string(); break;  // COM1:
      case 2: c.baudText = line + " Baud"; break;
      case 10: c.userName = line; break;
      case 19: c.minutesLeft = line; break;
      case 20: c.graphicsMode = (line == "GR" || line == "RIP") ? "1" : ""; break;
      default: break;
    }
  }
}

// INFO.BBS, 9 lines.
void ReadInfoBbs(CallerInfo& c) {
  DropLines in(c, "INFO.BBS", 9);
  for (int n = 1; n <= 9; ++n) {
    std::string line = in.Next();
    switch (n) {
      case 1: c.userName = line; break;
      case 2: c.baudText = line; break;
      case 3: c.comPort = line; break;
      case 5:
        if (line == "TRUE") c.comPort = "0";  // a local log-on
        break;
      case 7: c.minutesLeft = line; break;
      case 8: c.graphicsMode = line == "TRUE" ? "1" : ""; break;
      default: break;
    }
  }
}

// The speed code of CALLINFO.BBS line 2. The code is held as a signed 16-bit
// number; a value outside that range is clamped into it.
std::string CallInfoBaud(const std::string& line) {
  const auto code = static_cast<int16_t>(RoundClamped(NumericValue(line), INT16_MIN, INT16_MAX));
  switch (code) {
    case 1: return "300 Baud";
    case 2: return "1200 Baud";
    case 3: return "9600 Baud";
    case 4: return "2400 Baud";
    default: return std::to_string(code);
  }
}

// CALLINFO.BBS, 29 lines.
void ReadCallInfo(CallerInfo& c) {
  DropLines in(c, "CALLINFO.BBS", 29);
  std::string localMarker;
  for (int n = 1; n <= 29; ++n) {
    std::string line = in.Next();
    switch (n) {
      case 1: c.userName = line; break;
      case 2: c.baudText = CallInfoBaud(line); break;
      case 5: c.minutesLeft = line; break;
      case 6: c.graphicsMode = line == "MONO" ? "" : "1"; break;
      case 28: localMarker = line; break;
      case 29:
        c.comPort = LastChar(line);
        if (localMarker == "LOCAL") c.comPort = "0";
        break;
      default: break;
    }
  }
}

// SFDOORS.DAT, 11 lines.
void ReadSfDoors(CallerInfo& c) {
  DropLines in(c, "SFDOORS.DAT", 11);
  for (int n = 1; n <= 11; ++n) {
    std::string line = in.Next();
    switch (n) {
      case 2: c.userName = line; break;
      case 5: c.baudText = line + " Baud"; break;
      case 6: c.comPort = line; break;
      case 7: c.minutesLeft = line; break;
      case 10: c.graphicsMode = line == "TRUE" ? "1" : ""; break;
      default: break;
    }
  }
}

// Line 16 of CHAIN.TXT holds seconds: whole minutes, remainder dropped,
// written with one leading blank when not negative.
std::string ChainMinutes(const std::string& line) {
  long long seconds = RoundClamped(NumericValue(line), INT32_MIN, INT32_MAX);
  long long minutes = seconds / 60;  // truncates toward zero
  return minutes < 0 ? std::to_string(minutes) : " " + std::to_string(minutes);
}

// CHAIN.TXT, 32 lines.
void ReadChainTxt(CallerInfo& c) {
  DropLines in(c, "CHAIN.TXT", 32);
  for (int n = 1; n <= 32; ++n) {
    std::string line = in.Next();
    switch (n) {
      case 3: c.userName = line; break;
      case 14: c.graphicsMode = line; break;
      case 16: c.minutesLeft = ChainMinutes(line); break;
      case 20: c.baudText = line; break;
      case 21: c.comPort = line; break;
      default: break;
    }
  }
}

// PCBOARD.SYS: one block of 127 bytes with fields at fixed positions. The
// block holds binary fields, so it is read as raw bytes: a byte 26 inside it
// (26 minutes left, say) is data, not the end of the file.
void ReadPcBoardSys(CallerInfo& c) {
  constexpr std::size_t kBlock = 127;
  char block[kBlock];
  std::size_t got;
  {
    TextReader reader(c.openPath);
    got = reader.ReadRaw(block, kBlock);
  }
  if (got < kBlock)
    throw FatalError(FullPath(c.openPath) + " ends at byte " + std::to_string(got) +
                     "; a PCBOARD.SYS drop file has 127 bytes");
  // Positions below count from 1, as in the file's layout.
  auto field = [&](std::size_t pos, std::size_t width) { return std::string(block + pos - 1, width); };
  c.graphicsMode = block[12 - 1] == 'Y' ? "1" : "";
  c.baudText = TrimTrailingBlanks(field(19, 5));
  c.userName = TrimTrailingBlanks(field(85, 25));
  const auto lo = static_cast<uint8_t>(block[110 - 1]);
  const auto hi = static_cast<uint8_t>(block[111 - 1]);
  c.minutesLeft = std::to_string(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))));
  c.comPort = field(126, 1);
}

// DOBBS.BAT: the first line, "DOOR <speed> <port>".
void ReadDobbsBat(CallerInfo& c) {
  DropLines in(c, "DOBBS.BAT", 1);
  std::string line = in.Next();
  std::vector<std::string> pieces;
  int count = 3;
  SplitFields(line, pieces, count, " ");
  c.baudText = count >= 2 ? pieces[1] : "";
  c.comPort = count >= 3 ? pieces[2] : "";
  c.userName = "Unknown";
  c.graphicsMode = "1";
  c.minutesLeft = "180";
}

// DOOR32.SYS, 11 lines. The line is not a COM port here: comm type 0 is a
// local log-on, any other type is a line reached through the handle of
// line 2 (1 a serial device, 2 a telnet socket), which the start-up hands to
// the kit. comPort is then "1" so that the kit does not take the call as
// local.
void ReadDoor32Sys(CallerInfo& c) {
  DropLines in(c, "DOOR32.SYS", 11);
  std::string realName;
  for (int n = 1; n <= 11; ++n) {
    std::string line = in.Next();
    switch (n) {
      case 1:
        c.commType = static_cast<int>(RoundClamped(NumericValue(line), INT16_MIN, INT16_MAX));
        c.comPort = c.commType == 0 ? "0" : "1";
        break;
      case 2: c.commHandle = static_cast<long>(RoundClamped(NumericValue(line), INT32_MIN, INT32_MAX)); break;
      case 3: c.baudText = line + " Baud"; break;
      case 4: c.bbsId = line; break;
      case 6: realName = line; break;
      case 7:
        // The caller's real name is used, as every other kind gives it; a
        // board that leaves it empty still has the handle (alias).
        c.userName = realName.empty() ? line : realName;
        break;
      case 9: c.minutesLeft = line; break;
      case 10: {
        // 0 ASCII, 1 ANSI, 2 AVATAR; 3 and 4 (AVATAR/0+ and RIP) are shown
        // with ANSI; anything else as plain ASCII.
        long long emulation = RoundClamped(NumericValue(line), INT16_MIN, INT16_MAX);
        switch (emulation) {
          case 1: case 3: case 4: c.graphicsMode = "1"; break;
          case 2: c.graphicsMode = "2"; break;
          default: c.graphicsMode = "0"; break;
        }
        break;
      }
      default: break;  // 5 record number, 8 security level, 11 node
    }
  }
}

}  // namespace

void ReadDropFile(int kind, CallerInfo& caller) {
  switch (kind) {
    case Dorinfo: ReadDorinfo(caller); break;
    case DoorSys: ReadDoorSys(caller); break;
    case InfoBbs: ReadInfoBbs(caller); break;
    case CallInfo: ReadCallInfo(caller); break;
    case SfDoors: ReadSfDoors(caller); break;
    case ChainTxt: ReadChainTxt(caller); break;
    case PcBoardSys: ReadPcBoardSys(caller); break;
    case DobbsBat: ReadDobbsBat(caller); break;
    case Door32Sys: ReadDoor32Sys(caller); break;
    default: throw FatalError("no reader for drop-file kind " + std::to_string(kind));
  }
}

}  // namespace twk
