// The SysOp's side of a call: the two status rows, chat, the command shell,
// and giving idle time back to the system.
#include <cstdlib>
#include <string>

#include "doorkit/kit_internal.h"

namespace twk {

namespace {

enum Typist { TypistNone = 0, TypistSysop = 1, TypistCaller = 2 };

int StatusAttr() { return kit.settings[set::statusAttribute]; }

// Wraps the chat line at 80 characters: the partial word moves to the next
// line, or the terminal wraps a line without blanks on its own.
void ChatCharacter(std::string& line, char c) {
  line.push_back(c);
  if (line.size() < 80) {
    DoorPrint(std::string(1, c));
    return;
  }
  std::size_t q = line.rfind(' ');
  if (q != std::string::npos) {
    int blank = static_cast<int>(q) + 1;  // 1-based position of the last blank
    DoorEraseBack(79 - blank);
    DoorNewLines(1);
    line = line.substr(static_cast<std::size_t>(blank));
    DoorPrint(line);
  } else {
    line.clear();
    DoorPrint(std::string(1, c));
  }
}

}  // namespace

void ClearStatusRows() {
  if (kit.settings[set::statusLineOn] == 0) return;
  for (int row = kit.textRows + 1; row <= 25; ++row) FastWrite(std::string(80, ' '), row, 1, StatusAttr());
}

void RedrawStatus() {
  ClearStatusRows();
  FastWrite(kit.messages[msg::statusUserName], 25, 2, StatusAttr());
  FastWrite(kit.localOnly == 1 ? kit.messages[msg::localModeLabel] : kit.messages[msg::statusBaud], 25,
            kit.settings[set::statusBaudColumn], StatusAttr());
  if (kit.textRows < 24) FastWrite(kit.messages[msg::infoLine], 24, 1, StatusAttr());
}

void SysopChat() {
  PauseClock();
  kit.settings[set::chatBusy] = 1;
  Typist last = TypistNone;
  std::string line;
  DoorPrintLine(kit.messages[msg::chatEntered]);
  RenderText(kit.messages[msg::chatEscHint]);
  DoorPrintLine(kit.messages[msg::chatHello]);
  FlushInput();
  for (;;) {
    PollConsole();
    std::string c;
    if (kit.localOnly == 0 && kit.line && kit.line->CharWaiting())
      c = std::string(1, static_cast<char>(kit.line->ReadChar()));
    std::string k;
    if (!AltHeld()) k = QueuedKeyText();  // a hot key typed after that look is the next poll's
    if (!k.empty()) {
      if (last != TypistSysop) {
        DoorPrint(kit.messages[msg::chatSysopColour]);
        last = TypistSysop;
      }
    } else if (!c.empty()) {
      k = c;
      if (last != TypistCaller) {
        DoorPrint(kit.messages[msg::chatUserColour]);
        last = TypistCaller;
      }
    } else {
      IdleWait();
      continue;
    }
    if (k.size() == 2) continue;
    char ch = k[0];
    if (ch == '\r') {
      line.clear();
      DoorNewLines(1);
    } else if (ch == 8) {
      if (!line.empty()) {
        line.pop_back();
        DoorEraseBack(1);
      }
    } else if (ch == 27) {
      if (last == TypistSysop) break;
    } else {
      ChatCharacter(line, ch);
    }
  }
  DoorPrintLine(kit.messages[msg::chatEnded]);
  kit.settings[set::chatBusy] = 0;
  ResumeClock();
  ResetIdleTimer();
}

void DosShell() {
  if (!kit.console || !kit.console->Present()) return;  // no local terminal to give
  kit.inShell = 1;
  DoorPrintLine("\r\n" + kit.messages[msg::shellNotice]);
  if (kit.line) kit.line->Flush();  // the caller reads it while the shell runs, not after
  kit.screen.cells.fill(Cell{' ', 7});
  RenderText("\r\n" + kit.messages[msg::shellBanner]);
  int savedRow = kit.cursorRow, savedCol = kit.cursorCol;
  kit.screenDirty = true;
  // Show the banner with the cursor where the shell is to start.
  kit.console->Show(kit.screen, kit.settings[set::shellCursorRow], 1);
  const char* shell = std::getenv("SHELL");
  std::string program = (shell && *shell) ? shell : "/bin/sh";
  kit.console->RunInteractive({program});
  kit.cursorRow = static_cast<int16_t>(savedRow);
  kit.cursorCol = static_cast<int16_t>(savedCol);
  CallMonitor(MonitorRedraw);
  CallMonitor(MonitorCheck);
  kit.screenDirty = true;
  RefreshConsole(true);
  DoorPrintLine("\r\n" + kit.messages[msg::shellReturn] + "\r\n");
  kit.inShell = 0;
}

// Giving the time slice away means sleeping until input arrives, one tick
// at most.
void ReleaseTimeSlice() { IdleWait(); }

}  // namespace twk
