// The caller's terminal profiles: which terminal names are xterm-type, what
// a vt caller is sent for what the local screen renders, and keys typed in
// UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/fake_platform.h"

using namespace twk;
using namespace twk::testing;

namespace {

// A kit started with TWK_TERMINAL set as given.
struct ProfileKit {
  explicit ProfileKit(const char* terminal, const std::string& graphics = "1") {
    setenv("TWK_TERMINAL", terminal, 1);
    t = std::make_unique<TestKit>(graphics);
    unsetenv("TWK_TERMINAL");
  }
  std::unique_ptr<TestKit> t;
};

TEST(TerminalProfile, NamesOfXtermTypeTerminals) {
  for (const char* name : {"xterm", "XTERM-256COLOR", "xterm-kitty", "vt100", "vt102", "vt220", "screen",
                           "screen-256color", "tmux", "tmux-256color", "linux", "putty", "rxvt-unicode"})
    EXPECT_EQ(TerminalProfileForName(name), TerminalVt) << name;
  for (const char* name : {"", "ansi", "ANSI-BBS", "pcansi", "syncterm", "cterm", "netrunner", "qodem", "vtnt",
                           "xterminal", "vt", "screenish", "dumb"})
    EXPECT_EQ(TerminalProfileForName(name), TerminalAnsiBbs) << name;
}

TEST(TerminalProfile, SettingChoosesAndAvatarAndPlainKeepAnsiBbs) {
  struct Case {
    const char* setting;
    const char* graphics;
    int16_t profile;
  };
  // The line of the tests speaks no telnet: auto is ansi-bbs there.
  const Case cases[] = {{"vt", "1", TerminalVt},        {"vt", "0", TerminalAnsiBbs},
                        {"vt", "2", TerminalAnsiBbs},   {"ansi-bbs", "1", TerminalAnsiBbs},
                        {"auto", "1", TerminalAnsiBbs}, {"", "1", TerminalAnsiBbs}};
  for (const auto& c : cases) {
    ProfileKit k(c.setting, c.graphics);
    EXPECT_EQ(kit.terminal, c.profile) << c.setting << " " << c.graphics;
  }
  setenv("TWK_TERMINAL", "xterm", 1);
  EXPECT_THROW(TestKit t("1"), FatalError);
  unsetenv("TWK_TERMINAL");
}

// What a vt caller is sent for a text, and that the local screen renders the
// text as it always did.
TEST(TerminalProfile, VtCallerGetsTheLocalScreen) {
  struct Case {
    const char* name;
    std::string before;  // printed first
    std::string text;
    std::string sent;
  };
  const Case cases[] = {
      {"code page 437 as UTF-8", "", "\xc9\xcd\xbb a\xb0\x01", "\u2554\u2550\u2557 a\u2591\u263a"},
      {"sequences untouched", "", "\x1b[1;33mX\x1b[5;7H\x1b[K", "\x1b[1;33mX\x1b[5;7H\x1b[K"},
      {"form feed clears in the local screen's colour", "abc", "\x0c", "\x1b[0;36m\x1b[2J\x1b[H"},
      {"a backspace erases", "abc", "\x08", "\x08 \x08"},
      {"a backspace at column 1 does nothing", "", "\x08", ""},
      {"a tab moves as the local screen's", "ab", "\t", "\x1b[5C"},
      {"column 80 wraps at once", std::string(79, 'x'), "yz", "y\r\nz"},
      {"line ends as they are", "", "a\r\nb", "a\r\nb"},
  };
  for (const auto& c : cases) {
    ProfileKit k("vt");
    DoorPrint(c.before);
    k.t->Sent();
    DoorPrint(c.text);
    EXPECT_EQ(k.t->Sent(), c.sent) << c.name;
    // The same text through an ansi-bbs kit leaves the same local screen.
    const ScreenBuffer vtScreen = kit.screen;
    const int16_t row = kit.cursorRow, col = kit.cursorCol;
    ProfileKit plain("ansi-bbs");
    DoorPrint(c.before);
    DoorPrint(c.text);
    for (int r = 1; r <= 23; ++r)
      for (int cl = 1; cl <= 80; ++cl) {
        EXPECT_EQ(kit.screen.at(r, cl).ch, vtScreen.at(r, cl).ch) << c.name << " " << r << "," << cl;
        EXPECT_EQ(kit.screen.at(r, cl).attr, vtScreen.at(r, cl).attr) << c.name << " " << r << "," << cl;
      }
    EXPECT_EQ(kit.cursorRow, row) << c.name;
    EXPECT_EQ(kit.cursorCol, col) << c.name;
  }
}

TEST(TerminalProfile, VtGivesTheScrollingRegionBackAtTheEnd) {
  ProfileKit k("vt");
  EndTerminalProfile();
  EXPECT_EQ(k.t->Sent(), "\x1b" "7\x1b[r\x1b" "8");
  ProfileKit plain("ansi-bbs");
  EndTerminalProfile();
  EXPECT_EQ(plain.t->Sent(), "");
}

// Keys typed in UTF-8 reach the kit as code page 437 bytes; what the code
// page lacks is dropped whole.
TEST(TerminalProfile, Utf8KeysBecomeCodePage437) {
  struct Case {
    const char* name;
    std::string typed;
    std::string keys;
  };
  const Case cases[] = {
      {"ASCII and ESC sequences", "a\r\x1b[A", "a\r\x1b[A"},
      {"letters of the code page", "Bj\xc3\xb6rn \xc3\x89t\xc3\xa9", "Bj\x94rn \x90t\x82"},
      {"box and block", "\xe2\x95\x94\xe2\x96\x88", "\xc9\xdb"},
      {"an emoji is dropped", "a\xf0\x9f\x98\x80" "b", "ab"},
      {"a character the code page lacks", "\xe2\x82\xac!", "!"},
      {"malformed and cut sequences", "\x80x\xc3y\xe2\x95z\xff", "xyz"},
      {"an overlong form", "\xc0\xafq", "q"},
  };
  for (const auto& c : cases) {
    ProfileKit k("vt");
    k.t->line->Feed(c.typed);
    std::string keys;
    for (std::string key = GetKey(); !key.empty(); key = GetKey()) keys += key;
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

}  // namespace
