// Boxes: frame bytes per emulation and style, the shadow, and the colour
// restored afterwards.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_platform.h"

using namespace twk;
using namespace twk::testing;

namespace {

std::string Cells(TestKit& t, int row, int col, int len) { return t.Row(row).substr(col - 1, len); }

struct StyleCase {
  int style;
  const char* chars;  // top left, horizontal, top right, bottom right, bottom left, vertical
};

const StyleCase kStyles[] = {
    {1, "\xda\xc4\xbf\xd9\xc0\xb3"}, {2, "\xd5\xcd\xb8\xbe\xd4\xb3"}, {3, "\xd6\xc4\xb7\xbd\xd3\xba"},
    {4, "\xc9\xcd\xbb\xbc\xc8\xba"}, {0, "\xda\xc4\xbf\xd9\xc0\xb3"}, {5, "\xda\xc4\xbf\xd9\xc0\xb3"},
    {-1, "\xda\xc4\xbf\xd9\xc0\xb3"},
};

// A 4 x 3 box at column 3, row 2, drawn for ANSI and for AVATAR callers: the
// frame lands in the same cells of the local screen for every style.
TEST(BoxesStyles, FrameCharactersOnScreen) {
  for (const char* mode : {"1", "2"}) {
    for (const StyleCase& s : kStyles) {
      TestKit t(mode);
      const std::string c = s.chars;
      DrawBox(3, 2, 6, 4, s.style, 0);
      const std::string where = std::string("emulation ") + mode + " style " + std::to_string(s.style);
      const std::string top{c[0], c[1], c[1], c[2]};
      const std::string middle{c[5], ' ', ' ', c[5]};
      const std::string bottom{c[4], c[1], c[1], c[3]};
      EXPECT_EQ(Cells(t, 2, 3, 4), top) << where;
      EXPECT_EQ(Cells(t, 3, 3, 4), middle) << where;
      EXPECT_EQ(Cells(t, 4, 3, 4), bottom) << where;
      EXPECT_EQ(Cells(t, 3, 1, 2), "  ") << where;
      EXPECT_EQ(Cells(t, 5, 3, 4), "    ") << where;
      EXPECT_EQ(kit.cursorRow, 5) << where;
      EXPECT_EQ(kit.cursorCol, 1) << where;
    }
  }
}

struct BoxBytesCase {
  const char* name;
  const char* mode;
  int left, top, right, bottom, style;
  std::string sent;
};

const BoxBytesCase kBoxBytes[] = {
    {"AnsiSmall", "1", 3, 2, 6, 4, 1,
     "\x1b[2;3H\xda\xc4\xc4\xbf\r\n"
     "\x1b[2C\xb3  \xb3\r\n"
     "\x1b[4;3H\xc0\xc4\xc4\xd9\r\n"},
    {"AvatarSmallMovesInAvatar", "2", 3, 2, 6, 4, 1,
     "\x16\x08\x02\x03\xda\xc4\xc4\xbf\r\n"
     "\x16\x08\x03\x03\xb3  \xb3\r\n"
     "\x16\x08\x04\x03\xc0\xc4\xc4\xd9\r\n"},
    {"AdjacentRowsHaveNoInterior", "1", 3, 2, 6, 3, 1,
     "\x1b[2;3H\xda\xc4\xc4\xbf\r\n"
     "\x1b[3;3H\xc0\xc4\xc4\xd9\r\n"},
    {"NoInteriorWidthGivesCornersOnly", "1", 3, 2, 4, 4, 2,
     "\x1b[2;3H\xd5\xb8\r\n"
     "\x1b[2C\xb3\xb3\r\n"
     "\x1b[4;3H\xd4\xbe\r\n"},
    {"LeftColumnOneHasNoCursorForward", "1", 1, 2, 4, 4, 3,
     "\x1b[2;1H\xd6\xc4\xc4\xb7\r\n"
     "\xba  \xba\r\n"
     "\x1b[4;1H\xd3\xc4\xc4\xbd\r\n"},
    {"LeftColumnTwoMovesOneColumn", "1", 2, 2, 5, 4, 1,
     "\x1b[2;2H\xda\xc4\xc4\xbf\r\n"
     "\x1b[1C\xb3  \xb3\r\n"
     "\x1b[4;2H\xc0\xc4\xc4\xd9\r\n"},
    {"MainMenuBox", "1", 20, 5, 58, 7, 4,
     "\x1b[5;20H\xc9" + std::string(37, '\xcd') + "\xbb\r\n" +
         "\x1b[19C\xba" + std::string(37, ' ') + "\xba\r\n" +
         "\x1b[7;20H\xc8" + std::string(37, '\xcd') + "\xbc\r\n"},
    {"SearchBoxAvatar", "2", 10, 9, 68, 11, 1,
     "\x16\x08\x09\x0a\xda" + std::string(57, '\xc4') + "\xbf\r\n" +
         "\x16\x08\x0a\x0a\xb3" + std::string(57, ' ') + "\xb3\r\n" +
         "\x16\x08\x0b\x0a\xc0" + std::string(57, '\xc4') + "\xd9\r\n"},
};

void PrintTo(const BoxBytesCase& c, std::ostream* os) { *os << c.name; }

class BoxesBytes : public ::testing::TestWithParam<BoxBytesCase> {};

TEST_P(BoxesBytes, SendsFrame) {
  const BoxBytesCase& c = GetParam();
  TestKit t(c.mode);
  DrawBox(c.left, c.top, c.right, c.bottom, c.style, 0);
  EXPECT_EQ(t.Sent(), c.sent);
  EXPECT_EQ(kit.cursorRow, c.bottom + 1);
  EXPECT_EQ(kit.cursorCol, 1);
  EXPECT_EQ(kit.attribute, c.mode[0] == '1' ? 7 : 3);
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxesBytes, ::testing::ValuesIn(kBoxBytes),
                         [](const ::testing::TestParamInfo<BoxBytesCase>& info) { return std::string(info.param.name); });

TEST(BoxesPlain, SendsNothingAndKeepsColour) {
  TestKit t("0");
  DoorPrint("menu");
  t.Sent();
  const ScreenBuffer before = kit.screen;
  DrawBox(20, 5, 58, 7, 4, 1);
  EXPECT_EQ(t.Sent(), "");
  EXPECT_EQ(kit.attribute, 3);
  EXPECT_EQ(kit.cursorRow, 1);
  EXPECT_EQ(kit.cursorCol, 5);
  for (int i = 0; i < ScreenBuffer::kCells; ++i) ASSERT_EQ(kit.screen.cells[i].ch, before.cells[i].ch) << i;
}

TEST(BoxesColour, InteriorBlankedInColourInForce) {
  TestKit t("1");
  DoorColor(15, 1);
  t.Sent();
  DrawBox(3, 2, 6, 4, 1, 0);
  EXPECT_EQ(t.Attr(3, 4), 0x1F);
  EXPECT_EQ(t.Attr(2, 3), 0x1F);
  EXPECT_EQ(kit.attribute, 0x1F);
  // No colour change needed afterwards: nothing after the bottom edge.
  const std::string sent = t.Sent();
  EXPECT_EQ(sent.substr(sent.size() - 6), "\xc0\xc4\xc4\xd9\r\n");
}

TEST(BoxesShadow, AnsiShadowAndColourRestore) {
  TestKit t("1");
  DoorColor(15, 1);
  t.Sent();
  DrawBox(3, 2, 6, 4, 1, 1);
  EXPECT_EQ(t.Sent(),
            "\x1b[2;3H\xda\xc4\xc4\xbf\r\n"
            "\x1b[2C\xb3  \xb3\r\n"
            "\x1b[4;3H\xc0\xc4\xc4\xd9\r\n"
            "\x1b[30m\x1b[40m"
            "\x1b[3;7H\xdb\xdb"
            "\x1b[4;7H\xdb\xdb"
            "\x1b[5;5H\xdb\xdb\xdb\xdb\r\n"
            "\x1b[0m"
            "\x1b[1m\x1b[37m\x1b[44m");
  EXPECT_EQ(kit.attribute, 0x1F);
  EXPECT_EQ(kit.cursorRow, 6);
  EXPECT_EQ(kit.cursorCol, 1);
  EXPECT_EQ(Cells(t, 3, 7, 2), "\xdb\xdb");
  EXPECT_EQ(Cells(t, 4, 7, 2), "\xdb\xdb");
  EXPECT_EQ(Cells(t, 5, 5, 4), "\xdb\xdb\xdb\xdb");
  EXPECT_EQ(Cells(t, 2, 7, 2), "  ");
  for (int col : {7, 8}) EXPECT_EQ(t.Attr(3, col), 0x08);
  for (int col = 5; col <= 8; ++col) EXPECT_EQ(t.Attr(5, col), 0x08);
}

TEST(BoxesShadow, AvatarGetsItsOwnMovesAndReset) {
  TestKit t("2");
  DoorColor(15, 1);
  t.Sent();
  DrawBox(3, 2, 6, 4, 1, 1);
  EXPECT_EQ(t.Sent(),
            "\x16\x08\x02\x03\xda\xc4\xc4\xbf\r\n"
            "\x16\x08\x03\x03\xb3  \xb3\r\n"
            "\x16\x08\x04\x03\xc0\xc4\xc4\xd9\r\n"
            "\x16\x01\x08"
            "\x16\x08\x03\x07\xdb\xdb"
            "\x16\x08\x04\x07\xdb\xdb"
            "\x16\x08\x05\x05\xdb\xdb\xdb\xdb\r\n"
            "\x16\x01\x07"
            "\x16\x01\x1f");
  EXPECT_EQ(kit.attribute, 0x1F);
  EXPECT_EQ(Cells(t, 5, 5, 4), "\xdb\xdb\xdb\xdb");
  EXPECT_EQ(t.Attr(5, 5), 0x08);
}

// In ANSI the reset leaves attribute 7, so restoring grey on black sends
// nothing more.
TEST(BoxesShadow, AnsiRestoreOfGreyIsEmpty) {
  TestKit t("1");
  DrawBox(3, 2, 6, 4, 4, 1);
  const std::string sent = t.Sent();
  EXPECT_EQ(sent.substr(sent.size() - 4), "\x1b[0m");
  EXPECT_EQ(kit.attribute, 7);
}

}  // namespace
