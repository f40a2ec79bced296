// The caller record and the start-up of the door program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "doorkit/kit.h"

namespace twk {

enum DropKind : int {
  DropUnknown = -1,
  Local = 0,
  Dorinfo = 1,
  DoorSys = 2,
  InfoBbs = 3,
  CallInfo = 4,
  SfDoors = 5,
  ChainTxt = 6,
  PcBoardSys = 7,
  DobbsBat = 8,
  Door32Sys = 9,
};

// Filled once at start-up, read-only afterwards. Every field but the kind is
// text, as the drop files deliver it.
struct CallerInfo {
  std::string dropFilePath;   // upper-cased command tail, for the kind tests
  std::string openPath;       // the tail as given: the file is opened by this
  int dropFileKind = DropUnknown;
  std::string userName;
  std::string baudText;
  std::string comPort;
  std::string graphicsMode;
  std::string minutesLeft;
  // DOOR32.SYS only: comm type (0 local, 1 serial, 2 telnet) and handle.
  int commType = -1;
  long commHandle = -1;
  std::string bbsId;  // DOOR32.SYS line 4: the host's name and version
  // A DOOR32.SYS of WWIV: line 9 was taken as seconds, and a handle under
  // comm type 0 as the telnet socket WWIV hands the door.
  bool hostWwiv = false;
  // The host's node number where the drop file gives one (DOOR.SYS line 4,
  // DOOR32.SYS line 11, the number in a DORINFOn.DEF name), for the door's log
  // of the SysOp's reports.
  std::string node;
};

// Start-up helpers.
std::string ProperCase(const std::string& text);
// Splits at `delimiter`; on entry count is the most pieces wanted, on return
// pieces[0..count-1] hold what was found.
void SplitFields(const std::string& text, std::vector<std::string>& pieces, int& count,
                 const std::string& delimiter);
// The kind by the recognition order, or DropUnknown.
int RecogniseDropKind(const std::string& upperPath);
// Runs the reader of `kind` on caller.openPath. Throws FatalError naming the
// file and the line that is missing when the file ends early.
void ReadDropFile(int kind, CallerInfo& caller);
void FillLocalCaller(CallerInfo& caller);

// The info line ends in the label of the multitasker code `multitasker`
// (codes 1 to 5, anything else the plain system's). Here the kernel
// schedules the door, so the door passes kNoMultitasker.
constexpr int kNoMultitasker = 0;
DoorMessages BuildDoorMessages(const CallerInfo& caller, int multitasker);
DoorSettings BuildDoorSettings();

// The pieces of the start-up, in the order DoorMain runs them.
// All arguments after the program name joined with single blanks, leading
// blanks dropped: the drop-file path as the host gave it.
std::string CommandTail(int argc, char** argv);
// Fills `caller` from the command tail: local values for an empty tail,
// otherwise the reader of the recognised kind, then ProperCase on the name.
// False when the file does not exist (or a pattern matches several files) or
// its path names no known kind: the error exit. Throws FatalError when the
// file cannot be read to the end of its kind's layout.
bool LoadCaller(const std::string& tail, CallerInfo& caller);
// The line printed on standard error by the error exit; it names the file
// by the path as given.
std::string StartErrorText(const CallerInfo& caller);

// What a command tail asks for. Only these exact tails are options (no drop
// file has such a name): "--help" or "-h", "--version" or "-V", and
// "--check", alone or followed by a blank and the drop-file path to check.
// Every other tail is the drop-file path of a call.
enum class DoorCommand { Call, Help, Version, Check };
DoorCommand CommandOf(const std::string& tail, std::string& dropPath);
std::string UsageText();
std::string VersionText();

// twk --check: checks what a call started in the current folder needs, with
// dropPath as the drop file (empty: local mode), and writes one line per
// finding to `out`: what is right, and what to fix and how. Changes no file.
// Returns the exit code: 0 when nothing needs fixing, else 1.
int RunCheck(const std::string& dropPath, std::FILE* out);
// For a DOOR32.SYS call on a serial device or telnet socket, names the
// inherited handle in TWK_LINE (unless the host set TWK_LINE itself), so
// that KitStart opens that line. A WWIV DOOR32.SYS is noted in the system
// log (WwivDoor32Note). A host whose line 4 names Synchronet relays
// the caller's telnet itself: its comm type 2 handle is taken as a plain
// socket, and the SysOp is told. Throws FatalError for a comm type it cannot
// reach and for a handle that is no open descriptor (-1: a host that shares
// no socket).
// A DOOR32.SYS whose line 2 holds -1 (a host that shares no socket) keeps
// every report off standard error from here on, as CallerMayBeOnStdio does.
void PrepareCallerLine(const CallerInfo& caller);
// What the system log is told of a WWIV DOOR32.SYS (see CallerInfo::hostWwiv),
// with TWK_LINE as set (empty: unset); the empty text for any other file.
std::string WwivDoor32Note(const CallerInfo& caller, const std::string& twkLine);
// Whether a door started by a host has its caller on standard input and
// output, by the TWK_LINE value lineSetting (null when unset): "stdio",
// "fd:0" or "fd:1" (telnet: or not), or a value the door cannot read. Then
// DoorMain keeps every report off standard error from the first on, since
// such a host may pass it on to the caller.
bool CallerMayBeOnStdio(const char* lineSetting);
// The TWK_LINE value a DOOR32.SYS call reaches its caller by, or the empty
// text when the file names no line of its own (comm type 0, another kind).
// relayed tells that a Synchronet handle was taken as a plain socket.
// Throws FatalError as PrepareCallerLine does; the descriptor is only
// required to be open when mustBeOpen is set.
std::string Door32LineSetting(const CallerInfo& caller, bool mustBeOpen, bool& relayed);
// True when the SysOp names the caller's line in TWK_LINE for a call whose
// drop file gives port 0 or a port that reads as none: the named line wins,
// and the call is on it, not local. Without a drop file the door is local
// whatever TWK_LINE says.
bool CallerLineNamed(const CallerInfo& caller);
// True when the call has a caller's line: its drop file gives a port, or
// CallerLineNamed.
bool CallHasLine(const CallerInfo& caller);
// The title after the logo; waits for Enter.
void ShowTitle();

// The whole program: returns the exit code.
int DoorMain(int argc, char** argv);

}  // namespace twk
