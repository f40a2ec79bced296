// The door kit's view of the operating system.
//
// Everything that touches file descriptors, termios, poll, ncurses, signals,
// processes or the clock lives behind the three interfaces declared here. The
// kit above them works on plain byte strings and the ScreenBuffer, so tests can
// replace every one of them with an in-memory double.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The local screen: 80 x 25 cells of a code page 437 byte and a PC colour
// attribute, which the kit writes and the console draws.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
};

struct ScreenBuffer {
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr int kCells = kRows * kCols;
  std::array<Cell, kCells> cells{};
  Cell& at(int row, int col) { return cells[(row - 1) * kCols + (col - 1)]; }
  const Cell& at(int row, int col) const { return cells[(row - 1) * kCols + (col - 1)]; }
};

// The caller's line: a serial device, standard input/output, an inherited
// descriptor or (later) a socket. Received bytes are buffered by the line
// itself between calls; the kit reads them only through CharWaiting/ReadChar.
class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // Discards everything received and not yet read.
  virtual void PurgeInput() = 0;
  // True when at least one received byte can be read (reads what the OS holds
  // into the line's buffer without blocking).
  virtual bool CharWaiting() = 0;
  // True when received bytes are held in the line's own buffer; unlike
  // CharWaiting it makes no system call. A wait that polls PollFd() asks
  // this first, since poll cannot see what was already read.
  virtual bool InputBuffered() { return CharWaiting(); }
  // The next received byte, or 0 when none is waiting.
  virtual uint8_t ReadChar() = 0;
  // True once the caller has gone: carrier (DCD) low on a device with modem
  // lines, or end of file, hang-up or an I/O error on any line.
  virtual bool CarrierLost() = 0;
  // Raises or lowers DTR. A line without modem lines closes itself on a
  // lowered DTR, which is how such a line hangs up.
  virtual void SetDtr(bool on) = 0;
  // Sends the bytes in order. Output may be held back briefly to be sent in
  // larger writes; Flush pushes it out. Nothing is sent once the carrier is
  // gone. Never raises SIGPIPE.
  virtual void Send(std::string_view bytes) = 0;
  virtual void Flush() = 0;
  // Hands the line to an outside program (restores the line settings the
  // host left) and takes it back afterwards (raw mode again). While the line
  // is handed over nothing is read from it and output is held: it goes out
  // after Reclaim.
  virtual void Release() = 0;
  virtual void Reclaim() = 0;
  // Takes the caller as gone, as a send that stalls does (the program that
  // had the line found that the caller took nothing): held output is
  // dropped, nothing more is sent, and CarrierLost reports true.
  virtual void GiveUp() = 0;
  // Descriptor to wait on for input, or -1.
  virtual int PollFd() const = 0;
  // The TWK_LINE value under which a child process reaches this line, and the
  // descriptors that child must inherit for it.
  virtual std::string ChildLineSpec() const = 0;
  virtual std::vector<int> ChildInheritFds() const { return {}; }
  // Puts the line back as the host left it and closes what the kit opened.
  virtual void Close() = 0;
  // The terminal type the client named over telnet (TERMINAL-TYPE, RFC
  // 1091), waiting up to waitMs for its answer; keys typed meanwhile stay
  // to be read. `asked` tells whether the line asked at all: only a telnet
  // line the door speaks itself, opened with askTerminalType, does. Empty
  // when not asked, or when the client refused or did not answer in time.
  virtual std::string TerminalType(int waitMs, bool& asked) {
    (void)waitMs;
    asked = false;
    return std::string();
  }
};

// One key from the local keyboard. ch is the character code; for keys without
// one (cursor, function and Alt keys) ch is 0 and scan holds the PC scan code.
// alt is set when the key came with Alt held.
struct LocalKey {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool alt = false;
};

// The SysOp's console: it presents the kit's 80 x 25 ScreenBuffer and
// delivers local keys.
class Console {
 public:
  virtual ~Console() = default;
  // False for the "none" console: no local screen and no local keys.
  virtual bool Present() const = 0;
  // Draws the buffer (only what changed since the last call) and places the
  // visible cursor (1-based).
  virtual void Show(const ScreenBuffer& screen, int cursorRow, int cursorCol) = 0;
  // Takes one key if one can be read without waiting.
  virtual bool ReadKey(LocalKey& key) = 0;
  // Descriptor to wait on for keys, or -1.
  virtual int PollFd() const = 0;
  // Gives the terminal to an interactive program (the SysOp's shell) and
  // waits for it; the next Show redraws the whole screen. Returns the exit
  // status, or -1 when there is no terminal to give.
  virtual int RunInteractive(const std::vector<std::string>& argv) = 0;
  // Restores the terminal as it was before the door started.
  virtual void Close() = 0;
};

// Timer ticks, 18.2 a second, from a clock that only moves forward with real
// time; the count restarts at 0 after kTicksPerDay ticks.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t TickCount() = 0;
  // Sleeps up to `ticks` ticks; returns early when one of the descriptors
  // (-1 entries are ignored) has input or a signal arrives.
  virtual void Sleep(int ticks, int fd1, int fd2) = 0;
};

constexpr double kTicksPerSecond = 18.2;
// One day of ticks: 86400 seconds x 18.2. The tick count restarts after it,
// and the kit adds it back once for each restart it sees.
constexpr int32_t kTicksPerDay = 1572480;

// Real implementations.
std::unique_ptr<Clock> MakeSystemClock();

// Opens the caller's line by the TWK_LINE value `setting` ("stdio", "fd:N",
// "tcp:HOST:PORT", "unix:PATH", a device path, or empty for
// /dev/ttyS<comPort-1>; see doorkit/linespec.h). flowControl 2 asks for
// RTS/CTS on a tty. askTerminalType: a telnet line asks the client for its
// terminal type in its greeting (see CallerLine::TerminalType). Throws
// FatalError with a clear message when the value is unknown or the line
// cannot be opened.
std::unique_ptr<CallerLine> OpenCallerLine(const std::string& setting, int comPort, int flowControl,
                                           bool askTerminalType = false);
// Looks up host and port of a tcp: line as OpenCallerLine does (a name
// server may be asked), without connecting: the empty text when they give
// an address, else why not, as OpenCallerLine says it ("cannot resolve: ...").
std::string TcpTargetProblem(const std::string& host, const std::string& port);
// Whether path fits a UNIX socket's address, as OpenCallerLine needs for a
// unix: line (checked before it connects): the empty text when it does,
// else why not, as OpenCallerLine says it ("PATH is too long for a socket's
// path (...)").
std::string UnixSocketPathProblem(const std::string& path);

// Opens the console by the TWK_CONSOLE value: "tty", a terminal device path,
// "none", or empty for the default (the controlling terminal unless the
// caller's line uses it). `lineUsesTty` tells whether the caller is on the
// controlling terminal. A terminal whose TERM the terminal database does not
// know is no console: with a caller on the line (`callerOn`) the SysOp is
// told and the call goes on without one; without a caller it throws
// FatalError saying so. A console smaller than 80 x 25 is reported to the
// SysOp before it is drawn (the rows and columns beyond it are not shown).
std::unique_ptr<Console> OpenConsole(const std::string& setting, bool lineUsesTty, bool callerOn = false);
std::unique_ptr<Console> MakeNullConsole();

// True when fd refers to the process's controlling terminal.
bool IsControllingTerminal(int fd);

// An outside program started by StartProcess, until WaitProcess or
// StopProcess has seen it end.
struct ChildProcess {
  int pid = -1;
  int errorFd = -1;  // read end of the program's standard error
  int exitFd = -1;   // readable once the program has ended (-1 when the system has none)
  std::string errors;  // error output read and not yet taken
};

// Starts argv (no shell, the program looked up on PATH) in the current
// directory without waiting for it. extraEnv entries are "NAME=value" added
// to the environment. The program gets only the descriptors it is given:
// keepFds; its standard input and output are the door's own 0 and 1 only when
// keepFds lists them, /dev/null otherwise; its standard error is a pipe the
// door reads with ReadProcessErrors. It is ended (SIGTERM) should the door
// die first. False, with the reason in error, when it cannot be started (a
// program that is not there included).
bool StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                  const std::vector<int>& keepFds, ChildProcess& child, std::string& error);
// Waits up to waitMs (0: only looks) for the program to end; a signal or
// error output ends the wait early. True once it has ended, with its exit
// status (128+signal when killed).
bool WaitProcess(ChildProcess& child, int waitMs, int& status);
// What the program has written to its standard error since the last call,
// without waiting (after its end: what it wrote last).
std::string ReadProcessErrors(ChildProcess& child);
// Ends the program: SIGTERM, and SIGKILL when it has not ended within
// graceMs. Returns its status; does nothing for a program that has ended.
int StopProcess(ChildProcess& child, int graceMs);

// Host signals: SIGHUP, SIGTERM, SIGINT and SIGQUIT end the call (all four
// alike), SIGUSR1 asks for a screen dump, SIGPIPE and SIGXFSZ (a write past a
// file size limit then fails as on a full disk) are ignored. The handlers
// only set flags.
void InstallSignalHandlers();
bool TakeHangupSignal();
bool TakeDumpSignal();
// Whether TakeDumpSignal would report one, leaving it to be taken.
bool DumpSignalPending();
// Called from the console's emergency restore path (fatal signals).
void SetEmergencyRestore(void (*restore)());

// Reports a message meant for the SysOp only (the details of a failure,
// naming files, settings and system errors, or a note on a choice the door
// made). Control bytes are replaced as SanitizeLogText does. The text goes to
// the system log (ident "twk"), to the door's own log file (KeepSysopLogIn)
// and, as "twk: " + text, to standard error, unless standard error is the
// caller's own line (the same terminal or socket as a line OpenCallerLine
// opened, or, before one is opened, as the descriptors TWK_LINE names) or
// reports are kept off it (AllowReportsOnStderr), so that the caller never
// reads the SysOp's details. `error` picks the log priority (error or
// notice).
void ReportToSysop(const std::string& text, bool error = true);
// The same for a report whose bytes on standard error are fixed (the error
// exit's line, CR LF and all): they go there as they are, and the system log
// gets them as one line with control bytes made blanks.
void ReportLineToSysop(const std::string& bytes);
// Whether reports may go to standard error at all (they may, unless this is
// called with false). A host that starts the door with the caller on
// standard input and output may pass the door's standard error on to the
// caller, as a pipe of its own that no check of descriptors can tell from
// its log: the door start-up then keeps every report off it, the system log
// and the door's own log file still get them.
void AllowReportsOnStderr(bool allowed);
// The door's own log of the SysOp's reports, for hosts that keep none of a
// door's standard error and machines without a system log daemon. Once a
// folder is given, every report (ReportToSysop, ReportLineToSysop) is also
// appended to kSysopLogName there as one line: the local time
// ("2027-01-04 13:55:02"), "node " and the node (SetSysopLogNode; "?" when
// none was given), " twk[" process id "]: " and the report, control bytes
// made blanks, ended by LF. It is appended as TWK.LOG is (AppendFileLine:
// one write, under the file's lock) and bounded so (AppendBoundedLine): a
// file that has reached kSysopLogBound bytes is renamed kSysopLogOldName
// first, replacing the one before. A log the folder cannot take goes to the
// folder given first (the start folder); one that cannot be written at all
// is told to the system log once. An empty folder: no log file (the
// default), and the next folder given is a first one again.
constexpr const char* kSysopLogName = "TWKSYSOP.LOG";
constexpr const char* kSysopLogOldName = "TWKSYSOP.OLD";
constexpr long long kSysopLogBound = 256 * 1024;
void KeepSysopLogIn(const std::string& folder);
// The node named in the log lines: the host's node number, from the drop file.
void SetSysopLogNode(const std::string& node);
// A note for the SysOp's records that needs no attention (a choice the door
// made on every call): never standard error; the system log, priority info,
// and the door's own log file (for machines without a system log daemon),
// control bytes replaced as in ReportToSysop.
void NoteToSystemLog(const std::string& text);

// Sets (or replaces) the environment variable `name` of this process, which
// the programs it starts inherit.
void SetEnvironment(const std::string& name, const std::string& value);

// True when fd is an open descriptor of this process.
bool DescriptorOpen(int fd);

// What the door will do with a path, for the checks made before a call
// needs it. Nothing is opened for writing and nothing is created.
enum class PathUse {
  ReadFile,       // an ordinary file it reads
  AppendFile,     // an existing ordinary file it appends to
  ListFolder,     // a folder it lists and reads files in
  WriteInFolder,  // a folder it enters and creates, replaces and removes files in
  ReadWriteDevice // a character device it opens for reading and writing
};
// The empty text when this process can use `path` so, else why not: the
// system's reason ("No such file or directory", "Permission denied") or
// "not a folder", "not an ordinary file", "not a device".
std::string PathUseProblem(const std::string& path, PathUse use);
// True when something (a file, folder, device ...) is at path.
bool PathExists(const std::string& path);
// The first executable ordinary file called `name` in the folders of PATH,
// or the empty text.
std::string FindOnPath(const std::string& name);
// The same in the folders of `folders`, a list in PATH's form (folders
// parted by ":").
std::string FindInFolders(const std::string& name, const std::string& folders);
// Opens the terminal at path (no controlling terminal is taken) to see that
// it is one; gives its size. The empty text when it is, else why not.
std::string TerminalProblem(const std::string& path, int& rows, int& cols);
// True when the terminal database has an entry for `term`.
bool TerminalTypeKnown(const std::string& term);

// 1 when exactly one ordinary file matches the path, else 0. Wildcards * and
// ? are honoured in the last path component, as a PC file search does; every
// other character, '[' and '\' included, matches only itself. Directories,
// devices and hidden files (names starting with '.') never count.
int FileExists(const std::string& path);

// Directory of the running executable (for finding helper programs beside it).
std::string ExecutableDir();

}  // namespace twk
