// Start of the application: TWK.CFG, the home directory, the counter at
// start-up when TWK.DAT is missing.
#include <gtest/gtest.h>

#include "tests/unit/app_fixture.h"

using namespace twk;
using namespace twk::testing;

namespace {

const std::string CRLF = "\r\n";

// The third line is the home directory, passed in so that a test can name an absolute, relative or
// missing one. The nodelist folder comes first and the board name that the menu shows comes last.
void WriteConfig(const Board& b, const std::string& homeDir) {
  Board::Write(b.root + "/TWK.CFG", b.nodes + "\r\nRESULT.TXT\r\n" + homeDir + "\r\nunused\r\nHarbor BBS\r\n");
}

std::string CurrentDir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

// Runs the application from the start directory until the caller hangs up
// at the main menu.
std::string Start(TestKit& t, const Board& b) {
  // TWK.CFG lies in the root folder and ApplicationStart is given no path to it, so the process
  // has to stand there first.
  EXPECT_EQ(::chdir(b.root.c_str()), 0);
  // Must be set up before the start, because ApplicationStart runs on into the main menu and would
  // find nobody to hang up there.
  HangUpWhenIdle(t);
  AppCaller caller{"Ann Lee", "2400 Baud", "1"};
  EXPECT_TRUE(EndsCall([&] { ApplicationStart(caller); }));
  return t.Sent();
}

}  // namespace

TEST(AppStart, MissingCounterFileIsRebuiltBehindABanner) {
  Board b;
  WriteConfig(b, b.home);
  // The last entry has no line end, so the expected count of 3 also proves that an unfinished
  // final line is counted.
  Board::Write(b.nodes + "/NODELIST.001", "one\r\ntwo\r\nthree");
  TestKit t("1");
  std::string out = Start(t, b);
  std::string banner = "\x1b[0m\x1b[2J\x1b[H" + Repeat(CRLF, 10) + "\x1b[1m\x1b[37m\x1b[41m" +
                       "\x1b[21C ...Please Wait Updating Counter... " + CRLF;
  EXPECT_EQ(out.substr(0, banner.size()), banner);
  // The search begins behind the banner, so the menu has to come after it.
  EXPECT_NE(out.find("uit To Harbor BBS", banner.size()), std::string::npos);
  EXPECT_EQ(Board::Read(b.home + "/TWK.DAT"), " 3\r\n");
  std::string log = Board::Read(b.home + "/TWK.LOG");
  EXPECT_EQ(log.rfind("[UPDATE.EXE] TWK.DAT File Updated.", 0), 0u);
  EXPECT_EQ(Count(log, CRLF), 1);
  EXPECT_EQ(CurrentDir(), b.home);
  EXPECT_EQ(app.caller.userName, "Ann Lee");
}

TEST(AppStart, ExistingCounterFileIsKeptAndTheMenuFollows) {
  Board b;
  WriteConfig(b, b.home);
  Board::Write(b.nodes + "/NODELIST.001", "one\r\ntwo\r\nthree\r\n");
  // 77 disagrees with the three entries in the nodelist on purpose: a needless rebuild would show
  // up as 3.
  Board::Write(b.home + "/TWK.DAT", " 77\r\n");
  TestKit t("1");
  std::string out = Start(t, b);
  EXPECT_EQ(out.find("Updating Counter"), std::string::npos);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[H\r\n\r\n\x1b[31m", 0), 0u);  // the menu's first bytes
  EXPECT_EQ(Board::Read(b.home + "/TWK.DAT"), " 77\r\n");
  EXPECT_FALSE(Board::Exists(b.home + "/TWK.LOG"));
}

TEST(AppStart, RelativeHomeIsTakenFromTheStartDirectoryOnce) {
  Board b;
  WriteConfig(b, "home");
  Board::Write(b.home + "/TWK.DAT", " 3\r\n");
  TestKit t("1");
  Start(t, b);
  // The configured "home" has become a full path. Were it still relative, the second change below
  // would look for home/home.
  EXPECT_EQ(app.home, b.home);
  // Going home again from the home directory stays there.
  ChangeToHome();
  EXPECT_EQ(CurrentDir(), b.home);
}

TEST(AppStart, UnusableHomeOrConfigurationIsAnError) {
  {
    Board b;
    WriteConfig(b, b.root + "/no such home");
    TestKit t("1");
    ASSERT_EQ(::chdir(b.root.c_str()), 0);
    try {
      ApplicationStart(AppCaller{"Ann Lee", "2400 Baud", "1"});
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("no such home"), std::string::npos) << e.what();
    } catch (...) {
      ADD_FAILURE() << "not a FatalError";
    }
  }
  {
    Board b;  // no TWK.CFG at all
    TestKit t("1");
    ASSERT_EQ(::chdir(b.root.c_str()), 0);
    EXPECT_THROW(ApplicationStart(AppCaller{"Ann Lee", "2400 Baud", "1"}), FatalError);
  }
}
