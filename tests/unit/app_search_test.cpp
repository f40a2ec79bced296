// The search: the dialogue and its checks, the scan screen and progress bar,
// the result file in each format, the log line, and the cases where no
// search can run.
#include <gtest/gtest.h>

#include "tests/unit/app_fixture.h"

using namespace twk;
using namespace twk::testing;

namespace {

const std::string CRLF = "\r\n";
const std::string kChoices =
    "     Choices = [1] One Line Output [2] Two Line Output [3] Raw List Output     ";
const std::string kHarbor = ",12,Quiet_Harbor,Port_Town_ME,Ann_Lee,1-207-555-0142,9600,CM,V32B";
// Four lines, and that is the figure the tests put in TWK.DAT for this list: the comment line
// counts as a line although it can never match. Ann_Lee stands in the comment and in kHarbor, so a
// search for it must find one entry, not two.
const std::string kNodeList = ";S Comment naming Ann_Lee\r\n"
                              "Zone,1,Zone_One,Somewhere,Zed,1-000,9600,CM\r\n" +
                              kHarbor + "\r\n" +
                              ",13,Other,Elsewhere,Bob,1-2,2400,XA\r\n";

// The cursor-position sequence; row and column count from 1, while the substr offsets used on
// t.Row() count from 0.
std::string Loc(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// Runs one search: the keys are typed at once, Enter once the end is shown.
std::string Search(TestKit& t, const std::string& keys) {
  // SearchNodelist returns only when the dialogue is over, so the keys and the script must both be
  // in place before the call. Enter is held back until the closing line has been sent.
  t.line->Feed(keys);
  Script(t, {{" [Enter] = Quit. ", "\r"}});
  SearchNodelist();
  // The script's hook would otherwise stay on the clock and, with all its steps played, drop the
  // carrier after 60 idle ticks of some later wait.
  t.clock->onSleep = nullptr;
  return t.Sent();
}

// Entry i carries the number "1" followed by i, so i = 7 gives ",17," and i = 17 gives ",117,".
// Searching for ",17," with both commas therefore matches one line only.
std::string NumberedList(int lines) {
  std::string s;
  for (int i = 1; i <= lines; ++i) s += ",1" + std::to_string(i) + ",Sys,Loc,Op,1-2,300,XA\r\n";
  return s;
}

}  // namespace

TEST(AppSearch, EachFormatWritesTheMatchingEntriesAndLogs) {
  // The first column is 34 wide and the second 18: 12 characters of name plus 22 blanks, then 14
  // of phone number plus 4. The second line of format 2 keeps the same columns (7 + 27 and 4 + 14)
  // and is followed by an empty line.
  const std::string one = "Quiet_Harbor" + std::string(22, ' ') + "1-207-555-0142" + std::string(4, ' ') +
                          "Port_Town_ME" + CRLF;
  struct Case {
    const char* format;
    std::string expect;
  };
  const Case cases[] = {
      {"1", one},
      {"2", one + "Ann_Lee" + std::string(27, ' ') + "9600" + std::string(14, ' ') + "CM,V32B" + CRLF + CRLF},
      {"3", kHarbor + CRLF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A new board for each format, so that neither results nor log lines carry over. Declared
    // before the kit, it is destroyed after it, and the folders outlast the door.
    Board b;
    b.Configure();
    Board::Write(b.nodes + "/NODELIST.001", kNodeList);
    Board::Write(b.home + "/TWK.DAT", " 4\r\n");
    TestKit t("1");
    std::string out = Search(t, std::string(c.format) + "\rann_lee\r");
    // The comment line names Ann_Lee too but is no entry.
    EXPECT_EQ(b.Result(), c.expect);
    EXPECT_NE(out.find(" End Of Search. 1 Entries Found. [Enter] = Quit. "), std::string::npos);
    std::string log = Board::Read(b.home + "/TWK.LOG");
    // Tests for a prefix only; what follows on the log line is left open.
    EXPECT_EQ(log.rfind("Test Caller Searched 1 Entries.", 0), 0u) << log;
    EXPECT_EQ(Count(log, CRLF), 1);
  }
}

TEST(AppSearch, SearchesOfOneCallAppendInTheirFormats) {
  Board b;
  b.Configure();
  Board::Write(b.nodes + "/NODELIST.001", kNodeList);
  Board::Write(b.home + "/TWK.DAT", " 4\r\n");
  Board::Write(b.home + "/RESULT.TXT", "earlier\r\n");
  TestKit t("1");
  Search(t, "1\rOTHER\r");
  // The commas are part of the search text: it is compared with the raw line, not with single
  // fields.
  Search(t, "3\r,13,\r");
  EXPECT_EQ(b.Result(), "earlier\r\nOther" + std::string(29, ' ') + "1-2" + std::string(15, ' ') + "Elsewhere\r\n" +
                            ",13,Other,Elsewhere,Bob,1-2,2400,XA\r\n");
  EXPECT_EQ(Count(Board::Read(b.home + "/TWK.LOG"), CRLF), 2);
}

TEST(AppSearch, TheScanScreenByteForByte) {
  Board b;
  b.Configure();
  Board::Write(b.nodes + "/NODELIST.001", NumberedList(1000));
  Board::Write(b.home + "/TWK.DAT", " 1000\r\n");
  TestKit t("1");
  // 1000 lines over 50 cells make 20 lines a cell, so every cell is drawn and each adds 2%.
  std::string out = Search(t, "3\r,17,\r");
  std::string screen = "\x1b[0m\x1b[2J\x1b[H" + std::string("\x1b[1m\x1b[37m\x1b[41m") + Repeat(CRLF, 6) +
                       "\x1b[22C Searching Nodelist Please Wait. " + CRLF + CRLF + "\x1b[0m\x1b[31m\x1b[40m";
  // The frame spans columns 10 to 68. Inside it the bar takes columns 12 to 61 and the percentage
  // starts at 63, so " 100%" ends at 67, just short of the right border.
  screen += Loc(9, 10) + "\xda" + Repeat("\xc4", 57) + "\xbf" + CRLF;
  screen += "\x1b[9C\xb3" + std::string(57, ' ') + "\xb3" + CRLF;
  screen += Loc(11, 10) + "\xc0" + Repeat("\xc4", 57) + "\xd9" + CRLF;
  screen += "\x1b[37m";
  for (int col = 12; col <= 61; ++col) screen += Loc(10, col) + "\xb0";
  // The first cell brings the colour; the others only their cell and percentage.
  screen += Loc(10, 12) + "\x1b[1m\x1b[37m\xdb" + Loc(10, 63) + " 2%";
  // Cell 1 stands at column 13 with 4%, cell 49 at column 61 with 100%.
  for (int cell = 1; cell < 50; ++cell)
    screen += Loc(10, 12 + cell) + "\xdb" + Loc(10, 63) + " " + std::to_string(2 + 2 * cell) + "%";
  // The dialogue clears the screen too, but goes on with a cursor position; the line end straight
  // after the colours marks the scan screen.
  std::size_t at = out.find("\x1b[0m\x1b[2J\x1b[H\x1b[1m\x1b[37m\x1b[41m\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at, screen.size()), screen);
  EXPECT_EQ(t.Row(10).substr(11, 50), Repeat("\xdb", 50));
  EXPECT_EQ(t.Row(10).substr(62, 5), " 100%");
  EXPECT_EQ(t.Attr(10, 12), 0x0F);
}

TEST(AppSearch, ProgressBarFillsByTheCountInTwkDat) {
  struct Case {
    int lines;
    std::string dat;
    int cells;
    std::string last;
  };
  // Lines per cell are the TWK.DAT count divided by 50, rounded down, and the bar stops at 50
  // cells. 120 gives 2, so the bar is full after 100 lines; 40 gives 0, so nothing is drawn; 1000
  // gives 20, so 600 lines fill 30 cells.
  const Case cases[] = {
      {120, " 120\r\n", 50, " 100%"},  // step 2: the bar stops full while lines remain
      {40, " 40\r\n", 0, ""},          // under 50 lines: no cell and no percentage
      {600, " 1000\r\n", 30, " 60%"},  // the list shrank since the count
      {2000, " 1000\r\n", 50, " 100%"},  // it grew: the bar fills early and stops
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Board b;
    b.Configure();
    Board::Write(b.nodes + "/NODELIST.001", NumberedList(c.lines));
    Board::Write(b.home + "/TWK.DAT", c.dat);
    TestKit t("1");
    std::string out = Search(t, "1\rNOTHING HERE\r");
    EXPECT_EQ(Count(out, "\xdb"), c.cells);
    EXPECT_EQ(Count(out, "%"), c.cells);
    EXPECT_EQ(t.Row(10).substr(11, 50), Repeat("\xdb", c.cells) + Repeat("\xb0", 50 - c.cells));
    if (!c.last.empty()) {
      EXPECT_EQ(t.Row(10).substr(62, c.last.size()), c.last);
    }
    EXPECT_NE(out.find(" End Of Search. 0 Entries Found."), std::string::npos);
    EXPECT_EQ(b.Result(), "");
  }
}

TEST(AppSearch, DialogueBeepsAndInsistsOnTwoCharacters) {
  Board b;
  b.Configure();
  Board::Write(b.nodes + "/NODELIST.001", kNodeList);
  Board::Write(b.home + "/TWK.DAT", " 4\r\n");
  TestKit t("1");
  // A wrong format, an empty one, then a one-letter text; after the message a
  // stray key and Enter; then X leaves.
  t.line->Feed("4\r\r2\ra\r");
  Script(t, {{"Press [Enter] To Continue.", "z\r3\rx\r"}});
  SearchNodelist();
  std::string out = t.Sent();
  std::string first = "\x1b[0m\x1b[2J\x1b[H\x1b[0m\x1b[2J\x1b[H" + std::string("\x1b[1m\x1b[37m\x1b[41m") + Loc(1, 1) + kChoices +
                      Loc(4, 18) + "\x1b[40m" + "Enter Your Output Choice -=>> " + " \x1b[1D" + "4" + CRLF + "\x07";
  EXPECT_EQ(out.substr(0, first.size()), first);
  // Drawn again over the old one, without a clear.
  std::string again = "\x1b[41m" + Loc(1, 1) + kChoices + Loc(4, 18) + "\x1b[40m" + "Enter Your Output Choice -=>> ";
  EXPECT_EQ(out.substr(first.size(), again.size()), again);
  std::string message = "\x07" + CRLF + "\x1b[18CInput Must Be At Least Two (2) Characters." + CRLF +
                        "\x1b[26CPress [Enter] To Continue." + CRLF;
  std::size_t at = out.find(message);
  ASSERT_NE(at, std::string::npos);
  // Only Enter ends the wait; then the screen is cleared and the format is asked again.
  const std::string restart = "\x1b[0m\x1b[2J\x1b[H\x1b[1m\x1b[37m\x1b[41m" + Loc(1, 1) + kChoices;
  EXPECT_EQ(out.substr(at + message.size(), restart.size()), restart);
  // Drawn at the start, after "4", after the empty answer and after the restart. The three beeps
  // belong to those two answers and the one-letter text; the search prompt appears once for "a"
  // and once for "x", which is exempt from the two-character rule.
  EXPECT_EQ(Count(out, kChoices), 4);
  EXPECT_EQ(Count(out, "\x07"), 3);
  EXPECT_EQ(Count(out, " Enter Your Search String [X] = Exit -=>> "), 2);
  // X leaves an empty result file behind and logs nothing.
  EXPECT_TRUE(b.HasResult());
  EXPECT_EQ(b.Result(), "");
  EXPECT_FALSE(Board::Exists(b.home + "/TWK.LOG"));
  EXPECT_TRUE(t.line->input.empty());
}

TEST(AppSearch, WithoutNodeListOrCountTheCallerIsToldAndNothingIsWritten) {
  struct Case {
    const char* name;
    bool nodeList;
    std::string dat;  // empty: no TWK.DAT
    std::string message;
  };
  const Case cases[] = {
      {"no node list", false, " 4\r\n", " No Nodelist Found. "},
      {"no TWK.DAT", true, "", " Nodelist Counter File TWK.DAT Is Missing Or Damaged - Press U At The Menu. "},
      {"no number", true, "none\r\n", " Nodelist Counter File TWK.DAT Is Missing Or Damaged - Press U At The Menu. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.Configure();
    if (c.nodeList) Board::Write(b.nodes + "/NODELIST.001", kNodeList);
    if (!c.dat.empty()) Board::Write(b.home + "/TWK.DAT", c.dat);
    TestKit t("1");
    uint32_t start = t.clock->ticks;
    SearchNodelist();
    std::string out = t.Sent();
    // Centred by its length: the 20 characters of the first message give (80 - 20) / 2 - 1 = 29
    // columns, the 76 of the other give 1. The arithmetic is unsigned, so a message over 78
    // characters would wrap around.
    std::string expect = "\x1b[0m\x1b[2J\x1b[H" + CRLF + CRLF + "\x1b[1m\x1b[37m\x1b[41m" + "\x1b[" +
                         std::to_string((80 - c.message.size()) / 2 - 1) + "C" + c.message + CRLF;
    EXPECT_EQ(out, expect);
    EXPECT_GE(t.clock->ticks - start, 36u);  // the two-second pause
    // Unlike leaving with X, which leaves an empty result file, these cases end before the file is
    // created.
    EXPECT_FALSE(b.HasResult());
    EXPECT_FALSE(Board::Exists(b.home + "/TWK.LOG"));
  }
}

TEST(AppSearch, MatchesPastThe16BitRangeAreCountedAndAllWritten) {
  Board b;
  b.Configure();
  // Above 32767, the largest signed 16-bit value.
  const int n = 40000;
  std::string list, expect;
  for (int i = 0; i < n; ++i) {
    std::string line = ",1,Sys" + std::to_string(i) + ",L,O,P,B,F";
    list += line + "\r\n";
    expect += line + "\r\n";
  }
  Board::Write(b.nodes + "/NODELIST.001", list);
  Board::Write(b.home + "/TWK.DAT", " 40000\r\n");
  TestKit t("1");
  std::string out = Search(t, "3\r,1,SYS\r");
  EXPECT_NE(out.find(" End Of Search. 40000 Entries Found. [Enter] = Quit. "), std::string::npos);
  // Compared inside EXPECT_TRUE, so a mismatch reports the size instead of printing both
  // 40000-line strings.
  EXPECT_TRUE(b.Result() == expect) << "result file differs, size " << b.Result().size();
  EXPECT_EQ(Board::Read(b.home + "/TWK.LOG").rfind("Test Caller Searched 40000 Entries.", 0), 0u);
}
