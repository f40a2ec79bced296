// Code page 437 glyphs and the screen dump built from them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doorkit/kit_internal.h"
#include "doorkit/cp437.h"

namespace twk {
namespace {

// Bytes that are control codes elsewhere have pictures here: 0x01 is a face, 0x0D a note and 0x1B
// an arrow. Byte 0 is shown as a space.
TEST(PlatformCp437, SpotChecks) {
  const struct {
    uint8_t b;
    char32_t u;
  } cases[] = {{0xB3, U'\u2502'}, {0xDB, U'\u2588'}, {0x01, U'\u263A'}, {0x7F, U'\u2302'}, {0xE1, U'\u00DF'},
               {0xC9, U'\u2554'}, {0xB0, U'\u2591'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0xFF, U'\u00A0'},
               {0x41, U'A'},      {0x20, U' '},      {0x00, U' '}};
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.b), c.u) << int(c.b);
}

TEST(PlatformCp437, EveryByteHasItsOwnGlyph) {
  std::set<char32_t> seen;
  // insert reports false for a value already in the set, which exposes two bytes sharing a glyph.
  // The loop starts at 1 because byte 0 and byte 0x20 both give a space.
  for (int b = 1; b < 256; ++b) EXPECT_TRUE(seen.insert(Cp437ToUnicode(static_cast<uint8_t>(b))).second) << b;
  // The reverse lookup (console keys) finds each printable byte again.
  for (int b = 0x20; b < 256; ++b) {
    // 0x7F has a glyph but, like the bytes below 0x20, is left out of the reverse check.
    if (b == 0x7F) continue;
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);  // the euro sign is not in the code page
}

TEST(PlatformCp437, Utf8) {
  EXPECT_EQ(Cp437ToUtf8("A\xB3\xDB\x82"), "A\xE2\x94\x82\xE2\x96\x88\xC3\xA9");
  // The length is given because a string built from the bare literal would end at the zero byte
  // and be empty.
  EXPECT_EQ(Cp437ToUtf8(std::string("\x00", 1)), " ");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

// Text after the last LF is not returned; start then stays short of the size and the check below
// fails.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  EXPECT_EQ(start, text.size()) << "the dump ends in LF";
  return lines;
}

TEST(PlatformScreenDump, TextThenAttributes) {
  ScreenBuffer screen;
  screen.at(1, 1) = Cell{'H', 0x1F};
  screen.at(1, 2) = Cell{'i', 0x1F};
  screen.at(1, 3) = Cell{0, 0x07};
  screen.at(1, 4) = Cell{0xC4, 0xCE};
  screen.at(25, 80) = Cell{0xDB, 0x4F};
  std::vector<std::string> lines = Lines(ScreenDumpText(screen));
  // 25 lines of characters come first, then 25 lines of attributes with two hex digits per cell,
  // which makes 160 characters each.
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0], "Hi \xE2\x94\x80" + std::string(76, ' '));
  EXPECT_EQ(lines[1], std::string(80, ' '));
  EXPECT_EQ(lines[24], std::string(79, ' ') + "\xE2\x96\x88");
  // The first five cells in order: 1f, 1f, 07, ce and an untouched cell with 07. The cell holding
  // character 0 shows as a space in the text but keeps its own attribute here.
  EXPECT_EQ(lines[25].substr(0, 10), "1f1f07ce07");
  for (int i = 25; i < 50; ++i) EXPECT_EQ(lines[i].size(), 160u) << i;
  // Offset 156 is where column 79 begins, so this is an untouched cell followed by the 4f set in
  // the last one.
  EXPECT_EQ(lines[49].substr(156), "074f");
}

TEST(PlatformScreenDump, WrittenOnlyWhenAPathIsSet) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char dir[] = "/tmp/twk-dump-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/screen.txt";
  // kit is shared by the tests in the process, so the path and the cell changed below are put back
  // at the end.
  std::string savedPath = kit.screenDumpPath;
  Cell savedCell = kit.screen.at(3, 5);

  kit.screenDumpPath.clear();
  WriteScreenDump();
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  kit.screenDumpPath = path;
  kit.screen.at(3, 5) = Cell{'Z', 0x2E};
  WriteScreenDump();
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), ScreenDumpText(kit.screen));

  kit.screen.at(3, 5) = savedCell;
  kit.screenDumpPath = savedPath;
  // The file goes first, since rmdir refuses a directory that is not empty.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace twk
