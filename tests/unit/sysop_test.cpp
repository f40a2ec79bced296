// The status rows, SysOp chat and the command shell.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/fake_platform.h"

using namespace twk;
using namespace twk::testing;

namespace {
auto ChatAllowed() {
  return [](DoorSettings& s) { s[set::chatBusy] = 0; };
}

// Feeds the SysOp's keys one per wait of the door.
void SysopTypes(TestKit& t, const std::string& keys) {
  auto next = std::make_shared<std::size_t>(0);
  t.clock->onSleep = [&t, keys, next](uint32_t) {
    if (*next < keys.size() && t.console->keys.empty()) t.console->Key(static_cast<uint8_t>(keys[(*next)++]));
  };
}
}  // namespace

TEST(SysopStatusRows, LayoutAfterStart) {
  TestKit t("1", "2", "45", "Ann Lee");
  std::string row24 = t.Row(24), row25 = t.Row(25);
  EXPECT_EQ(row24, kit.messages[msg::infoLine]);
  EXPECT_EQ(row24.substr(65, 7), " (ANSI)");
  EXPECT_EQ(row24.substr(73, 6), " (DOS)");
  EXPECT_EQ(row25.substr(0, 8), " Ann Lee");
  EXPECT_EQ(row25.substr(51, 9), "2400 Baud");
  EXPECT_EQ(row25.substr(71, 7), " 45 MIN");
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(t.Attr(24, col), 79);
    EXPECT_EQ(t.Attr(25, col), 79);
  }
  EXPECT_EQ(t.Sent(), "");  // the status rows are never sent to the caller
}

TEST(SysopStatusRows, LocalModeLabel) {
  TestKit t("1", "0");
  EXPECT_EQ(t.Row(25).substr(51, 10), "Local Mode");
}

TEST(SysopStatusRows, WindowOf24RowsHasOnlyTheBottomRow) {
  TestKit t("1", "1", "30", "Test Caller", [](DoorSettings& s) { s[set::textWindowLastRow] = 24; });
  EXPECT_EQ(kit.textRows, 24);
  EXPECT_EQ(t.Attr(24, 1), 7);
  EXPECT_EQ(t.Attr(25, 1), 79);
}

TEST(SysopStatusRows, NoStatusRowsWhenTheWindowFillsTheScreen) {
  TestKit t("1", "1", "30", "Test Caller", [](DoorSettings& s) { s[set::textWindowLastRow] = 25; });
  EXPECT_EQ(kit.textRows, 25);
  EXPECT_EQ(kit.settings[set::statusLineOn], 0);
  CallMonitor(MonitorCheck);
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(t.Attr(25, col), 7);
}

TEST(SysopStatusRows, RedrawRestoresRowsAfterScrolling) {
  TestKit t;
  for (int i = 0; i < 40; ++i) DoorPrintLine("scrolling text line " + std::to_string(i));
  FastWrite("garbage", 25, 1, 7);
  CallMonitor(MonitorRedraw);
  EXPECT_EQ(t.Row(25).substr(0, 12), " Test Caller");
  EXPECT_EQ(t.Row(24), kit.messages[msg::infoLine]);
}

TEST(SysopChat, WrapTable) {
  struct Case {
    std::string typed;
    std::string expectTail;    // caller bytes after the last letter before the wrap
    std::string lineAfter;     // what the chat line holds: checked by typing CR later
  };
  std::string seventy(70, 'a');
  std::string eight = "bcdefghi";
  Case cases[] = {
      // A partial word moves to the next line: 8 back-spaces, a line end, the word.
      {seventy + " " + eight + "j",
       std::string() + "i" + "\x08 \x08\x08 \x08\x08 \x08\x08 \x08\x08 \x08\x08 \x08\x08 \x08\x08 \x08" + "\r\n" + "bcdefghij",
       "bcdefghij"},
      // The 80th character is a blank: nothing erased, one line end.
      {std::string(79, 'a') + " ", std::string("a") + "\r\n", ""},
      // No blank at all: the terminal wraps, the line starts empty.
      {std::string(80, 'a'), "aa", ""},
  };
  for (const auto& c : cases) {
    TestKit t("1", "1", "30", "Test Caller", ChatAllowed());
    SysopTypes(t, c.typed + "\x1b");
    SysopChat();
    std::string sent = t.Sent();
    std::string end = "\r\n\r\nSysOp Chat Mode Ended.\r\n\r\n";
    ASSERT_GE(sent.size(), end.size());
    EXPECT_EQ(sent.substr(sent.size() - end.size()), end);
    std::string body = sent.substr(0, sent.size() - end.size());
    EXPECT_EQ(body.substr(body.size() - c.expectTail.size()), c.expectTail) << c.typed.size();
  }
}

TEST(SysopChat, ScreenLinesAfterAWrap) {
  TestKit t("1", "1", "30", "Test Caller", ChatAllowed());
  SysopTypes(t, std::string(70, 'a') + " bcdefghij\x1b");
  SysopChat();
  // Rows: 1 empty, 2 empty after the form feed, 3 "SysOp Chat Mode Entered...",
  // then the hello line and the chat lines.
  int row = 1;
  while (row <= 23 && t.Row(row).substr(0, 10) != std::string(10, 'a')) ++row;
  ASSERT_LE(row, 22);
  EXPECT_EQ(t.Row(row), std::string(70, 'a') + std::string(10, ' '));
  EXPECT_EQ(t.Row(row + 1).substr(0, 10), "bcdefghij ");
}

TEST(SysopChat, CallerEscIsIgnoredSysopEscEndsAndClockResumes) {
  TestKit t("1", "1", "30", "Test Caller", ChatAllowed());
  int sleeps = 0;
  t.clock->onSleep = [&](uint32_t) {
    ++sleeps;
    if (sleeps == 1) t.line->Feed("x\x1by");  // after chat has flushed the input
    if (sleeps == 5) t.console->Key(27);
  };
  int16_t before = MinutesLeft();
  SysopChat();
  std::string sent = t.Sent();
  EXPECT_NE(sent.find("\x1b[0;36m\x1b[2J\x1b[H\r\n\r\nSysOp Chat Mode Entered...\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Hello Test Caller, This Is The SysOp."), std::string::npos);
  EXPECT_EQ(sent.find("\xfe ESC to End"), std::string::npos);  // local screen only
  EXPECT_NE(sent.find("This Is The SysOp.\r\n\r\nxy\r\n\r\nSysOp Chat Mode Ended."), std::string::npos);
  EXPECT_EQ(kit.settings[set::chatBusy], 0);
  EXPECT_EQ(kit.settings[set::timeRunning], 1);
  EXPECT_EQ(MinutesLeft(), before);
}

TEST(SysopChat, AltHEndsTheChatWhicheverLookAtTheKeyboardFindsIt) {
  for (int arrival = 1; arrival <= 12; ++arrival) {
    SCOPED_TRACE(arrival);
    TestKit t("1", "1", "30", "Test Caller", ChatAllowed());
    bool chatting = false;  // from the chat's first wait, after its flush of the input
    int looks = 0, waitsAfter = 0;
    t.console->beforeRead = [&] {
      if (chatting && ++looks == arrival) t.console->Alt(35);  // Alt-H
    };
    t.clock->onSleep = [&](uint32_t) {
      chatting = true;
      if (looks >= arrival && ++waitsAfter == 3) t.console->Key(27);  // ends a chat that missed it
    };
    EXPECT_TRUE(EndsCall([] { SysopChat(); }));
    EXPECT_EQ(t.line->dtrChanges.size(), 2u);
  }
}

TEST(SysopChat, AltCStartsChatOnlyWhenNotBusy) {
  TestKit t("1", "1", "30", "Test Caller", ChatAllowed());
  t.console->Alt(46);
  SysopTypes(t, "\x1b");
  PollConsole();
  EXPECT_NE(t.Sent().find("SysOp Chat Mode Entered"), std::string::npos);
}

TEST(SysopShell, RunsTheShellAndRedrawsTheStatusRows) {
  TestKit t;
  t.console->Alt(36);  // Alt-J
  PollConsole();
  ASSERT_EQ(t.console->interactiveRuns.size(), 1u);
  EXPECT_EQ(kit.inShell, 0);
  std::string sent = t.Sent();
  EXPECT_NE(sent.find("\r\n\r\nThe SysOp Has Shelled To DOS...\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\n\r\nThe SysOp Has Returned From DOS, Thanks For Waiting!\r\n\r\n"), std::string::npos);
  EXPECT_EQ(t.Row(25).substr(0, 12), " Test Caller");
}

TEST(SysopShell, NoConsoleNoShell) {
  TestKit t;
  t.console->present = false;
  DosShell();
  EXPECT_TRUE(t.console->interactiveRuns.empty());
  EXPECT_EQ(t.Sent(), "");
}

// Whatever hands the caller's line to someone else (a transfer program, the
// SysOp's shell, a hang-up, the end of the call, a lost carrier) first
// writes what the door has sent and the line still holds: output waits for
// the door's next wait otherwise, and the caller would miss the last screen.
TEST(SysopHandOver, EveryHandOverWritesWhatTheLineHolds) {
  struct Case {
    const char* name;
    std::function<void(TestKit&)> act;
  };
  const Case cases[] = {
      {"program", [](TestKit&) { RunExternal({"true"}); }},
      {"shell", [](TestKit& t) {
         t.console->onInteractive = [&t] { EXPECT_EQ(t.line->held, "") << "held as the shell starts"; };
         DosShell();
       }},
      {"hang-up", [](TestKit&) { HangUp(); }},
      {"end", [](TestKit&) { EXPECT_TRUE(EndsCall([] { ExitDoor(); })); KitShutdown(); }},
      {"carrier", [](TestKit& t) {
         t.clock->onSleep = [&t](uint32_t) {
           if (t.line->writes > 0) t.line->carrierLost = true;
         };
         EXPECT_TRUE(EndsCall([] { NoCarrierExit(); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKit t("1");
    t.line->writes = 0;
    DoorPrint("the last words");
    EXPECT_EQ(t.line->held, "the last words");
    c.act(t);
    EXPECT_EQ(t.line->heldAtHandOver, 0);
    EXPECT_GE(t.line->writes, 1);
  }
}
