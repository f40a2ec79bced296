// The door kit's inside: what its own files share and a door program never
// calls (the renderer, the terminal profiles, the monitor's pieces, the
// text display's engine). The door's programs use doorkit/kit.h; the build's
// layer check keeps this header to doorkit/ (the unit tests reach it too).
#pragma once

#include <cstdint>
#include <string>

#include "doorkit/kit.h"

namespace twk {

// ---------------------------------------------------------------------------
// Output.

// DoorPrint of text, and callerTail after it on the caller's line only: a
// mend for what today's terminals do differently from the local screen
// (which does not see the tail). The vt profile's translation needs none.
void DoorPrintMended(const std::string& text, const std::string& callerTail);
// The More prompt's eraser (message moreErase), so that no terminal keeps
// the prompt where the local screen has blanked it.
void DoorEraseMore();
// DataText in place: a display that shows many lines keeps its buffer.
void MakeDataText(std::string& text);

// The door's own cursor moves and colour reset in the caller's emulation:
// ANSI control sequences, AVATAR commands, or for plain text what a plain
// terminal can do.
// Back n columns, to (row, col) where the cursor stood before n blanks were
// printed on its row: ANSI ESC [ n D, AVATAR ^V ^H row col, plain n BS.
std::string CursorBackText(int n, int row, int col);
// Forward n columns on the cursor's row: ANSI ESC [ n C, AVATAR ^V ^H to the
// column n on, plain n blanks.
std::string CursorForwardText(int n);
// Back to grey on black: ANSI ESC [ 0 m, AVATAR ^V ^A 7, plain nothing.
std::string ColourResetText();

// The SysOp's ANSI files made fit for a terminal that reads no escape
// sequences. Control sequences and the other escape sequences of ECMA-48 are
// taken out, and so is ANSI music up to its ^N (as the local screen swallows
// it); a cursor forward (ESC [ n C, how ANSI editors store a run of blanks)
// becomes n blanks, so that art keeps its columns. Text, line ends, the
// other control bytes and code page 437 art go through as they are. A
// sequence may be cut across texts: the state is kept from one to the next.
class EscapeStripper {
 public:
  // Takes the sequences out of text, in place.
  void Strip(std::string& text);

 private:
  enum State : uint8_t { kText, kEscape, kControl, kAfterMusicStart, kMusic };
  // Handles one byte, appending what it shows to out.
  void Take(uint8_t b, std::string& out);

  State state_ = kText;
  int count_ = 0;            // the control sequence's number so far
  bool plainCount_ = true;   // its parameters are digits only, no intermediate
};

// The file to show a caller of the SysOp's file `name`: for a plain-text
// caller the same name with the extension ASC (asc when the name's extension
// is in lower case) when that file exists, for an AVATAR caller the one with
// AVT; otherwise name itself.
std::string FileForCaller(const std::string& name);

// Sends text to the caller (translated for the terminal profile) and renders
// it on the local screen, without the monitor's check.
void ShowBoth(const std::string& text);
void SendToCaller(const std::string& text);

// ---------------------------------------------------------------------------
// The caller's terminal profile.

// The profile for a terminal type a telnet client names: TerminalVt for
// xterm-type names (xterm, xterm-256color, vt100, vt220, screen, tmux,
// linux, putty and the like), TerminalAnsiBbs for every other name.
int16_t TerminalProfileForName(const std::string& terminalName);
// True when TWK_TERMINAL leaves the choice to the door (auto, or unset): the
// caller's telnet line then asks for the terminal type.
bool TerminalSettingAsks();
// Sets kit.terminal from TWK_TERMINAL (ansi-bbs, vt or auto), the caller's
// telnet terminal type and the emulation, reports the choice and its reason
// to the SysOp, and in the vt profile puts the UTF-8 key translation on the
// caller's line. Throws FatalError for an unknown TWK_TERMINAL.
void ChooseTerminalProfile();
// What the profile sets up on the caller's terminal at the start of the call
// (the text window as scrolling region) and undoes at its end.
void StartTerminalProfile();
void EndTerminalProfile();
// Renders text locally and returns the bytes that give a vt caller the same
// screen.
std::string TranslateForVt(const std::string& text);

// ---------------------------------------------------------------------------
// Local renderer.

void RenderText(const std::string& text);
void RenderByte(uint8_t b);
void RendererReset();

// ---------------------------------------------------------------------------
// Text-file display.

// dataLines: the paged modes show each line as DataText.
// The modes of ShowText.
namespace show {
enum : int16_t {
  Prompt = 1,          // a text, then a wait for one of the keys
  RawStoppable = 6,    // a file's bytes; the pause and the stop key act
  RawPauseOnly = 7,    // a file's bytes; the pause key acts
  PagedStoppable = 8,  // a file's lines with the More prompt, keys as in RawStoppable
  PagedPauseOnly = 9,  // the same, keys as in RawPauseOnly
};
}  // namespace show
void ShowText(const std::string& t, int16_t& mode, std::string& keys, bool dataLines = false);
void FileNotFound();

// ---------------------------------------------------------------------------
// Input and call monitor.

// CallMonitor(MonitorCheck) after one of a run of texts (a display's blocks or
// lines) between which nothing ran but KeyWaiting finding no key; a run
// starts afresh (MonitorRun{}) after anything else. Once the run's last full
// pass was made in the tick now read, no Alt key has been taken since (it
// may move the clock or redraw the screen) and the status row lies outside
// the text window (the renderer writes nothing outside it), a second pass
// would write the same field to the same cells and decide the same: only
// the host's hang-up is looked for. Otherwise the full pass, marked in run.
// Then RefreshConsole(false) at the tick the pass read (one clock reading).
void MonitorInRun(MonitorRun& run);
// True when MonitorInRun after one more text of the run, and the KeyWaiting
// after it, would find nothing to do: the short pass, the caller's output
// and the console already sent and drawn in this tick, no screen dump, hang-up
// or carrier look due, and no key from either side (the console is asked,
// as KeyWaiting asks it; the line is read once a tick, as there). The texts
// of such a stretch may be shown together: the caller's bytes and the local
// screen are the same, and so is each key look.
bool QuietInRun(const MonitorRun& run);
void ResetIdleTimer();
void StatusNotice(const std::string& text);
void NoCarrierExit();
void TimeExpired();
// TickCount in idle units.
int32_t IdleUnitNow();
// True when a look last made at tick `last` is due again at tick `now`, or
// when forced; a due look is then recorded as made at `now`.
bool LookDue(uint32_t& last, uint32_t now, bool force = false);
// LocalKeyText without a new look at the keyboard: the key a look just made
// (AltHeld, LocalKeyWaiting) found.
std::string QueuedKeyText();
int ReadLocalKey();
bool AltHeld();

// ---------------------------------------------------------------------------
// Start and end of the call.

// Stops the program RunExternal runs, if any, and takes the line back. Every
// end of a call (HangUp, ExitDoor, KitShutdown) does this first.
void EndExternal();
// Writes the screen dump file when TWK_SCREEN_DUMP names one.
void WriteScreenDump();
// Text of the dump: 25 rows of UTF-8, then 25 rows of attribute hex.
std::string ScreenDumpText(const ScreenBuffer& screen);

// ---------------------------------------------------------------------------
// Status rows.

void ClearStatusRows();
void ReleaseTimeSlice();

}  // namespace twk
