// The door's output channel.
//
// Every text goes to the caller's line and through the local renderer, and
// after each text the call monitor runs its time check. The helpers here build
// the bytes that suit the caller's emulation: plain text, ANSI or AVATAR.
// The renderer's attribute doubles as the kit's notion of the colour the
// caller's terminal is in, so colour changes send only what differs.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "doorkit/bytemask.h"
#include "doorkit/kit_internal.h"

namespace twk {

namespace {

const char* const kLineEnd = "\r\n";
const char* const kEraseBackUnit = "\x08 \x08";
const char* const kAnsiReset = "\x1b[0m";
const char* const kAnsiBright = "\x1b[1m";
const char* const kAnsiClear = "\x1b[0m\x1b[2J";
const char* const kFormFeed = "\x0c";

// The SGR sequence of PC colour pc (0 to 7) at base 30 (foreground) or 40
// (background).
std::string AnsiColour(int base, int pc) {
  return "\x1b[" + std::to_string(base + kPcAnsiColour[pc]) + "m";
}

const char* const kAnsiClearScreen = "\x1b[2J";
const char* const kAnsiHome = "\x1b[H";
const char* const kAnsiEraseLine = "\x1b[K";
const char* const kAvatarEraseLine = "\x16\x07";

bool IsAnsi() { return kit.emulation == EmulationAnsi; }
bool IsAvatar() { return kit.emulation >= EmulationAvatar; }

int Mod8(int v) { return ((v % 8) + 8) % 8; }

char Byte(int v) { return static_cast<char>(static_cast<uint8_t>(v)); }

// ANSI-BBS terminals (and the local screen) home the cursor on ESC [ 2 J;
// xterm-type terminals clear without moving it. So an ANSI caller gets an
// ESC [ H after every ESC [ 2 J, whoever wrote it (the door or a SysOp's
// ANSI file); on a terminal that homes already it changes nothing. The
// text goes to the line in the pieces between the clears, so a text without
// one (nearly all) is handed on as it is. A clear that lies whole in the
// text is found by its last byte, which is rare in text and ANSI art alike;
// kit.clearMatched carries the start of one from a text to the next.
void SendHomedAfterClear(const std::string& text) {
  const std::string_view clear = kAnsiClearScreen;
  const std::size_t last = clear.size() - 1;
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t from = 0;  // the first byte not yet handed on
  auto homeAfter = [&](std::size_t end) {
    kit.line->Send(std::string_view(data + from, end - from));
    kit.line->Send(kAnsiHome);
    from = end;
  };
  std::size_t i = 0;
  for (; i < n && kit.clearMatched > 0; ++i) {  // a clear begun in an earlier text
    if (data[i] != clear[kit.clearMatched]) {
      kit.clearMatched = data[i] == clear[0] ? 1 : 0;
    } else if (++kit.clearMatched == clear.size()) {
      kit.clearMatched = 0;
      homeAfter(i + 1);
    }
  }
  for (std::size_t j = i; j < n; ++j) {
    const void* hit = std::memchr(data + j, clear[last], n - j);
    if (!hit) break;
    j = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (j >= i + last && std::memcmp(data + j - last, clear.data(), last) == 0) homeAfter(j + 1);
  }
  if (kit.clearMatched == 0) {  // the longest start of a clear the text ends with
    for (std::size_t k = std::min(last, n - i); k > 0; --k) {
      if (std::memcmp(data + n - k, clear.data(), k) == 0) {
        kit.clearMatched = k;
        break;
      }
    }
  }
  if (from < n) kit.line->Send(std::string_view(data + from, n - from));
}

// What a form feed becomes on the caller's line: the local screen clears
// its window to attribute 3 (cyan on black) and homes the cursor on one.
// Most ANSI terminals of today keep their colour on a form feed, and the
// xterm-type ones take it as a line feed, so an ANSI caller gets the clear
// in that colour (ESC [ H follows from SendToCaller). AVATAR's ^L is the
// same rule, made sure of by the colour before it for terminals that only
// clear; a plain terminal has only the form feed.
const char* ClearForCaller() {
  if (IsAnsi()) return "\x1b[0;36m\x1b[2J";
  if (IsAvatar()) return "\x16\x01\x03\x0c";
  return kFormFeed;
}

}  // namespace

void SendToCaller(const std::string& text) {
  if (kit.localOnly != 0 || !kit.line || text.empty()) return;
  if (IsAnsi() || kit.terminal == TerminalVt)
    SendHomedAfterClear(text);
  else
    kit.line->Send(text);
}

void ShowBoth(const std::string& text) {
  if (text.empty()) return;
  if (kit.terminal == TerminalVt && kit.localOnly == 0 && kit.line) {
    SendToCaller(TranslateForVt(text));
    return;
  }
  // A form feed the local screen takes as a clear (not one inside a
  // sequence) is sent in the caller's form; the text between goes as it is.
  std::size_t from = 0;
  if (kit.localOnly == 0 && kit.line) {
    static const std::string formFeed = kFormFeed;
    for (std::size_t at = text.find('\x0c'); at != std::string::npos; at = text.find('\x0c', from)) {
      const std::string before = text.substr(from, at - from);
      SendToCaller(before);
      RenderText(before);
      SendToCaller(kit.parseState == Ground ? ClearForCaller() : formFeed);
      RenderText(formFeed);
      from = at + 1;
    }
  }
  if (from == 0) {
    SendToCaller(text);
    RenderText(text);
    return;
  }
  const std::string rest = text.substr(from);
  SendToCaller(rest);
  RenderText(rest);
}

void DoorPrint(const std::string& text) {
  ShowBoth(text);
  CallMonitor(MonitorCheck);
  RefreshConsole(false);
}

void DoorPrintInRun(const std::string& text, MonitorRun& run) {
  ShowBoth(text);
  MonitorInRun(run);  // and the refresh
}

void DoorPrintMended(const std::string& text, const std::string& callerTail) {
  // The vt profile's translation erases as the local screen does already.
  if (!text.empty() && kit.terminal != TerminalVt) {
    SendToCaller(callerTail.empty() ? text : text + callerTail);
    RenderText(text);
    CallMonitor(MonitorCheck);
    RefreshConsole(false);
    return;
  }
  DoorPrint(text);
}

void DoorEraseMore() {
  // On almost every terminal today a backspace only moves the cursor, so the
  // More prompt would stay where the local screen has blanked it; the erase
  // to the end of the line takes it away there too: ANSI's, AVATAR's ^V ^G,
  // and for a plain terminal blanks over the prompt and back again.
  const std::string& eraser = kit.messages[msg::moreErase];
  std::string tail;
  if (IsAnsi()) {
    tail = kAnsiEraseLine;
  } else if (IsAvatar()) {
    tail = kAvatarEraseLine;
  } else {
    const auto back = static_cast<std::size_t>(std::count(eraser.begin(), eraser.end(), '\x08'));
    tail = std::string(back, ' ') + std::string(back, '\x08');
  }
  DoorPrintMended(eraser, tail);
}

namespace {

// One text with its line end, as DoorPrint wants it, built in a buffer that
// is kept: a long display prints a line at a time. DoorPrint is done with
// its text before the monitor runs, so a line printed from within the
// monitor may reuse the buffer.
const std::string& WithLineEnd(const std::string& text) {
  static std::string withEnd;
  withEnd.assign(text);
  withEnd += kLineEnd;
  return withEnd;
}

}  // namespace

void DoorPrintLine(const std::string& text) { DoorPrint(WithLineEnd(text)); }

void DoorPrintLine(const std::string& text, MonitorRun& run) { DoorPrintInRun(WithLineEnd(text), run); }

void DoorNewLines(int n) {
  for (int i = 0; i < n; ++i) DoorPrint(kLineEnd);
}

void DoorEraseBack(int n) {
  for (int i = 0; i < n; ++i) DoorPrint(kEraseBackUnit);
}

std::string DataText(std::string text) {
  MakeDataText(text);
  return text;
}

void MakeDataText(std::string& text) {
  // Sixteen bytes at a time: a line of a result file seldom holds one.
  auto* const p = reinterpret_cast<unsigned char*>(&text[0]);
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const ByteChunk chunk(p + i);
    for (std::uint32_t m = chunk.Below(32) | chunk.Is(127); m != 0; m &= m - 1) p[i + LowestBit(m)] = '.';
    for (std::uint32_t m = chunk.Is(255); m != 0; m &= m - 1) p[i + LowestBit(m)] = ' ';
  }
  for (; i < n; ++i) {
    if (p[i] < 32 || p[i] == 127) p[i] = '.';
    if (p[i] == 255) p[i] = ' ';
  }
}

std::string NumberText(int16_t n) { return std::to_string(n); }

std::string ColorSequence(int fg, int bg) {
  if (IsAvatar()) {
    const int a = bg * 16 + fg;
    if (a == kit.attribute) return std::string();
    return std::string("\x16\x01") + Byte(a);
  }
  if (!IsAnsi()) return std::string();

  std::string out;
  const int cf = kit.attribute % 16;
  const int cb = kit.attribute / 16;
  bool reset = false;
  if (fg != cf) {
    if (cf <= 7 && fg > 7) {
      out += kAnsiBright;
    } else if (cf > 7 && fg < 8) {
      out += kAnsiReset;
      reset = true;
    }
    out += AnsiColour(30, Mod8(fg));
  }
  // The reset has turned the terminal's background black as well.
  if (bg != cb || (reset && bg != 0)) out += AnsiColour(40, Mod8(bg));
  return out;
}

void DoorColor(int fg, int bg) { DoorPrint(ColorSequence(fg, bg)); }

void DoorCls() {
  DoorPrint(IsAnsi() ? kAnsiClear : kFormFeed);
  CallMonitor(MonitorCheck);
  CallMonitor(MonitorRedraw);
}

void DoorLocate(int row, int col) {
  if (IsAvatar()) {
    DoorPrint(std::string("\x16\x08") + Byte(row) + Byte(col));
    return;
  }
  if (IsAnsi()) {
    DoorPrint("\x1b[" + NumberText(static_cast<int16_t>(row)) + ";" + NumberText(static_cast<int16_t>(col)) + "H");
    return;
  }
  // Plain text can only move down (line ends) and along its row, by
  // printing again what the row already holds from where the cursor stands
  // (after a carriage return, to go left): a move over text leaves it as it
  // was on both screens, where blanks would wipe it (the bar's empty cells
  // before its percentage, the cells a fill goes back to). On a row still
  // blank these are the blanks a move always sent. A row above cannot be
  // reached: what was to go there starts a new line below (once for that
  // row: the moves along it that follow stay on that line), so that a
  // screen drawn again (a question asked again) follows on, whole, under
  // the last.
  if (row >= kit.cursorRow)
    DoorNewLines(row - kit.cursorRow);
  else if (row != kit.plainRowAsked || kit.cursorRow != kit.plainRowAt)
    DoorNewLines(1);
  kit.plainRowAsked = static_cast<int16_t>(row);
  kit.plainRowAt = kit.cursorRow;
  int from = kit.cursorCol;
  int k = col - kit.cursorCol + 1;
  std::string move;
  if (k < 0) {
    move = "\r";
    from = 1;
    k = col;
  }
  for (int c = from; c < from + k && c <= ScreenBuffer::kCols; ++c) {
    const uint8_t ch = kit.screen.at(kit.cursorRow, c).ch;
    // A control byte or 255 on the screen goes again as the blank it looks like.
    move += static_cast<char>(ch < 32 || ch == 127 || ch == 255 ? ' ' : ch);
  }
  if (!move.empty()) DoorPrint(move);
}

std::string CursorBackText(int n, int row, int col) {
  if (n <= 0) return std::string();
  if (IsAvatar()) return std::string("\x16\x08") + Byte(row) + Byte(col);
  if (IsAnsi()) return "\x1b[" + NumberText(static_cast<int16_t>(n)) + "D";
  // A backspace moves back over a blank; the local screen blanks it again.
  return std::string(static_cast<std::size_t>(n), '\x08');
}

std::string CursorForwardText(int n) {
  if (n <= 0) return std::string();
  if (IsAvatar()) return std::string("\x16\x08") + Byte(kit.cursorRow) + Byte(kit.cursorCol + n);
  if (IsAnsi()) return "\x1b[" + NumberText(static_cast<int16_t>(n)) + "C";
  return std::string(static_cast<std::size_t>(n), ' ');
}

std::string ColourResetText() {
  if (IsAvatar()) return "\x16\x01\x07";
  if (IsAnsi()) return kAnsiReset;
  return std::string();
}

std::string CenterLine(const std::string& text) {
  int c = (80 - static_cast<int>(text.size())) / 2;
  // Texts longer than 78 characters are placed as a 78-character text is,
  // instead of producing a negative move or count.
  if (c < 1) c = 1;
  if (IsAvatar()) return std::string("\x16\x08") + Byte(kit.cursorRow) + Byte(c) + text;
  if (IsAnsi()) return "\x1b[" + NumberText(static_cast<int16_t>(c - 1)) + "C" + text;
  return "\r" + std::string(static_cast<std::size_t>(c), ' ') + text;
}

}  // namespace twk
