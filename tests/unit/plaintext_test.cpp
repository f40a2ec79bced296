// The SysOp's files for plain-text and AVATAR callers: the escape sequences
// of an ANSI file taken out, and the version of a file made for the caller's
// emulation (.ASC, .AVT) picked when there is one.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_platform.h"
#include "tests/support/scratch_dir.h"

using namespace twk;
using namespace twk::testing;

namespace {

std::string Stripped(const std::string& text) {
  EscapeStripper s;
  std::string out = text;
  s.Strip(out);
  return out;
}

TEST(EscapeStripper, TakesOutTheSequencesAndKeepsTheRest) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"colours", "\x1b[0;1;33mTW\x1b[44m\xdb\x1b[0m\r\n", "TW\xdb\r\n"},
      {"clear, home and place", "\x1b[2J\x1b[H\x1b[5;10Hx\x1b[K", "x"},
      {"save and restore, private modes", "\x1b[s\x1b[?7h\x1b[u\x1b[=5hy", "y"},
      {"two-byte escapes", "\x1b" "7a\x1b" "8b\x1b" "cc\x1b(Bd", "abcd"},
      {"cursor forward becomes blanks", "a\x1b[5Cb\x1b[Cc\x1b[0Cd", "a     b c d"},
      {"a forward wider than a row is one row", "\x1b[200C|", std::string(80, ' ') + "|"},
      {"other moves go", "a\x1b[3Db\x1b[2Ac\x1b[1;5C", "abc"},
      {"music up to its ^N", "a\x1b[MFT120 O3 CDE\x0e" "b", "ab"},
      {"ESC ends music and starts a sequence", "a\x1b[MFCDE\x1b[1mb", "ab"},
      {"M not followed by F is no music", "a\x1b[2Mxyz", "axyz"},
      {"ESC ESC starts afresh", "\x1b\x1b[1mz", "z"},
      {"a control byte inside a sequence still acts", "\x1b[1\r\n;33mz", "\r\nz"},
      {"a broken sequence ends at its byte", "\x1b[1\xdb", "\xdb"},
      {"a lone ESC before art", "\x1b\xb0", "\xb0"},
      {"an ESC at the end is dropped", "text\x1b", "text"},
      {"no escape at all", "\xc9\xcd\xbb \x1a SAUCE", "\xc9\xcd\xbb \x1a SAUCE"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stripped(c.in), c.out) << c.name;
}

// Files are shown a block or a line at a time: a sequence cut anywhere gives
// what the whole text gives.
TEST(EscapeStripper, CutAnywhereGivesTheWholeTextsResult) {
  const char alphabet[] = {'\x1b', '[', '1', '2', ';', 'C', 'm', 'M', 'F', '\x0e', 'x', '\xdb', '\r', '?'};
  uint32_t seed = 25;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 500; ++round) {
    std::string text;
    for (uint32_t len = next(40); len > 0; --len) text += alphabet[next(sizeof alphabet)];
    EscapeStripper s;
    std::string pieces;
    for (std::size_t at = 0; at < text.size();) {
      std::string piece = text.substr(at, 1 + next(6));
      at += piece.size();
      s.Strip(piece);
      pieces += piece;
    }
    const std::string whole = Stripped(text);
    ASSERT_EQ(pieces, whole) << "round " << round;
    ASSERT_EQ(whole.find('\x1b'), std::string::npos) << "round " << round;
  }
}

// The logo of a test board: an ANSI file, and the plain and AVATAR versions
// a SysOp may put beside it.
struct Board {
  ScratchDir dir{"twk-plaintext"};
  std::string ans = dir.Write("CXLOGO.ANS", "\x1b[1;33mANSI \xdb\x1b[0m\r\n");
  std::string Asc() const { return dir.Write("CXLOGO.ASC", "PLAIN \xdb\r\n"); }
  std::string Avt() const { return dir.Write("CXLOGO.AVT", "\x16\x01\x0e" "AVATAR \xdb\r\n"); }
};

const std::string kNotice = "Press [P]ause\r\n\r\n";

TEST(ShowFileForCaller, PlainCallersGetTheAscFileOrTheAnsiFileWithoutSequences) {
  Board b;
  {
    TestKit t("0");
    ShowFile(b.ans, 1);
    EXPECT_EQ(t.Sent(), "\x0c" + kNotice + "ANSI \xdb\r\n");
    EXPECT_EQ(t.Row(3).substr(0, 7), "ANSI \xdb ");
  }
  b.Asc();
  b.Avt();
  {
    TestKit t("0");
    ShowFile(b.ans, 1);
    EXPECT_EQ(t.Sent(), "\x0c" + kNotice + "PLAIN \xdb\r\n");
  }
  {
    TestKit t("2");
    ShowFile(b.ans, 1);
    EXPECT_EQ(t.Sent(), "\x16\x01\x03\x0c" + kNotice + "\x16\x01\x0e" "AVATAR \xdb\r\n");
    EXPECT_EQ(t.Attr(3, 1), 0x0E);
  }
  {
    TestKit t("1");
    ShowFile(b.ans, 1);
    EXPECT_EQ(t.Sent(), "\x1b[0;36m\x1b[2J\x1b[H" + kNotice + "\x1b[1;33mANSI \xdb\x1b[0m\r\n");
  }
}

TEST(ShowFileForCaller, AvatarCallersGetTheAnsiFileWhenThereIsNoAvt) {
  Board b;
  TestKit t("2");
  ShowFile(b.ans, 1);
  EXPECT_EQ(t.Sent(), "\x16\x01\x03\x0c" + kNotice + "\x1b[1;33mANSI \xdb\x1b[0m\r\n");
}

// The help file is paged: its lines go without their sequences too.
TEST(ShowFileForCaller, PagedHelpForAPlainCaller) {
  ScratchDir dir("twk-plaintext");
  std::string help;
  for (int i = 1; i <= 5; ++i) help += "\x1b[1;3" + std::to_string(i) + "mHelp " + std::to_string(i) + "\x1b[0m\r\n";
  const std::string txt = dir.Write("TWKHELP.TXT", help);
  {
    TestKit t("0");
    ShowFilePaged(txt, 0);
    EXPECT_EQ(t.Sent(), "\x0cPress [S]top Or [P]ause\r\n\r\nHelp 1\r\nHelp 2\r\nHelp 3\r\nHelp 4\r\nHelp 5\r\n");
  }
  dir.Write("TWKHELP.ASC", "Plain help\r\n");
  {
    TestKit t("0");
    ShowFilePaged(txt, 0);
    EXPECT_EQ(t.Sent(), "\x0cPress [S]top Or [P]ause\r\n\r\nPlain help\r\n");
  }
}

TEST(FileForCaller, NamesTheEmulationsVersion) {
  ScratchDir dir("twk-plaintext");
  dir.Write("logo.ans", "");
  dir.Write("logo.asc", "");
  dir.Write("HELP", "");
  dir.Write("HELP.ASC", "");
  ASSERT_EQ(::mkdir((dir / "x.y").c_str(), 0700), 0);
  dir.Write("x.y/ANSI", "");
  dir.Write("x.y/ANSI.ASC", "");
  const struct {
    const char* graphics;
    std::string name, chosen;
  } cases[] = {
      {"0", "logo.ans", "logo.asc"},  {"2", "logo.ans", "logo.ans"},  // there is no logo.avt
      {"1", "logo.ans", "logo.ans"},  {"0", "HELP", "HELP.ASC"},
      {"0", "x.y/ANSI", "x.y/ANSI.ASC"}, {"0", "MISSING.ANS", "MISSING.ANS"},
  };
  for (const auto& c : cases) {
    TestKit t(c.graphics);
    EXPECT_EQ(FileForCaller(dir / c.name), dir / c.chosen) << c.graphics << " " << c.name;
  }
}

}  // namespace
