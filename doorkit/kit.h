// The door kit: every input and output of a call.
//
// A door program fills a DoorMessages and a DoorSettings table, calls
// KitStart, and from then on talks to the caller only through the operations
// below. Every text goes to the caller's line and through the local renderer
// onto the SysOp's screen; every wait polls both keyboards and runs the call
// monitor (time limit, inactivity, carrier, SysOp hot keys).
//
// There is one KitState, `kit`, which every operation reads and writes. The
// end of a call never returns: ExitDoor throws CallEnded, which the program's
// main catches once to close the line, restore the terminal and exit.
//
// Texts are byte strings in code page 437 (std::string holding raw bytes).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "doorkit/cp437.h"
#include "doorkit/platform.h"
#include "doorkit/textio.h"

namespace twk {

// Thrown by ExitDoor: the call is over. Caught once, in main.
struct CallEnded {
  int exitCode = 0;
};

// ---------------------------------------------------------------------------
// The door program's tables.

// Message numbers, 1 to 37.
namespace msg {
enum : int {
  chatEntered = 1,
  chatEscHint = 2,
  chatHello = 3,
  chatSysopColour = 4,
  chatUserColour = 5,
  chatEnded = 6,
  idleWarning = 7,
  idleHangup = 8,
  stopPausePrompt = 10,
  pausePrompt = 11,
  pauseKey = 12,
  stopKey = 13,
  hangingUp = 14,
  noCarrier = 15,
  dataFileNotFound = 16,
  returningToBbs = 17,
  timeExceededLabel = 18,
  timeLimitExceeded = 19,
  morePrompt = 20,
  yesKey = 21,
  noKey = 22,
  moreErase = 23,
  infoLine = 24,
  pausedLabel = 25,
  shellNotice = 26,
  shellBanner = 27,
  shellReturn = 28,
  lowTimeWarning = 29,
  statusUserName = 30,
  statusBaud = 32,
  statusComPort = 33,
  statusGraphics = 34,
  statusMinutes = 35,
  localModeLabel = 36,
  minutesSuffix = 37,
};
}  // namespace msg

// Setting numbers, 1 to 20.
namespace set {
enum : int {
  hangupDropTicks = 1,
  textPauseSeconds = 2,
  idleTimeoutSeconds = 3,
  noCarrierPauseTicks = 4,
  missingFilePauseTicks = 5,
  textWindowLastRow = 6,
  watchCarrier = 7,
  statusAttribute = 8,
  timeRunning = 9,
  shellCursorRow = 11,
  sysopExitKeys = 12,
  lowTimeWarnSeconds = 13,
  timeAdjustKeys = 14,
  chatBusy = 16,
  statusLineOn = 17,
  statusBaudColumn = 18,
  avatarCodes = 19,
  releaseTimeSlices = 20,
};
}  // namespace set

// Index 0 is unused so the numbers read as in the tables.
using DoorMessages = std::array<std::string, 38>;
using DoorSettings = std::array<int16_t, 21>;

// ---------------------------------------------------------------------------
// Kit state.

enum Emulation : int16_t { EmulationAscii = 0, EmulationAnsi = 1, EmulationAvatar = 2 };
enum ParseState : int16_t { Ground = 0, Escape = 1, Sequence = 2 };
enum MonitorMode : int { MonitorCheck = 0, MonitorRedraw = 1 };
// The caller's terminal: a BBS terminal in code page 437 (the bytes of the
// local screen), or an xterm-type terminal in UTF-8.
enum TerminalProfile : int16_t { TerminalAnsiBbs = 0, TerminalVt = 1 };

struct CallClock {
  int32_t clockStart = 0;
  int32_t clockLimit = 0;
  int32_t dayCorrection = 0;
  int16_t armedMinutes = 0;
  int16_t savedMinutes = 0;
  bool lowTimeWarned = false;
  uint32_t lastTick = 0;  // the tick count at the last check, to see midnight pass
};

struct IdleTimer {
  int32_t idleStart = 0;
  int32_t idleNow = 0;
};

// A tick at which no look has been made yet.
constexpr uint32_t kNoTick = 0xffffffffu;

// What the call monitor keeps between its checks. Between waits, the caller's
// line is asked for keys and for its carrier, pending output is pushed out and
// the local screen is shown at most once a tick: each is a system call, and a
// long display prints many lines a tick. The monitor and the waits share these
// ticks (LookDue decides). IdleWait ends the key look's quiet spell, so
// whatever woke a wait (a key, or a hang-up, which that read reports) is seen
// at once; bytes the look has read stay visible through InputBuffered.
struct MonitorState {
  bool hostHangup = false;             // the host asked to end the call; it stays set
  uint32_t keyLookTick = kNoTick;      // the caller's line last asked for keys
  uint32_t carrierLookTick = kNoTick;  // ... for its carrier
  uint32_t flushTick = 0;              // pending output last pushed to the line, or the last wait ended
  uint32_t shownTick = 0;              // the local screen last shown
  // The status row's minutes field as last built: it changes once a minute,
  // the monitor runs after every text.
  bool fieldBuilt = false;
  int32_t fieldMinutes = 0;
  std::string fieldSuffix, field;
  uint32_t hotKeysTaken = 0;  // the SysOp's Alt keys the polls have taken, counted
};

// The mark a run of texts printed one after another keeps of the monitor's
// last full pass in it (MonitorInRun).
struct MonitorRun {
  uint32_t tick = kNoTick;
  uint32_t hotKeysTaken = 0;
};

constexpr int32_t TicksPerMinute = 1092;
constexpr int32_t TicksPerDay = kTicksPerDay;
// The inactivity timer and the text display's pause count in units of 18
// ticks, about a second each.
constexpr int32_t TicksPerIdleUnit = 18;
constexpr int32_t IdleUnitsPerDay = TicksPerDay / TicksPerIdleUnit;

// What an outside program says on its error output, held until it has
// ended: whole lines (CR or LF ends one; empty ones are dropped), at most
// kHeldLines of them, the latest, and how many earlier ones were let go.
struct ProgramMessages {
  static constexpr std::size_t kHeldLines = 40;
  std::string rest;  // a line not finished yet (at most 4096 bytes are waited for)
  std::vector<std::string> lines;
  long long leftOut = 0;
};
// Takes `bytes` the program wrote; with `ended`, the unfinished line too.
void HoldProgramMessages(ProgramMessages& held, const std::string& bytes, bool ended);
// The held lines, a line saying how many were let go first when any were,
// and empties `held`.
std::vector<std::string> TakeProgramMessages(ProgramMessages& held);

struct KitState {
  // Caller and local screen.
  int16_t emulation = EmulationAscii;
  int16_t terminal = TerminalAnsiBbs;
  int16_t localOnly = 1;
  int16_t monochrome = 0;
  int16_t avatarOnLocal = 1;
  int16_t textRows = 23;

  // Renderer.
  int16_t cursorRow = 1, cursorCol = 1;
  int16_t windowTop = 1, windowLeft = 1, windowBottom = 23, windowRight = 80;
  int16_t savedRow = 1, savedCol = 1;
  // The row a plain-text caller's last move asked for (DoorLocate) and the
  // row the cursor was then on: a row above the cursor is reached by a new
  // line once, then kept to while the cursor stays on that line.
  int16_t plainRowAsked = 0, plainRowAt = 0;
  uint8_t attribute = 7;
  int cellIndex = 0;
  int16_t parseState = Ground;
  int16_t avatarState = 0;
  int16_t avatarCommand = 0;
  std::string avatarParams;
  std::string repeatPattern;
  int16_t insertMode = 0;
  int16_t musicState = 0;
  std::string musicText;
  std::array<int32_t, 11> csiParams{};
  int32_t csiValue = 0;
  int16_t csiCount = 0;
  int16_t csiDigitSeen = 0;
  // The work left to a repeat pattern and every pattern shown from inside
  // it, and how deep such patterns are nested now.
  long patternBudget = 0;
  int patternDepth = 0;
  // How much of ESC [ 2 J the caller's bytes have ended with so far (the
  // sequence may be split between two texts).
  std::size_t clearMatched = 0;

  // Serial link.
  int16_t portNumber = 0;
  // Set before KitStart when the start-up has a caller's line named for a
  // call whose port is 0 (TWK_LINE set, a drop file of port 0 or of a port
  // that reads as none): the call is on that line, not local.
  bool lineNamed = false;
  int16_t linkMode = -1;

  // Input.
  int16_t idleTimeout = 300;
  int16_t inShell = 0;
  // Whether the last key GetKey gave came from the local keyboard: the
  // SysOp's own commands are taken only from there.
  bool lastKeyLocal = false;

  DoorMessages messages{};
  DoorSettings settings{};

  CallClock clock;
  IdleTimer idle;
  MonitorState monitor;

  // The local screen and the console's own cursor and colour (used only by
  // output that goes to the console directly, such as the local copy).
  ScreenBuffer screen;
  int16_t consoleRow = 1, consoleCol = 1;
  uint8_t consoleAttribute = 7;
  long consoleScrolled = 0;  // lines the console output scrolled so far

  // Platform services; KitStart opens whatever has not been set before it
  // runs (tests set their own first).
  std::unique_ptr<CallerLine> line;
  std::unique_ptr<Console> console;
  std::unique_ptr<Clock> timer;
  std::vector<LocalKey> keyQueue;  // local keys read from the console, oldest first
  bool started = false;
  bool screenDirty = false;
  std::string screenDumpPath;  // TWK_SCREEN_DUMP

  // The outside program RunExternal is running (pid -1 when none), what it
  // has said on its error output so far, and the files of this call that
  // must not outlive it.
  ChildProcess external;
  ProgramMessages externalSaid;
  std::vector<std::string> callFiles;
};

// The one instance.
extern KitState kit;

// ---------------------------------------------------------------------------
// Output channel.

void DoorPrint(const std::string& text);
void DoorPrintLine(const std::string& text);
// DoorPrint and DoorPrintLine of one of a run of texts: the monitor's pass
// is MonitorInRun's.
void DoorPrintInRun(const std::string& text, MonitorRun& run);
void DoorPrintLine(const std::string& text, MonitorRun& run);
void DoorNewLines(int n);
void DoorEraseBack(int n);
std::string NumberText(int16_t n);
// Text that came from outside the door (a node list, the caller's typing) as
// it may be shown: every byte below 32 and byte 127 becomes a full stop, so
// that it can neither drive the caller's terminal nor the local screen, and
// both show the same. Byte 255 (a blank in code page 437) becomes the blank
// 32, which looks the same: a host that passes it on undoubled would give
// the caller's telnet client a command (FF FB 01 is IAC WILL ECHO). Bytes
// 128 to 254 (code page 437 letters) stay.
std::string DataText(std::string text);
std::string ColorSequence(int fg, int bg);
void DoorColor(int fg, int bg);
void DoorCls();
void DoorLocate(int row, int col);
std::string CenterLine(const std::string& text);

// ---------------------------------------------------------------------------
// Boxes.

// Frame styles: single lines, double horizontal lines, double vertical lines,
// double lines.
namespace box {
enum : int { Single = 1, DoubleHorizontal = 2, DoubleVertical = 3, Double = 4 };
}  // namespace box
void DrawBox(int left, int top, int right, int bottom, int style, int shadow);

// ---------------------------------------------------------------------------
// Text-file display.

// The SysOp's files (the logo, the help): a plain-text caller gets the
// file's .ASC version when there is one, else the file without its escape
// sequences; an AVATAR caller gets the .AVT version when there is one, else
// the file as it is.
void ShowFile(const std::string& name, int pauseOnly);
void ShowFilePaged(const std::string& name, int pauseOnly);
// ShowFilePaged of a file whose lines are data (the result file): each line
// is shown as DataText.
void ShowDataFilePaged(const std::string& name, int pauseOnly);
// The same for lines given one by one by next (a line without its end,
// false at the end) instead of a file's.
void ShowDataLinesPaged(const std::function<bool(std::string&)>& next, int pauseOnly);
void AskKey(const std::string& prompt, const std::string& keys, std::string& answer);
void FlushInput();

// ---------------------------------------------------------------------------
// Input and call monitor.

std::string GetKey();
int16_t KeyWaiting();
void WaitForInput();
std::string WaitKey();
void InputField(const std::string& prompt, std::string& result, int fg, int bg, int maxLen);
void PollConsole();
void CallMonitor(int mode);
// Minutes beyond the 16-bit range are taken as its nearest end.
void StartClock(int32_t minutes);
int16_t MinutesLeft();
void PauseClock();
void ResumeClock();
void Beep();
void PrintUnmonitored(const std::string& text);
void FastWrite(const std::string& text, int row, int col, int attr);
// Waits for Enter from either side, as the "Press [Enter]" prompts do; every
// other key is dropped. Runs no inactivity timer; the SysOp's hot keys act,
// and a lost carrier or the host's hang-up signal ends the call.
void WaitForEnter();
// The shared pause: whole seconds; a local key ends it early and stays unread.
void Pause(int seconds);

// The PC scan codes of the SysOp's hot keys (typed with Alt held).
namespace scan {
enum : uint8_t {
  AltR = 19,
  AltH = 35,
  AltJ = 36,
  AltX = 45,
  AltC = 46,
  AltMinus = 130,
  AltEquals = 131,
};
}  // namespace scan

// Console operations as the kit sees them.
uint32_t TickCount();
void WaitTicks(int ticks);
bool LocalKeyWaiting();
std::string LocalKeyText();
// Sleeps until the caller's line or the keyboard has input, one tick at most;
// shows pending screen changes and sends pending output first.
void IdleWait();
// Pushes pending screen changes to the console (at most once a tick unless
// forced) and pending output to the caller.
void RefreshConsole(bool force);

// ---------------------------------------------------------------------------
// Serial link and door start/stop.

// Starts the kit for a call with its own copies of the tables: the line (or
// none, at the console), the local screen, the call clock and the status
// rows. commMode -1 is local only, 0 or 1 the line driven directly (there
// are no FOSSIL drivers here, so 0 becomes 1); flowControl is the line's
// flow control; portIrq is taken for the door programs that pass one and
// not used (a line here has no interrupt of its own).
void KitStart(const DoorMessages& messages, const DoorSettings& settings, int16_t& commMode,
              int16_t& flowControl, int16_t& portIrq);
void HangUp();
[[noreturn]] void ExitDoor();
// Runs an outside program with the caller's line handed over to it; returns
// its exit status. TWK_LINE in the child's environment names the line; the
// child gets the line's descriptors and nothing else of the door's. Its
// error output is held (ProgramMessages) and told to the SysOp, a report a
// line, only when it failed: an exit status other than 0, or stopped at an
// end of the call (a protocol program may end a good transfer with a
// complaint, as lrzsz's "sz: skipped: FILE"). The call is watched
// meanwhile as at any wait: the time limit, a lost carrier, the host's
// hang-up signals and the SysOp's exit and hang-up keys stop the program,
// take the line back and then end the call. Output the door makes meanwhile
// (a low-time warning) reaches the caller after the program. A program that
// cannot be started gives kNotStarted, after the SysOp has been told why. A
// program that ends with kLineGone reports that the caller has gone (hung up,
// or took nothing for the line's stall time): the call ends as on a lost
// carrier.
int RunExternal(const std::vector<std::string>& argv);
constexpr int kNotStarted = 127;
constexpr int kLineGone = 3;
// Files of this call that must not outlive it (its batch files): KitShutdown
// removes them, whichever way the call ends. A relative path is taken from
// the current directory at the time of the call.
void AddCallFile(const std::string& path);
// Removes a call file now and forgets it. False, with errno set, when it was
// there and could not be removed.
bool RemoveCallFile(const std::string& path);
// The number at the start of a text as the drop files' numbers are read:
// blanks skipped, then &H and hexadecimal digits, or an optional - and
// decimal digits (saturating at the ends of the 32-bit range); what follows
// is ignored. A text with no number there is 0.
int32_t TextToInteger(const std::string& text);
// False when TextToInteger finds no number in text and takes it as 0 (an
// empty text, a word such as "sixty").
bool TextHoldsInteger(const std::string& text);

// TWK_TERMINAL, the caller's terminal profile: "ansi-bbs", "vt", or "auto"
// (also when unset or empty), where the telnet client's terminal type
// decides.
enum class TerminalSetting { Auto, AnsiBbs, Vt };
// Reads a TWK_TERMINAL value into setting: the empty text when the door
// takes it, else what is wrong with it, as the start of a call says it.
std::string ParseTerminalSetting(const std::string& value, TerminalSetting& setting);
// Closes the line and the console; safe to call more than once. main calls it
// after catching CallEnded or an error.
void KitShutdown();

// ---------------------------------------------------------------------------
// SysOp services and status line.

void RedrawStatus();
void SysopChat();
void DosShell();

}  // namespace twk
