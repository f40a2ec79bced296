// The drop-file readers. Each kind of BBS drop file is a table: which line
// (or, for PCBOARD.SYS, which bytes) fills which field of the caller record,
// through which conversion. Nothing is written and nothing is sent to the
// caller here.
#include <cmath>
#include <charconv>
#include <cstdint>
#include <string>
#include <variant>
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

long long Int16Value(const std::string& text) { return RoundClamped(NumericValue(text), INT16_MIN, INT16_MAX); }

// A field of the caller record: one of its texts, or one of the two numbers
// of DOOR32.SYS.
using Field = std::variant<std::string CallerInfo::*, int CallerInfo::*, long CallerInfo::*>;

// What a row stores in its field, from the text of its line and what the
// field holds already (from an earlier row of the same table, else empty).
// For a number field the conversion gives the number in decimal.
using Convert = std::string (*)(const std::string& text, const std::string& held);

// Stores the converted text in the field.
void Fill(CallerInfo& c, const Field& field, Convert convert, const std::string& text) {
  if (const auto* member = std::get_if<std::string CallerInfo::*>(&field)) {
    c.*(*member) = convert(text, c.*(*member));
  } else if (const auto* member = std::get_if<int CallerInfo::*>(&field)) {
    c.*(*member) = static_cast<int>(std::stoll(convert(text, std::string())));
  } else if (const auto* member = std::get_if<long CallerInfo::*>(&field)) {
    c.*(*member) = static_cast<long>(std::stoll(convert(text, std::string())));
  }
}

// The conversions.

std::string AsIs(const std::string& text, const std::string&) { return text; }

std::string WithBaud(const std::string& text, const std::string&) { return text + " Baud"; }

// COM1 gives 1, COM0 gives 0.
std::string LastChar(const std::string& text, const std::string&) {
  return text.empty() ? std::string() : text.substr(text.size() - 1);
}

// The digit of "COM1:".
std::string FourthChar(const std::string& text, const std::string&) {
  return text.size() >= 4 ? text.substr(3, 1) : std::string();
}

std::string TrimTrailingBlanks(const std::string& text, const std::string&) {
  std::size_t end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string::npos ? 0 : end + 1);
}

// The first name of an earlier row, a blank, and the last name.
std::string AfterBlank(const std::string& text, const std::string& held) { return held + " " + text; }

// The real name; a board that leaves it empty still has the handle (alias)
// of an earlier row.
std::string UnlessEmpty(const std::string& text, const std::string& held) { return text.empty() ? held : text; }

// A flag of a local log-on: port 0, else the port of an earlier row.
std::string ZeroWhenTrue(const std::string& text, const std::string& held) { return text == "TRUE" ? "0" : held; }
std::string ZeroWhenLocal(const std::string& text, const std::string& held) { return text == "LOCAL" ? "0" : held; }

std::string OneWhenTrue(const std::string& text, const std::string&) { return text == "TRUE" ? "1" : ""; }
std::string OneWhenGrOrRip(const std::string& text, const std::string&) {
  return text == "GR" || text == "RIP" ? "1" : "";
}
std::string OneUnlessMono(const std::string& text, const std::string&) { return text == "MONO" ? "" : "1"; }
std::string OneWhenY(const std::string& text, const std::string&) { return text == "Y" ? "1" : ""; }

// A value the file does not hold.
template <const char* Value>
std::string Always(const std::string&, const std::string&) {
  return Value;
}
constexpr char kUnknown[] = "Unknown";
constexpr char kOne[] = "1";
constexpr char k180[] = "180";

// The n-th of the first three blank-separated words.
std::string Word(const std::string& text, int n) {
  std::vector<std::string> pieces;
  int count = 3;
  SplitFields(text, pieces, count, " ");
  return count >= n ? pieces[n - 1] : "";
}
std::string SecondWord(const std::string& text, const std::string&) { return Word(text, 2); }
std::string ThirdWord(const std::string& text, const std::string&) { return Word(text, 3); }

// The speed code of CALLINFO.BBS line 2. The code is held as a signed 16-bit
// number; a value outside that range is clamped into it.
std::string CallInfoBaud(const std::string& text, const std::string&) {
  const auto code = static_cast<int16_t>(Int16Value(text));
  switch (code) {
    case 1: return "300 Baud";
    case 2: return "1200 Baud";
    case 3: return "9600 Baud";
    case 4: return "2400 Baud";
    default: return std::to_string(code);
  }
}

// Line 16 of CHAIN.TXT holds seconds: whole minutes, remainder dropped,
// written with one leading blank when not negative.
std::string ChainMinutes(const std::string& text, const std::string&) {
  long long seconds = RoundClamped(NumericValue(text), INT32_MIN, INT32_MAX);
  long long minutes = seconds / 60;  // truncates toward zero
  return minutes < 0 ? std::to_string(minutes) : " " + std::to_string(minutes);
}

// A signed 16-bit number, low byte first.
std::string LittleEndianInt16(const std::string& bytes, const std::string&) {
  const auto lo = static_cast<uint8_t>(bytes[0]);
  const auto hi = static_cast<uint8_t>(bytes[1]);
  return std::to_string(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))));
}

std::string Int16(const std::string& text, const std::string&) { return std::to_string(Int16Value(text)); }
std::string Int32(const std::string& text, const std::string&) {
  return std::to_string(RoundClamped(NumericValue(text), INT32_MIN, INT32_MAX));
}

// DOOR32.SYS comm type 0 is a local log-on; any other type is a line the
// start-up hands to the kit, and port "1" keeps the kit from taking the call
// as local.
std::string PortOfCommType(const std::string& text, const std::string&) { return Int16Value(text) == 0 ? "0" : "1"; }

// DOOR32.SYS emulation: 0 ASCII, 1 ANSI, 2 AVATAR; 3 and 4 (AVATAR/0+ and
// RIP) are shown with ANSI; anything else as plain ASCII.
std::string Door32Graphics(const std::string& text, const std::string&) {
  switch (Int16Value(text)) {
    case 1: case 3: case 4: return "1";
    case 2: return "2";
    default: return "0";
  }
}

// The kinds of text drop file: how many lines the file has (it must hold
// every one, the unused ones too) and which line fills which field. Rows
// run in their order, so a row may build on the field an earlier row filled.
struct Row {
  int line;
  Field field;
  Convert convert;
};
struct LineKind {
  int kind;
  const char* name;
  int lines;
  std::vector<Row> rows;
};

const LineKind kLineKinds[] = {
    {Dorinfo, "DORINFO", 12,
     {{4, &CallerInfo::comPort, LastChar},
      {5, &CallerInfo::baudText, AsIs},
      {7, &CallerInfo::userName, AsIs},
      {8, &CallerInfo::userName, AfterBlank},
      {10, &CallerInfo::graphicsMode, AsIs},
      {12, &CallerInfo::minutesLeft, AsIs}}},
    {DoorSys, "DOOR.SYS", 20,
     {{1, &CallerInfo::comPort, FourthChar},
      {2, &CallerInfo::baudText, WithBaud},
      {4, &CallerInfo::node, AsIs},
      {10, &CallerInfo::userName, AsIs},
      {19, &CallerInfo::minutesLeft, AsIs},
      {20, &CallerInfo::graphicsMode, OneWhenGrOrRip}}},
    {InfoBbs, "INFO.BBS", 9,
     {{1, &CallerInfo::userName, AsIs},
      {2, &CallerInfo::baudText, AsIs},
      {3, &CallerInfo::comPort, AsIs},
      {5, &CallerInfo::comPort, ZeroWhenTrue},
      {7, &CallerInfo::minutesLeft, AsIs},
      {8, &CallerInfo::graphicsMode, OneWhenTrue}}},
    {CallInfo, "CALLINFO.BBS", 29,
     {{1, &CallerInfo::userName, AsIs},
      {2, &CallerInfo::baudText, CallInfoBaud},
      {5, &CallerInfo::minutesLeft, AsIs},
      {6, &CallerInfo::graphicsMode, OneUnlessMono},
      {29, &CallerInfo::comPort, LastChar},
      {28, &CallerInfo::comPort, ZeroWhenLocal}}},
    {SfDoors, "SFDOORS.DAT", 11,
     {{2, &CallerInfo::userName, AsIs},
      {5, &CallerInfo::baudText, WithBaud},
      {6, &CallerInfo::comPort, AsIs},
      {7, &CallerInfo::minutesLeft, AsIs},
      {10, &CallerInfo::graphicsMode, OneWhenTrue}}},
    {ChainTxt, "CHAIN.TXT", 32,
     {{3, &CallerInfo::userName, AsIs},
      {14, &CallerInfo::graphicsMode, AsIs},
      {16, &CallerInfo::minutesLeft, ChainMinutes},
      {20, &CallerInfo::baudText, AsIs},
      {21, &CallerInfo::comPort, AsIs}}},
    // The first line, "DOOR <speed> <port>"; the file holds nothing more.
    {DobbsBat, "DOBBS.BAT", 1,
     {{1, &CallerInfo::baudText, SecondWord},
      {1, &CallerInfo::comPort, ThirdWord},
      {1, &CallerInfo::userName, Always<kUnknown>},
      {1, &CallerInfo::graphicsMode, Always<kOne>},
      {1, &CallerInfo::minutesLeft, Always<k180>}}},
    // Line 2 is the handle of the line (1 a serial device, 2 a telnet
    // socket); 5 record number and 8 security level are not used.
    {Door32Sys, "DOOR32.SYS", 11,
     {{1, &CallerInfo::commType, Int16},
      {1, &CallerInfo::comPort, PortOfCommType},
      {2, &CallerInfo::commHandle, Int32},
      {3, &CallerInfo::baudText, WithBaud},
      {4, &CallerInfo::bbsId, AsIs},
      {7, &CallerInfo::userName, AsIs},
      {6, &CallerInfo::userName, UnlessEmpty},
      {9, &CallerInfo::minutesLeft, AsIs},
      {10, &CallerInfo::graphicsMode, Door32Graphics},
      {11, &CallerInfo::node, AsIs}}},
};

// PCBOARD.SYS: one block of 127 bytes with fields at fixed positions,
// counted from 1 as in the file's layout.
struct ByteRow {
  std::size_t position, width;
  Field field;
  Convert convert;
};
constexpr std::size_t kPcBoardBytes = 127;
const ByteRow kPcBoardRows[] = {
    {12, 1, &CallerInfo::graphicsMode, OneWhenY},
    {19, 5, &CallerInfo::baudText, TrimTrailingBlanks},
    {85, 25, &CallerInfo::userName, TrimTrailingBlanks},
    {110, 2, &CallerInfo::minutesLeft, LittleEndianInt16},
    {126, 1, &CallerInfo::comPort, AsIs},
};

// Every line of a text drop file of `kind`. A file that ends before the last
// line stops the program with a report that names the file and the missing
// line; a line after the last is not read.
std::vector<std::string> ReadLines(const CallerInfo& caller, const LineKind& kind) {
  TextReader reader(caller.openPath);
  std::vector<std::string> lines;
  std::string line;
  while (static_cast<int>(lines.size()) < kind.lines) {
    if (!reader.ReadLine(line)) {
      const int read = static_cast<int>(lines.size());
      std::string what = FullPath(reader.path());
      if (read == 0)
        what += " is empty";
      else
        what += " ends at line " + std::to_string(read);
      what += std::string("; a ") + kind.name + " drop file has " + std::to_string(kind.lines) +
              (kind.lines == 1 ? " line" : " lines") + ", so line " + std::to_string(read + 1) +
              " is missing";
      throw FatalError(what);
    }
    lines.push_back(line);
  }
  return lines;
}

// WWIV 5 on Linux writes comm type 0 (local) on line 1 although line 2 holds
// the caller's telnet socket it hands the door (0 when the SysOp logs on at
// the console), and 60 times the minutes left on line 9. A DOOR32.SYS whose
// line 4 names WWIV is read so: a handle other than 0 is a telnet socket,
// line 9 is seconds.
void MendWwivDoor32(CallerInfo& c) {
  std::string host = UpperAscii(c.bbsId);
  host.erase(0, host.find_first_not_of(' '));
  if (host.rfind("WWIV", 0) != 0) return;
  c.hostWwiv = true;
  c.minutesLeft = std::to_string(RoundClamped(NumericValue(c.minutesLeft), INT32_MIN, INT32_MAX) / 60);
  if (c.commType == 0 && c.commHandle != 0) {
    c.commType = 2;
    c.comPort = "1";
  }
}

void ReadLineKind(const LineKind& kind, CallerInfo& c) {
  const std::vector<std::string> lines = ReadLines(c, kind);
  for (const Row& row : kind.rows) Fill(c, row.field, row.convert, lines[row.line - 1]);
  if (kind.kind == Door32Sys) MendWwivDoor32(c);
}

// The block holds binary fields, so it is read as raw bytes: a byte 26
// inside it (26 minutes left, say) is data, not the end of the file.
void ReadPcBoardSys(CallerInfo& c) {
  std::string block(kPcBoardBytes, '\0');
  std::size_t got;
  {
    TextReader reader(c.openPath);
    got = reader.ReadRaw(block.data(), kPcBoardBytes);
  }
  if (got < kPcBoardBytes)
    throw FatalError(FullPath(c.openPath) + " ends at byte " + std::to_string(got) + "; a PCBOARD.SYS drop file has " +
                     std::to_string(kPcBoardBytes) + " bytes");
  for (const ByteRow& row : kPcBoardRows)
    Fill(c, row.field, row.convert, block.substr(row.position - 1, row.width));
}

}  // namespace

namespace {

// DORINFOn.DEF holds no node number: the host names the file by it
// (DORINFO1.DEF for node 1). The digits of the name's last part, if any.
std::string DorinfoNode(const std::string& upperPath) {
  const std::size_t slash = upperPath.rfind('/');
  const std::string name = upperPath.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t at = name.rfind("DORINFO");
  if (at == std::string::npos) return "";
  std::size_t end = at + 7;
  while (end < name.size() && end - at - 7 < 5 && name[end] >= '0' && name[end] <= '9') ++end;
  return end > at + 7 && name.compare(end, std::string::npos, ".DEF") == 0 ? name.substr(at + 7, end - at - 7) : "";
}

}  // namespace

void ReadDropFile(int kind, CallerInfo& caller) {
  if (kind == PcBoardSys) return ReadPcBoardSys(caller);
  for (const LineKind& lineKind : kLineKinds)
    if (lineKind.kind == kind) {
      ReadLineKind(lineKind, caller);
      if (kind == Dorinfo && caller.node.empty()) caller.node = DorinfoNode(caller.dropFilePath);
      return;
    }
  throw FatalError("no reader for drop-file kind " + std::to_string(kind));
}

}  // namespace twk
