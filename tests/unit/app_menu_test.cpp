// The main menu: its bytes for ANSI and plain-text callers, the keys, and
// the closing sequence of Quit.
#include <gtest/gtest.h>

#include "tests/unit/app_fixture.h"

using namespace twk;
using namespace twk::testing;

namespace {

const std::string CRLF = "\r\n";

std::string Loc(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// The menu as an ANSI caller receives it, from attribute 7, on a board
// called "Test BBS": the title box in red (4 on 0), the title in white (15
// on 0), each entry's brackets red, its key light grey and its text white.
const std::string kAnsiMenu =
    "\x1b[0m\x1b[2J\x1b[H\r\n\r\n"
    "\x1b[31m"
    "\x1b[5;20H\xc9" + std::string(37, '\xcd') + "\xbb\r\n"
    "\x1b[19C\xba" + std::string(37, ' ') + "\xba\r\n"
    "\x1b[7;20H\xc8" + std::string(37, '\xcd') + "\xbc\r\n"
    "\x1b[1m\x1b[37m\x1b[6;22H -=[ Tarnwick Main Menu ]=- "
    "\x1b[0m\x1b[31m\x1b[8;26H[\x1b[37m\x1b[8;27HS\x1b[31m\x1b[8;28H]\x1b[1m\x1b[37m\x1b[8;29Hearch Current Nodelist"
    "\x1b[0m\x1b[31m\x1b[9;26H[\x1b[37m\x1b[9;27HV\x1b[31m\x1b[9;28H]\x1b[1m\x1b[37m\x1b[9;29Hiew Your Search Results"
    "\x1b[0m\x1b[31m\x1b[10;26H[\x1b[37m\x1b[10;27HK\x1b[31m\x1b[10;28H]\x1b[1m\x1b[37m\x1b[10;29Hill Current Compiled List"
    "\x1b[0m\x1b[31m\x1b[11;26H[\x1b[37m\x1b[11;27HD\x1b[31m\x1b[11;28H]\x1b[1m\x1b[37m\x1b[11;29Hownload Options Menu"
    "\x1b[0m\x1b[31m\x1b[12;26H[\x1b[37m\x1b[12;27HH\x1b[31m\x1b[12;28H]\x1b[1m\x1b[37m\x1b[12;29Help With Tarnwick"
    "\x1b[0m\x1b[31m\x1b[13;26H[\x1b[37m\x1b[13;27HQ\x1b[31m\x1b[13;28H]\x1b[1m\x1b[37m\x1b[13;29Huit To Test BBS";

// The same for a plain-text caller on a board with no name: no colours, no
// box, the positions made of line ends and blanks.
const std::string kPlainMenu =
    "\x0c\r\n\r\n"
    "\r\n\r\n\r\n" + std::string(22, ' ') + " -=[ Tarnwick Main Menu ]=- "
    "\r\n\r\n" + std::string(26, ' ') + "[S]earch Current Nodelist"
    "\r\n" + std::string(26, ' ') + "[V]iew Your Search Results"
    "\r\n" + std::string(26, ' ') + "[K]ill Current Compiled List"
    "\r\n" + std::string(26, ' ') + "[D]ownload Options Menu"
    "\r\n" + std::string(26, ' ') + "[H]elp With Tarnwick"
    "\r\n" + std::string(26, ' ') + "[Q]uit To ";

// Rows 5 to 13 of the SysOp's screen under the ANSI menu.
const std::string kMenuScreen[] = {
    std::string(19, ' ') + "\xc9" + std::string(37, '\xcd') + "\xbb" + std::string(22, ' '),
    "                   \xba  -=[ Tarnwick Main Menu ]=-         \xba                      ",
    std::string(19, ' ') + "\xc8" + std::string(37, '\xcd') + "\xbc" + std::string(22, ' '),
    "                         [S]earch Current Nodelist                              ",
    "                         [V]iew Your Search Results                             ",
    "                         [K]ill Current Compiled List                           ",
    "                         [D]ownload Options Menu                                ",
    "                         [H]elp With Tarnwick                                   ",
    "                         [Q]uit To Test BBS                                     ",
};

std::string RunMenu(TestKit& t, const std::string& keys) {
  t.line->Feed(keys);
  HangUpWhenIdle(t);
  EXPECT_TRUE(EndsCall([] { MainMenu(); }));
  return t.Sent();
}

}  // namespace

TEST(AppMenu, AnsiCallerGetsTheMenuByteForByte) {
  Board b;
  b.Configure("1", "Test BBS");
  TestKit t("1");
  EXPECT_EQ(RunMenu(t, ""), kAnsiMenu);
  // The SysOp sees the same: the frame, the keys in light grey, the texts in white.
  for (int row = 5; row <= 13; ++row) EXPECT_EQ(t.Row(row), kMenuScreen[row - 5]) << "row " << row;
  EXPECT_EQ(t.Row(5).substr(19, 39), "\xc9" + Repeat("\xcd", 37) + "\xbb");
  EXPECT_EQ(t.Row(13).substr(25, 18), "[Q]uit To Test BBS");
  EXPECT_EQ(t.Attr(8, 26), 0x04);
  EXPECT_EQ(t.Attr(8, 27), 0x07);
  EXPECT_EQ(t.Attr(8, 29), 0x0F);
}

TEST(AppMenu, PlainTextCallerGetsNoBoxAndEmptyBbsNameEndsTheRow) {
  Board b;
  b.Configure("1", "");
  TestKit t("0");
  EXPECT_EQ(RunMenu(t, ""), kPlainMenu);
  // The plain positioning lands one column right of the ANSI one.
  EXPECT_EQ(t.Row(13).substr(26), "[Q]uit To " + std::string(44, ' '));
}

TEST(AppMenu, UnknownKeysRedrawTheMenuSilently) {
  Board b;
  b.Configure();
  TestKit t("1");
  // A digit, Enter, a letter of no entry, and the transfer menu's X.
  std::string out = RunMenu(t, "7\rbX");
  EXPECT_EQ(out, Repeat(kAnsiMenu, 5));
}

TEST(AppMenu, LowerCaseKeysRunTheirActions) {
  struct Case {
    std::string keys;
    std::string expect;
    std::string later = "";  // typed once "Press [Enter]" was sent
    bool sysop = false;      // typed at the local keyboard
  };
  const Case cases[] = {
      {"s", "     Choices = [1] One Line Output [2] Two Line Output [3] Raw List Output     "},
      {"v", " There Is No Compiled List To View. "},
      {"k", " There Is No Compiled List To Kill. "},
      {"d", " There Is No List To Download. "},
      {"h", "Help line one", "\r"},
      {"u", " Line Count = 3", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Board b;
    b.Configure();
    Board::Write(b.nodes + "/NODELIST.001", "a\r\nb\r\nc\r\n");
    Board::Write(b.home + "/TWK.DAT", " 3\r\n");
    Board::Write(b.home + "/TWKHELP.TXT", "Help line one\r\n");
    TestKit t("1");
    if (c.sysop) {
      for (char k : c.keys) t.console->Key(static_cast<uint8_t>(k));
      t.console->Alt(45);  // Alt-X ends the call once the recount is done
    } else {
      t.line->Feed(c.keys);
    }
    Script(t, {{"Press [Enter] To Continue.", c.later}});
    EXPECT_TRUE(EndsCall([] { MainMenu(); }));
    std::string out = t.Sent();
    EXPECT_NE(out.find(c.expect), std::string::npos);
    // Every action but the search (which waits for its format) comes back
    // to a freshly drawn menu.
    EXPECT_EQ(Count(out, " -=[ Tarnwick Main Menu ]=- "), c.keys == "s" ? 1 : 2);
  }
}

TEST(AppMenu, MenuRecountWritesOverRowsFifteenToSeventeen) {
  Board b;
  b.Configure();
  Board::Write(b.nodes + "/NODELIST.001", "a\r\nb\r\nc");
  Board::Write(b.home + "/TWK.DAT", " 99\r\n");
  TestKit t("1");
  DoorCls();
  t.Sent();
  CounterRebuild(CounterForm::Menu);
  const std::string banner = " ...Please Wait Updating Counter... ";
  // Read before a draw was due: the final figure is drawn once.
  EXPECT_EQ(t.Sent(), "\x1b[1m\x1b[37m\x1b[41m" + Loc(15, 21) + banner + CRLF + "\x1b[40m" + CRLF + Loc(17, 29) +
                          " Line Count = 3");
  EXPECT_EQ(t.Row(15).substr(20, banner.size()), banner);
  EXPECT_EQ(t.Row(17).substr(28, 15), " Line Count = 3");
  EXPECT_EQ(Board::Read(b.home + "/TWK.DAT"), " 3\r\n");
  std::string log = Board::Read(b.home + "/TWK.LOG");
  EXPECT_EQ(log.substr(0, 49), "[UPDATE.EXE] TWK.DAT File Updated." + std::string(15, ' '));
  EXPECT_EQ(Count(log, "\r\n"), 1);
}

// With TWK_NETWORKS every network's list is counted into its own count
// file, TWK.DAT the first's; a network without its list is told to the
// SysOp (standard error) and its count file is left alone.
TEST(AppMenu, MenuRecountCountsEveryNetwork) {
  Board b;
  b.Configure();
  Board::Write(b.nodes + "/NODELIST.001", "a\r\nb\r\nc");
  Board::Write(b.nodes + "/TQWNET.001", "a\r\nb\r\nc\r\nd\r\ne\r\n");
  Board::Write(b.home + "/TWK-FSXNET.DAT", " 7\r\n");
  ::setenv("TWK_NETWORKS", "FidoNet=NODELIST,fsxNet=FSXNET,tqwNet=TQWNET", 1);
  TestKit t("1");
  t.Sent();
  CounterRebuild(CounterForm::Menu);
  ::unsetenv("TWK_NETWORKS");
  const std::string sent = t.Sent();
  EXPECT_NE(sent.find(" Line Count = 3"), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 15), " Line Count = 5");
  EXPECT_EQ(Board::Read(b.home + "/TWK.DAT"), " 3\r\n");
  EXPECT_EQ(Board::Read(b.home + "/TWK-FSXNET.DAT"), " 7\r\n");
  EXPECT_EQ(Board::Read(b.home + "/TWK-TQWNET.DAT"), " 5\r\n");
  EXPECT_EQ(Count(Board::Read(b.home + "/TWK.LOG"), "\r\n"), 1);
}

// A clock that moves one tick each time it is read.
class RunningClock : public Clock {
 public:
  uint32_t ticks = 1000;
  uint32_t TickCount() override { return ticks++; }
  void Sleep(int n, int, int) override { ticks += static_cast<uint32_t>(n > 0 ? n : 0); }
};

TEST(AppMenu, MenuRecountDrawsTheCountAtMostOnceInTwoTicks) {
  Board b;
  b.Configure();
  const long long lines = 400000;  // several blocks of the count
  std::string list;
  for (long long i = 0; i < lines; ++i) list += ",1,Node,Town,Op,1-555,9600\r\n";
  Board::Write(b.nodes + "/NODELIST.001", list);
  TestKit t("1");
  auto clock = std::make_unique<RunningClock>();
  RunningClock& c = *clock;
  kit.timer = std::move(clock);
  t.Sent();
  const uint32_t start = c.ticks;
  CounterRebuild(CounterForm::Menu);
  const uint32_t passed = c.ticks - start;
  const std::string sent = t.Sent();
  const int draws = Count(sent, " Line Count =");
  EXPECT_GE(draws, 2);
  EXPECT_LE(draws, static_cast<int>(passed / 2) + 1);
  EXPECT_LT(draws, 100);  // not one a line
  const std::string last = " Line Count = " + std::to_string(lines);
  EXPECT_EQ(sent.substr(sent.size() - last.size()), last);
  EXPECT_EQ(Count(sent, last), 1);
  EXPECT_EQ(t.Row(17).substr(28, last.size()), last);
}

TEST(AppMenu, RecountIsTheSysopsKey) {
  Board b;
  b.Configure();
  Board::Write(b.nodes + "/NODELIST.001", "a\r\nb\r\nc\r\n");
  Board::Write(b.home + "/TWK.DAT", " 99\r\n");
  {
    // The caller's U and u: the menu drawn again, nothing counted.
    TestKit t("1");
    t.line->Feed("Uu");
    HangUpWhenIdle(t);
    EXPECT_TRUE(EndsCall([] { MainMenu(); }));
    std::string out = t.Sent();
    EXPECT_EQ(out.find("Line Count"), std::string::npos);
    EXPECT_EQ(Count(out, " -=[ Tarnwick Main Menu ]=- "), 3);
    EXPECT_EQ(Board::Read(b.home + "/TWK.DAT"), " 99\r\n");
    EXPECT_FALSE(Board::Exists(b.home + "/TWK.LOG"));
  }
  {
    TestKit t("1");
    t.console->Key('U');
    t.console->Alt(45);
    EXPECT_TRUE(EndsCall([] { MainMenu(); }));
    EXPECT_NE(t.Sent().find(" Line Count = 3"), std::string::npos);
    EXPECT_EQ(Board::Read(b.home + "/TWK.DAT"), " 3\r\n");
  }
}

// Quit: the closing lines, then the result file is deleted; without one the
// door waits a second longer instead.
TEST(AppMenu, QuitShowsTheClosingLinesAndDeletesTheResultFile) {
  for (bool withResult : {true, false}) {
    SCOPED_TRACE(withResult);
    Board b;
    b.Configure();
    if (withResult) Board::Write(b.home + "/RESULT.TXT", "x\r\n");
    TestKit t("1");
    t.line->Feed("q");
    uint32_t before = 0;
    t.clock->onSleep = [&](uint32_t) {
      if (before == 0 && t.line->output.find(kMakerNotice) != std::string::npos) before = t.clock->ticks - 1;
    };
    EXPECT_TRUE(EndsCall([] { MainMenu(); }));
    std::string out = t.Sent();
    std::string notice = kMakerNotice;
    std::string quit = "\x1b[0m\x1b[2J\x1b[H" + Repeat(CRLF, 8) + "\x1b[28C Tarnwick Version 1.20" +
                       CRLF + "\x1b[" + std::to_string((80 - notice.size()) / 2 - 1) + "C" + notice + CRLF +
                       CRLF + "\x1b[0m";
    ASSERT_GE(out.size(), quit.size());
    EXPECT_EQ(out.substr(out.size() - quit.size()), quit);
    EXPECT_FALSE(b.HasResult());
    // One second's pause with the file, two without.
    uint32_t waited = t.clock->ticks - before;
    if (withResult) {
      EXPECT_GE(waited, 18u);
      EXPECT_LT(waited, 30u);
    } else {
      EXPECT_GE(waited, 36u);
      EXPECT_LT(waited, 48u);
    }
  }
}

// Every key of a tour, typed once the door waits for it, is answered in one
// write to the line: the clear, the menu, the search's frame, bar and end
// are not sent piece by piece (over TCP every piece after the first of a
// screen waits a round trip for the caller's acknowledgement).
TEST(AppMenu, EachKeyOfATourIsAnsweredInOneWrite) {
  Board b;
  b.Configure();
  std::string list;
  for (int i = 1; i <= 1000; ++i) list += ",1" + std::to_string(i) + ",Sys,Loc,Op,1-2,300,XA\r\n";
  Board::Write(b.nodes + "/NODELIST.001", list);
  Board::Write(b.home + "/TWK.DAT", " 1000\r\n");
  Board::Write(b.home + "/TWKHELP.TXT", "Help line one\r\n");
  TestKit t("1");
  t.line->writes = 0;
  const std::string menuEnd = "uit To Test BBS";
  Script(t, {{menuEnd, "7"},
             {menuEnd, "h"},
             {"Press [Enter] To Continue.", "\r"},
             {menuEnd, "s"},
             {"Raw List Output", "3"},
             {"", "\r"},
             {"", ","},
             {"", "1"},
             {"", "7"},
             {"", ","},
             {"", "\r"},
             {" [Enter] = Quit. ", "\r"},
             {menuEnd, "v"},
             {"", "q"}});
  EXPECT_TRUE(EndsCall([] { MainMenu(); }));
  std::string out = t.Sent();
  ASSERT_NE(out.find(" End Of Search. 1 Entries Found."), std::string::npos);
  // The first read follows the first menu; every other follows the answer to
  // the key before it.
  ASSERT_EQ(t.line->writesBeforeRead.size(), 14u);
  for (std::size_t i = 0; i < t.line->writesBeforeRead.size(); ++i)
    EXPECT_EQ(t.line->writesBeforeRead[i], 1) << "writes before key " << i + 1;
}
