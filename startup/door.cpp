// The door program's start-up: command tail, caller record, the kit's tables,
// KitStart, logo and title, then the application.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/app.h"
#include "doorkit/fileio.h"
#include "doorkit/kit.h"
#include "doorkit/linespec.h"
#include "doorkit/platform.h"
#include "startup/caller.h"

namespace twk {

// Puts the arguments back together with one blank between them, so a path with single blanks in it
// works without quotes. Leading blanks are dropped, trailing ones stay, and a tail of blanks only
// becomes empty, which means local mode.
std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  std::size_t first = tail.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : tail.substr(first);
}

bool LoadCaller(const std::string& tail, CallerInfo& caller) {
  // Starts from a fresh record, so nothing of an earlier use remains in fields that the drop file
  // does not fill.
  caller = CallerInfo{};
  if (tail.empty()) {
    FillLocalCaller(caller);
  } else {
    // The kind is recognised from the upper-cased path, but the file is
    // opened by the path as given: names are case-sensitive here.
    caller.dropFilePath = UpperAscii(tail);
    // Set before anything can fail, because StartErrorText names this path when the function
    // returns false.
    caller.openPath = tail;
    int kind = DropUnknown;
    // The kind stays DropUnknown when the file is not there, so one test below covers both a
    // missing file and an unknown name. A file that is recognised but too short throws FatalError
    // from ReadDropFile instead.
    if (FileExists(caller.openPath) == 1) kind = RecogniseDropKind(caller.dropFilePath);
    if (kind == DropUnknown) return false;
    ReadDropFile(kind, caller);
    // Door32LineSetting goes by this field to tell whether the comm type and handle mean anything.
    caller.dropFileKind = kind;
  }
  caller.userName = ProperCase(caller.userName);
  return true;
}

std::string StartErrorText(const CallerInfo& caller) {
  return "\r\nERROR: " + SanitizeLogText(caller.openPath) + " not found or BBS type not recognized.\r\n";
}

// Sets dropPath in every case, but it is a path only for Call and Check. The options must match
// the whole tail: "--help x" is taken as the path of a drop file.
DoorCommand CommandOf(const std::string& tail, std::string& dropPath) {
  dropPath = tail;
  if (tail == "--help" || tail == "-h") return DoorCommand::Help;
  if (tail == "--version" || tail == "-V") return DoorCommand::Version;
  // The blank belongs to the comparison: "--checkx" is no option but a drop-file path.
  if (tail == "--check" || tail.rfind("--check ", 0) == 0) {
    // 7 is the length of "--check". For "--check  DOOR.SYS" the search from there stops at index 9
    // and leaves "DOOR.SYS"; for "--check" alone it finds nothing and the path is empty.
    std::size_t start = tail.find_first_not_of(' ', 7);
    dropPath = start == std::string::npos ? std::string() : tail.substr(start);
    return DoorCommand::Check;
  }
  return DoorCommand::Call;
}

namespace {
// The settings the door reads from its environment, as --help lists them:
// the name, then what it sets, one line of at most 56 columns each ("\n"
// starts the next). A setting the door comes to read gets its row here.
struct SettingHelp {
  const char* name;
  const char* text;
};
const SettingHelp kSettingsHelp[] = {
    {"TWK_LINE", "the caller's line: stdio, fd:N, telnet:fd:N,\n"
                 "tcp:HOST:PORT, telnet:tcp:HOST:PORT, unix:PATH,\n"
                 "telnet:unix:PATH or a device path; unset, the drop\n"
                 "file's (DOOR32.SYS handle, COM port)"},
    {"TWK_CONSOLE", "the SysOp's screen: tty, a terminal device or none"},
    {"TWK_TERMINAL", "the caller's terminal profile: ansi-bbs, vt or auto\n"
                     "(default)"},
    {"TWK_SCREEN_DUMP", "a file the SysOp's screen is written to at the end of\n"
                        "a call and on SIGUSR1"},
    {"TWK_ADDRESSES", "on: the address output (format 4) and the search by\n"
                      "address"},
    {"TWK_DEFAULT_ZONE", "the zone of entries before a list's first Zone line\n"
                         "(1 to 65535; default 1)"},
    {"TWK_NODELIST_NAME", "the list's name before the dot (default NODELIST)"},
    {"TWK_NODEDIFF_NAME", "the diffs' name before the dot (default NODEDIFF), for\n"
                          "twk-update --incoming"},
    {"TWK_NETWORKS", "several networks in one door entry: Name=LIST or\n"
                     "Name=LIST/DIFF, separated by commas, at most 9\n"
                     "(unset, the one network of TWK_NODELIST_NAME)"},
    {"TWK_NEWS", "on: What's New, the changes of each network's list"},
    {"TWK_PROTOCOLS", "the protocols the transfer menu offers, of X, Y and Z\n"
                      "(default all three; z alone under a host that turns\n"
                      "LF into CR LF)"},
    {"TERM", "the console's terminal type"},
};
constexpr std::size_t kSettingColumn = 22;  // where a setting's text starts
}  // namespace

std::string UsageText() {
  std::string text =
      "Usage: twk [DROPFILE]\n"
      "       twk --check [DROPFILE]\n"
      "       twk --help | --version\n"
      "\n"
      "Tarnwick, a node-list search door. The BBS starts it for one caller in the\n"
      "node's start folder (which holds TWK.CFG and CXLOGO.ANS) with the path of\n"
      "the drop file that describes the call: DOOR.SYS, DORINFOn.DEF, DOOR32.SYS,\n"
      "INFO.BBS, CALLINFO.BBS, SFDOORS.DAT, CHAIN.TXT, PCBOARD.SYS or DOBBS.BAT.\n"
      "Without a drop file it runs in local mode for the SysOp.\n"
      "\n"
      "  --check [DROPFILE]  check what a call needs, line by line: what is right\n"
      "                      and what to fix; exit 0 when nothing needs fixing,\n"
      "                      1 otherwise. Changes no file. Run it in the start\n"
      "                      folder, with the environment the BBS gives the door.\n"
      "  -h, --help          show this help\n"
      "  -V, --version       show the version\n"
      "\n"
      "Environment:\n";
  for (const SettingHelp& s : kSettingsHelp) {
    std::string row = std::string("  ") + s.name;
    row.append(row.size() < kSettingColumn ? kSettingColumn - row.size() : 1, ' ');
    for (const char* c = s.text; *c; ++c) {
      row += *c;
      if (*c == '\n') row.append(kSettingColumn, ' ');
    }
    text += row + "\n";
  }
  text += "\nSee twk(1) and the SysOp guide.\n";
  return text;
}

std::string VersionText() { return std::string("twk (Tarnwick) ") + TWK_VERSION + "\n"; }

namespace {
// Synchronet hands a door its own pass-through socket and speaks telnet with
// the caller itself, although it writes comm type 2.
bool HostRelaysTelnet(const CallerInfo& caller) {
  // Upper-cased and searched as a part of the text, so neither the letter case nor words around
  // the name matter.
  return UpperAscii(caller.bbsId).find("SYNCHRONET") != std::string::npos;
}
}  // namespace

// Builds the TWK_LINE value that a DOOR32.SYS record stands for. An empty result means that the
// record gives no setting, either because it is another kind of file or because the log-on is
// local; a record that cannot be used throws FatalError.
std::string Door32LineSetting(const CallerInfo& caller, bool mustBeOpen, bool& relayed) {
  relayed = false;
  if (caller.dropFileKind != Door32Sys || caller.commType == 0) return "";
  if (caller.commType != 1 && caller.commType != 2)
    throw FatalError(FullPath(caller.openPath) + ": DOOR32.SYS comm type " + std::to_string(caller.commType) +
                     " is not supported (0 local, 1 serial, 2 telnet)");
  // Tested before the other negative handles, since -1 gets a message of its own.
  if (caller.commHandle == -1)
    throw FatalError("DOOR32.SYS line 2 holds -1: this host shares no socket; set TWK_LINE (see the guide)");
  const std::string handle = std::to_string(caller.commHandle);
  if (caller.commHandle < 0)
    throw FatalError(FullPath(caller.openPath) + ": DOOR32.SYS line 2 holds " + handle +
                     ", which is no descriptor; set TWK_LINE (see the guide)");
  if (mustBeOpen && !DescriptorOpen(static_cast<int>(caller.commHandle)))
    throw FatalError(FullPath(caller.openPath) + ": DOOR32.SYS line 2 names descriptor " + handle + ", but descriptor " +
                     handle + " is not open in the door (the host did not pass it on); set TWK_LINE (see the guide)");
  relayed = caller.commType == 2 && HostRelaysTelnet(caller);
  // Comm type 2 with handle 5 gives "telnet:fd:5", but "fd:5" when the host relays telnet, as the
  // protocol must not be handled twice. Comm type 1 with handle 5 gives "fd:5".
  return (caller.commType == 2 && !relayed ? "telnet:fd:" : "fd:") + handle;
}

std::string WwivDoor32Note(const CallerInfo& caller, const std::string& twkLine) {
  if (!caller.hostWwiv) return "";
  std::string note = "DOOR32.SYS line 4 names WWIV, which writes the time left in seconds: line 9 taken as " +
                     caller.minutesLeft + " minutes";
  if (caller.commType == 2 && caller.commHandle != 0) {
    const std::string handle = std::to_string(caller.commHandle);
    note += "; and comm type 0 with a socket on line 2: descriptor " + handle + " taken as the caller's telnet socket";
    note += twkLine.empty() ? " (TWK_LINE=telnet:fd:" + handle + ")"
                            : ", but TWK_LINE=\"" + twkLine + "\" is used instead";
  }
  return note;
}

bool CallerMayBeOnStdio(const char* lineSetting) {
  if (lineSetting == nullptr || *lineSetting == '\0') return false;
  LineSpec parsed;
  if (ParseLineSpec(lineSetting, 1, parsed) != LineSpecError::None) return true;
  if (parsed.kind == LineKind::Stdio) return true;
  return parsed.kind == LineKind::Fd && (parsed.fd == 0 || parsed.fd == 1);
}

namespace {
// A host that starts the door with the caller on standard input and output
// may show the door's standard error to the caller: then no report goes
// there, from the first on.
void DecideReportsOnStderr() { AllowReportsOnStderr(!CallerMayBeOnStdio(std::getenv("TWK_LINE"))); }
}  // namespace

void PrepareCallerLine(const CallerInfo& caller) {
  const char* line = std::getenv("TWK_LINE");
  const std::string named = line != nullptr ? line : "";
  const std::string wwiv = WwivDoor32Note(caller, named);
  if (!wwiv.empty()) NoteToSystemLog(wwiv);
  if (!named.empty()) return;  // the host named the line itself
  // A host that shares no socket (DOOR32.SYS line 2 holds -1) has the
  // caller on standard input and output, or waits for the door to connect
  // back: the report of it stays off standard error.
  if (caller.dropFileKind == Door32Sys && caller.commType != 0 && caller.commHandle == -1) AllowReportsOnStderr(false);
  bool relayed = false;
  const std::string setting = Door32LineSetting(caller, true, relayed);
  if (setting.empty()) return;
  SetEnvironment("TWK_LINE", setting);
  DecideReportsOnStderr();
  if (relayed)
    ReportToSysop("DOOR32.SYS line 4 names Synchronet, which speaks telnet with the caller itself: descriptor " +
                      std::to_string(caller.commHandle) + " taken as a plain socket (TWK_LINE=" + setting +
                      "; set TWK_LINE to choose otherwise)",
                  false);
}

bool CallerLineNamed(const CallerInfo& caller) {
  const char* line = std::getenv("TWK_LINE");
  return caller.dropFileKind != Local && caller.dropFileKind != DropUnknown && line != nullptr && *line != '\0' &&
         TextToInteger(caller.comPort) == 0;
}

bool CallHasLine(const CallerInfo& caller) {
  return caller.dropFileKind != Local && (TextToInteger(caller.comPort) != 0 || CallerLineNamed(caller));
}

void ShowTitle() {
  DoorColor(7, 0);
  DoorNewLines(2);
  DoorPrintLine(CenterLine(kVersionLine));
  DoorPrintLine(CenterLine(kMakerNotice));
  DoorPrintLine("");
  DoorPrint(CenterLine("Press [Enter] To Continue."));
  WaitForEnter();
}

namespace {
// A failure after the call has begun: the caller is told in a word (the
// details, which name the SysOp's files, are reported to the SysOp only),
// then the line goes back to the BBS.
void TellCallerOfFailure() {
  // Before the kit has started there is no line to the caller to write on.
  if (!kit.started) return;
  try {
    PrintUnmonitored("\r\n\r\nSorry, this door cannot run right now. Please tell the SysOp.\r\n");
    // The CallEnded caught below is swallowed, as are other standard exceptions, so that DoorMain
    // still gets to shut the kit down and report the first error.
    ExitDoor();
  } catch (const CallEnded&) {
  } catch (const std::exception&) {
  }
}
}  // namespace

int DoorMain(int argc, char** argv) {
  std::string dropPath;
  switch (CommandOf(CommandTail(argc, argv), dropPath)) {
    case DoorCommand::Help: std::fputs(UsageText().c_str(), stdout); return 0;
    case DoorCommand::Version: std::fputs(VersionText().c_str(), stdout); return 0;
    case DoorCommand::Check: return RunCheck(dropPath, stdout);
    case DoorCommand::Call: break;
  }
  InstallSignalHandlers();
  // The reports of this call: the door's own log in the start folder (the
  // home folder once TWK.CFG has been read), and standard error unless the
  // host has the caller on standard input and output.
  struct ReportsOfTheCall {
    ReportsOfTheCall(bool hostStarted) {
      KeepSysopLogIn(file::CurrentFolder());
      AllowReportsOnStderr(!hostStarted || !CallerMayBeOnStdio(std::getenv("TWK_LINE")));
    }
    ~ReportsOfTheCall() {
      KeepSysopLogIn("");
      AllowReportsOnStderr(true);
    }
  } reportsOfTheCall(!dropPath.empty());
  try {
    CallerInfo caller;
    const bool loaded = LoadCaller(dropPath, caller);
    SetSysopLogNode(caller.node);
    if (!loaded) {
      // The kit is not running: nothing goes to the caller's line, and the
      // report goes to the SysOp only (standard output may be that line).
      ReportLineToSysop(StartErrorText(caller));
      return 0;
    }
    DoorNetworks();  // a TWK_NETWORKS that is refused ends the start here, with its reason
    DoorMessages messages = BuildDoorMessages(caller, kNoMultitasker);
    DoorSettings settings = BuildDoorSettings();
    PrepareCallerLine(caller);
    kit.lineNamed = CallerLineNamed(caller);
    if (const char* dump = std::getenv("TWK_SCREEN_DUMP")) kit.screenDumpPath = dump;
    int16_t commMode = 0, flowControl = 2, portIrq = 0;
    KitStart(messages, settings, commMode, flowControl, portIrq);
    ShowFile("CXLOGO.ANS", 1);
    ShowTitle();
    ApplicationStart(AppCaller{caller.userName, caller.baudText, caller.comPort});
  } catch (const CallEnded& end) {
    KitShutdown();
    return end.exitCode;
  } catch (const FatalError& error) {
    TellCallerOfFailure();
    KitShutdown();
    ReportToSysop(error.what());
    return 1;
  } catch (const std::exception& error) {
    TellCallerOfFailure();
    KitShutdown();
    ReportToSysop(error.what());
    return 1;
  }
}

}  // namespace twk
