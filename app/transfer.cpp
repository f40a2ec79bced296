// The transfer menu: downloads through the protocol driver, or a local copy
// of the result file when the door runs at the console.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/batch.h"
#include "doorkit/kit.h"

namespace twk {

namespace {

const BoxFrame kTitleBox{23, 5, 55, 7};
const int kEntryColumn = 30;  // of the bracket before each key

const MenuEntry kEntries[] = {
    {8, 'X', "-Modem Transfer"},
    {9, 'Y', "-Modem Transfer"},
    {10, 'Z', "-Modem Transfer"},
    {11, 'Q', "uit To Main Menu"},
};

// The entries of the protocols offered, then Quit, on rows from the first
// entry's on: with all three offered, the menu as it always was.
void DrawTransferMenu(const std::string& offered) {
  DoorCls();
  DoorNewLines(2);
  DrawMenuTitle(kTitleBox, " -=[ File Transfer Menu ]=- ");
  int row = kEntries[0].row;
  for (const MenuEntry& e : kEntries)
    if (e.key == 'Q' || offered.find(e.key) != std::string::npos) DrawMenuEntry(row++, kEntryColumn, e.key, e.text);
}

// The protocols to offer; a TWK_PROTOCOLS the door cannot read is told to
// the SysOp once a call (twk --check marks it too).
std::string OfferedProtocols() {
  const char* value = std::getenv("TWK_PROTOCOLS");
  std::string offered;
  static bool told = false;
  if (!ProtocolsSetting(value, offered) && !told) {
    told = true;
    ReportToSysop(std::string("TWK_PROTOCOLS=\"") + value +
                  "\" names no protocols (the letters X, Y and Z): the transfer menu offers all three");
  }
  return offered;
}

const char* ProtocolName(char protocol) {
  switch (protocol) {
    case 'X': return "X-modem";
    case 'Y': return "Y-modem";
    default: return "Z-modem";
  }
}

const char* TransferMessage(char protocol) {
  switch (protocol) {
    case 'X': return "[Please Initiate X-Modem Download]";
    case 'Y': return "[Please Initiate Y-Modem Download]";
    default: return "[Please Wait Activating Protocol]";
  }
}

// A line of the batch runner's that went wrong: on the local screen only.
void ReportLocally(const std::string& text) {
  ConsolePrintLine(text);
  ConsoleShow();
}

// How the door's batch files are carried out: COPY may read only the result
// file, the protocol driver is ours wherever it was installed, and what goes
// wrong is told on the local screen.
BatchHooks DoorBatchHooks() {
  BatchHooks hooks;
  hooks.knownSource = app.config.resultFilePath;
  hooks.runExternal = [](const std::vector<std::string>& argv) {
    std::vector<std::string> run = argv;
    run[0] = FindDsz();
    return RunExternal(run);
  };
  hooks.report = ReportLocally;
  return hooks;
}

void DeleteBatchFile(const std::string& name) {
  if (!RemoveCallBatchFile(name)) throw FatalError("cannot delete " + FullPath(name) + ": " + ErrnoText());
}

// The protocol driver could not be started (the SysOp has been told why):
// the caller hears it on a line of its own, under the transfer's messages.
void TellTransferNotStarted() {
  DoorColor(15, 4);
  DoorNewLines(2);
  DoorPrintLine(CenterLine(" The Transfer Could Not Be Started. Please Tell The SysOp. "));
  DoorColor(15, 0);
  Pause(2);
}

// The protocol driver ended without success (the SysOp has been told what
// it said): the caller hears it on a line of its own.
void TellTransferFailed() {
  DoorColor(15, 4);
  DoorNewLines(2);
  DoorPrintLine(CenterLine(" The Transfer Failed. "));
  DoorColor(15, 0);
  Pause(2);
}

// What the caller's protocol program sends after the driver has ended (its
// closing frames, repeated while it waits for an answer) is no answer to the
// menu: it is dropped until the line has been quiet for a second, for five
// seconds at most.
void DropProtocolTail() {
  if (!kit.line) return;
  int quiet = 0;
  for (int tick = 0; tick < 91 && quiet < 18; ++tick) {
    PollConsole();  // a caller who has gone, or the host's hang-up, ends the call now
    WaitTicks(1);
    if (kit.line->CharWaiting()) {
      kit.line->PurgeInput();
      quiet = 0;
    } else {
      ++quiet;
    }
  }
}

}  // namespace

bool ProtocolsSetting(const char* value, std::string& offered) {
  offered = "XYZ";
  if (value == nullptr || *value == '\0') return true;
  bool named[3] = {false, false, false};
  bool any = false;
  for (const char* p = value; *p != '\0'; ++p) {
    const char c = UpperAsciiChar(*p);
    if (c == ' ' || c == ',') continue;
    if (c < 'X' || c > 'Z') return false;
    named[c - 'X'] = any = true;
  }
  if (!any) return false;
  offered.clear();
  for (int i = 0; i < 3; ++i)
    if (named[i]) offered += static_cast<char>('X' + i);
  return true;
}

void TransferMenu() {
  const std::string offered = OfferedProtocols();
  for (;;) {
    if (!FileExists(app.config.resultFilePath)) {
      DoorColor(15, 4);
      DoorNewLines(2);
      DoorPrintLine(CenterLine(" There Is No List To Download. "));
      Pause(2);
      return;
    }
    DrawTransferMenu(offered);
    std::string key = UpperAscii(WaitKey());
    if (key == "Q") return;
    if (key.size() == 1 && offered.find(key[0]) != std::string::npos) {
      if (SendResultFile(key[0]) == TransferEnd::MainMenu) return;
    }
  }
}

TransferEnd SendResultFile(char protocol) {
  DoorCls();
  DoorColor(15, 0);
  DoorNewLines(8);
  DoorPrintLine(CenterLine("Baud Rate = " + app.caller.baudText + "    Com Port = " + app.caller.comPort));
  // Without a caller's line there is nobody to send to: the SysOp gets the
  // local copy instead.
  if (kit.localOnly) return CopyLocally();
  DoorPrintLine("");
  DoorPrintLine(CenterLine(TransferMessage(protocol)));

  ChangeToHome();
  const std::string name = CreateCallBatchFile(TransferBatchName(protocol),
                                               TransferBatchText(app.caller.comPort, protocol, app.config.resultFilePath));
  BatchHooks hooks = DoorBatchHooks();
  hooks.report = [](const std::string& text) {
    // Error lines start where the door's own output stands.
    ConsoleLocate(kit.cursorRow, 1);
    ReportLocally(text);
  };
  const int status = RunBatchFile(name, hooks);
  DeleteBatchFile(name);
  if (status == kNotStarted) {
    TellTransferNotStarted();
    return TransferEnd::MainMenu;
  }
  DropProtocolTail();
  if (status != 0) {
    // The program's own messages (if it printed any) were reported with
    // its failure; this line says which download it was, whatever it said.
    ReportToSysop(std::string(ProtocolName(protocol)) + " download of " + FullPath(app.config.resultFilePath) +
                  " to " + app.caller.userName + " failed (exit status " + std::to_string(status) + ")");
    TellTransferFailed();
    return TransferEnd::MainMenu;
  }
  ReportToSysop(std::string(ProtocolName(protocol)) + " download of " + FullPath(app.config.resultFilePath) +
                    " to " + app.caller.userName + " done",
                false);
  return TransferEnd::MainMenu;
}

TransferEnd CopyLocally() {
  for (;;) {
    DoorCls();
    DoorNewLines(5);
    ConsoleColor(15, 0);
    ConsoleLocate(5, 15);
    ConsolePrintLine(" Would You Like To Transfer File Locally? [Y/N] ");
    ConsoleShow();
    std::string key = WaitKey();
    if (key == "n" || key == "N") return TransferEnd::TransferMenu;
    if (key == "y" || key == "Y") break;
  }
  ConsoleColor(15, 0);
  ConsoleLocate(7, 10);
  ConsolePrintLine("Please Enter Your Transfer Path -=>> ");
  ConsoleLocate(7, 47);
  std::string target = ConsoleLineInput();

  const std::string name = CreateCallBatchFile("COPYFILE.BAT", CopyBatchText(app.config.resultFilePath, target));

  ConsoleColor(15, 0);
  ConsoleLocate(10, 22);
  ConsolePrintLine("Please Wait Transfering File...");
  TurnSpinner({ConsoleLocate, ConsolePrintLine}, 10, 52, 1001);
  ConsoleShow();

  BatchHooks hooks = DoorBatchHooks();
  bool failed = false;
  hooks.report = [&failed](const std::string& text) {
    ConsoleLocate(12, 1);
    ReportLocally(text);
    failed = true;
  };
  RunBatchFile(name, hooks);
  DeleteBatchFile(name);
  if (failed) {
    // The reason stays on the screen until the SysOp has read it: the menu
    // would clear it at once.
    ConsoleLocate(14, 27);
    ConsolePrintLine("Press [Enter] To Continue.");
    ConsoleShow();
    WaitForEnter();
  }
  return TransferEnd::MainMenu;
}

}  // namespace twk
