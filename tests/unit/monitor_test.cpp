// The call monitor and the input operations over the in-memory platform.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "doorkit/posix/posix_internal.h"
#include "tests/support/fake_platform.h"

using namespace twk;
using namespace twk::testing;

namespace {

// Sets the clock so the next check sees exactly `limitTicks` ticks left.
void ArmTicksLeft(TestKit& t, int32_t limitTicks) {
  kit.clock.clockStart = static_cast<int32_t>(t.clock->ticks);
  kit.clock.dayCorrection = 0;
  kit.clock.clockLimit = limitTicks;
}

std::string TimeField(TestKit& t) { return t.Row(25).substr(71, 9); }

}  // namespace

TEST(MonitorTimeField, MinutesShownForSecondsLeft) {
  struct Case {
    int32_t ticksLeft;
    const char* field;  // columns 72 to 80
  } cases[] = {
      {2166, " 2 MIN   "},    // 119 seconds
      {1074, " 1 MIN   "},    // 59 seconds
      {-18, " 1 MIN   "},     // -1 second
      {32742, " 30 MIN  "},   // 1799 seconds
      {10920, " 11 MIN  "},   // 600 seconds
  };
  for (const auto& c : cases) {
    TestKit t;
    kit.clock.lowTimeWarned = true;
    ArmTicksLeft(t, c.ticksLeft);
    CallMonitor(MonitorCheck);
    EXPECT_EQ(TimeField(t), c.field) << c.ticksLeft;
    EXPECT_EQ(t.Attr(25, 72), 79);
  }
}

TEST(MonitorTimeField, PausedLabelIsCutAtColumn80) {
  TestKit t;
  kit.settings[set::timeRunning] = 0;
  CallMonitor(MonitorCheck);
  EXPECT_EQ(TimeField(t), " Paused..");
}

TEST(MonitorTimeLimit, MinusOneSecondGoesOnMinusTwoEnds) {
  TestKit t;
  kit.clock.lowTimeWarned = true;
  ArmTicksLeft(t, -18);  // -0.99 s rounds to -1
  EXPECT_FALSE(EndsCall([] { CallMonitor(MonitorCheck); }));
  t.Sent();
  ArmTicksLeft(t, -37);  // -2.03 s
  EXPECT_TRUE(EndsCall([] { CallMonitor(MonitorCheck); }));
  std::string sent = t.Sent();
  EXPECT_NE(sent.find("\x07\r\n\r\n**** Time Limit Exceeded. Call Back Tomorrow ****\r\n\r\n"), std::string::npos);
  EXPECT_EQ(t.Row(24).substr(69, 10), "Exceeded  ");
  // Hung up: DTR dropped and raised again.
  ASSERT_EQ(t.line->dtrChanges.size(), 2u);
  EXPECT_FALSE(t.line->dtrChanges[0]);
  EXPECT_TRUE(t.line->dtrChanges[1]);
}

TEST(MonitorTimeLimit, NoMinutesLeftEndsWithinATick) {
  TestKit t("1", "1", "0");
  bool ended = EndsCall([&] {
    for (int i = 0; i < 20; ++i) {
      t.clock->ticks += 1;
      CallMonitor(MonitorCheck);
    }
  });
  EXPECT_TRUE(ended);
}

TEST(MonitorTimeLimit, MinutesBeyondTheClockAreAsManyAsItHolds) {
  const struct {
    int32_t minutes;
    int16_t held;
  } cases[] = {{40000, 32767}, {32767, 32767}, {65536 + 5, 32767}, {-40000, -32768}};
  for (const auto& c : cases) {
    TestKit t;
    kit.clock.lowTimeWarned = true;
    StartClock(c.minutes);
    t.clock->ticks += 5 * TicksPerMinute;
    if (c.held > 0) {
      EXPECT_FALSE(EndsCall([] { CallMonitor(MonitorCheck); })) << c.minutes;
      EXPECT_EQ(MinutesLeft(), c.held - 5) << c.minutes;
    } else {
      EXPECT_TRUE(EndsCall([] { CallMonitor(MonitorCheck); })) << c.minutes;
    }
  }
}

TEST(MonitorLowTime, WarnsOnceEvenWhenTimeIsAdded) {
  TestKit t;
  ArmTicksLeft(t, 2185);  // 120.05 s: not yet
  CallMonitor(MonitorCheck);
  EXPECT_EQ(t.Sent().find("Warning"), std::string::npos);
  ArmTicksLeft(t, 2166);  // 119 s
  CallMonitor(MonitorCheck);
  EXPECT_EQ(t.Sent(), "\x07\r\n\r\n**** Warning: Less Than 2 Minutes Remaining This Call.\r\n\r\n");
  ArmTicksLeft(t, 20000);
  CallMonitor(MonitorCheck);
  ArmTicksLeft(t, 100);
  CallMonitor(MonitorCheck);
  EXPECT_EQ(t.Sent(), "");
}

TEST(MonitorMidnight, PassingMidnightDoesNotShortenTheCall) {
  TestKit t;
  kit.clock.lowTimeWarned = true;
  t.clock->ticks = kTicksPerDay - 100;  // just before the count restarts
  StartClock(30);
  t.clock->ticks = 500;  // 600 ticks later
  CallMonitor(MonitorCheck);
  EXPECT_EQ(kit.clock.dayCorrection, TicksPerDay);
  // 30 minutes less about 33 seconds.
  EXPECT_EQ(TimeField(t), " 30 MIN  ");
  EXPECT_EQ(MinutesLeft(), 30);
}

// The real tick source over a time the test sets: the monotonic clock and
// the wall clock move on together as the kit sleeps, and `onSleep` sees the
// monotonic seconds since the test began.
struct TestTime {
  static int64_t monotonicNs, realtimeNs;
  static int Read(clockid_t id, struct timespec* ts) {
    const bool monotonic = id == CLOCK_MONOTONIC
#ifdef CLOCK_MONOTONIC_COARSE
                           || id == CLOCK_MONOTONIC_COARSE
#endif
        ;
    const int64_t ns = monotonic ? monotonicNs : realtimeNs;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
    return 0;
  }
};
int64_t TestTime::monotonicNs = 0;
int64_t TestTime::realtimeNs = 0;

class RealTickClock : public Clock {
 public:
  // Starts `beforeRestart` seconds before the tick source's day ends.
  explicit RealTickClock(int64_t beforeRestart) {
    TestTime::monotonicNs = start_ = (kTicksPerDay * 10 / 182 - beforeRestart) * 1000000000LL;
    TestTime::realtimeNs = 1766620800LL * 1000000000;  // a December evening
  }
  std::function<void(double)> onSleep;
  double Seconds() const { return static_cast<double>(TestTime::monotonicNs - start_) / 1e9; }
  uint32_t TickCount() override { return real_->TickCount(); }
  void Sleep(int ticks, int, int) override {
    const int64_t ns = static_cast<int64_t>(ticks > 0 ? ticks : 0) * 10000000000LL / 182;
    TestTime::monotonicNs += ns;
    TestTime::realtimeNs += ns;
    if (onSleep) onSleep(Seconds());
  }

 private:
  int64_t start_ = 0;
  std::unique_ptr<Clock> real_ = posix::MakeSystemClock(&TestTime::Read);
};

RealTickClock& UseRealTicks(int64_t beforeRestart) {
  auto c = std::make_unique<RealTickClock>(beforeRestart);
  RealTickClock& ref = *c;
  kit.timer = std::move(c);
  return ref;
}

// Seconds from the start of the wait to the first sleep after the inactivity
// warning and after the hang-up notice.
std::pair<double, double> IdleWarningAndHangup(RealTickClock& clock) {
  double warnedAt = -1, hungUpAt = -1;
  const double start = clock.Seconds();
  clock.onSleep = [&](double s) {
    const std::string& sent = static_cast<FakeLine*>(kit.line.get())->output;
    if (warnedAt < 0 && sent.find("Timeout In 30") != std::string::npos) warnedAt = s - start;
    if (hungUpAt < 0 && sent.find("Timeout, Hanging Up") != std::string::npos) hungUpAt = s - start;
  };
  EXPECT_TRUE(EndsCall([] { WaitForInput(); }));
  return {warnedAt, hungUpAt};
}

TEST(MonitorMidnight, TheTickSourcesRestartTakesNoTimeFromTheCall) {
  {
    // A one-minute call that spans the restart lasts its minute.
    TestKit t("1", "1", "1");
    kit.clock.lowTimeWarned = true;
    RealTickClock& clock = UseRealTicks(10);
    StartClock(1);
    double endedAt = -1;
    EXPECT_TRUE(EndsCall([&] {
      for (;;) {
        clock.Sleep(1, -1, -1);
        endedAt = clock.Seconds();
        CallMonitor(MonitorCheck);
      }
    }));
    // Ended at the first check with -1.5 seconds or less left (59 s + 1.5 s).
    EXPECT_NEAR(endedAt, 60.5, 0.2);
  }
  {
    // An idle caller is warned after 270 idle units (of 18 ticks) and let
    // go after 300.
    TestKit t;
    RealTickClock& clock = UseRealTicks(100);
    StartClock(30);
    auto [warned, hungUp] = IdleWarningAndHangup(clock);
    EXPECT_NEAR(warned, 271 * 18 / 18.2, 1);
    EXPECT_NEAR(hungUp, (301 * 18 + 54) / 18.2, 1);  // seen after the notice's pause
  }
}

TEST(MonitorClock, WallClockTimeZoneAndDateChangesTouchNeitherLimitNorIdleTimer) {
  const struct {
    const char* what;
    int64_t wallStep;      // seconds the wall clock steps
    const char* timeZone;  // or null
  } cases[] = {
      {"wall clock forward an hour", 3600, nullptr},
      {"wall clock back an hour", -3600, nullptr},
      {"wall clock to the next day", 86400, nullptr},
      {"time zone an hour east", 0, "UTC-1"},
      {"time zone an hour west", 0, "UTC+1"},
  };
  const char* tzWas = std::getenv("TZ");
  const std::string savedTz = tzWas ? tzWas : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestKit t("1", "1", "10");
    kit.clock.lowTimeWarned = true;
    RealTickClock& clock = UseRealTicks(3 * 3600);
    StartClock(10);
    bool stepped = false;
    clock.onSleep = [&](double s) {
      if (!stepped && s >= 10) {
        stepped = true;
        TestTime::realtimeNs += c.wallStep * 1000000000;
        if (c.timeZone) setenv("TZ", c.timeZone, 1);
        tzset();
      }
      if (s >= 250) t.line->Feed("k");
    };
    // The caller types after 250 seconds: no warning, no hang-up before it.
    EXPECT_FALSE(EndsCall([] { EXPECT_EQ(WaitKey(), "k"); }));
    EXPECT_EQ(t.Sent().find("Inactivity"), std::string::npos);
    EXPECT_EQ(MinutesLeft(), 10 - 250 / 60);
    EXPECT_EQ(TimeField(t), " 6 MIN   ");
    if (tzWas) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
}

TEST(MonitorIdle, WarnsAfter270AndHangsUpAfter300Units) {
  TestKit t("1", "1", "60");
  int warnedAt = -1;
  t.clock->onSleep = [&](uint32_t) {
    if (warnedAt < 0 && t.line->output.find("Inactivity Timeout In 30") != std::string::npos)
      warnedAt = static_cast<int>(t.clock->ticks / 18 - kit.idle.idleStart);
  };
  EXPECT_TRUE(EndsCall([] { WaitForInput(); }));
  EXPECT_EQ(warnedAt, 271);
  std::string sent = t.Sent();
  EXPECT_NE(sent.find("\x07\r\n\r\n**** Warning - User Inactivity Timeout In 30 Seconds.\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\n**** User Inactivity Timeout, Hanging Up...\r\n"), std::string::npos);
  EXPECT_EQ(kit.idle.idleNow - kit.idle.idleStart, 301);
  EXPECT_EQ(t.line->dtrChanges.size(), 2u);
}

TEST(MonitorIdle, AKeyBeforeTheLimitEndsTheWait) {
  TestKit t;
  t.clock->onSleep = [&](uint32_t ticks) {
    if (ticks / 18 - kit.idle.idleStart == 290) t.line->Feed("a");
  };
  EXPECT_FALSE(EndsCall([] { EXPECT_EQ(WaitKey(), "a"); }));
}

TEST(MonitorIdle, NoBusyWaiting) {
  // Every pass of the wait sleeps: 301 units of inactivity take about 301 x 18
  // passes, one tick each, never more.
  TestKit t;
  EndsCall([] { WaitForInput(); });
  EXPECT_LE(t.clock->sleeps, 301 * 19 + 200);
  EXPECT_GE(t.clock->sleeps, 301 * 18 - 200);
}

TEST(MonitorCarrier, LostCarrierEndsTheWaitWithNotice) {
  TestKit t;
  std::string rowDuringPause;
  t.clock->onSleep = [&](uint32_t) {
    if (t.line->carrierLost && rowDuringPause.empty()) rowDuringPause = t.Row(25);
    t.line->carrierLost = true;
  };
  uint32_t start = t.clock->ticks;
  EXPECT_TRUE(EndsCall([] { WaitKey(); }));
  EXPECT_EQ(rowDuringPause.substr(23, 31), "No Carrier, Communication Lost.");
  EXPECT_EQ(rowDuringPause.substr(0, 23), std::string(23, ' '));
  EXPECT_EQ(t.clock->ticks - start, 1u + 18u);  // one idle tick, then the notice's pause
  EXPECT_TRUE(t.line->dtrChanges.empty());      // no hang-up on a lost carrier
}

TEST(MonitorCarrier, WaitForEnterIgnoresOtherKeysAndEndsOnLostCarrier) {
  TestKit t;
  t.line->Feed("xy \x1b");
  int sleeps = 0;
  t.clock->onSleep = [&](uint32_t) {
    if (++sleeps == 3) t.line->Feed("\r");
  };
  EXPECT_FALSE(EndsCall([] { WaitForEnter(); }));
  EXPECT_TRUE(t.line->input.empty());
  t.clock->onSleep = [&](uint32_t) { t.line->carrierLost = true; };
  EXPECT_TRUE(EndsCall([] { WaitForEnter(); }));
}

TEST(MonitorHotKeys, HotKeysActAtTheEnterWait) {
  {
    // Three Alt-= give three minutes; the caller's keys other than Enter and
    // the SysOp's plain keys are dropped.
    TestKit t;
    const int32_t start = kit.clock.clockStart;
    t.line->Feed("x=");
    t.console->Alt(131);
    t.console->Alt(131);
    t.console->Key('y');
    t.console->Alt(131);
    int sleeps = 0;
    t.clock->onSleep = [&](uint32_t) {
      if (++sleeps == 5) t.line->Feed("\r");
    };
    EXPECT_FALSE(EndsCall([] { WaitForEnter(); }));
    EXPECT_EQ(kit.clock.clockStart, start + 3 * TicksPerMinute);
    EXPECT_TRUE(t.line->input.empty());
    EXPECT_TRUE(t.console->keys.empty());
    EXPECT_TRUE(kit.keyQueue.empty());
  }
  {
    TestKit t;
    t.console->Alt(35);  // Alt-H
    EXPECT_TRUE(EndsCall([] { WaitForEnter(); }));
    EXPECT_EQ(t.line->dtrChanges.size(), 2u);
  }
}

TEST(MonitorHotKeys, AHotKeyActsWhicheverLookAtTheKeyboardFindsIt) {
  // Two Alt-= typed quickly: the second comes at any of the waits' looks at
  // the keyboard, and both give their minute, at the Enter wait as at a key
  // wait, which still hands out the caller's key.
  for (bool enterWait : {true, false}) {
    for (int arrival = 1; arrival <= 24; ++arrival) {
      SCOPED_TRACE(::testing::Message() << (enterWait ? "Enter wait" : "key wait") << ", look " << arrival);
      TestKit t;
      const int32_t start = kit.clock.clockStart;
      t.console->Alt(scan::AltEquals);
      int looks = 0;
      t.console->beforeRead = [&] {
        if (++looks == arrival) t.console->Alt(scan::AltEquals);
      };
      int sleepsAfter = 0;
      t.clock->onSleep = [&](uint32_t) {
        if (looks >= arrival && ++sleepsAfter == 2) t.line->Feed(enterWait ? "\r" : "a");
      };
      std::string key;
      EXPECT_FALSE(EndsCall([&] {
        if (enterWait)
          WaitForEnter();
        else
          key = WaitKey();
      }));
      EXPECT_EQ(kit.clock.clockStart, start + 2 * TicksPerMinute);
      if (!enterWait) {
        EXPECT_EQ(key, "a");
      }
    }
  }
}

TEST(MonitorHotKeys, AltKeysActAsTheTableSays) {
  {
    TestKit t;
    t.console->Alt(45);  // Alt-X
    EXPECT_TRUE(EndsCall([] { PollConsole(); }));
    EXPECT_TRUE(t.line->dtrChanges.empty());
    EXPECT_EQ(t.Row(25).substr(28, 21), "  Returning To BBS...");
  }
  {
    TestKit t;
    t.console->Alt(19);  // Alt-R
    EXPECT_TRUE(EndsCall([] { PollConsole(); }));
  }
  {
    TestKit t;
    t.console->Alt(35);  // Alt-H hangs up first
    EXPECT_TRUE(EndsCall([] { PollConsole(); }));
    EXPECT_EQ(t.line->dtrChanges.size(), 2u);
  }
  {
    TestKit t;
    int32_t start = kit.clock.clockStart;
    t.console->Alt(131);  // Alt-= gives a minute
    PollConsole();
    EXPECT_EQ(kit.clock.clockStart, start + TicksPerMinute);
    t.console->Alt(130);  // Alt-minus takes it back
    t.console->Alt(130);
    PollConsole();
    PollConsole();
    EXPECT_EQ(kit.clock.clockStart, start - TicksPerMinute);
  }
  {
    TestKit t;
    t.console->Alt(46);  // Alt-C: the door's chatBusy is 1, so no chat
    t.console->Alt(17);  // Alt-W: not a hot key, taken and dropped
    PollConsole();
    PollConsole();
    EXPECT_TRUE(kit.keyQueue.empty());
    EXPECT_EQ(t.Sent().find("Chat"), std::string::npos);
  }
}

TEST(MonitorHotKeys, GivingTimeRightAfterTheStartDoesNotEndTheCall) {
  // The start moves past "now": elapsed time is negative, which is not
  // midnight.
  TestKit t;
  t.console->Alt(131);
  EXPECT_FALSE(EndsCall([] { PollConsole(); CallMonitor(MonitorCheck); }));
  EXPECT_EQ(kit.clock.dayCorrection, 0);
  EXPECT_EQ(t.Row(25).substr(71, 7), " 31 MIN");
}

TEST(MonitorHotKeys, ExitKeysOffAndTimeKeysWhilePaused) {
  TestKit t("1", "1", "30", "Test Caller", [](DoorSettings& s) { s[set::sysopExitKeys] = 0; });
  t.console->Alt(45);
  EXPECT_FALSE(EndsCall([] { PollConsole(); }));
  int32_t start = kit.clock.clockStart;
  kit.settings[set::timeRunning] = 0;
  t.console->Alt(131);
  PollConsole();
  EXPECT_EQ(kit.clock.clockStart, start);
}

TEST(MonitorHotKeys, HotKeyActsBeforeLostCarrierEndsTheCall) {
  TestKit t;
  kit.clock.lowTimeWarned = true;
  t.line->carrierLost = true;
  int32_t start = kit.clock.clockStart;
  t.console->Alt(131);
  EXPECT_TRUE(EndsCall([] { PollConsole(); }));
  EXPECT_EQ(kit.clock.clockStart, start + TicksPerMinute);
}

TEST(MonitorKeys, LocalKeysWinAndExtendedKeysAreTwoCharacters) {
  TestKit t;
  t.line->Feed("c");
  t.console->Key('l');
  t.console->Extended(72);
  EXPECT_EQ(GetKey(), "l");
  EXPECT_EQ(GetKey(), std::string("\0H", 2));
  EXPECT_EQ(GetKey(), "c");
  EXPECT_EQ(GetKey(), "");
}

TEST(MonitorKeys, LocalModeNeverTouchesALine) {
  TestKit t("1", "0");
  EXPECT_EQ(t.line, nullptr);
  EXPECT_EQ(kit.localOnly, 1);
  EXPECT_EQ(KeyWaiting(), 0);
  t.console->Key('q');
  EXPECT_EQ(KeyWaiting(), 1);
  EXPECT_EQ(GetKey(), "q");
}

namespace {
// Types `keys` one by one, each when the door waits.
void TypeWhenWaiting(TestKit& t, const std::string& keys) {
  auto pending = std::make_shared<std::string>(keys);
  t.clock->onSleep = [&t, pending](uint32_t) {
    if (!pending->empty() && t.line->input.empty()) {
      t.line->Feed(pending->substr(0, 1));
      pending->erase(0, 1);
    }
  };
}
}  // namespace

TEST(MonitorInputField, EditingKeysTable) {
  struct Case {
    int maxLen;
    std::string keys;
    std::string result;
    std::string echo;  // what follows the painted field
  } cases[] = {
      {-1, "ab\x08" "c\r", "C", "A\x08 \x08" "C"},
      {-25, "ann lee\r", "ANN LEE", "ANN LEE"},
      {3, "abcd\r", "abc", "abc"},
      {5, "ab\x1b" "x\r", "x", "ab\x08 \x08\x08 \x08x"},
      {5, "\x08\r", "", ""},
      // Only the bytes a node list holds are text: 32-126 and 128-255.
      {10, "a\x16\x19\x07\x0c\x01\x7f\x1f\n b\x80\xff~\r", "a b\x80\xff~", "a b\x80\xff~"},
      {-3, "\x16\x16\x16\x16xyz\r", "XYZ", "XYZ"},
  };
  for (const auto& c : cases) {
    TestKit t("1");
    TypeWhenWaiting(t, c.keys);
    std::string result = "old";
    InputField("> ", result, 15, 4, c.maxLen);
    EXPECT_EQ(result, c.result) << c.keys;
    std::string sent = t.Sent();
    int n = c.maxLen < 0 ? -c.maxLen : c.maxLen;
    std::string field = std::string(static_cast<std::size_t>(n), ' ') + "\x1b[" + std::to_string(n) + "D";
    std::string head = "> \x1b[1m\x1b[37m\x1b[41m" + field;
    ASSERT_EQ(sent.substr(0, head.size()), head) << c.keys;
    std::string tail = "\x1b[0m\x1b[37m\x1b[40m\r\n";
    EXPECT_EQ(sent.substr(head.size()), c.echo + tail) << c.keys;
  }
}

// The field's blanks, then back to its start in the caller's own terms: a
// plain terminal by backspaces, AVATAR to the field's row and column.
TEST(MonitorInputField, EachEmulationGoesBackToTheFieldInItsOwnTerms) {
  const struct {
    const char* graphics;
    std::string sent;
  } cases[] = {
      {"0", "ab  \x08\x08X\r\n"},
      {"1", "ab\x1b[1m\x1b[37m  \x1b[2DX\x1b[0m\x1b[37m\r\n"},
      {"2", "ab\x16\x01\x0f  \x16\x08\x01\x03X\x16\x01\x07\r\n"},
  };
  for (const auto& c : cases) {
    TestKit t(c.graphics);
    DoorColor(7, 0);
    t.Sent();
    TypeWhenWaiting(t, "x\r");
    std::string result;
    InputField("ab", result, 15, 0, -2);
    EXPECT_EQ(t.Sent(), c.sent) << c.graphics;
    EXPECT_EQ(result, "X") << c.graphics;
    EXPECT_EQ(t.Row(1).substr(0, 4), "abX ") << c.graphics;
  }
}

TEST(MonitorPause, LocalKeyEndsThePauseAndStaysUnread) {
  TestKit t;
  uint32_t start = t.clock->ticks;
  Pause(2);
  EXPECT_GE(t.clock->ticks - start, 36u);
  EXPECT_LE(t.clock->ticks - start, 38u);
  t.clock->onSleep = [&](uint32_t) {
    if (t.console->keys.empty() && kit.keyQueue.empty()) t.console->Key('k');
  };
  start = t.clock->ticks;
  Pause(2);
  EXPECT_LT(t.clock->ticks - start, 10u);
  EXPECT_EQ(LocalKeyText(), "k");
}

TEST(MonitorLowTime, WarningOfTheStartIsGivenAgainAfterTheClear) {
  TestKit t("1", "1", "1");  // one minute left: the first check warns
  ASSERT_FALSE(kit.clock.lowTimeWarned);
  DoorPrint("x");
  EXPECT_NE(t.Sent().find("**** Warning: Less Than 2 Minutes Remaining This Call."), std::string::npos);
  DoorPrint("y");
  EXPECT_EQ(t.Sent(), "y");
}

TEST(MonitorStart, LocalModeWithoutAConsoleIsRefused) {
  kit.~KitState();
  new (&kit) KitState();
  kit.console = MakeNullConsole();
  auto clock = std::make_unique<FakeClock>();
  kit.timer = std::move(clock);
  CallerInfo caller;
  caller.comPort = "0";
  caller.graphicsMode = "1";
  caller.minutesLeft = "30";
  int16_t commMode = 0, flow = 2, irq = 0;
  EXPECT_THROW(KitStart(BuildDoorMessages(caller, 0), BuildDoorSettings(), commMode, flow, irq), FatalError);
  EXPECT_FALSE(kit.started);
  kit.~KitState();
  new (&kit) KitState();
}
