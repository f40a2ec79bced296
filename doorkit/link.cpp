// Starting the kit for a call, hanging up, ending the call, and running
// outside programs with the caller's line handed over.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorkit/fileio.h"
#include "doorkit/kit_internal.h"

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
  if (!kit.line)
    kit.line = OpenCallerLine(EnvOr("TWK_LINE", ""), kit.portNumber, flowControl, TerminalSettingAsks());
}

void OpenLocalConsole() {
  if (kit.console) return;
  bool lineUsesTty = kit.line && kit.line->PollFd() >= 0 && IsControllingTerminal(kit.line->PollFd());
  kit.console = OpenConsole(EnvOr("TWK_CONSOLE", ""), lineUsesTty, kit.localOnly == 0);
}

// TextToInteger, and whether it found a number.
int32_t ReadInteger(const std::string& text, bool& found) {
  found = false;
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
      found = true;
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
    found = true;
    ++i;
  }
  if (negative) decimal = -decimal;
  return static_cast<int32_t>(std::clamp<int64_t>(decimal, INT32_MIN, INT32_MAX));
}
}  // namespace

int32_t TextToInteger(const std::string& text) {
  bool found;
  return ReadInteger(text, found);
}

bool TextHoldsInteger(const std::string& text) {
  bool found;
  ReadInteger(text, found);
  return found;
}

void KitStart(const DoorMessages& messages, const DoorSettings& settings, int16_t& commMode,
              int16_t& flowControl, int16_t& /*portIrq*/) {
  ClearLocalScreen();
  kit.messages = messages;
  kit.settings = settings;
  kit.textRows = kit.settings[set::textWindowLastRow];
  if (kit.textRows > 24) {
    kit.textRows = 25;
    kit.settings[set::statusLineOn] = 0;
  }
  kit.monochrome = 0;
  RendererReset();
  kit.idleTimeout = kit.settings[set::idleTimeoutSeconds];
  kit.portNumber = static_cast<int16_t>(TextToInteger(kit.messages[msg::statusComPort]));
  kit.emulation = static_cast<int16_t>(TextToInteger(kit.messages[msg::statusGraphics]));
  kit.avatarOnLocal = kit.settings[set::avatarCodes];
  if (kit.portNumber == 0 && !kit.lineNamed) {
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
  ChooseTerminalProfile();
  kit.started = true;
  StartTerminalProfile();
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
  EndExternal();
  StatusNotice(kit.messages[msg::hangingUp]);
  if (kit.localOnly == 0 && kit.line) {
    kit.line->Flush();
    kit.line->SetDtr(false);
    WaitTicks(kit.settings[set::hangupDropTicks]);
    kit.line->SetDtr(true);
  }
}

void ExitDoor() {
  EndExternal();
  if (kit.emulation != 0) {
    const std::string reset = ColourResetText();
    SendToCaller(reset);
    RenderText(reset);
  }
  if (kit.localOnly == 1) {
    kit.cursorRow = kit.cursorCol = 1;
    ClearLocalScreen();
  } else {
    StatusNotice(kit.messages[msg::returningToBbs]);
  }
  throw CallEnded{0};
}

namespace {

// How long a stopped program has to end (and a protocol driver to pass its
// cancel to the caller) before it is killed.
constexpr int kStopGraceMs = 3000;

// The program's error output, held until it has ended.
void HoldProgramErrors(bool ended) { HoldProgramMessages(kit.externalSaid, ReadProcessErrors(kit.external), ended); }

// The program failed: the SysOp hears what it said.
void TellProgramErrors() {
  for (const std::string& line : TakeProgramMessages(kit.externalSaid)) ReportToSysop(line);
}

void TakeLineBack() {
  if (kit.linkMode >= 0 && kit.line) kit.line->Reclaim();
}

}  // namespace

void HoldProgramMessages(ProgramMessages& held, const std::string& bytes, bool ended) {
  held.rest += bytes;
  auto keep = [&held](std::string line) {
    if (line.empty()) return;
    held.lines.push_back(std::move(line));
    if (held.lines.size() > ProgramMessages::kHeldLines) {
      held.lines.erase(held.lines.begin());
      ++held.leftOut;
    }
  };
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = held.rest.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    keep(held.rest.substr(start, end - start));
    start = end + 1;
  }
  held.rest.erase(0, start);
  if (ended || held.rest.size() > 4096) {
    keep(held.rest);
    held.rest.clear();
  }
}

std::vector<std::string> TakeProgramMessages(ProgramMessages& held) {
  HoldProgramMessages(held, std::string(), true);
  std::vector<std::string> out;
  if (held.leftOut > 0)
    out.push_back("(" + std::to_string(held.leftOut) + " earlier line" + (held.leftOut == 1 ? "" : "s") +
                  " of the program's left out)");
  for (std::string& line : held.lines) out.push_back(std::move(line));
  held = ProgramMessages{};
  return out;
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
  std::string error;
  if (!StartProcess(argv, env, keep, kit.external, error)) {
    TakeLineBack();
    ReportToSysop(error);
    return kNotStarted;
  }
  // The call goes on while the program runs: each tick the monitor looks at
  // the clock, the carrier, the host's signals and the SysOp's keys. An end
  // of the call found there stops the program first (EndExternal).
  kit.externalSaid = ProgramMessages{};
  int status = 0;
  for (;;) {
    if (WaitProcess(kit.external, 55, status)) break;
    HoldProgramErrors(false);
    PollConsole();
    CallMonitor(MonitorCheck);
    RefreshConsole(false);
  }
  HoldProgramErrors(true);
  if (status != 0) TellProgramErrors();
  kit.externalSaid = ProgramMessages{};
  TakeLineBack();
  if (status == kLineGone && handOver) {
    kit.line->GiveUp();
    PollConsole();  // the call ends here, as on any lost carrier
  }
  return status;
}

void EndExternal() {
  if (kit.external.pid <= 0) return;
  StopProcess(kit.external, kStopGraceMs);
  HoldProgramErrors(true);  // and what it said as it was stopped
  TellProgramErrors();
  TakeLineBack();
}

namespace {
// A call file's path as KitShutdown finds it, whatever the directory then.
std::string CallFilePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  const std::string dir = file::CurrentFolder();
  return dir.empty() ? path : dir + "/" + path;
}
}  // namespace

void AddCallFile(const std::string& path) { kit.callFiles.push_back(CallFilePath(path)); }

bool RemoveCallFile(const std::string& path) {
  const std::string full = CallFilePath(path);
  for (auto it = kit.callFiles.begin(); it != kit.callFiles.end(); ++it) {
    if (*it == full) {
      kit.callFiles.erase(it);
      break;
    }
  }
  return file::Remove(full) || errno == ENOENT;
}

void KitShutdown() {
  EndExternal();
  for (const std::string& path : kit.callFiles) file::Remove(path);
  kit.callFiles.clear();
  if (!kit.started) return;
  kit.started = false;
  RefreshConsole(true);
  WriteScreenDump();
  if (kit.line) {
    EndTerminalProfile();
    kit.line->Flush();
    kit.line->Close();
  }
  if (kit.console) kit.console->Close();
}

}  // namespace twk
