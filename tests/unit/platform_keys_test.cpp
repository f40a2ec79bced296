// The console's key table: ncurses key codes and Alt keys to PC keys.
#include <gtest/gtest.h>

#include <curses.h>

#include "doorkit/posix/posix_internal.h"

namespace twk::posix {
namespace {

// code and alt go in; ch, scan and altOut are what must come out. altOut stands apart from alt
// because a function key number can itself stand for an Alt key, as KEY_F(49) does.
struct KeyCase {
  int code;
  bool alt;
  uint8_t ch, scan;
  bool altOut;
};

TEST(PlatformKeys, CursesKeyTable) {
  // Alt gives most keys another scan code, and by no single offset: Up goes from 72 to 152 (80
  // more), F1 from 59 to 104 (45 more) and F12 from 134 to 140. Backspace and Enter keep theirs
  // and lose only the character. Modified function keys are numbered in blocks of twelve, so F1
  // appears as 13 with Shift, 25 with Control and 49 with Alt.
  const KeyCase cases[] = {
      {KEY_UP, false, 0, 72, false},      {KEY_DOWN, false, 0, 80, false},   {KEY_LEFT, false, 0, 75, false},
      {KEY_RIGHT, false, 0, 77, false},   {KEY_HOME, false, 0, 71, false},   {KEY_END, false, 0, 79, false},
      {KEY_PPAGE, false, 0, 73, false},   {KEY_NPAGE, false, 0, 81, false},  {KEY_IC, false, 0, 82, false},
      {KEY_DC, false, 0, 83, false},      {KEY_F(1), false, 0, 59, false},   {KEY_F(5), false, 0, 63, false},
      {KEY_F(10), false, 0, 68, false},   {KEY_F(11), false, 0, 133, false}, {KEY_F(12), false, 0, 134, false},
      {KEY_BACKSPACE, false, 8, 14, false}, {KEY_ENTER, false, 13, 28, false},
      // ESC before a key: its Alt form.
      {KEY_UP, true, 0, 152, true},       {KEY_F(1), true, 0, 104, true},    {KEY_F(10), true, 0, 113, true},
      {KEY_F(12), true, 0, 140, true},    {KEY_DC, true, 0, 163, true},
      {KEY_BACKSPACE, true, 0, 14, true}, {KEY_ENTER, true, 0, 28, true},
      // Modified function keys as xterm-like terminals number them.
      {KEY_F(13), false, 0, 84, false},   {KEY_F(25), false, 0, 94, false},  {KEY_F(49), false, 0, 104, true},
  };
  for (const auto& c : cases) {
    LocalKey k;
    ASSERT_TRUE(MapCursesKey(c.code, c.alt, k)) << c.code;
    EXPECT_EQ(k.ch, c.ch) << c.code;
    EXPECT_EQ(k.scan, c.scan) << c.code;
    EXPECT_EQ(k.alt, c.altOut) << c.code;
  }
  LocalKey k;
  // These codes, and the keypad centre with Alt, have no PC key here, so the result is false and
  // the caller must not use k.
  EXPECT_FALSE(MapCursesKey(KEY_MOUSE, false, k));
  EXPECT_FALSE(MapCursesKey(KEY_RESIZE, false, k));
  EXPECT_FALSE(MapCursesKey(KEY_B2, true, k));
}

TEST(PlatformKeys, AltCharacters) {
  // The SysOp hot keys and the rest of the letter and digit rows.
  const char* letters = "qwertyuiopasdfghjklzxcvbnm";
  // Scan codes follow the position on the keyboard, not the alphabet. Each row counts up by one
  // from its own start: q at 16, a at 30 and z at 44.
  const uint8_t scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                           33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (int i = 0; letters[i]; ++i) {
    // Both cases of a letter must give the same key, so Shift or Caps Lock does not disable a hot
    // key.
    for (char c : {letters[i], static_cast<char>(letters[i] - 'a' + 'A')}) {
      LocalKey k;
      ASSERT_TRUE(MapAltChar(static_cast<char32_t>(c), k)) << c;
      EXPECT_EQ(k.scan, scans[i]) << c;
      EXPECT_EQ(k.ch, 0) << c;
      EXPECT_TRUE(k.alt) << c;
    }
  }
  // Digits 1 to 9 with Alt give 119 plus the digit, so 5 gives 124. Zero follows 9 as on the
  // keyboard, with 129 and not 119.
  const struct {
    char c;
    uint8_t scan;
  } others[] = {{'1', 120}, {'5', 124}, {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131}};
  for (const auto& o : others) {
    LocalKey k;
    ASSERT_TRUE(MapAltChar(static_cast<char32_t>(o.c), k)) << o.c;
    EXPECT_EQ(k.scan, o.scan) << o.c;
  }
  LocalKey k;
  EXPECT_FALSE(MapAltChar(U'~', k));
  EXPECT_FALSE(MapAltChar(U'\u00e9', k));
}

// The digit at the end of such a name is the modifier: 3 is Alt and 5 is Control. kUP3 therefore
// gives the same 152 as KEY_UP with Alt, while kLFT5 has its own scan code and leaves alt false.
TEST(PlatformKeys, ModifiedKeyNames) {
  LocalKey k;
  ASSERT_TRUE(MapCursesKeyName("kUP3", k));
  EXPECT_EQ(k.scan, 152);
  EXPECT_TRUE(k.alt);
  ASSERT_TRUE(MapCursesKeyName("kLFT5", k));
  EXPECT_EQ(k.scan, 115);
  EXPECT_FALSE(k.alt);
  ASSERT_TRUE(MapCursesKeyName("kDC3", k));
  EXPECT_EQ(k.scan, 163);
  // A name without a digit, one with the Shift digit 2 and one that ends in no modifier are all
  // refused.
  EXPECT_FALSE(MapCursesKeyName("kUP", k));
  EXPECT_FALSE(MapCursesKeyName("kUP2", k));
  EXPECT_FALSE(MapCursesKeyName("kxIN", k));
}

}  // namespace
}  // namespace twk::posix
