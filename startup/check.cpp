// twk --check: what a call started in this folder needs, checked one thing
// at a time, each on a line of its own that says what was found and, for
// what is wrong, what to do. Only reads: no file is created, written or
// removed, no line is opened and no host is connected to.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/batch.h"
#include "app/nodelist/nodediff.h"
#include "doorkit/kit.h"
#include "doorkit/linespec.h"
#include "doorkit/platform.h"
#include "startup/caller.h"

namespace twk {

namespace {

// The findings, written as they are made.
class Findings {
 public:
  explicit Findings(std::FILE* out) : out_(out) {}
  void Ok(const std::string& text) { Line("ok  ", text); }
  void Note(const std::string& text) { Line("note", text); }
  void Fix(const std::string& text) {
    ++fixes_;
    Line("FIX ", text);
  }
  void Heading(const std::string& text) { Write("\n" + text + "\n"); }
  int fixes() const { return fixes_; }
  void Write(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
  }

 private:
  // Names and values come from files and the environment: no control byte
  // of theirs reaches the terminal.
  void Line(const char* mark, const std::string& text) {
    Write(std::string("  ") + mark + "  " + SanitizeLogText(text) + "\n");
  }
  std::FILE* out_;
  int fixes_ = 0;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool HasOuterBlanks(const std::string& text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// What ends the lines of TWK.CFG, as a reader of the file meets them.
std::string LineEndKinds(const std::string& bytes) {
  int crlf = 0, cr = 0, lf = 0;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != 26; ++i) {
    if (bytes[i] == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        ++crlf;
        ++i;
      } else {
        ++cr;
      }
    } else if (bytes[i] == '\n') {
      ++lf;
    }
  }
  std::vector<std::string> kinds;
  if (crlf) kinds.push_back("CR LF");
  if (cr) kinds.push_back("CR");
  if (lf) kinds.push_back("LF");
  if (kinds.empty()) return "";
  std::string text = kinds[0];
  for (std::size_t i = 1; i < kinds.size(); ++i) text += " and " + kinds[i];
  return text;
}

const char* const kConfigLineNames[5] = {"node-list folder", "result file", "home folder", "not used",
                                         "BBS name, shown at Quit"};

struct ConfigFound {
  bool read = false;    // five lines were there
  std::vector<std::string> lines;
};

ConfigFound CheckConfig(Findings& f) {
  ConfigFound c;
  const std::string path = FullPath("TWK.CFG");
  std::string bytes;
  try {
    TextReader raw(path);
    char buf[4096];
    std::size_t n;
    while ((n = raw.ReadRaw(buf, sizeof buf)) > 0) bytes.append(buf, n);
    TextReader in(path);
    std::string line;
    while (c.lines.size() < 5 && in.ReadLine(line)) c.lines.push_back(line);
  } catch (const FatalError& e) {
    f.Fix(std::string(e.what()) + ": run the door (and this check) in the node's start folder, the one that "
                                  "holds TWK.CFG");
    return c;
  }
  const std::string ends = LineEndKinds(bytes);
  std::string counted = std::to_string(c.lines.size()) + (c.lines.size() == 1 ? " line" : " lines");
  if (c.lines.size() < 5) {
    f.Fix(path + " has " + counted + "; the door needs 5 (node-list folder, result file, home folder, a line "
                                     "not used, BBS name)");
  } else {
    f.Ok(path + ": " + counted + (ends.empty() ? "" : ", lines ending in " + ends));
    c.read = true;
  }
  if (ends.find(" and ") != std::string::npos)
    f.Note("TWK.CFG mixes line ends (" + ends + "); each is read as the end of a line");
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    const std::string label = "line " + std::to_string(i + 1) + " (" + kConfigLineNames[i] + "): ";
    if (i < 3 && c.lines[i].empty())
      f.Fix(label + "empty: it must name a " + (i == 1 ? "file" : "folder"));
    else if (i < 3 && HasOuterBlanks(c.lines[i]))
      f.Fix(label + Quoted(c.lines[i]) + " starts or ends with a blank, which is taken as part of the name");
    else
      f.Ok(label + Quoted(c.lines[i]));
  }
  return c;
}

// TWK_NETWORKS: its networks, each one's newest list and its count file.
void CheckNetworks(Findings& f, const std::string& home, const std::string& listDir) {
  std::vector<Network> nets;
  try {
    nets = ConfiguredNetworks();
  } catch (const FatalError& e) {
    f.Fix(std::string(e.what()) + ": write it as Name=LIST or Name=LIST/DIFF, separated by commas (for example "
                                  "FidoNet=NODELIST,fsxNet=FSXNET); the door does not start");
    return;
  }
  f.Ok("TWK_NETWORKS: " + std::to_string(nets.size()) + " network" + (nets.size() == 1 ? "" : "s") +
       (nets.size() > 1 ? ", asked for at every search" : ""));
  for (std::size_t i = 0; i < nets.size(); ++i) {
    const Network& n = nets[i];
    const std::string label = "network " + std::to_string(i + 1) + " " + n.name + ": ";
    std::string list;
    long long lines = 0;
    try {
      const std::string dirWhy = PathUseProblem(listDir, PathUse::ListFolder);
      if (!dirWhy.empty()) throw FatalError("node-list folder " + listDir + ": " + dirWhy);
      list = NodeListScan(listDir, n.listStem);
      lines = CountLines(list);
    } catch (const FatalError& e) {
      f.Fix(label + e.what() + ": unpack its list there, or correct its list name in TWK_NETWORKS");
      continue;
    }
    f.Ok(label + "node list " + list + ": " + std::to_string(lines) + " lines (diffs " + n.diffStem + ".nnn)");
    if (CheckListFile(list) == ListCrc::Differs)
      f.Note(label + "its CRC does not match its first line (the list was edited or is damaged)");
    const std::string count = CountFileName(nets, i);
    long long counted = 0;
    if (!PathExists(JoinPath(home, count)))
      f.Note(label + "no " + count + " yet: the first call counts the list (or run twk-update now)");
    else if (!ReadCount(home, count, counted))
      f.Fix(label + JoinPath(home, count) + " holds no line count: run twk-update");
    else if (counted != lines)
      f.Fix(label + count + " says " + std::to_string(counted) + " lines, the list has " + std::to_string(lines) +
            ": run twk-update (the search's progress bar goes by it)");
    else
      f.Ok(label + count + " agrees: " + std::to_string(counted) + " lines");
  }
}

// TWK_NEWS, when it is set.
void CheckNewsSetting(Findings& f) {
  const char* news = std::getenv("TWK_NEWS");
  if (!news || !*news) return;
  const std::string label = "TWK_NEWS=" + Quoted(news) + ": ";
  if (NewsOffered())
    f.Ok(label + "the main menu offers What's New (W), from the changes files twk-update --incoming writes");
  else if (LowerAscii(news) != "off")
    f.Note(label + "only \"on\" offers What's New, so callers do not get it");
}

// The home folder, the files a call writes there, the help file, and the
// node list with TWK.DAT.
void CheckHome(Findings& f, const ConfigFound& c) {
  if (c.lines.size() < 3 || c.lines[2].empty()) return;
  const std::string home = FullPath(c.lines[2]);
  const std::string why = PathUseProblem(home, PathUse::ListFolder);
  if (!why.empty()) {
    f.Fix("home folder " + home + ": " + why + ": create it, or correct line 3 of TWK.CFG");
    return;
  }
  f.Ok("home folder " + home);
  const WriteProblems p = HomeWriteProblems(home, c.lines[1]);
  const std::string owner = ": let the user the BBS runs the door as write there";
  if (p.dat.empty()) f.Ok("TWK.DAT can be written in " + home); else f.Fix(p.dat + owner);
  if (!c.lines[1].empty()) {
    const std::string result = JoinPath(home, c.lines[1]);
    if (p.results.empty()) f.Ok("result file " + result + " can be written"); else f.Fix(p.results + owner);
    if (PathExists(result)) f.Note("a result file of an earlier call is there: " + result);
  }
  if (p.log.empty())
    f.Ok("TWK.LOG can be written in " + home);
  else
    f.Fix(p.log + owner + " (calls go on without their log lines)");

  const std::string help = JoinPath(home, "TWKHELP.TXT");
  const std::string helpWhy = PathUseProblem(help, PathUse::ReadFile);
  if (helpWhy.empty())
    f.Ok("help file " + help);
  else
    f.Fix("help file " + help + ": " + helpWhy + ": H shows \"Data File Not Found.\"; copy TWKHELP.TXT there");

  if (c.lines[0].empty()) return;
  const std::string listDir = JoinPath(home, c.lines[0]);
  if (NetworksSet()) {
    CheckNetworks(f, home, listDir);
    return;
  }
  try {
    NodeListName();
  } catch (const FatalError& e) {
    f.Fix(std::string(e.what()) + ": set it to the list's file name before the dot (FSXNET for FSXNET.358), or "
                                  "unset it for NODELIST.nnn");
    return;
  }
  std::string list;
  try {
    const std::string dirWhy = PathUseProblem(listDir, PathUse::ListFolder);
    if (!dirWhy.empty()) throw FatalError("node-list folder " + listDir + ": " + dirWhy);
    list = NodeListScan(listDir);
  } catch (const FatalError& e) {
    f.Fix(std::string(e.what()) + ": unpack the node list there, or correct line 1 of TWK.CFG (it resolves "
                                  "against the home folder)");
    return;
  }
  long long lines = 0;
  try {
    lines = CountLines(list);
  } catch (const FatalError& e) {
    f.Fix(e.what());
    return;
  }
  f.Ok("node list " + list + ": " + std::to_string(lines) + " lines (the newest " + NodeListName() +
       ".nnn in " + listDir + ")");
  // Many SysOps edit their lists by hand: a warning, not a fault.
  if (CheckListFile(list) == ListCrc::Differs)
    f.Note("node list " + list + ": its CRC does not match its first line (the list was edited or is damaged)");
  long long datLines = 0;
  if (!PathExists(JoinPath(home, "TWK.DAT")))
    f.Note("no TWK.DAT yet: the first call counts the list (or run twk-update now)");
  else if (!ReadDat(home, datLines))
    f.Fix(JoinPath(home, "TWK.DAT") + " holds no line count: run twk-update");
  else if (datLines != lines)
    f.Fix("TWK.DAT says " + std::to_string(datLines) + " lines, the list has " + std::to_string(lines) +
          ": run twk-update (the search's progress bar goes by TWK.DAT)");
  else
    f.Ok("TWK.DAT agrees: " + std::to_string(datLines) + " lines");
}

// The settings of the address output, each only when it is set: one the
// door cannot use is named with what the door does instead.
void CheckAddressSettings(Findings& f) {
  const char* zone = std::getenv("TWK_DEFAULT_ZONE");
  if (zone && *zone) {
    const std::string label = "TWK_DEFAULT_ZONE=" + Quoted(zone) + ": ";
    if (DefaultZoneSettingValid())
      f.Ok(label + "the entries before a list's first Zone line are in zone " + std::to_string(DefaultZone()));
    else
      f.Fix(label + "no zone number (1 to 65535); the door takes zone 1 for the entries before a list's first "
                    "Zone line");
  }
  const char* addresses = std::getenv("TWK_ADDRESSES");
  if (addresses && *addresses) {
    const std::string label = "TWK_ADDRESSES=" + Quoted(addresses) + ": ";
    if (AddressesOffered())
      f.Ok(label + "callers get the address output and the search by address");
    else if (LowerAscii(addresses) != "off")
      f.Note(label + "only \"on\" offers the address output and the search by address, so callers get neither");
  }
}

void CheckStartFolderFiles(Findings& f) {
  const std::string logo = FullPath("CXLOGO.ANS");
  const std::string why = PathUseProblem(logo, PathUse::ReadFile);
  if (why.empty())
    f.Ok("logo " + logo);
  else
    f.Fix("logo " + logo + ": " + why + ": callers see \"Data File Not Found.\" at the start; copy CXLOGO.ANS into "
                                        "the start folder");
}

void CheckTransfers(Findings& f, bool caller) {
  auto missing = [&](const std::string& text) {
    if (caller) f.Fix(text); else f.Note(text + " (downloads need it; local mode does not)");
  };
  const std::string dsz = FindDsz();
  if (dsz.find('/') != std::string::npos)
    f.Ok("dsz " + dsz);
  else
    missing("dsz not found beside twk, in ../libexec/tarnwick or on PATH: install it with the door");
  for (const char* program : {"sx", "sb", "sz"}) {
    const std::string found = FindOnPath(program);
    if (!found.empty())
      f.Ok(std::string("lrzsz's ") + program + " " + found);
    else
      missing(std::string("lrzsz's ") + program + " is not on PATH: install lrzsz");
  }
}

const char* KindName(int kind) {
  switch (kind) {
    case Dorinfo: return "DORINFO";
    case DoorSys: return "DOOR.SYS";
    case InfoBbs: return "INFO.BBS";
    case CallInfo: return "CALLINFO.BBS";
    case SfDoors: return "SFDOORS.DAT";
    case ChainTxt: return "CHAIN.TXT";
    case PcBoardSys: return "PCBOARD.SYS";
    case DobbsBat: return "DOBBS.BAT";
    case Door32Sys: return "DOOR32.SYS";
    default: return "local";
  }
}

std::string EmulationName(const std::string& graphicsMode) {
  switch (TextToInteger(graphicsMode)) {
    case 0: return "plain ASCII";
    case 1: return "ANSI";
    default: return "AVATAR";
  }
}

// The drop file; fills caller (the local values when there is none). False
// when it cannot be used.
bool CheckDropFile(Findings& f, const std::string& dropPath, CallerInfo& caller) {
  if (dropPath.empty()) {
    FillLocalCaller(caller);
    f.Ok("no drop file: local mode for the SysOp (name Sysop, 30 minutes, no caller line)");
    return true;
  }
  const std::string full = FullPath(dropPath);
  if (FileExists(dropPath) != 1) {
    const std::string why = PathUseProblem(dropPath, PathUse::ReadFile);
    f.Fix("drop file " + full + ": " + (why.empty() ? "no single ordinary file has this name" : why) +
          ": give the path the BBS writes the drop file to");
    return false;
  }
  const int kind = RecogniseDropKind(UpperAscii(dropPath));
  if (kind == DropUnknown) {
    f.Fix("drop file " + full + ": the name has none of DORINFO, DOOR.SYS, DOOR32.SYS, INFO.BBS, CALLINF, SF and "
                                ".DAT, CHAIN.TXT, PCBOARD, DOBBS.BAT, which tell its kind: name it as the BBS's "
                                "drop-file type is called");
    return false;
  }
  try {
    if (!LoadCaller(dropPath, caller)) return false;
  } catch (const FatalError& e) {
    f.Fix(std::string(e.what()) + ": check the BBS's drop-file type setting");
    return false;
  }
  f.Ok("drop file " + full + ": " + KindName(kind));
  f.Ok("  user name " + Quoted(caller.userName));
  f.Ok("  connect speed " + Quoted(caller.baudText));
  if (kind != Door32Sys)
    f.Ok("  COM port " + Quoted(caller.comPort) +
         (TextToInteger(caller.comPort) == 0 ? " (0: local mode, no caller line)" : ""));
  f.Ok("  emulation " + Quoted(caller.graphicsMode) + " (" + EmulationName(caller.graphicsMode) + ")");
  const int32_t minutes = TextToInteger(caller.minutesLeft);
  if (minutes > 0)
    f.Ok("  minutes left " + Quoted(caller.minutesLeft));
  else
    f.Note("  minutes left " + Quoted(caller.minutesLeft) + ": no time left, the call ends at the title");
  if (kind == Door32Sys) {
    static const char* const kTypes[] = {" (local)", " (serial)", " (telnet)"};
    const char* type = caller.commType >= 0 && caller.commType <= 2 ? kTypes[caller.commType] : "";
    f.Ok("  comm type " + std::to_string(caller.commType) + type + ", handle " + std::to_string(caller.commHandle) +
         ", BBS " + Quoted(caller.bbsId));
  }
  return true;
}

// A TWK_LINE value as the caller line takes it: "" when it is usable here,
// else what is wrong; `what` says what it is.
std::string LineProblem(const std::string& setting, const CallerInfo& caller, std::string& what) {
  LineSpec parsed;
  const LineSpecError error = ParseLineSpec(setting, TextToInteger(caller.comPort), parsed);
  if (error == LineSpecError::NoComPort) return "no line given and no COM port to use";
  if (error != LineSpecError::None) return LineSpecProblem(error);
  const std::string speaking = parsed.telnet ? ", speaking telnet" : "";
  switch (parsed.kind) {
    case LineKind::Stdio:
      what = "the caller on standard input and output";
      return "";
    case LineKind::Fd:
      what = "inherited descriptor " + setting.substr(setting.find("fd:") + 3) + speaking;
      if (!DescriptorOpen(parsed.fd)) what += " (not open in this check: the host opens it when it starts the door)";
      return "";
    case LineKind::Tcp:
      what = "a connection to " + setting.substr(setting.find("tcp:") + 4) + speaking +
             " (not tried: the host listens only while it runs the door)";
      return "";
    case LineKind::Device:
      break;
  }
  what = "the serial device " + parsed.path;
  const std::string why = PathUseProblem(parsed.path, PathUse::ReadWriteDevice);
  return why.empty() ? "" : parsed.path + ": " + why;
}

void CheckLine(Findings& f, const CallerInfo& caller, bool callerOn) {
  const char* env = std::getenv("TWK_LINE");
  std::string setting = env ? env : "";
  std::string source = "TWK_LINE=" + Quoted(setting);
  if (!callerOn) {
    f.Ok("caller line: none (local mode)");
    return;
  }
  if (setting.empty()) {
    bool relayed = false;
    try {
      setting = Door32LineSetting(caller, false, relayed);
    } catch (const FatalError& e) {
      f.Fix(e.what());
      return;
    }
    source = setting.empty() ? "TWK_LINE not set, COM " + caller.comPort + " of the drop file"
                             : "TWK_LINE not set, " + setting + " from DOOR32.SYS" +
                                   (relayed ? " (Synchronet: a plain socket)" : "");
  }
  std::string what;
  const std::string why = LineProblem(setting, caller, what);
  if (why.empty())
    f.Ok("caller line: " + what + " (" + source + ")");
  else
    f.Fix("caller line (" + source + "): " + why + (setting.empty() ? ": set TWK_LINE (see the guide)" : ""));
}

void CheckConsole(Findings& f, bool callerOn, bool callerOnStdio) {
  const char* env = std::getenv("TWK_CONSOLE");
  const std::string setting = env ? env : "";
  if (setting.empty() && callerOnStdio) {
    f.Note("console: none, as the caller is on standard input and output; set TWK_CONSOLE to a terminal "
           "device to watch calls there");
    return;
  }
  const char* termEnv = std::getenv("TERM");
  const std::string term = termEnv ? termEnv : "";
  auto noConsole = [&](const std::string& text) {
    if (callerOn) f.Note(text + "; calls go on without the SysOp's screen");
    else f.Fix(text + ": local mode needs a console to type on");
  };
  if (setting == "none") {
    noConsole("console: none (TWK_CONSOLE=\"none\")");
    return;
  }
  std::string path;
  if (setting.empty() || setting == "tty") {
    path = "/dev/tty";
  } else if (setting.find('/') != std::string::npos) {
    path = setting;
  } else {
    f.Fix("console TWK_CONSOLE=" + Quoted(setting) + ": unknown value (use tty, none or a terminal device path)");
    return;
  }
  int rows = 0, cols = 0;
  const std::string why = TerminalProblem(path, rows, cols);
  const std::string label = setting.empty() ? "console (TWK_CONSOLE not set, the controlling terminal)"
                                            : "console TWK_CONSOLE=" + Quoted(setting);
  if (!why.empty()) {
    if (setting.empty()) {
      noConsole(label + ": none here (" + why + ")");
    } else {
      f.Fix(label + ": " + path + ": " + why);
    }
    return;
  }
  if (term.empty()) {
    noConsole(label + ": TERM is not set");
    return;
  }
  if (!TerminalTypeKnown(term)) {
    noConsole(label + ": TERM=" + term + " is not known to this system's terminal database");
    return;
  }
  f.Ok(label + ": " + path + ", TERM=" + term);
  if (rows > 0 && cols > 0) {
    const std::string size = std::to_string(cols) + " x " + std::to_string(rows);
    if (rows < ScreenBuffer::kRows || cols < ScreenBuffer::kCols)
      f.Fix("the console is " + size + ": make it at least 80 x 25, or part of the screen and the status rows "
                                       "stay hidden");
    else
      f.Ok("the console is " + size);
  }
}

}  // namespace

int RunCheck(const std::string& dropPath, std::FILE* out) {
  Findings f(out);
  f.Write(SanitizeLogText("twk --check in " + FullPath(".") +
                          (dropPath.empty() ? "" : " for the drop file " + dropPath)) + "\n");
  f.Heading("Start folder and TWK.CFG");
  const ConfigFound config = CheckConfig(f);
  CheckStartFolderFiles(f);
  f.Heading("Home folder and node list");
  CheckHome(f, config);
  CheckAddressSettings(f);
  CheckNewsSetting(f);
  f.Heading("Drop file");
  CallerInfo caller;
  const bool dropOk = CheckDropFile(f, dropPath, caller);
  const bool callerOn = dropOk && TextToInteger(caller.comPort) != 0;
  f.Heading("Caller line and console");
  if (dropOk) CheckLine(f, caller, callerOn);
  const char* line = std::getenv("TWK_LINE");
  CheckConsole(f, callerOn || (!dropOk && !dropPath.empty()), callerOn && line && std::string(line) == "stdio");
  f.Heading("Downloads");
  CheckTransfers(f, !dropPath.empty());
  f.Write(f.fixes() == 0 ? std::string("\nNothing to fix: a call has what it needs.\n")
                         : "\n" + std::to_string(f.fixes()) + (f.fixes() == 1 ? " thing" : " things") +
                               " to fix (the lines marked FIX).\n");
  return f.fixes() == 0 ? 0 : 1;
}

}  // namespace twk
