// The door output channel: bytes to the caller per emulation, the local
// screen following them, and the monitor check after every text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

using namespace twk;
using namespace twk::testing;

namespace {

// Puts the call clock past its end, so the next monitor check ends the call.
void ExpireTime(TestKit& t) {
  kit.clock.lowTimeWarned = true;
  // Starting at the current tick leaves nothing elapsed, and that is already beyond a negative
  // limit, so no test has to wait or move the clock.
  kit.clock.clockStart = static_cast<int32_t>(t.clock->ticks);
  kit.clock.dayCorrection = 0;
  kit.clock.clockLimit = -100;
}

// The attribute is the one in force before the call: foreground in the low four bits, background
// in the high four. So 0x4F is 15 (white) on 4 (red). fg and bg are the colours asked for.
struct ColorCase {
  const char* name;
  int emulation;
  int attribute;
  int fg, bg;
  std::string expected;
};

// For ANSI, going from dark to bright adds bold, but going from bright to dark needs a full reset,
// which also loses the background; a coloured one must then be sent again even if it did not
// change. PC colours number blue 1 and red 4 where ANSI has red 1 and blue 4, so PC 4 becomes 31
// or 41 and PC 6 becomes 33. Avatar sends one attribute byte: 15 on 12 is 12 * 16 + 15 = 0xCF,
// whose top bit is blink.
const ColorCase kColorCases[] = {
    {"AnsiGreyToWhiteOnRed", 1, 0x07, 15, 4, "\x1b[1m\x1b[37m\x1b[41m"},
    {"AnsiWhiteOnRedToGrey", 1, 0x4F, 7, 0, "\x1b[0m\x1b[37m\x1b[40m"},
    {"AnsiWhiteToGrey", 1, 0x0F, 7, 0, "\x1b[0m\x1b[37m"},
    {"AnsiSameColourIsEmpty", 1, 0x07, 7, 0, ""},
    {"AnsiWhiteOnRedToGreyOnBlue", 1, 0x4F, 7, 1, "\x1b[0m\x1b[37m\x1b[44m"},
    {"AnsiWhiteOnRedToRed", 1, 0x4F, 4, 0, "\x1b[0m\x1b[31m\x1b[40m"},
    {"AnsiWhiteOnRedToGreyOnRedResendsBackground", 1, 0x4F, 7, 4, "\x1b[0m\x1b[37m\x1b[41m"},
    {"AnsiGreyToWhite", 1, 0x07, 15, 0, "\x1b[1m\x1b[37m"},
    {"AnsiBrightToBrightNeedsNoBold", 1, 0x0F, 14, 0, "\x1b[33m"},
    {"AnsiBackgroundOnly", 1, 0x07, 7, 1, "\x1b[44m"},
    {"AnsiDarkToDark", 1, 0x07, 2, 0, "\x1b[32m"},
    {"AnsiWhiteToBlackOnBlackAfterReset", 1, 0x0F, 0, 0, "\x1b[0m\x1b[30m"},
    {"AnsiBlinkingAttributeBackground", 1, 0x87, 7, 0, "\x1b[40m"},
    {"AnsiEveryForeground", 1, 0x00, 6, 0, "\x1b[33m"},
    {"AnsiBrightCyanFromBlue", 1, 0x01, 11, 0, "\x1b[1m\x1b[36m"},
    {"AvatarGreyToWhiteOnRed", 2, 0x07, 15, 4, "\x16\x01\x4f"},
    {"AvatarSameColourIsEmpty", 2, 0x07, 7, 0, ""},
    {"AvatarBlinkFromBackground", 2, 0x07, 15, 12, "\x16\x01\xcf"},
    {"AvatarAboveTwoIsAvatar", 5, 0x07, 1, 0, "\x16\x01\x01"},
    {"PlainIsAlwaysEmpty", 0, 0x07, 15, 4, ""},
};

// googletest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct.
void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class OutputColorSequence : public ::testing::TestWithParam<ColorCase> {};

TEST_P(OutputColorSequence, BuildsWhatChanges) {
  const ColorCase& c = GetParam();
  TestKit t("1");
  // Set after TestKit is built, since building it sets the starting state. Writing the field
  // directly also allows values such as 5.
  kit.emulation = static_cast<int16_t>(c.emulation);
  kit.attribute = static_cast<uint8_t>(c.attribute);
  EXPECT_EQ(ColorSequence(c.fg, c.bg), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Output, OutputColorSequence, ::testing::ValuesIn(kColorCases),
                         [](const ::testing::TestParamInfo<ColorCase>& info) { return std::string(info.param.name); });

TEST(OutputNumberText, DecimalWithoutBlanks) {
  struct Case {
    int16_t n;
    // -32768 has no positive counterpart in 16 bits, so a conversion that negates the number first
    // would go wrong here.
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-12, "-12"}, {32767, "32767"}, {-32768, "-32768"}};
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.n), c.text);
}

TEST(OutputUpperAscii, OnlyLettersAToZ) {
  EXPECT_EQ(UpperAscii("abc xyz"), "ABC XYZ");
  // The backquote is the byte just before 'a' and the brace the one just after 'z', so both ends
  // of the range are tested. Bytes above 0x7F must pass unchanged even where they are letters in
  // code page 437.
  EXPECT_EQ(UpperAscii("a1{`}\x81\xe1Z"), "A1{`}\x81\xe1Z");
  EXPECT_EQ(UpperAscii(""), "");
}

TEST(OutputPrint, SendsAndRendersTheSameBytes) {
  TestKit t("1");
  DoorPrint("Hi \x1b[1;31mthere");
  EXPECT_EQ(t.Sent(), "Hi \x1b[1;31mthere");
  EXPECT_EQ(t.Row(1).substr(0, 9), "Hi there ");
  // "Hi " fills columns 1 to 3, so column 4 holds the first letter after the colour change: bold
  // (8) plus red (4) is 0x0C. The escape sequence takes no columns, which leaves the cursor at 9
  // after eight visible characters.
  EXPECT_EQ(t.Attr(1, 4), 0x0C);
  EXPECT_EQ(kit.cursorCol, 9);
}

TEST(OutputPrint, EmptyTextSendsNothingButChecksTime) {
  TestKit t("1");
  DoorPrint("");
  EXPECT_EQ(t.Sent(), "");
  // The clock runs out only after the first print, so that one can be checked for its output and
  // the second for ending the call.
  ExpireTime(t);
  EXPECT_TRUE(EndsCall([] { DoorPrint(""); }));
}

TEST(OutputPrint, EveryTextChecksTime) {
  TestKit t("1");
  ExpireTime(t);
  EXPECT_TRUE(EndsCall([] { DoorPrint("x"); }));
}

TEST(OutputPrint, LocalModeRendersOnly) {
  TestKit t("1", "0");
  DoorPrint("local");
  EXPECT_EQ(t.Row(1).substr(0, 5), "local");
}

TEST(OutputPrint, PrintLineAddsOneLineEnd) {
  TestKit t("1");
  DoorPrintLine("abc");
  EXPECT_EQ(t.Sent(), "abc\r\n");
  EXPECT_EQ(kit.cursorRow, 2);
  EXPECT_EQ(kit.cursorCol, 1);
}

TEST(OutputPrint, NewLines) {
  TestKit t("1");
  DoorNewLines(3);
  EXPECT_EQ(t.Sent(), "\r\n\r\n\r\n");
  EXPECT_EQ(kit.cursorRow, 4);
}

TEST(OutputPrint, NoNewLinesRunNoMonitor) {
  TestKit t("1");
  ExpireTime(t);
  // The clock is already past its end, so a single text, even an empty one, would end the call.
  // Zero and negative counts must therefore print nothing at all.
  EXPECT_FALSE(EndsCall([] { DoorNewLines(0); }));
  EXPECT_FALSE(EndsCall([] { DoorNewLines(-3); }));
  EXPECT_EQ(t.Sent(), "");
}

TEST(OutputPrint, EraseBack) {
  TestKit t("1");
  DoorPrint("abc");
  // Sent() hands over what has gathered and empties it, so this call drops the setup output before
  // the part under test.
  t.Sent();
  DoorEraseBack(2);
  // Each column takes a backspace, a space and a backspace: the first moves onto the character,
  // the space blanks it, and the last moves back. Two rounds bring the cursor from column 4 to 2.
  EXPECT_EQ(t.Sent(), "\x08 \x08\x08 \x08");
  EXPECT_EQ(t.Row(1).substr(0, 3), "a  ");
  EXPECT_EQ(kit.cursorCol, 2);
}

// Each colour in turn: what the caller is sent and the local attribute
// after it. A plain-text caller keeps the form-feed attribute.
TEST(OutputColor, ColoursAreSentAndFollowedLocally) {
  // The steps of one case share a kit, so each starts from the attribute the last one left. 15 on
  // 4 gives 4 * 16 + 15 = 0x4F; from there 7 on 1 is a change from bright to dark and needs the
  // reset.
  struct Step {
    int fg, bg;
    const char* sent;
    int attribute;
  };
  const struct {
    const char* graphics;
    std::vector<Step> steps;
  } cases[] = {
      {"1", {{15, 4, "\x1b[1m\x1b[37m\x1b[41m", 0x4F}, {7, 1, "\x1b[0m\x1b[37m\x1b[44m", 0x17}}},
      {"2", {{15, 4, "\x16\x01\x4f", 0x4F}}},
      {"0", {{15, 4, "", 3}}},
  };
  for (const auto& c : cases) {
    TestKit t(c.graphics);
    for (const Step& s : c.steps) {
      DoorColor(s.fg, s.bg);
      EXPECT_EQ(t.Sent(), s.sent) << c.graphics << " " << s.fg << " on " << s.bg;
      EXPECT_EQ(kit.attribute, s.attribute) << c.graphics << " " << s.fg << " on " << s.bg;
    }
  }
}

TEST(OutputColor, SameColourSendsNothingButChecksTime) {
  TestKit t("1");
  DoorColor(7, 0);
  EXPECT_EQ(t.Sent(), "");
  ExpireTime(t);
  EXPECT_TRUE(EndsCall([] { DoorColor(7, 0); }));
}

TEST(OutputColor, PlainTextStartsWithTheFormFeedAttribute) {
  TestKit t("0");
  EXPECT_EQ(kit.attribute, 3);
}

TEST(OutputCls, AnsiClearsBothScreens) {
  TestKit t("1");
  DoorColor(15, 4);
  // The text is placed away from the top row in white on red, so a clear that missed lower rows or
  // kept the old attribute would show at row 5, column 5.
  DoorPrint("\x1b[5;5Hjunk");
  // Row 24 is a status row, outside the 23 rows the door draws on. The mark can go only if the
  // status rows are drawn again.
  kit.screen.at(24, 1) = Cell{'!', 7};
  t.Sent();
  DoorCls();
  // The colour reset comes before the clear, because many terminals fill the cleared screen with
  // the current background, which here would be red.
  EXPECT_EQ(t.Sent(), "\x1b[0m\x1b[2J\x1b[H");
  EXPECT_EQ(kit.attribute, 7);
  EXPECT_EQ(kit.cursorRow, 1);
  EXPECT_EQ(kit.cursorCol, 1);
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(t.Row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(t.Attr(5, 5), 7);
  // The status rows are drawn again.
  EXPECT_NE(t.Row(24)[0], '!');
  EXPECT_EQ(t.Attr(24, 1), 79);
}

// Terminals of today do not home on ESC [ 2 J: ANSI callers get an ESC [ H
// after every one, split across texts or not, from any text; the local
// screen sees the bytes it always saw.
TEST(OutputMends, AnsiCallersAreHomedAfterEveryClear) {
  // Each text is its own DoorPrint call on the same kit, so a match begun in one text has to be
  // remembered until the next.
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string sent;
  };
  // Only the exact four bytes count: a leading zero, a small j or a missing 2 gets nothing added.
  // A new escape byte starts the match afresh instead of just breaking it, while in the split
  // start case the x ends the match and the later "2J" is plain text.
  const Case cases[] = {
      {"one text", {"a\x1b[2Jb"}, "a\x1b[2J\x1b[Hb"},
      {"two in one", {"\x1b[2J\x1b[2J"}, "\x1b[2J\x1b[H\x1b[2J\x1b[H"},
      {"split", {"x\x1b[", "2", "J", "y"}, "x\x1b[2J\x1b[Hy"},
      {"near misses", {"\x1b[2K\x1b[02J\x1b\x1b[2j\x1b[J"}, "\x1b[2K\x1b[02J\x1b\x1b[2j\x1b[J"},
      {"escape restarts", {"\x1b[\x1b[2J"}, "\x1b[\x1b[2J\x1b[H"},
      {"split after the escape", {"\x1b", "[2J"}, "\x1b[2J\x1b[H"},
      {"split before the last byte, then a whole one", {"\x1b[2", "J\x1b[2J"}, "\x1b[2J\x1b[H\x1b[2J\x1b[H"},
      {"a split start that does not go on", {"ab\x1b[", "x", "2J"}, "ab\x1b[x2J"},
      {"escape restarts across texts", {"\x1b[", "\x1b[2J"}, "\x1b[\x1b[2J\x1b[H"},
  };
  for (const auto& c : cases) {
    TestKit t("1");
    t.Sent();
    for (const auto& text : c.texts) DoorPrint(text);
    EXPECT_EQ(t.Sent(), c.sent) << c.name;
  }
}

// Texts of the bytes a clear is made of, cut at random: the caller gets the
// bytes with ESC [ H after each clear in the whole stream.
TEST(OutputMends, ClearsFoundWhereverTheTextsAreCut) {
  // With only five symbols, a given run of four bytes is a clear about once in 625, and broken or
  // partial ones are far more common.
  const char alphabet[] = {'\x1b', '[', '2', 'J', 'x'};
  // A fixed seed gives the same texts on every run, so a failing round can be repeated.
  uint32_t seed = 358;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short periods, so the upper half is
    // used.
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; ++round) {
    TestKit t("1");
    t.Sent();
    std::string stream;
    // next(6) is 0 to 5 and the loop includes zero, so a round has one to six texts. Each is 0 to
    // 9 bytes long, so an empty text can fall in the middle of a sequence.
    for (int k = static_cast<int>(next(6)); k >= 0; --k) {
      std::string text;
      for (uint32_t len = next(10); len > 0; --len) text += alphabet[next(sizeof alphabet)];
      stream += text;
      DoorPrint(text);
    }
    std::string expected;
    // The expected bytes come from a plain search of the joined stream that knows nothing of the
    // cuts. Skipping four bytes after a match loses nothing, since a clear holds its only escape
    // byte at the start and two cannot overlap.
    for (std::size_t at = 0; at < stream.size();) {
      if (stream.compare(at, 4, "\x1b[2J") == 0) {
        expected += "\x1b[2J\x1b[H";
        at += 4;
      } else {
        expected += stream[at++];
      }
    }
    ASSERT_EQ(t.Sent(), expected) << "round " << round;
  }
}

TEST(OutputMends, PlainAndAvatarCallersAreNotHomed) {
  for (const char* mode : {"0", "2"}) {
    TestKit t(mode);
    t.Sent();
    DoorPrint("\x1b[2J");
    EXPECT_EQ(t.Sent(), "\x1b[2J") << mode;
  }
}

// The More prompt is taken away on a terminal whose backspace only moves the
// cursor: AVATAR erases to the end of the line, a plain terminal gets blanks
// over the prompt and goes back again. The local screen sees the backspaces.
TEST(OutputMends, MoreEraserErasesTheLineInEachEmulation) {
  const std::string back(12, '\b');
  const struct {
    const char* graphics;
    std::string sent;
  } cases[] = {
      {"0", back + std::string(12, ' ') + back},
      {"2", back + "\x16\x07"},
  };
  for (const auto& c : cases) {
    TestKit t(c.graphics);
    DoorPrint("More Y/N ? Y");
    t.Sent();
    DoorEraseMore();
    EXPECT_EQ(t.Sent(), c.sent) << c.graphics;
    EXPECT_EQ(t.Row(1), std::string(80, ' ')) << c.graphics;
    EXPECT_EQ(kit.cursorCol, 1) << c.graphics;
  }
}

TEST(OutputMends, MoreEraserErasesTheLineForAnsiCallersOnly) {
  TestKit t("1");
  // The prompt and its answer are twelve characters, so twelve backspaces bring the cursor to
  // column 1, where ESC [ K erases the whole line.
  DoorPrint("More Y/N ? Y");
  t.Sent();
  const ScreenBuffer before = kit.screen;
  DoorEraseMore();
  EXPECT_EQ(t.Sent(), std::string(12, '\b') + "\x1b[K");
  // The local screen takes the backspaces as it always did, and no more.
  ScreenBuffer expected = before;
  // The prompt cells are expected blank although only backspaces reach the local screen. The loop
  // below compares characters and not attributes.
  for (int c = 1; c <= 12; ++c) expected.at(1, c) = Cell{' ', kit.attribute};
  for (int r = 1; r <= 23; ++r)
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(kit.screen.at(r, c).ch, expected.at(r, c).ch) << r << "," << c;
  EXPECT_EQ(kit.cursorCol, 1);
}

TEST(OutputCls, PlainAndAvatarSendFormFeed) {
  for (const char* mode : {"0", "2"}) {
    TestKit t(mode);
    DoorPrint("junk");
    t.Sent();
    DoorCls();
    EXPECT_EQ(t.Sent(), std::string(mode[0] == '2' ? "\x16\x01\x03\x0c" : "\x0c")) << mode;
    EXPECT_EQ(kit.attribute, 3) << mode;
    EXPECT_EQ(t.Row(1), std::string(80, ' ')) << mode;
    EXPECT_EQ(t.Attr(1, 1), 3) << mode;
    EXPECT_EQ(kit.cursorRow, 1);
    EXPECT_EQ(kit.cursorCol, 1);
  }
}

// A form feed clears the local window to cyan on black with the cursor at
// home; each caller gets that clear in its own emulation's terms, wherever
// the form feed stands in a text, and one inside a sequence is left as it
// is (the local screen does not clear there either).
TEST(OutputMends, FormFeedIsTheLocalClearInTheCallersTerms) {
  const struct {
    const char* graphics;
    std::string text;
    std::string sent;
  } cases[] = {
      {"1", "ab\x0c" "cd", "ab\x1b[0;36m\x1b[2J\x1b[Hcd"},
      {"1", "\x0c\x0cPress", "\x1b[0;36m\x1b[2J\x1b[H\x1b[0;36m\x1b[2J\x1b[HPress"},
      {"1", "\x1b[1;\x0c" "31m\x0c", "\x1b[1;\x0c" "31m\x1b[0;36m\x1b[2J\x1b[H"},
      {"2", "ab\x0c" "cd", "ab\x16\x01\x03\x0c" "cd"},
      {"2", "\x16\x01\x0c\x0c", "\x16\x01\x0c\x16\x01\x03\x0c"},
      {"0", "ab\x0c" "cd", "ab\x0c" "cd"},
  };
  for (const auto& c : cases) {
    TestKit t(c.graphics);
    DoorColor(15, 4);
    DoorPrint("junk");
    t.Sent();
    DoorPrint(c.text);
    EXPECT_EQ(t.Sent(), c.sent) << c.graphics << " " << c.text;
    EXPECT_EQ(t.Row(2), std::string(80, ' ')) << c.graphics << " " << c.text;
    EXPECT_EQ(kit.cursorRow, 1) << c.graphics << " " << c.text;
  }
  // What follows the clear is drawn in its colour on both screens.
  TestKit t("1");
  DoorColor(15, 4);
  DoorPrint("\x0cX");
  EXPECT_EQ(t.Attr(1, 1), 3);
  EXPECT_EQ(kit.attribute, 3);
}

TEST(OutputCls, StatusRowsLeftAloneWhenOff) {
  TestKit t("1");
  kit.settings[set::statusLineOn] = 0;
  kit.screen.at(24, 1) = Cell{'!', 7};
  DoorCls();
  EXPECT_EQ(t.Row(24)[0], '!');
}

TEST(OutputCls, ChecksTime) {
  TestKit t("1");
  ExpireTime(t);
  EXPECT_TRUE(EndsCall([] { DoorCls(); }));
}

TEST(OutputLocate, AnsiAndAvatar) {
  {
    TestKit t("1");
    DoorLocate(5, 10);
    EXPECT_EQ(t.Sent(), "\x1b[5;10H");
    EXPECT_EQ(kit.cursorRow, 5);
    EXPECT_EQ(kit.cursorCol, 10);
  }
  {
    TestKit t("2");
    DoorLocate(5, 10);
    // Avatar takes row and column as raw bytes after its two command bytes, so row 5, column 10
    // ends in 05 0A.
    EXPECT_EQ(t.Sent(), std::string("\x16\x08\x05\x0a"));
    EXPECT_EQ(kit.cursorRow, 5);
    EXPECT_EQ(kit.cursorCol, 10);
  }
}

TEST(OutputLocate, PlainMovesDownAndAlongItsRow) {
  struct Case {
    const char* name;
    std::string before;  // printed first
    int row, col;
    std::string sent;
    int endRow, endCol;
  } cases[] = {
      {"DownAndRight", "", 3, 10, "\r\n\r\n" + std::string(10, ' '), 3, 11},
      {"RowAboveStartsANewLine", "\r\n\r\n\r\n\r\nabc", 2, 4, "\r\n" + std::string(4, ' '), 6, 5},
      // Left: a carriage return and the row's text again up to the column.
      {"ColumnToTheLeftRedrawsTheRowUpToIt", "abcdefghijklmnopqrs", 1, 5, "\rabcde", 1, 6},
      {"SameColumnSendsOneSpace", std::string(4, 'x'), 1, 5, " ", 1, 6},
      {"OneColumnBackIsWhereTheCursorStands", std::string(4, 'x'), 1, 4, "", 1, 5},
      // Right over text: the text again, not blanks that would wipe it.
      {"RightOverTextPrintsItAgain", "abcdefghij\r", 1, 5, "abcde", 1, 6},
      {"RightOverTextAndBlanks", "ab\r", 1, 4, "ab  ", 1, 5},
      {"ControlGlyphsGoAgainAsBlanks", "a\x01\x1c\r", 1, 3, "a  ", 1, 4},
  };
  for (const auto& c : cases) {
    TestKit t("0");
    DoorPrint(c.before);
    t.Sent();
    DoorLocate(c.row, c.col);
    EXPECT_EQ(t.Sent(), c.sent) << c.name;
    EXPECT_EQ(kit.cursorRow, c.endRow) << c.name;
    EXPECT_EQ(kit.cursorCol, c.endCol) << c.name;
  }
}

// A row above is a new line once: the moves along that row that follow
// (the pieces of a menu entry) stay on the line it started, the next row
// above starts another.
TEST(OutputLocate, PlainRowAboveIsOneNewLineForAllItsMoves) {
  TestKit t("0");
  DoorPrint("\r\n\r\n\r\n\r\nabc");
  t.Sent();
  DoorLocate(2, 4);
  DoorPrint("[");
  DoorLocate(2, 6);
  DoorPrint("K");
  DoorLocate(3, 1);
  DoorPrint("x");
  EXPECT_EQ(t.Sent(), "\r\n    [ K\r\n x");
  EXPECT_EQ(kit.cursorRow, 7);
  EXPECT_EQ(kit.cursorCol, 3);
}

// The row kept to is the one a new line was started for, while the cursor
// is still on that line: text that has moved the cursor on since makes the
// same row above a new line again.
TEST(OutputLocate, PlainRowAboveKeptOnlyOnTheLineItStarted) {
  TestKit t("0");
  DoorPrint("\r\n\r\n\r\n\r\nabc");
  DoorLocate(2, 4);
  DoorPrint("[\r\n\r\n");
  t.Sent();
  DoorLocate(2, 1);
  EXPECT_EQ(t.Sent(), "\r\n ");
  EXPECT_EQ(kit.cursorRow, 9);
}

// For 28 characters half the free width is (80 - 28) / 2 = 26. ANSI moves 25 right from column 1
// and Avatar goes to column 26, so both start the text at column 26; plain text gets 26 spaces and
// starts one column later.
TEST(OutputCenterLine, PerEmulation) {
  const std::string text(28, 'T');
  {
    TestKit t("1");
    EXPECT_EQ(CenterLine(text), "\x1b[25C" + text);
    DoorPrintLine(CenterLine(text));
    EXPECT_EQ(t.Row(1).substr(24, 30), " " + text + " ");
  }
  {
    TestKit t("0");
    EXPECT_EQ(CenterLine(text), "\r" + std::string(26, ' ') + text);
    DoorPrintLine(CenterLine(text));
    EXPECT_EQ(t.Row(1).substr(25, 30), " " + text + " ");
  }
  {
    TestKit t("2");
    // The Avatar form names a row as well as a column, so CenterLine takes the row from the
    // current cursor. Row 7 shows that it is not fixed at 1.
    DoorLocate(7, 1);
    EXPECT_EQ(CenterLine(text), std::string("\x16\x08\x07\x1a") + text);
    DoorPrintLine(CenterLine(text));
    EXPECT_EQ(t.Row(7).substr(24, 30), " " + text + " ");
  }
}

TEST(OutputCenterLine, LengthsRoundDown) {
  TestKit t("1");
  // (80 - 27) / 2 rounds down to 26, and one less gives the same move of 25 as for 28 characters.
  // Empty text gives 40 - 1 = 39, and 78 characters give 1 - 1 = 0, the smallest move.
  EXPECT_EQ(CenterLine(std::string(27, 'a')), "\x1b[25C" + std::string(27, 'a'));
  EXPECT_EQ(CenterLine(""), "\x1b[39C");
  EXPECT_EQ(CenterLine(std::string(78, 'a')), "\x1b[0C" + std::string(78, 'a'));
}

// Texts over 78 characters are outside what callers send; they are placed
// as a 78-character text is instead of producing a negative move.
TEST(OutputCenterLine, OverlongTextGivesNoNegativeMove) {
  // For 81 characters the plain sum would be (80 - 81) / 2 - 1, which is below zero, and a minus
  // sign inside the escape sequence would break it.
  const std::string text(81, 'a');
  {
    TestKit t("1");
    EXPECT_EQ(CenterLine(text), "\x1b[0C" + text);
  }
  {
    TestKit t("0");
    EXPECT_EQ(CenterLine(text), "\r " + text);
  }
  {
    TestKit t("2");
    EXPECT_EQ(CenterLine(text), std::string("\x16\x08\x01\x01") + text);
  }
}

// Node-list text shown as data: control bytes become full stops and byte
// 255 a blank, wherever they stand (in the 16-byte chunks or the tail),
// and every other byte stays.
TEST(OutputDataText, ControlBytesBecomeFullStopsAndByte255ABlank) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Plain_Board,1-555", "Plain_Board,1-555"},
      {std::string("Odd\xff\xfb\x01" "Board"), std::string("Odd \xfb.Board")},
      {std::string("\x1b]0;x\x07\x7f"), std::string(".]0;x..")},
      {std::string("\x80\xfe\xff\xb0", 4), std::string("\x80\xfe \xb0", 4)},
      {std::string(1, '\0') + "a", ".a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DataText(c.in), c.out);
    // The same bytes at every offset of a longer text: the chunked loop
    // and the byte loop agree.
    for (std::size_t pad = 1; pad <= 33; pad += 4) {
      const std::string lead(pad, 'x');
      EXPECT_EQ(DataText(lead + c.in + lead), lead + c.out + lead) << "pad " << pad;
    }
  }
}

}  // namespace
