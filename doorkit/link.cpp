// Starting the kit for a call, hanging up, ending the call, and running
// outside programs with the caller's line handed over.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "doorkit/kit.h"

namespace twk {

KitState kit;

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

void ClearLocalScreen() {
  kit.screen.cells.fill(Cell{' ', 7});
  kit.screenDirty = true;
}

void OpenLine(int16_t flowControl) {
  if (!kit.line) kit.line = OpenCallerLine(EnvOr("TWK_LINE", ""), kit.portNumber, flowControl);
}

void OpenLocalConsole() {
  if (kit.console) return;
  bool lineUsesTty = kit.line && kit.line->PollFd() >= 0 && IsControllingTerminal(kit.line->PollFd());
  kit.console = OpenConsole(EnvOr("TWK_CONSOLE", ""), lineUsesTty);
}

}  // namespace

int32_t TextToInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  uint32_t value = 0;
  if (i < text.size() && text[i] == '&') {
    // &Hnn: hexadecimal from the third character on.
    for (std::size_t j = i + 2; j < text.size(); ++j) {
      char c = text[j];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        break;
      value = value * 16 + static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(value);
  }
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Decimal numbers saturate at the ends of the 32-bit range.
  int64_t decimal = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    decimal = std::min<int64_t>(decimal * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    ++i;
  }
  if (negative) decimal = -decimal;
  return static_cast<int32_t>(std::clamp<int64_t>(decimal, INT32_MIN, INT32_MAX));
}

void KitStart(const DoorMessages& messages, const DoorSettings& settings, int16_t& commMode,
              int16_t& flowControl, int16_t& portIrq) {
  ClearLocalScreen();
  kit.messages = messages;
  kit.settings = settings;
  kit.textRows = kit.settings[set::textWindowLastRow];
  if (kit.textRows > 24) {
    kit.textRows = 25;
    kit.settings[set::statusLineOn] = 0;
  }
  kit.multitasker = DetectMultitasker();
  kit.monochrome = 0;
  kit.desqviewScreen = 0;
  RendererReset();
  kit.idleTimeout = kit.settings[set::idleTimeoutSeconds];
  kit.portNumber = static_cast<int16_t>(TextToInteger(kit.messages[msg::statusComPort]));
  kit.emulation = static_cast<int16_t>(TextToInteger(kit.messages[msg::statusGraphics]));
  kit.avatarOnLocal = kit.settings[set::avatarCodes];
  if (kit.portNumber == 0) {
    kit.localOnly = 1;
    commMode = -1;
  } else {
    kit.localOnly = 0;
  }
  if (commMode == 0 && kit.localOnly == 0) {
    // There are no FOSSIL drivers here: the line is always driven directly.
    ClearLocalScreen();
    commMode = 1;
  }
  if (!kit.timer) kit.timer = MakeSystemClock();
  if (commMode == 1) {
    OpenLine(flowControl);
    kit.linkParameters = LinkParameters{kit.portNumber, portIrq, flowControl, 0};
    kit.linkMode = 0;
  } else {
    kit.line.reset();
    kit.linkMode = -1;
  }
  OpenLocalConsole();
  if (kit.localOnly == 1 && !kit.console->Present()) {
    // Nobody could ever press a key: refuse rather than wait forever.
    throw FatalError(
        "no caller line (port 0 or no drop file) and no local console: set TWK_CONSOLE to a terminal "
        "for local mode, or give the door a drop file with a COM port");
  }
  kit.started = true;
  StartClock(TextToInteger(kit.messages[msg::statusMinutes]));
  CallMonitor(MonitorRedraw);
  PollConsole();
  bool warnedBeforeClear = kit.clock.lowTimeWarned;
  DoorCls();
  // A low-time warning given by the first check was wiped by the clear: let
  // the next check give it again, on the cleared screen.
  if (warnedBeforeClear) kit.clock.lowTimeWarned = false;
}

void HangUp() {
  StatusNotice(kit.messages[msg::hangingUp]);
  if (kit.localOnly == 0 && kit.line) {
    kit.line->Flush();
    kit.line->SetDtr(false);
    WaitTicks(kit.settings[set::hangupDropTicks]);
    kit.line->SetDtr(true);
  }
}

void ExitDoor() {
  if (kit.emulation != 0) {
    SendToCaller("\x1b[0m");
    RenderText("\x1b[0m");
  }
  if (kit.localOnly == 1) {
    kit.cursorRow = kit.cursorCol = 1;
    ClearLocalScreen();
  } else {
    StatusNotice(kit.messages[msg::returningToBbs]);
  }
  throw CallEnded{0};
}

int RunExternal(const std::vector<std::string>& argv) {
  RefreshConsole(true);
  std::vector<std::string> env;
  std::vector<int> keep;
  bool handOver = kit.linkMode >= 0 && kit.line;
  if (handOver) {
    kit.line->Flush();
    kit.line->Release();
    env.push_back("TWK_LINE=" + kit.line->ChildLineSpec());
    keep = kit.line->ChildInheritFds();
  }
  int status = RunProcess(argv, env, keep);
  if (handOver) kit.line->Reclaim();
  return status;
}

void KitShutdown() {
  if (!kit.started) return;
  kit.started = false;
  RefreshConsole(true);
  WriteScreenDump();
  if (kit.line) {
    kit.line->Flush();
    kit.line->Close();
  }
  if (kit.console) kit.console->Close();
}

}  // namespace twk
