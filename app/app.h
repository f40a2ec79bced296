// The node-list application: entered after the title, never returns (the
// call ends by ExitDoor throwing CallEnded).
#pragma once

#include <string>

#include <vector>

#include "app/nodelist/networks.h"
#include "app/nodelist/nodelist.h"

namespace twk {

// What the application reads of the caller record.
struct AppCaller {
  std::string userName;
  std::string baudText;
  std::string comPort;
};

// Reads TWK.CFG from the current directory, moves to the home directory,
// counts the node list when TWK.DAT is missing, and runs the main menu.
[[noreturn]] void ApplicationStart(const AppCaller& caller);

// ---------------------------------------------------------------------------
// The application's state, set once by ApplicationStart (tests fill it
// themselves).
struct AppState {
  Config config;     // TWK.CFG
  AppCaller caller;
  std::string home;  // homeDir as an absolute path, the working directory of the call
};
extern AppState app;

// The maker's notice and the version line of the closing screen, which the
// start-up's title and its info line show as well.
extern const char* const kMakerNotice;
extern const char* const kVersionLine;  // " Tarnwick Version 1.20"

// One menu row: "[", the key, "]" in red, light grey and red from column col,
// then the text in white.
void DrawMenuEntry(int row, int col, char key, const std::string& text);
// Where a box stands: columns left to right, rows top to bottom.
struct BoxFrame {
  int left, top, right, bottom;
};
// A menu's title: a double-lined box in red, the title in white on its middle
// row from two columns inside its left edge.
void DrawMenuTitle(const BoxFrame& frame, const char* title);
// One row of a menu table: where it stands, its key and the text after it.
struct MenuEntry {
  int row;
  char key;
  const char* text;
};

// A notice two lines below the cursor (the screen is not cleared), centred
// in white on red, shown for two seconds: why an action of the menu cannot
// run.
void BriefNotice(const char* message);

// Where a screen writes: the door's output (the caller and the SysOp's copy)
// or the local console alone.
struct OutputChannel {
  void (*locate)(int row, int col);
  void (*print)(const std::string& text);
};
// The little spinner the Kill and copy screens turn at one place: each pass
// shows its four glyphs twice over.
void TurnSpinner(const OutputChannel& channel, int row, int col, int passes);

// The main loop: draws the menu, runs the chosen action, draws it again.
[[noreturn]] void MainMenu();
// The closing sequence of the menu's Q.
[[noreturn]] void QuitDoor();

enum class CounterForm { StartUp, Menu };
// Counts the newest node list and writes TWK.DAT and the counter line of
// TWK.LOG. The start-up form shows a banner on a cleared screen, the menu form
// writes the banner and the running count over rows 15 to 17.
// With several networks (TWK_NETWORKS) every network's list is counted
// into its count file (CountFileName), TWK.DAT the first's; a network whose
// list is missing is reported to the SysOp and the others are counted.
void CounterRebuild(CounterForm form);
// Whether a network's count file is missing in the current folder.
bool CountFilesMissing();

// TWK.LOG is the SysOp's record, not the caller's business: a line that
// cannot be written is reported to the SysOp, once per call
// (ReportLogTrouble), and the call goes on.
void LogLine(const std::string& line);
void ReportLogTrouble(const std::string& why);

// The result file belongs to one call: one left by an earlier call is
// removed, and the file is made a call file, which every end of the call
// removes (within the call it grows from search to search).
void ClaimResultFile();
// Removes the result file; one that is not there is no error.
void RemoveResultFile();

// The networks the door serves: those of TWK_NETWORKS, else one network
// with no name and no list name of its own (the search reads
// TWK_NODELIST_NAME as it always did). Throws FatalError for a
// TWK_NETWORKS that is refused.
std::vector<Network> DoorNetworks();

void SearchNodelist();
// What's New (TWK_NEWS=on): the changes file of each network, paged.
void ShowNews();
void ViewResults();
void KillResults();
void ShowHelp();

// Where a transfer leaves the caller.
enum class TransferEnd { MainMenu, TransferMenu };
void TransferMenu();
// protocol 'X', 'Y' or 'Z'.
TransferEnd SendResultFile(char protocol);
// The protocols the transfer menu offers, by the TWK_PROTOCOLS value `value`
// (null when unset): its letters X, Y and Z in either case, blanks and
// commas between them passed over, given back upper-cased in the menu's
// order ("XYZ", "Z", "XZ" ...) whatever their order in the value. Unset or
// empty: "XYZ". False, with "XYZ", for a value holding anything else or none
// of the three: the door then offers all three, and tells the SysOp.
bool ProtocolsSetting(const char* value, std::string& offered);
TransferEnd CopyLocally();

// Switches to the home directory (the door's working directory).
void ChangeToHome();

// Why the files a call writes could not be written, each empty when it can
// be: TWK.DAT (replaced in the home folder), the result file (appended to,
// and removed, in its folder; resultPath resolves against home) and TWK.LOG
// (appended to in the home folder). Each text names the full path and the
// system's reason. Nothing is written. A folder where the result file should
// be is named as such (resultIsFolder): line 2 of TWK.CFG names a folder.
struct WriteProblems {
  std::string dat, results, log;
  bool resultIsFolder = false;
};
WriteProblems HomeWriteProblems(const std::string& home, const std::string& resultPath);
// The start-up's check of the same: a TWK.DAT or result file that cannot be
// written ends the start with FatalError, before the menu; an unwritable
// TWK.LOG is reported to the SysOp and the call goes on.
void CheckHomeWritable();

// ---------------------------------------------------------------------------
// Output straight to the local console, bypassing the door's output channel:
// cells of kit.screen at the console's own cursor (kit.consoleRow/consoleCol)
// in its own colour (kit.consoleAttribute). CR returns to column 1, LF moves
// down a row and scrolls the text window at its last row.
void ConsoleLocate(int row, int col);
void ConsoleColor(int fg, int bg);
void ConsolePrint(const std::string& text);
void ConsolePrintLine(const std::string& text);
// A line typed on the local keyboard: echoed at the console cursor, BS
// removes the last character, ESC clears the line, Enter ends it. Caller
// input is not read meanwhile.
std::string ConsoleLineInput();
// Makes what the console helpers wrote visible now, with the visible cursor
// at the console cursor.
void ConsoleShow();

}  // namespace twk
