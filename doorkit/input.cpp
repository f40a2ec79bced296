// Keys from both sides, the input field, and the call monitor: time limit,
// low-time warning, inactivity, carrier watch and the SysOp's hot keys.
#include <algorithm>
#include <cmath>
#include <string>

#include "doorkit/kit_internal.h"

namespace twk {

namespace {

// Local keys are kept in the kit's queue; this bounds what a stuck key or a
// paste can pile up.
constexpr std::size_t kMaxQueuedKeys = 256;

// The status row, where the monitor keeps the minutes field.
constexpr int kStatusRow = 25;

// One minute of the call clock per press of the SysOp's time keys.
constexpr int32_t kTimeKeyStep = TicksPerMinute;

void PollConsoleAndCarrier(bool throttled, uint32_t now);
void PollConsoleAndCarrier(bool throttled) { PollConsoleAndCarrier(throttled, TickCount()); }
// Line output out and the console drawn, each when due (once a tick) or forced.
void RefreshConsoleAt(uint32_t now, bool forceLine, bool forceScreen);
bool LineWriteDue(uint32_t now);
void WaitEnded();

int16_t Setting(int n) { return kit.settings[n]; }

void PumpConsole() {
  if (!kit.console) return;
  LocalKey key;
  while (kit.keyQueue.size() < kMaxQueuedKeys && kit.console->ReadKey(key)) kit.keyQueue.push_back(key);
}

bool HostHangupPending() {
  if (!kit.monitor.hostHangup && TakeHangupSignal()) kit.monitor.hostHangup = true;
  return kit.monitor.hostHangup;
}

bool LineDead() {
  if (kit.localOnly != 0 || !kit.line) return false;
  return kit.line->CarrierLost();
}

int32_t Elapsed() { return static_cast<int32_t>(TickCount()) + kit.clock.dayCorrection - kit.clock.clockStart; }

// The status row's minutes field. The monitor runs after every text the door
// prints, and the field changes once a minute: it is built only then.
const std::string& MinutesField(int32_t secondsLeft) {
  MonitorState& m = kit.monitor;
  const int32_t minutes = secondsLeft / 60 + 1;
  const std::string& suffix = kit.messages[msg::minutesSuffix];
  if (!m.fieldBuilt || minutes != m.fieldMinutes || suffix != m.fieldSuffix) {
    m.field = (minutes >= 0 ? " " : "") + std::to_string(minutes) + suffix;
    m.fieldBuilt = true;
    m.fieldMinutes = minutes;
    m.fieldSuffix = suffix;
  }
  return m.field;
}

}  // namespace

// ---------------------------------------------------------------------------
// Console operations.

uint32_t TickCount() { return kit.timer ? kit.timer->TickCount() : 0; }

int32_t IdleUnitNow() { return static_cast<int32_t>(TickCount() / TicksPerIdleUnit); }

bool LookDue(uint32_t& last, uint32_t now, bool force) {
  if (!force && now == last) return false;
  last = now;
  return true;
}

void WaitTicks(int ticks) {
  RefreshConsole(true);
  if (!kit.timer || ticks <= 0) return;
  uint32_t start = TickCount();
  for (;;) {
    int64_t passed = static_cast<int64_t>(TickCount()) - start;
    if (passed < 0) passed += TicksPerDay;  // the count restarted
    if (passed >= ticks) break;
    kit.timer->Sleep(static_cast<int>(ticks - passed), -1, -1);
    if (TakeDumpSignal()) WriteScreenDump();
  }
  WaitEnded();
}

bool LocalKeyWaiting() {
  PumpConsole();
  return !kit.keyQueue.empty();
}

std::string LocalKeyText() {
  PumpConsole();
  return QueuedKeyText();
}

std::string QueuedKeyText() {
  if (kit.keyQueue.empty()) return std::string();
  LocalKey key = kit.keyQueue.front();
  kit.keyQueue.erase(kit.keyQueue.begin());
  if (key.ch != 0) return std::string(1, static_cast<char>(key.ch));
  return std::string(1, '\0') + static_cast<char>(key.scan);
}

int ReadLocalKey() {
  PumpConsole();
  if (kit.keyQueue.empty()) return 0;
  LocalKey key = kit.keyQueue.front();
  kit.keyQueue.erase(kit.keyQueue.begin());
  return key.ch != 0 ? key.ch : -static_cast<int>(key.scan);
}

// A terminal reports Alt only together with the key it modifies, so an Alt
// key at the head of the queue counts as Alt held.
bool AltHeld() {
  PumpConsole();
  return !kit.keyQueue.empty() && kit.keyQueue.front().alt;
}

void RefreshConsole(bool force) { RefreshConsoleAt(TickCount(), force, force); }

namespace {

// The caller's line is written when the door is about to wait (for a key or
// for ticks: forceLine) and when its buffer fills (the line's own rule).
// While output runs on without a wait (a search, a long display) the line is
// written at most once a tick, and only once a whole tick has passed since
// the last write or the end of the last wait: the screen a key brings, made
// in far less than a tick, goes out in one write whenever in the tick the
// key came. Over TCP each write after the first of a screen would wait for
// the caller's acknowledgement of the one before.
bool LineWriteDue(uint32_t now) {
  int64_t passed = static_cast<int64_t>(now) - kit.monitor.flushTick;
  if (passed < 0) passed += TicksPerDay;  // the count restarted
  return passed >= 2;
}

// A wait has ended: nothing was held while it lasted, and the output that
// answers what ended it is the next write.
void WaitEnded() { kit.monitor.flushTick = TickCount(); }

void RefreshConsoleAt(uint32_t now, bool forceLine, bool forceScreen) {
  if (kit.line && (forceLine || LineWriteDue(now))) {
    kit.line->Flush();
    kit.monitor.flushTick = now;
  }
  if (kit.console && kit.console->Present() && kit.screenDirty && LookDue(kit.monitor.shownTick, now, forceScreen)) {
    kit.console->Show(kit.screen, kit.cursorRow, kit.cursorCol);
    kit.screenDirty = false;
  }
  if (TakeDumpSignal()) WriteScreenDump();
}

}  // namespace

void IdleWait() {
  kit.monitor.keyLookTick = kNoTick;
  // The caller's bytes go out before every wait. The SysOp's screen is drawn
  // once a tick here as during output: a wait that an answer ends at once (a
  // More prompt) costs no redraw, and one that lasts has its screen drawn
  // when it wakes a tick later, before it waits again.
  RefreshConsoleAt(TickCount(), true, false);
  if (!kit.timer) return;
  if (!kit.keyQueue.empty()) return;
  // Bytes still in the kernel wake the poll below at once.
  if (kit.localOnly == 0 && kit.line && kit.line->InputBuffered()) return;
  int lineFd = (kit.localOnly == 0 && kit.line) ? kit.line->PollFd() : -1;
  int keyFd = kit.console ? kit.console->PollFd() : -1;
  kit.timer->Sleep(1, lineFd, keyFd);
  WaitEnded();
}

// ---------------------------------------------------------------------------
// Keys.

std::string GetKey() {
  CallMonitor(MonitorCheck);
  // A hot key typed after the monitor's look above still acts as one. The
  // key handed out is the one this look found: a second look could find a
  // hot key typed in between and hand it out as the caller's key.
  if (AltHeld() && kit.inShell == 0) {
    PollConsoleAndCarrier(true);
    return std::string();
  }
  std::string key = QueuedKeyText();
  kit.lastKeyLocal = !key.empty();
  if (!key.empty()) return key;
  if (kit.localOnly == 0 && kit.line && kit.line->CharWaiting())
    return std::string(1, static_cast<char>(kit.line->ReadChar()));
  return std::string();
}

int16_t KeyWaiting() {
  const uint32_t now = TickCount();  // one reading for both looks
  PollConsoleAndCarrier(true, now);  // the console asked once, for hot keys and keys alike
  int16_t serial = 0;
  if (kit.localOnly == 0 && kit.line) {
    if (LookDue(kit.monitor.keyLookTick, now))
      serial = kit.line->CharWaiting() ? 1 : 0;
    else
      serial = kit.line->InputBuffered() ? 1 : 0;
  }
  if (!kit.keyQueue.empty()) return 1;
  return serial;
}

void WaitForInput() {
  kit.idle.idleStart = IdleUnitNow();
  bool idleWarned = false;
  for (;;) {
    if (KeyWaiting() != 0) return;
    if (Setting(set::releaseTimeSlices) == 1)
      ReleaseTimeSlice();
    else
      IdleWait();  // this platform never busy-waits
    // The carrier is looked at once a tick here too: a wait woken by a key
    // needs no second look, and one woken by a hang-up learns of it from the
    // key look that follows (its read fails), so the wait cannot spin.
    PollConsoleAndCarrier(true);
    kit.idle.idleNow = IdleUnitNow();
    CallMonitor(MonitorCheck);
    if (kit.idle.idleNow - kit.idle.idleStart < 0) kit.idle.idleNow += IdleUnitsPerDay;  // the count restarted
    int32_t idle = kit.idle.idleNow - kit.idle.idleStart;
    if (idle > kit.idleTimeout - 30 && !idleWarned) {
      Beep();
      DoorPrintLine(kit.messages[msg::idleWarning]);
      idleWarned = true;
    }
    if (idle > kit.idleTimeout) {
      DoorPrintLine(kit.messages[msg::idleHangup]);
      WaitTicks(54);
      HangUp();
      ExitDoor();
    }
  }
}

std::string WaitKey() {
  CallMonitor(MonitorCheck);
  for (;;) {
    WaitForInput();
    std::string key = GetKey();
    if (!key.empty()) return key;
  }
}

void WaitForEnter() {
  for (;;) {
    // The SysOp's hot keys act here as at every wait; a lost carrier or the
    // host's hang-up ends the call.
    PollConsoleAndCarrier(true);
    if (AltHeld() && kit.inShell == 0) continue;  // the next hot key, for the next poll
    std::string key = GetKey();
    if (key == "\r") return;
    if (key.empty()) IdleWait();
  }
}

void Pause(int seconds) {
  RefreshConsole(true);
  if (!kit.timer) return;
  const int64_t ticks = static_cast<int64_t>(seconds) * 182 / 10;
  uint32_t start = TickCount();
  for (;;) {
    if (LocalKeyWaiting()) break;
    int64_t passed = static_cast<int64_t>(TickCount()) - start;
    if (passed < 0) passed += TicksPerDay;
    if (passed >= ticks) break;
    int keyFd = kit.console ? kit.console->PollFd() : -1;
    kit.timer->Sleep(1, keyFd, -1);
  }
  WaitEnded();
}

void InputField(const std::string& prompt, std::string& result, int fg, int bg, int maxLen) {
  int oldFg = kit.attribute % 16;
  int oldBg = kit.attribute / 16;
  DoorPrint(prompt);
  result.clear();
  bool upper = false;
  if (maxLen < 0) {
    maxLen = -maxLen;
    upper = true;
  }
  DoorColor(fg, bg);
  // The field's blanks, and back to its start.
  const int row = kit.cursorRow;
  const int col = kit.cursorCol;
  DoorPrint(std::string(static_cast<std::size_t>(maxLen), ' ') + CursorBackText(maxLen, row, col));
  for (;;) {
    WaitForInput();
    std::string k = WaitKey();
    if (upper) k = UpperAscii(k);
    char c = k[0];
    if (c == '\0') continue;  // a local extended key
    if (c == '\r') break;
    if (c == 27) {
      DoorEraseBack(static_cast<int>(result.size()));
      result.clear();
      continue;
    }
    if (c == 8) {
      if (!result.empty()) {
        result.pop_back();
        DoorEraseBack(1);
      }
      continue;
    }
    // The field takes the bytes a node list can hold; a control key (and
    // DEL) is no text, and its echo would drive the local AVATAR renderer.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) continue;
    if (static_cast<int>(result.size()) < maxLen) {
      DoorPrint(std::string(1, c));
      result.push_back(c);
    }
  }
  DoorColor(oldFg, oldBg);
  DoorNewLines(1);
}

// ---------------------------------------------------------------------------
// Monitor.

namespace {

// The SysOp's hot keys.

void ExitKey() {
  if (Setting(set::sysopExitKeys) == 1) ExitDoor();
}

void HangUpKey() {
  HangUp();
  ExitDoor();
}

bool TimeKeysOn() { return Setting(set::timeAdjustKeys) == 1 && Setting(set::timeRunning) != 0; }

void TakeTimeKey() {
  if (!TimeKeysOn()) return;
  kit.idle.idleStart = IdleUnitNow();
  kit.clock.clockStart -= kTimeKeyStep;
}

void GiveTimeKey() {
  if (!TimeKeysOn()) return;
  ResetIdleTimer();
  kit.clock.clockStart += kTimeKeyStep;
}

void ChatKey() {
  ResetIdleTimer();
  if (Setting(set::chatBusy) == 0) SysopChat();
}

struct HotKey {
  uint8_t scan;
  void (*action)();
};

const HotKey kHotKeys[] = {
    {scan::AltX, ExitKey},         {scan::AltR, ExitKey},         {scan::AltH, HangUpKey},
    {scan::AltJ, DosShell},        {scan::AltMinus, TakeTimeKey}, {scan::AltEquals, GiveTimeKey},
    {scan::AltC, ChatKey},
};

// PollConsole; throttled: the carrier is looked at once a tick at most (the
// looks KeyWaiting makes between the lines of a display).
void PollConsoleAndCarrier(bool throttled, uint32_t now) {
  bool lost = false;
  if (Setting(set::watchCarrier) == 1 && LookDue(kit.monitor.carrierLookTick, now, !throttled))
    lost = LineDead();
  if (HostHangupPending()) lost = true;
  if (AltHeld() && kit.inShell == 0) {
    const int k = ReadLocalKey();
    ++kit.monitor.hotKeysTaken;
    // Any other Alt key is taken and dropped.
    for (const HotKey& hot : kHotKeys)
      if (k == -static_cast<int>(hot.scan)) {
        hot.action();
        break;
      }
  }
  if (lost) NoCarrierExit();
}

}  // namespace

void PollConsole() { PollConsoleAndCarrier(false); }

void NoCarrierExit() {
  StatusNotice(kit.messages[msg::noCarrier]);
  WaitTicks(Setting(set::noCarrierPauseTicks));
  ExitDoor();
}

void CallMonitor(int mode) {
  // The tick count restarts after a day: a day is added once for each time
  // it is seen running backwards by more than half a day. (Elapsed time
  // itself may be negative: the SysOp's time key moves the start later.)
  uint32_t tick = TickCount();
  if (static_cast<int64_t>(tick) + TicksPerDay / 2 < static_cast<int64_t>(kit.clock.lastTick))
    kit.clock.dayCorrection += TicksPerDay;
  kit.clock.lastTick = tick;
  const int32_t elapsed = static_cast<int32_t>(tick) + kit.clock.dayCorrection - kit.clock.clockStart;
  if (mode == MonitorRedraw) {
    if (Setting(set::statusLineOn) != 0) {
      RedrawStatus();
      CallMonitor(MonitorCheck);
    }
    return;
  }
  // A caller who went away during long output (nothing is read then) or a
  // host that asked us to stop is noticed here too, once a tick at most.
  if (HostHangupPending()) NoCarrierExit();
  if (Setting(set::watchCarrier) == 1 && LookDue(kit.monitor.carrierLookTick, tick) && LineDead()) NoCarrierExit();
  double exact = static_cast<double>(kit.clock.clockLimit - elapsed) * 10.0 / 182.0;
  int32_t secondsLeft = static_cast<int32_t>(std::nearbyint(exact));
  if (Setting(set::statusLineOn) != 0) {
    const std::string& field =
        Setting(set::timeRunning) == 1 ? MinutesField(secondsLeft) : kit.messages[msg::pausedLabel];
    FastWrite(field, kStatusRow, 72, Setting(set::statusAttribute));
  }
  if (secondsLeft < -1) TimeExpired();
  int16_t warnAt = Setting(set::lowTimeWarnSeconds);
  if (warnAt > secondsLeft && !kit.clock.lowTimeWarned && warnAt > 0) {
    Beep();
    PrintUnmonitored("\r\n" + kit.messages[msg::lowTimeWarning] + "\r\n");
    kit.clock.lowTimeWarned = true;
  }
}

void MonitorInRun(MonitorRun& run) {
  const uint32_t tick = TickCount();
  if (tick == run.tick && tick == kit.clock.lastTick && run.hotKeysTaken == kit.monitor.hotKeysTaken &&
      kit.windowBottom < kStatusRow) {
    if (HostHangupPending()) NoCarrierExit();
    if (Setting(set::statusLineOn) != 0) kit.screenDirty = true;  // as the field's write leaves it
  } else {
    CallMonitor(MonitorCheck);
    run.tick = kit.clock.lastTick;
    run.hotKeysTaken = kit.monitor.hotKeysTaken;
  }
  RefreshConsoleAt(kit.clock.lastTick, false, false);
}

bool QuietInRun(const MonitorRun& run) {
  const uint32_t tick = TickCount();
  if (tick != run.tick || tick != kit.clock.lastTick || run.hotKeysTaken != kit.monitor.hotKeysTaken ||
      kit.windowBottom >= kStatusRow)
    return false;
  if (HostHangupPending()) return false;
  if (kit.line && LineWriteDue(tick)) return false;
  if (kit.console && kit.console->Present() && kit.monitor.shownTick != tick) return false;
  if (Setting(set::watchCarrier) == 1 && kit.monitor.carrierLookTick != tick) return false;
  if (DumpSignalPending()) return false;
  PumpConsole();
  if (!kit.keyQueue.empty()) return false;
  return kit.localOnly != 0 || !kit.line || (kit.monitor.keyLookTick == tick && !kit.line->InputBuffered());
}

void TimeExpired() {
  FastWrite(kit.messages[msg::timeExceededLabel], kit.textRows + 1, 70, Setting(set::statusAttribute));
  Beep();
  PrintUnmonitored(kit.messages[msg::timeLimitExceeded]);
  HangUp();
  ExitDoor();
}

void StartClock(int32_t minutes) {
  // The clock keeps its minutes in 16 bits: more than it holds (a host's
  // "unlimited" 40000, say) is as many as it holds, never a wrap.
  minutes = std::clamp<int32_t>(minutes, INT16_MIN, INT16_MAX);
  kit.monitor.keyLookTick = kit.monitor.carrierLookTick = kNoTick;  // the first looks of a call are made
  kit.clock.clockStart = static_cast<int32_t>(TickCount());
  kit.clock.lastTick = static_cast<uint32_t>(kit.clock.clockStart);
  kit.clock.dayCorrection = 0;
  kit.clock.clockLimit = static_cast<int32_t>(minutes) * TicksPerMinute - 18;
  kit.clock.armedMinutes = static_cast<int16_t>(minutes);
}

int16_t MinutesLeft() {
  CallMonitor(MonitorCheck);
  return static_cast<int16_t>(kit.clock.armedMinutes - Elapsed() / TicksPerMinute);
}

void PauseClock() {
  kit.clock.savedMinutes = MinutesLeft();
  kit.settings[set::timeRunning] = 0;
}

void ResumeClock() {
  StartClock(kit.clock.savedMinutes);
  CallMonitor(MonitorCheck);
  kit.settings[set::timeRunning] = 1;
}

void ResetIdleTimer() {
  kit.idle.idleStart = kit.idle.idleNow = IdleUnitNow();
}

// ---------------------------------------------------------------------------
// Small output operations.

void Beep() { SendToCaller("\x07"); }

// SendToCaller is the output channel's (output.cpp).

void PrintUnmonitored(const std::string& text) {
  ShowBoth(text);
}

void FastWrite(const std::string& text, int row, int col, int attr) {
  int index = (row - 1) * ScreenBuffer::kCols + (col - 1);
  for (unsigned char c : text) {
    if (index >= ScreenBuffer::kCells) break;
    if (index >= 0) kit.screen.cells[static_cast<std::size_t>(index)] = Cell{c, static_cast<uint8_t>(attr)};
    ++index;
  }
  kit.screenDirty = true;
}

void StatusNotice(const std::string& text) {
  int attr = Setting(set::statusAttribute);
  FastWrite(std::string(80, ' '), 25, 1, attr);
  FastWrite(text, 25, (80 - static_cast<int>(text.size())) / 2, attr);
}

}  // namespace twk
