// View, Kill and Help: the missing-list messages, the Kill spinner, and the
// wait for Enter after a listing.
#include <gtest/gtest.h>

#include "tests/unit/app_fixture.h"

using namespace twk;
using namespace twk::testing;

namespace {
const std::string CRLF = "\r\n";
const std::string kWhiteOnRed = "\x1b[1m\x1b[37m\x1b[41m";  // from attribute 7
}  // namespace

TEST(AppFiles, MissingListMessagesLandUnderTheMenuAndPause) {
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string expect;
  };
  const Case cases[] = {
      {"view", ViewResults, CRLF + CRLF + kWhiteOnRed + "\x1b[21C There Is No Compiled List To View. " + CRLF},
      {"kill", KillResults, CRLF + CRLF + kWhiteOnRed + "\x1b[21C There Is No Compiled List To Kill. " + CRLF},
      // The transfer menu sets the colour before its line ends.
      {"download", TransferMenu, kWhiteOnRed + CRLF + CRLF + "\x1b[23C There Is No List To Download. " + CRLF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.Configure();
    TestKit t("1");
    DoorCls();
    t.Sent();
    uint32_t start = t.clock->ticks;
    c.action();
    EXPECT_EQ(t.Sent(), c.expect);
    EXPECT_GE(t.clock->ticks - start, 36u);
    EXPECT_LT(t.clock->ticks - start, 48u);
  }
}

TEST(AppFiles, KillSpinsTwentySixPassesThenDeletes) {
  for (const std::string contents : {"entry\r\n", ""}) {  // an X-ended search leaves an empty file
    Board b;
    b.Configure();
    Board::Write(b.home + "/RESULT.TXT", contents);
    TestKit t("1");
    DoorCls();
    t.Sent();
    KillResults();
    std::string spin;
    for (int pass = 0; pass < 26; ++pass)
      for (const char* c : {"\xb3", "/", "\xc4", "\\", "\xb3", "/", "\xc4", "\\"}) spin += "\x1b[8;51H" + std::string(c);
    EXPECT_EQ(t.Sent(), "\x1b[0m\x1b[2J\x1b[H" + std::string("\x1b[1m\x1b[37m") + "\x1b[8;24HKilling List Please Wait..." + spin);
    EXPECT_EQ(t.Row(8).substr(23, 28), "Killing List Please Wait...\\");
    EXPECT_FALSE(b.HasResult());
  }
}

// The result file is the call's: a stale one goes before the menu, Kill
// leaves it the call's (a later search makes it anew), and the call's end,
// here the inactivity hang-up, removes it.
TEST(AppFiles, TheResultFileLivesAsLongAsItsCall) {
  Board b;
  b.Configure();
  Board::Write(b.home + "/RESULT.TXT", "an earlier caller's entry\r\n");
  {
    TestKit t("1");
    ClaimResultFile();
    EXPECT_FALSE(b.HasResult());
    Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
    KillResults();
    Board::Write(b.home + "/RESULT.TXT", "entry\r\n");
    ASSERT_EQ(::chdir("/"), 0);  // wherever the call ends, the file is found
    EXPECT_TRUE(EndsCall([] { WaitForInput(); }));
    EXPECT_TRUE(b.HasResult());  // until the door shuts down
  }
  EXPECT_FALSE(b.HasResult());
}

TEST(AppFiles, ViewListsTheFileAndOnlyEnterEndsTheWait) {
  Board b;
  b.Configure();
  Board::Write(b.home + "/RESULT.TXT", "first entry\r\nsecond entry\r\n");
  TestKit t("1");
  // Escape, blank and letters are dropped; Enter ends it; the key after
  // Enter stays for the menu.
  Script(t, {{"Press [Enter] To Continue.", "\x1b qS\rV"}});
  ViewResults();
  std::string out = t.Sent();
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u);
  EXPECT_NE(out.find("first entry"), std::string::npos);
  EXPECT_NE(out.find("second entry"), std::string::npos);
  const std::string prompt = "Press [Enter] To Continue.";
  ASSERT_GE(out.size(), prompt.size());
  EXPECT_EQ(out.substr(out.size() - prompt.size()), prompt);
  ASSERT_EQ(t.line->input.size(), 1u);
  EXPECT_EQ(t.line->input.front(), 'V');
}

TEST(AppFiles, HelpIsReadFromTheHomeDirectory) {
  Board b;
  b.Configure();
  Board::Write(b.home + "/TWKHELP.TXT", "How to search\r\n");
  ASSERT_EQ(::chdir(b.root.c_str()), 0);
  TestKit t("1");
  Script(t, {{"Press [Enter] To Continue.", "\r"}});
  ShowHelp();
  std::string out = t.Sent();
  EXPECT_NE(out.find("How to search"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 26), "Press [Enter] To Continue.");
  EXPECT_TRUE(t.line->input.empty());
}

TEST(AppFiles, HelpWithoutItsFileStillWaitsForEnter) {
  Board b;
  b.Configure();
  TestKit t("1");
  Script(t, {{"Press [Enter] To Continue.", "\r"}});
  ShowHelp();
  std::string out = t.Sent();
  EXPECT_EQ(out.substr(out.size() - 26), "Press [Enter] To Continue.");
  EXPECT_TRUE(t.line->input.empty());
}
