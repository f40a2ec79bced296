// The local screen renderer: plain text, ANSI and AVATAR/0+ byte streams
// interpreted into the 80 x 25 screen buffer inside the text window.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "doorkit/kit_internal.h"

namespace twk {
namespace {

// Each value passes through uint8_t before it becomes a char, so 255 and 0 both become exactly one
// byte. Zero bytes survive because the string is built by push_back: B({22, 8, 0, 0}) is four
// bytes long, where a literal converted to std::string would stop at its first zero.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(static_cast<uint8_t>(b)));
  return s;
}

// n must not be negative, since the cast to size_t would turn -1 into an enormous length.
std::string Rep(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Consistent() compares both the character and the attribute, so a stray write that changes just
// one of them is still noticed.
constexpr uint8_t kSentinel = '#';
constexpr uint8_t kSentinelAttr = 0x4F;

// Puts the renderer into its start state over a blank screen whose rows below
// the window hold a sentinel that must never change.
void StartRenderer(int textRows, bool monochrome = false, bool avatar = true) {
  // A fresh buffer drops whatever an earlier test drew. The kit is one shared object, so tests
  // would otherwise see each other's cells.
  kit.screen = ScreenBuffer{};
  // Must be set before RendererReset(), which derives the window's bottom row from it. The table
  // relies on 0 and 30 both giving a window of 25 rows.
  kit.textRows = static_cast<int16_t>(textRows);
  kit.monochrome = monochrome ? 1 : 0;
  kit.avatarOnLocal = avatar ? 1 : 0;
  RendererReset();
  // The sentinel goes in after the reset because windowBottom is only right from then on. With 23
  // text rows it fills rows 24 and 25; with a full-screen window the loop does not run at all.
  for (int r = kit.windowBottom + 1; r <= ScreenBuffer::kRows; ++r)
    for (int c = 1; c <= ScreenBuffer::kCols; ++c) kit.screen.at(r, c) = Cell{kSentinel, kSentinelAttr};
}

// Row and column count from 1. The text is read along a single row without wrapping, so col + len
// - 1 has to stay within the 80 columns.
std::string RowText(int row, int col, std::size_t len) {
  std::string s;
  for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(kit.screen.at(row, col + static_cast<int>(i)).ch));
  return s;
}

// Cursor inside the window, cell index in step with it, rows below the
// window untouched.
::testing::AssertionResult Consistent() {
  // All four window edges are inclusive, so with 23 text rows the cursor may rest on row 23 and in
  // column 80.
  if (kit.cursorRow < kit.windowTop || kit.cursorRow > kit.windowBottom || kit.cursorCol < kit.windowLeft ||
      kit.cursorCol > kit.windowRight)
    return ::testing::AssertionFailure() << "cursor (" << kit.cursorRow << "," << kit.cursorCol << ") outside window";
  // The cell index counts from 0 while the cursor counts from 1. Row 2, column 3 must give (2 - 1)
  // * 80 + (3 - 1) = 82.
  if (kit.cellIndex != (kit.cursorRow - 1) * 80 + (kit.cursorCol - 1))
    return ::testing::AssertionFailure() << "cellIndex " << kit.cellIndex << " does not match the cursor";
  // This depends on StartRenderer() having planted the sentinel with the same windowBottom. If a
  // test changed the window in between, blank rows would be reported as written.
  for (int r = kit.windowBottom + 1; r <= ScreenBuffer::kRows; ++r)
    for (int c = 1; c <= ScreenBuffer::kCols; ++c) {
      const Cell& cell = kit.screen.at(r, c);
      if (cell.ch != kSentinel || cell.attr != kSentinelAttr)
        return ::testing::AssertionFailure() << "cell (" << r << "," << c << ") below the window was written";
    }
  return ::testing::AssertionSuccess();
}

// The text is compared cell by cell to the right from row and col. When attr is checked, the one
// value must hold for each cell of the text, so a stretch with mixed attributes is split over
// several entries: EraseLine checks "AB   " without an attribute and then B and the blank
// separately.
struct Expect {
  int row, col;
  std::string text;
  int attr;  // -1: not checked
};

// The values are separate bits tested with &, so a case can combine them, and a new flag needs the
// next free power of two.
enum Flags { kNone = 0, kMono = 1, kNoAvatar = 2 };

// Cursor and attribute are what must be left after the whole input. The two members with defaults
// stand last so that a table row can omit them; a row that wants another window size must also
// spell out flags, as in "kNone, 25".
struct RenderCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  std::string input;
  int cursorRow, cursorCol;
  int attribute;  // -1: not checked
  std::vector<Expect> cells;
  int flags = kNone;
  int textRows = 23;
};

// googletest finds this overload by the argument's type and prints the short name in its messages
// instead of a dump of the structure.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

// Leaves the digits 1 to 7 in column 1 of rows 1 to 7 and the cursor at row 7, column 2. It has to
// be defined above kCases, which reads it during initialization; within a file such objects are
// initialized in order of definition.
const std::string kRow1To7 = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7";

// Attributes are PC text bytes: bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7
// blink. ANSI numbers red 1 and blue 4, the PC byte the other way round, so "31" gives 0x04 and
// "44" over the default 7 gives 0x17. Reverse sets foreground 0 and moves the old foreground to
// the background, keeping bright and blink: "1;33" is 0x0E and then becomes 0x68, while "5;34;42"
// is 0xA1 and becomes 0x92.
const RenderCase kCases[] = {
    // Ground.
    {"PrintAdvances", "AB", 1, 3, 7, {{1, 1, "AB", 7}}},
    {"CarriageReturn", "ABC\rX", 1, 2, 7, {{1, 1, "XBC", -1}}},
    {"LineFeedKeepsColumn", "AB\nC", 2, 4, 7, {{1, 1, "AB", -1}, {2, 3, "C", -1}}},
    {"BackspaceBlanksCell", "ABC\b", 1, 3, 7, {{1, 1, "AB ", -1}}},
    {"BackspaceUsesCurrentAttribute", "ABC\x1b[44m\b", 1, 3, 0x17, {{1, 3, " ", 0x17}, {1, 2, "B", 7}}},
    {"BackspaceInColumnOneDoesNothing", "\b", 1, 1, 7, {{1, 1, " ", 7}}},
    {"TabFromColumnOne", "\tX", 1, 9, 7, {{1, 8, "X", -1}, {1, 1, Rep(' ', 7), -1}}},
    {"TabFromColumnEight", "\x1b[1;8H\t", 1, 16, 7, {}},
    {"TabFromColumn77", "\x1b[1;77H\t", 1, 80, 7, {}},
    {"TabInColumn80Stays", "\x1b[1;80H\t", 1, 80, 7, {}},
    {"FormFeedClearsWithAttribute3", "AB\x1b[5;5HCD\x1b[44m\x0c", 1, 1, 3, {{1, 1, "  ", 3}, {5, 5, "  ", 3}}},
    {"BellIsPrinted", "\x07", 1, 2, 7, {{1, 1, "\x07", 7}}},
    {"OtherControlBytesArePrinted", B({1, 2, 3, 0x7f}), 1, 5, 7, {{1, 1, B({1, 2, 3, 0x7f}), -1}}},
    {"FullLineWrapsAtOnce", Rep('a', 80) + "\r\nB", 3, 2, 7, {{1, 1, Rep('a', 80), -1}, {2, 1, Rep(' ', 80), -1}, {3, 1, "B", -1}}},
    {"WrapInLastRowScrolls", "T\x1b[23;80Hz", 23, 1, 7, {{1, 1, " ", -1}, {22, 80, "z", -1}, {23, 1, Rep(' ', 80), -1}}},
    {"LineFeedInLastRowScrolls", "\x1b[23;1HL\n", 23, 2, 7, {{22, 1, "L", -1}, {23, 1, " ", -1}}},
    {"ScrollBlanksInCurrentAttribute", "\x1b[23;1H\x1b[44m\n", 23, 1, 0x17, {{23, 1, " ", 0x17}, {23, 80, " ", 0x17}}},
    {"ScrollMovesEveryRowUp", kRow1To7 + "\x1b[23;1H\n", 23, 1, 7,
     {{1, 1, "2", -1}, {6, 1, "7", -1}, {7, 1, " ", -1}}},

    // Escape.
    {"EscThenOtherByteShowsTheByte", "\x1bx", 1, 2, 7, {{1, 1, "x", -1}}},
    {"SecondEscStartsANewEscape", "\x1b\x1b[5H", 5, 1, 7, {{1, 1, " ", -1}}},

    // ANSI control sequences.
    {"Erase2J", "AB\x1b[5;5HCD\x1b[2J", 1, 1, 7, {{1, 1, "  ", 7}, {5, 5, "  ", 7}}},
    {"EraseJ", "AB\x1b[5;5HCD\x1b[J", 1, 1, 7, {{1, 1, "  ", 7}, {5, 5, "  ", 7}}},
    {"Erase1J", "AB\x1b[5;5HCD\x1b[1J", 1, 1, 7, {{1, 1, "  ", 7}, {5, 5, "  ", 7}}},
    {"EraseUsesCurrentAttribute", "\x1b[44m\x1b[2J", 1, 1, 0x17, {{10, 10, " ", 0x17}, {23, 80, " ", 0x17}}},
    {"SgrBrightYellow", "\x1b[1;33mx", 1, 2, 0x0E, {{1, 1, "x", 0x0E}}},
    {"SgrReverseKeepsBright", "\x1b[1;33m\x1b[7m", 1, 1, 0x68, {}},
    {"SgrReverseKeepsBlink", "\x1b[5;34;42m\x1b[7m", 1, 1, 0x92, {}},
    {"SgrEmptyResets", "\x1b[1;33m\x1b[m", 1, 1, 7, {}},
    {"SgrZeroResets", "\x1b[1;33;44m\x1b[0m", 1, 1, 7, {}},
    {"SgrResetInsideList", "\x1b[1;44;0;31m", 1, 1, 0x04, {}},
    {"SgrBlink", "\x1b[5m", 1, 1, 0x87, {}},
    {"SgrRed", "\x1b[31m", 1, 1, 0x04, {}},
    {"SgrBlueOnCyan", "\x1b[34;46m", 1, 1, 0x31, {}},
    {"SgrGreenOnMagenta", "\x1b[32;45m", 1, 1, 0x52, {}},
    {"SgrYellowBackground", "\x1b[43m", 1, 1, 0x67, {}},
    {"SgrColourKeepsBright", "\x1b[1m\x1b[32m", 1, 1, 0x0A, {}},
    {"SgrUnknownIgnored", "\x1b[4;38;48m", 1, 1, 7, {}},
    {"SgrEleventhParameterDropped", "\x1b[1;1;1;1;1;1;1;1;1;1;44m", 1, 1, 0x0F, {}},
    {"SgrTenthParameterKept", "\x1b[1;1;1;1;1;1;1;1;1;44m", 1, 1, 0x1F, {}},
    {"CupRowOnly", "\x1b[5H", 5, 1, 7, {}},
    {"CupClampedToWindow", "\x1b[99;99H", 23, 80, 7, {}},
    {"CupEmptyFirstParameter", "\x1b[;5H", 5, 1, 7, {}},
    {"CupZerosCountAsOne", "\x1b[5;5H\x1b[0;0H", 1, 1, 7, {}},
    {"CupNoParameters", "\x1b[5;5H\x1b[H", 1, 1, 7, {}},
    {"HvpLowerF", "\x1b[3;4f", 3, 4, 7, {}},
    {"CursorUp", "\x1b[10;10H\x1b[3A", 7, 10, 7, {}},
    {"CursorUpDefault", "\x1b[10;10H\x1b[A", 9, 10, 7, {}},
    {"CursorUpStopsAtTop", "\x1b[10;10H\x1b[20A", 1, 10, 7, {}},
    {"CursorDownStopsWithoutScroll", "Q\x1b[10;10H\x1b[50B", 23, 10, 7, {{1, 1, "Q", -1}}},
    {"CursorRight", "\x1b[10;10H\x1b[5C", 10, 15, 7, {}},
    {"CursorRightZeroMovesOne", "\x1b[10;10H\x1b[0C", 10, 11, 7, {}},
    {"CursorRightStopsAtEdge", "\x1b[10;10H\x1b[99C", 10, 80, 7, {}},
    {"CursorLeftStopsAtEdge", "\x1b[10;10H\x1b[99D", 10, 1, 7, {}},
    {"CursorLeft", "\x1b[10;10H\x1b[4D", 10, 6, 7, {}},
    {"SaveAndRestore", "\x1b[5;6H\x1b[s\x1b[10;10Hxy\x1b[u", 5, 6, 7, {{10, 10, "xy", -1}}},
    {"RestoreWithoutSaveGoesHome", "\x1b[5;6H\x1b[u", 1, 1, 7, {}},
    {"EraseLine", "ABCDE\x1b[1;3H\x1b[44m\x1b[K", 1, 3, 0x17,
     {{1, 1, "AB   ", -1}, {1, 2, "B", 7}, {1, 3, " ", 0x17}, {1, 80, " ", 0x17}, {2, 1, " ", 7}}},
    {"StatusReportIgnored", "\x1b[6nX", 1, 2, 7, {{1, 1, "X", -1}}},
    {"QuestionMarkEndsSequence", "\x1b[?7h", 1, 4, 7, {{1, 1, "?7h", -1}}},
    {"OverlongNumberShowsDigit", "\x1b[1990", 1, 2, 7, {{1, 1, "0", -1}}},
    {"OverlongNumberEndsSequence", "\x1b[1990H", 1, 3, 7, {{1, 1, "0H", -1}}},
    {"NumberBelowLimitKept", "\x1b[198H", 23, 1, 7, {{1, 1, " ", -1}}},
    {"UnknownFinalByteShown", "\x1b[5X", 1, 2, 7, {{1, 1, "X", -1}}},
    {"MusicSwallowed", "\x1b[2MF T120 L8 CDE;1\x0eX", 1, 2, 7, {{1, 1, "X ", -1}}},
    {"MusicWithoutFShowsBytes", "\x1b[2MGx", 1, 3, 7, {{1, 1, "Gx", -1}}},
    {"MusicEndedByEsc", "\x1b[MFab\x1b[5HZ", 5, 2, 7, {{1, 1, " ", -1}, {5, 1, "Z", -1}}},
    {"SequenceEndsInGround", "\x1b[5Hx", 5, 2, 7, {{5, 1, "x", -1}}},

    // AVATAR.
    {"AvatarSetAttribute", B({22, 1, 0x1F}) + "x", 1, 2, 0x1F, {{1, 1, "x", 0x1F}}},
    {"AvatarAttributeMayBeEsc", B({22, 1, 27}), 1, 1, 27, {}},
    {"AvatarBlinkOn", B({22, 2}), 1, 1, 0x87, {}},
    {"AvatarCursorUp", "\x1b[5;5H" + B({22, 3}), 4, 5, 7, {}},
    {"AvatarCursorDown", "\x1b[5;5H" + B({22, 4}), 6, 5, 7, {}},
    {"AvatarCursorLeft", "\x1b[5;5H" + B({22, 5}), 5, 4, 7, {}},
    {"AvatarCursorRight", "\x1b[5;5H" + B({22, 6}), 5, 6, 7, {}},
    {"AvatarUpAtTopStays", B({22, 3}), 1, 1, 7, {}},
    {"AvatarLeftAtEdgeStays", B({22, 5}), 1, 1, 7, {}},
    {"AvatarRightAtEdgeStays", "\x1b[1;80H" + B({22, 6}), 1, 80, 7, {}},
    {"AvatarDownAtBottomNoScroll", "Q\x1b[23;1H" + B({22, 4}), 23, 1, 7, {{1, 1, "Q", -1}}},
    {"AvatarClearToEndOfLine", "ABCDE\x1b[1;3H\x1b[44m" + B({22, 7}), 1, 3, 0x17, {{1, 1, "AB   ", -1}, {1, 80, " ", 0x17}}},
    {"AvatarLocate", B({22, 8, 5, 10}), 5, 10, 7, {}},
    {"AvatarLocateClamped", B({22, 8, 30, 90}), 23, 80, 7, {}},
    {"AvatarLocateZero", "\x1b[5;5H" + B({22, 8, 0, 0}), 1, 1, 7, {}},
    {"AvatarInsertMode", "1234\x1b[1;2H" + B({22, 9}) + "AB", 1, 4, 7, {{1, 1, "1AB234 ", -1}}},
    {"AvatarDeleteEndsInsert", "1234\x1b[1;2H" + B({22, 9}) + "AB" + B({22, 14}) + "C", 1, 5, 7, {{1, 1, "1ABC4 ", -1}}},
    {"InsertPushesLastCellOut", "\x1b[1;79HYZ\x1b[1;1H" + B({22, 9}) + "A", 1, 2, 7, {{1, 1, "A", -1}, {1, 79, " Y", -1}, {2, 1, " ", -1}}},
    {"InsertModeEndedByAttributeCommand", "1234\x1b[1;1H" + B({22, 9, 22, 1, 7}) + "AB", 1, 3, 7, {{1, 1, "AB34", -1}}},
    {"InsertModeKeptByCharRepeat", "1234\x1b[1;1H" + B({22, 9, 25, 'x', 2}) + "A", 1, 4, 7, {{1, 1, "xxA34", -1}}},
    {"InsertModeKeptByUnknownCommand", "1234\x1b[1;1H" + B({22, 9, 22}) + "AB", 1, 3, 7, {{1, 1, "AB1234", -1}}},
    {"DeleteCharacter", "ABCDE\x1b[1;2H\x1b[44m" + B({22, 14}), 1, 2, 0x17, {{1, 1, "ACDE ", -1}, {1, 80, " ", 0x17}}},
    {"DeleteAtRightEdge", "\x1b[1;78HABC\x1b[1;80H" + B({22, 14}), 1, 80, 7, {{1, 78, "AB ", -1}}},
    {"UnknownAvatarCommandShown", B({22}) + "x", 1, 2, 7, {{1, 1, "x", -1}}},
    {"AvatarThenEscStartsEscape", B({22}) + "\x1b[5H", 5, 1, 7, {{1, 1, " ", -1}}},
    {"EscInsideAvatarParameters", B({22, 8, 27, 5}), 23, 5, 7, {{1, 1, " ", -1}}},
    {"ScrollAreaUp", "a\r\nb\r\nc" + B({22, 10, 1, 1, 1, 3, 80}), 3, 2, 7, {{1, 1, "b", -1}, {2, 1, "c", -1}, {3, 1, " ", -1}}},
    {"ScrollAreaUpTwo", kRow1To7 + B({22, 10, 2, 2, 1, 6, 80}), 7, 2, 7,
     {{1, 1, "1", -1}, {2, 1, "4", -1}, {4, 1, "6", -1}, {5, 1, " ", -1}, {6, 1, " ", -1}, {7, 1, "7", -1}}},
    {"ScrollAreaUpColumns", "ab\r\ncd" + B({22, 10, 1, 1, 2, 2, 2}), 2, 3, 7, {{1, 1, "ad", -1}, {2, 1, "c ", -1}}},
    {"ScrollAreaDownColumns", "ab\r\ncd" + B({22, 11, 1, 1, 2, 2, 2}), 2, 3, 7, {{1, 1, "a ", -1}, {2, 1, "cb", -1}}},
    {"ScrollAreaZeroLinesBlanks", "a\r\nb" + B({22, 10, 0, 1, 1, 2, 80}), 2, 2, 7, {{1, 1, " ", -1}, {2, 1, " ", -1}}},
    {"ScrollAreaTallCountBlanks", "a\r\nb\r\nc" + B({22, 10, 5, 1, 1, 2, 80}), 3, 2, 7,
     {{1, 1, " ", -1}, {2, 1, " ", -1}, {3, 1, "c", -1}}},
    {"ScrollAreaBlanksInCurrentAttribute", "a\r\nb\x1b[44m" + B({22, 10, 1, 1, 1, 2, 80}), 2, 2, 0x17, {{2, 1, " ", 0x17}, {1, 1, "b", 7}}},
    {"ScrollAreaDown", "a\r\nb\r\nc" + B({22, 11, 1, 1, 1, 3, 80}), 3, 2, 7, {{1, 1, " ", -1}, {2, 1, "a", -1}, {3, 1, "b", -1}}},
    {"ScrollAreaDownTwo", kRow1To7 + B({22, 11, 2, 2, 1, 6, 80}), 7, 2, 7,
     {{1, 1, "1", -1}, {2, 1, " ", -1}, {3, 1, " ", -1}, {4, 1, "2", -1}, {6, 1, "4", -1}, {7, 1, "7", -1}}},
    {"ScrollAreaClampedToWindow", "a\x1b[23;1Hz" + B({22, 10, 1, 0, 0, 99, 99}), 23, 2, 7,
     {{1, 1, " ", -1}, {22, 1, "z", -1}, {23, 1, " ", -1}}},
    {"ScrollAreaDownClampedToWindow", "a\x1b[23;1Hz" + B({22, 11, 1, 0, 0, 99, 99}), 23, 2, 7,
     {{1, 1, " ", -1}, {2, 1, "a", -1}, {23, 1, " ", -1}}},
    {"ScrollAreaTopBelowBottomChangesNothing", "a\r\nb" + B({22, 10, 1, 2, 1, 1, 80}), 2, 2, 7, {{1, 1, "a", -1}, {2, 1, "b", -1}}},
    {"ScrollAreaLeftRightOfRightChangesNothing", "a\r\nb" + B({22, 11, 0, 1, 10, 2, 5}), 2, 2, 7, {{1, 1, "a", -1}, {2, 1, "b", -1}}},
    {"ClearArea", "\x1b[2;1H" + B({25, 'x', 240, 25, 'x', 240}) + "\x1b[3;5H" + B({22, 12, 0x1F, 2, 10}), 3, 5, 7,
     {{2, 4, Rep('x', 13), 7},
      {3, 4, "x", 7}, {3, 5, Rep(' ', 11), 0x1F}, {3, 16, "x", 7},
      {5, 4, "x", 7}, {5, 5, Rep(' ', 11), 0x1F}, {5, 16, "x", 7},
      {6, 4, Rep('x', 13), 7}}},
    {"ClearAreaClamped", "\x1b[22;75H" + B({22, 12, 0x1F, 10, 20}), 22, 75, 7,
     {{22, 74, " ", 7}, {22, 75, Rep(' ', 6), 0x1F}, {23, 75, Rep(' ', 6), 0x1F}, {21, 75, " ", 7}}},
    {"InitializeArea", "\x1b[3;5H" + B({22, 13, 0x2E, '*', 1, 2}), 3, 5, 7,
     {{3, 4, " ", 7}, {3, 5, "***", 0x2E}, {3, 8, " ", 7}, {4, 5, "***", 0x2E}, {5, 5, " ", 7}}},
    {"RepeatCharacter", B({25, 'x', 3}), 1, 4, 7, {{1, 1, "xxx ", -1}}},
    {"RepeatCharacterZero", B({25, 'x', 0}), 1, 1, 7, {{1, 1, " ", -1}}},
    {"RepeatCharacterScrollsFromLastRow", "\x1b[23;1H" + B({25, 'x', 200}), 23, 41, 7,
     {{20, 1, Rep(' ', 80), -1}, {21, 1, Rep('x', 80), -1}, {22, 1, Rep('x', 80), -1}, {23, 1, Rep('x', 40) + Rep(' ', 40), -1}}},
    {"RepeatCharacterMayBeControlByte", B({25, 10, 2}), 1, 3, 7, {{1, 1, "\n\n", -1}}},
    {"RepeatPattern", B({22, 25, 3, 'a', 'b', 'c', 2}), 1, 7, 7, {{1, 1, "abcabc ", -1}}},
    {"RepeatPatternCountZero", B({22, 25, 2, 'a', 'b', 0}) + "Z", 1, 2, 7, {{1, 1, "Z ", -1}}},
    {"RepeatPatternNestedGroup", B({22, 25, 7, 'a', 22, 25, 1, 'b', 3, 'c', 2}), 1, 11, 7, {{1, 1, "abbbcabbbc ", -1}}},
    {"RepeatPatternNestedGroupTwice", B({22, 25, 9, 22, 25, 1, 'a', 2, 22, 25, 0, 5, 3}), 1, 7, 7, {{1, 1, "aaaaaa ", -1}}},
    {"RepeatPatternNestedGroupsDeep", B({22, 25, 10, 22, 25, 6, 'x', 22, 25, 1, 'y', 2, 2, 2}), 1, 13, 7,
     {{1, 1, "xyyxyyxyyxyy ", -1}}},
    {"RepeatPatternGroupWithoutLength", B({22, 25, 3, 'a', 22, 25, 2}) + "Z", 1, 4, 7, {{1, 1, "aaZ ", -1}}},
    {"RepeatPatternGroupShortOfBytes", B({22, 25, 4, 'a', 22, 25, 5, 2}) + "Z", 1, 4, 7, {{1, 1, "aaZ ", -1}}},
    {"RepeatPatternGroupWithoutCount", B({22, 25, 5, 'a', 22, 25, 1, 'b', 1}) + "Z", 1, 3, 7, {{1, 1, "aZ ", -1}}},
    {"RepeatPatternRunsControlSequences", B({22, 25, 4, 27, '[', 'C', 'x', 2}), 1, 5, 7, {{1, 1, " x x", -1}}},
    {"RepeatPatternLoneCtrlVActs", B({22, 25, 3, 22, 1, 0x1F, 1}) + "x", 1, 2, 0x1F, {{1, 1, "x", 0x1F}}},
    {"RepeatPatternLengthZeroReadsAnsi", "\x1b[3;4HAB" + B({22, 25, 0}) + "H", 3, 4, 7, {{3, 4, "AB", -1}}},

    // AVATAR switched off on the local screen.
    {"NoAvatarCtrlVDropped", "AB" + B({22, 8, 'C', 'D'}), 1, 4, 7, {{1, 1, "ACD", -1}}, kNoAvatar},
    {"NoAvatarCtrlYDropped", B({25, 'x', 3}), 1, 3, 7, {{1, 1, "x\x03", -1}}, kNoAvatar},

    // Monochrome console.
    {"MonochromeIgnoresForeground", "\x1b[31m", 1, 1, 7, {}, kMono},
    {"MonochromeIgnoresBackground", "\x1b[44m", 1, 1, 7, {}, kMono},
    {"MonochromeKeepsBright", "\x1b[31;1m", 1, 1, 0x0F, {}, kMono},
    {"MonochromeKeepsReverseAndBlink", "\x1b[7;5m", 1, 1, 0xF0, {}, kMono},

    // Other window sizes.
    {"FullScreenWindow", "\x1b[99;99H", 25, 80, 7, {}, kNone, 25},
    {"WindowOf24RowsScrolls", "T\x1b[24;80Hz", 24, 1, 7, {{23, 80, "z", -1}, {24, 1, " ", -1}}, kNone, 24},
    {"OneRowWindow", "abc\r\nd\x1b[9;9H", 1, 9, 7, {{1, 1, "d  ", -1}}, kNone, 1},
    {"TextRowsZeroMeansWholeScreen", "\x1b[99;1H", 25, 1, 7, {}, kNone, 0},
    {"TextRowsAbove25MeansWholeScreen", "\x1b[99;1H", 25, 1, 7, {}, kNone, 30},
};

// Holds no state of its own. Both tests below run for each table row, so a new row is checked as
// one text and byte by byte.
class RendererTable : public ::testing::TestWithParam<RenderCase> {};

// The cursor, cells and attribute are compared with EXPECT, so one run of a broken case shows all
// its differences together.
TEST_P(RendererTable, Renders) {
  const RenderCase& c = GetParam();
  // The second flag is worded negatively: kNoAvatar set means avatar = false, and a row without
  // flags runs in colour with AVATAR on.
  StartRenderer(c.textRows, (c.flags & kMono) != 0, (c.flags & kNoAvatar) == 0);
  RenderText(c.input);
  EXPECT_EQ(kit.cursorRow, c.cursorRow);
  EXPECT_EQ(kit.cursorCol, c.cursorCol);
  if (c.attribute >= 0) {
    EXPECT_EQ(kit.attribute, c.attribute);
  }
  for (const Expect& e : c.cells) {
    EXPECT_EQ(RowText(e.row, e.col, e.text.size()), e.text) << "at (" << e.row << "," << e.col << ")";
    // A negative value leaves the attributes unchecked. The characters have been compared by then.
    if (e.attr < 0) continue;
    for (std::size_t i = 0; i < e.text.size(); ++i) {
      EXPECT_EQ(kit.screen.at(e.row, e.col + static_cast<int>(i)).attr, e.attr)
          << "attribute at (" << e.row << "," << e.col + static_cast<int>(i) << ")";
    }
  }
  // Catches damage that a row's own cell list would miss, such as a scroll that drags the sentinel
  // rows along.
  EXPECT_TRUE(Consistent());
  // Each table stream has to end with its last command complete. A stream cut off in the middle
  // belongs in the RendererState tests, which feed the remainder or compare the pending state.
  EXPECT_EQ(kit.parseState, Ground);
}

// The same stream fed one byte at a time gives the same screen.
TEST_P(RendererTable, SameResultByteByByte) {
  const RenderCase& c = GetParam();
  StartRenderer(c.textRows, (c.flags & kMono) != 0, (c.flags & kNoAvatar) == 0);
  RenderText(c.input);
  // A copy by value is needed, because the next StartRenderer() replaces kit.screen.
  const ScreenBuffer whole = kit.screen;
  // Starts over completely: a case such as AvatarInsertMode ends with insert mode still on, which
  // would alter the second drawing.
  StartRenderer(c.textRows, (c.flags & kMono) != 0, (c.flags & kNoAvatar) == 0);
  // Every byte boundary becomes a boundary between texts, so whatever the parser has collected
  // must live in the kit and not in locals of RenderText(). Building the string with a length of 1
  // keeps a zero byte, as in AvatarLocateZero.
  for (char ch : c.input) RenderText(std::string(1, ch));
  EXPECT_EQ(kit.cursorRow, c.cursorRow);
  EXPECT_EQ(kit.cursorCol, c.cursorCol);
  // Walks the whole buffer, including the cells a row does not list and the rows below the window.
  // ASSERT ends the test at the first difference rather than reporting one for each cell.
  for (int i = 0; i < ScreenBuffer::kCells; ++i) {
    ASSERT_EQ(kit.screen.cells[i].ch, whole.cells[i].ch) << "cell " << i;
    ASSERT_EQ(kit.screen.cells[i].attr, whole.cells[i].attr) << "cell " << i;
  }
}

// The generator replaces googletest's running numbers with the row's name, so a failure reads like
// Renderer/RendererTable.Renders/TabFromColumnOne and can be selected by that name.
INSTANTIATE_TEST_SUITE_P(Renderer, RendererTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// The fields are first given values that differ from the start state, so the checks show that the
// reset writes them and do not pass on leftovers that happen to be right.
TEST(RendererReset, StartState) {
  // An input of the reset and not one of its results: it is where the expected windowBottom of 23
  // comes from.
  kit.textRows = 23;
  kit.attribute = 0x1F;
  kit.parseState = Sequence;
  kit.musicState = 2;
  kit.insertMode = 1;
  kit.avatarState = 3;
  kit.cursorRow = 9;
  kit.cursorCol = 9;
  kit.savedRow = 7;
  RendererReset();
  EXPECT_EQ(kit.attribute, 7);
  EXPECT_EQ(kit.parseState, Ground);
  EXPECT_EQ(kit.musicState, 0);
  EXPECT_EQ(kit.insertMode, 0);
  EXPECT_EQ(kit.avatarState, 0);
  EXPECT_EQ(kit.windowTop, 1);
  EXPECT_EQ(kit.windowLeft, 1);
  EXPECT_EQ(kit.windowBottom, 23);
  EXPECT_EQ(kit.windowRight, 80);
  EXPECT_EQ(kit.cursorRow, 1);
  EXPECT_EQ(kit.cursorCol, 1);
  // Starting the saved position at row 1, column 1 is what sends the cursor home when a restore
  // arrives without an earlier save.
  EXPECT_EQ(kit.savedRow, 1);
  EXPECT_EQ(kit.savedCol, 1);
  EXPECT_EQ(kit.cellIndex, 0);
}

// Cuts fall between ESC and the bracket, within the number 12, and after the semicolon. The value
// under construction has to carry over: 1 from one text, then 2 from the next, makes row 12.
TEST(RendererState, SequenceSplitAcrossTexts) {
  StartRenderer(23);
  RenderText("\x1b");
  RenderText("[");
  RenderText("1");
  RenderText("2;");
  RenderText("7H");
  EXPECT_EQ(kit.cursorRow, 12);
  EXPECT_EQ(kit.cursorCol, 7);
  // The same for an AVATAR locate: ^V comes alone, then command 8 with row 3, then column 4.
  // Nothing may move until the column has arrived.
  RenderText(B({22}));
  RenderText(B({8, 3}));
  RenderText(B({4}));
  EXPECT_EQ(kit.cursorRow, 3);
  EXPECT_EQ(kit.cursorCol, 4);
}

// Colour sequences whole in one text take a shorter way through the parser:
// what they leave behind (attribute, parser state, parameters) is what the
// same bytes leave one at a time, for the edge cases of the parameters too.
TEST(RendererState, WholeColourSequencesMatchByteByByte) {
  // Besides complete sequences the list has ones that are cut off at the end of the text, broken
  // by a second ESC, ended by a byte other than m, or stopped by an overlong number. These are the
  // points where a shortcut has to leave the same state as the ordinary path.
  const std::vector<std::string> streams = {
      "\x1b[31mA", "\x1b[mB", "\x1b[;mC", "\x1b[1;;44mD", "\x1b[0;1;5;7;31;42mE",
      "\x1b[1;2;3;4;5;6;7;8;9;10mF",      // ten parameters
      "\x1b[1;2;3;4;5;6;7;8;9;10;31mG",   // an eleventh is not stored
      "\x1b[198mH", "\x1b[199mI", "\x1b[1999mJ", "\x1b[0019;31mK",
      "\x1b[31", "\x1b[31;", "\x1b[3\x1b[32mL", "\x1b[31Hm", "\x1b[M\x0eM", "\x1b[2;5mN\x1b[s",
      "\x1bx\x1b[33mO", "\x1b[", "\x1b[4;5H\x1b[0;36;41mP\x1b[1m"};
  // Repeated in monochrome, where colour parameters do not change the attribute but still have to
  // be stored and counted alike.
  for (bool mono : {false, true}) {
    for (const std::string& s : streams) {
      StartRenderer(23, mono);
      RenderText(s);
      const ScreenBuffer whole = kit.screen;
      // Taken as a copy, like the screen, since the second run writes to the same kit fields.
      const auto params = kit.csiParams;
      // Streams such as "\x1b[31" end inside a sequence, so the two runs are compared with each
      // other and not with Ground.
      const int attribute = kit.attribute, state = kit.parseState, music = kit.musicState;
      const int count = kit.csiCount, value = kit.csiValue, digit = kit.csiDigitSeen;
      const int row = kit.cursorRow, col = kit.cursorCol;
      StartRenderer(23, mono);
      // Calls RenderByte() directly, so the bytes pass one at a time with no view of what follows,
      // and a whole sequence cannot be recognized ahead.
      for (char ch : s) RenderByte(static_cast<uint8_t>(ch));
      // Names the stream and the colour mode in each failure below. Without it, a mismatch inside
      // the two loops would not tell which stream caused it.
      SCOPED_TRACE(::testing::PrintToString(s) + (mono ? " monochrome" : ""));
      EXPECT_EQ(kit.attribute, attribute);
      EXPECT_EQ(kit.parseState, state);
      EXPECT_EQ(kit.musicState, music);
      EXPECT_EQ(kit.csiParams, params);
      EXPECT_EQ(kit.csiCount, count);
      EXPECT_EQ(kit.csiValue, value);
      EXPECT_EQ(kit.csiDigitSeen, digit);
      EXPECT_EQ(kit.cursorRow, row);
      EXPECT_EQ(kit.cursorCol, col);
      // The drawn letter after most sequences matters here: it shows that the attribute was in
      // force at the moment of printing, not merely correct at the end.
      for (int i = 0; i < ScreenBuffer::kCells; ++i) {
        ASSERT_EQ(kit.screen.cells[i].ch, whole.cells[i].ch) << "cell " << i;
        ASSERT_EQ(kit.screen.cells[i].attr, whole.cells[i].attr) << "cell " << i;
      }
    }
  }
}

// The carriage return puts the cursor on the x before insert mode starts, so A gives "Axy" and B,
// one column further on, gives "ABxy". Had the mode ended with its text, A would have overwritten
// the x.
TEST(RendererState, InsertModeLastsAcrossTexts) {
  StartRenderer(23);
  RenderText("xy\r" + B({22, 9}));
  RenderText("A");
  RenderText("B");
  EXPECT_EQ(RowText(1, 1, 5), "ABxy ");
  EXPECT_EQ(kit.insertMode, 1);
}

TEST(RendererState, RenderTextMarksScreenChanged) {
  StartRenderer(23);
  // Cleared after StartRenderer(), so that only the RenderText() call below can account for the
  // flag being set.
  kit.screenDirty = false;
  RenderText("a");
  EXPECT_TRUE(kit.screenDirty);
}

// Shows that a caller may use RenderByte() without RenderText(): the sequence is obeyed, and the
// cell index is in step after the last byte.
TEST(RendererState, RenderByteAloneInterprets) {
  StartRenderer(23);
  for (uint8_t b : std::string("\x1b[4;6Hq")) RenderByte(b);
  EXPECT_EQ(kit.screen.at(4, 6).ch, 'q');
  EXPECT_EQ(kit.cursorCol, 7);
  EXPECT_TRUE(Consistent());
}

// A cursor moved by other kit code without the cell index is put back in
// step before the next text is drawn.
TEST(RendererState, CursorSetElsewhereIsHonoured) {
  StartRenderer(23);
  // Leaves the cell index at 9 * 80 + 9 = 729. The two assignments below change the cursor alone,
  // so without the resynchronization the z would be drawn at row 10, column 10.
  RenderText("\x1b[10;10H");
  kit.cursorRow = 1;
  kit.cursorCol = 1;
  RenderText("z");
  EXPECT_EQ(kit.screen.at(1, 1).ch, 'z');
  EXPECT_EQ(kit.screen.at(10, 10).ch, ' ');
  EXPECT_TRUE(Consistent());
}

TEST(RendererState, MusicTextIsBounded) {
  StartRenderer(23);
  // The music is opened but not ended, so all 100000 letters arrive while the renderer is still
  // collecting.
  RenderText("\x1b[MF" + Rep('C', 100000));
  EXPECT_EQ(kit.musicState, 2);
  // Only the limit is checked, because the text comes from the remote stream and must not make
  // memory grow with its length.
  EXPECT_LE(kit.musicText.size(), 1024u);
  // Byte 14 ends the music. The "ok" appears at the top left, which shows that none of the
  // swallowed letters was drawn or moved the cursor, the ones beyond the limit included.
  RenderText("\x0eok");
  EXPECT_EQ(RowText(1, 1, 3), "ok ");
}

// One pattern of 255 bytes holding a group of 251 bytes repeated 255 times,
// shown 255 times: every byte of that is drawn.
TEST(RendererPattern, LargestSingleNestingIsShownWhole) {
  StartRenderer(23);
  // Three header bytes, 250 times p, one q and the count byte add up to 255, the longest pattern a
  // one-byte length can announce. The q marks the end of each group.
  std::string pattern = B({22, 25, 251}) + Rep('p', 250) + "q" + B({255});
  RenderText(B({22, 25, 255}) + pattern + B({255}));
  // 255 * 251 * 255 = 16321275 characters, which leaves 75 after division by 80. The last q is
  // therefore in column 75 and the cursor in column 76; losing or adding a single character would
  // shift both.
  const long total = 255L * 251 * 255;
  EXPECT_EQ(kit.cursorRow, 23);
  EXPECT_EQ(kit.cursorCol, total % 80 + 1);
  EXPECT_EQ(kit.screen.at(23, static_cast<int>(total % 80)).ch, 'q');
  EXPECT_TRUE(Consistent());
  EXPECT_EQ(kit.parseState, Ground);
  // The stored pattern is released once the last pass is done.
  EXPECT_TRUE(kit.repeatPattern.empty());
}

// Groups nested as deep as a 255-byte pattern allows would expand beyond
// any memory; the work is bounded and the stream goes on afterwards.
TEST(RendererPattern, DeeplyNestedGroupsAreBounded) {
  StartRenderer(23);
  // Each turn of the loop wraps p in a header of three bytes and a count, adding 4. From 1 it
  // grows to 1 + 63 * 4 = 253 and stops, since 257 would not fit the length byte. The 63 groups of
  // 255 passes each would ask for 255 to the power of 63 characters.
  std::string p = "x";
  while (p.size() + 4 <= 255) p = B({22, 25, static_cast<int>(p.size())}) + p + B({255});
  // The text after the pattern homes the cursor and writes END, so finding it at the top left
  // proves that the renderer gave up the expansion and read on.
  RenderText(B({22, 25, static_cast<int>(p.size())}) + p + B({255}) + "\x1b[1;1HEND");
  EXPECT_EQ(RowText(1, 1, 3), "END");
  for (int r = 1; r <= 23; ++r)
    for (int c = 1; c <= 80; ++c) {
      // Only x or a blank may be left elsewhere, so cutting the expansion short must not spill
      // header or count bytes onto the screen.
      const uint8_t ch = kit.screen.at(r, c).ch;
      ASSERT_TRUE(ch == 'x' || ch == ' ' || (r == 1 && c <= 3)) << r << "," << c;
    }
  EXPECT_TRUE(Consistent());
}

// Bytes inside a pattern act as if received: a pattern that ends in a lone
// ^V leaves the AVATAR command pending for the stream that follows.
TEST(RendererPattern, PatternEndingInCtrlVContinuesInStream) {
  StartRenderer(23);
  // The pattern is the single byte 22, shown once. Byte 25 then completes the pending ^V as a
  // pattern repeat: length 2, "ab", three times. If the pending ^V were lost, 25 would start a
  // character repeat instead and print byte 2 as often as the code of 'a' says, 97 times.
  RenderText(B({22, 25, 1, 22, 1}) + B({25, 2, 'a', 'b', 3}));
  EXPECT_EQ(RowText(1, 1, 7), "ababab ");
  EXPECT_EQ(kit.parseState, Ground);
  EXPECT_TRUE(Consistent());
}

// A repeat completed by the bytes of later passes is shown from inside the
// outer pattern. Outer pattern ^Y 2 ^A ^V, three passes:
//   1: ^Y writes byte 2 once; the lone ^V is left pending.
//   2: ^Y completes ^V ^Y, length 2, pattern ^A ^V.
//   3: its first byte is the count, 25: the inner pattern runs 25 passes,
//      odd ones printing byte 1 and leaving ^V pending, even ones setting
//      attribute 0x16 through ^V ^A; then ^V ^B (blink on) and byte 1.
TEST(RendererPattern, RepeatCompletedAcrossPassesIsShown) {
  StartRenderer(23);
  // The bytes 1 and 7 after the outer count are not printed. The third pass ends in a lone ^V,
  // which they complete to "set attribute 7" before the Z.
  RenderText(B({22, 25, 4, 25, 2, 1, 22, 3}) + B({1, 7}) + "Z");
  // Column 1 is byte 2 from the first pass. Of the 25 inner passes the 13 odd ones print byte 1
  // into columns 2 to 14, and the rest of the third outer pass prints one more in column 15, which
  // makes 14.
  EXPECT_EQ(RowText(1, 1, 17), "\x02" + Rep('\x01', 14) + "Z ");
  EXPECT_EQ(kit.screen.at(1, 1).attr, 7);
  EXPECT_EQ(kit.screen.at(1, 2).attr, 7);
  // The first inner pass prints before any attribute command has run, so column 2 still has 7; the
  // second pass sets 0x16, and column 3 is the first cell to show it.
  EXPECT_EQ(kit.screen.at(1, 3).attr, 0x16);
  EXPECT_EQ(kit.screen.at(1, 14).attr, 0x16);
  // Blink adds bit 7 to the attribute in force: 0x16 becomes 0x96.
  EXPECT_EQ(kit.screen.at(1, 15).attr, 0x96);
  EXPECT_EQ(kit.screen.at(1, 16).attr, 7);
  EXPECT_EQ(kit.parseState, Ground);
  EXPECT_TRUE(Consistent());
}

// The seed stands in the printed parameters, so a failing stream can be produced again by running
// the same configuration.
struct FuzzConfig {
  int textRows;
  bool avatar;
  unsigned seed;
};

void PrintTo(const FuzzConfig& c, std::ostream* os) {
  *os << "rows " << c.textRows << (c.avatar ? " avatar" : " no avatar") << " seed " << c.seed;
}

class RendererFuzz : public ::testing::TestWithParam<FuzzConfig> {};

// Arbitrary streams, weighted towards the bytes the interpreter acts on:
// the cursor never leaves the window and nothing below it is written.
TEST_P(RendererFuzz, StaysInsideWindow) {
  const FuzzConfig& cfg = GetParam();
  StartRenderer(cfg.textRows, false, cfg.avatar);
  std::mt19937 rng(cfg.seed);
  // The control bytes go through B() because the list holds a zero, which would cut a plain
  // literal short. The printable part supplies the brackets, digits and final letters that
  // sequences need in order to complete.
  const std::string alphabet = B({22, 25, 27, 12, 13, 10, 8, 9, 14, 0, 1, 2, 3, 4, 5, 6, 7, 11, 255}) + "[;0123456789HfABCDsuJKmnMF?x";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> any(0, 255);
  // A draw of 0 out of 0 to 3 takes a byte from the full range, so about one byte in four is
  // arbitrary and the others come from the alphabet.
  std::uniform_int_distribution<int> coin(0, 3);
  std::uniform_int_distribution<int> chunkLen(1, 64);
  // The renderer is not restarted between rounds. Half-finished sequences, insert mode and pending
  // repeats run on into the next chunk and cross between the two ways of feeding.
  for (int round = 0; round < 3000; ++round) {
    std::string chunk;
    for (int n = chunkLen(rng); n > 0; --n)
      chunk.push_back(static_cast<char>(coin(rng) == 0 ? any(rng) : static_cast<uint8_t>(alphabet[pick(rng)])));
    // Even rounds test the path for whole texts and check once per chunk. Odd rounds check after
    // each byte, which pins down the byte that broke the rule.
    if (round % 2 == 0) {
      RenderText(chunk);
      ASSERT_TRUE(Consistent()) << "round " << round;
    } else {
      for (char ch : chunk) {
        RenderByte(static_cast<uint8_t>(ch));
        ASSERT_TRUE(Consistent()) << "round " << round;
      }
    }
  }
}

// The one-row window makes each line feed scroll, and 12 rows leave 13 rows of sentinel below. One
// configuration runs with AVATAR off, where ^V and ^Y take the other branch.
INSTANTIATE_TEST_SUITE_P(Renderer, RendererFuzz,
                         ::testing::Values(FuzzConfig{23, true, 1}, FuzzConfig{23, true, 2}, FuzzConfig{24, true, 3},
                                           FuzzConfig{1, true, 4}, FuzzConfig{23, false, 5}, FuzzConfig{12, true, 6}));

}  // namespace
}  // namespace twk
