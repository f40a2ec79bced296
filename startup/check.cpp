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

enum class Mark { Ok, Note, Fix };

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
  void Say(Mark mark, const std::string& text) {
    if (mark == Mark::Fix) Fix(text); else if (mark == Mark::Note) Note(text); else Ok(text);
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
  // What is there is looked at before it is opened: a pipe would keep the
  // check waiting for a writer.
  const std::string kindWhy = PathUseProblem(path, PathUse::ReadFile);
  if (PathExists(path) && !kindWhy.empty()) {
    f.Fix(path + ": " + kindWhy + (kindWhy == "not an ordinary file"
                                       ? ": the door reads TWK.CFG as a text file of five lines; put one there"
                                       : ": let the user the BBS runs the door as read it"));
    return c;
  }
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

// The names twk-update --incoming takes as diffs of `diffStem`: NAME.nnn
// and NAME.Dnn, or NAME.Dnn alone where the lists have the same name (a
// NAME.nnn is then a list).
std::string DiffForms(const std::string& diffStem, const std::string& listStem) {
  if (UpperAscii(diffStem) == UpperAscii(listStem)) return diffStem + ".Dnn";
  return diffStem + ".nnn or " + diffStem + ".Dnn";
}

// What to do about a list folder without a list named `stem`: when it holds
// the list's archives, the nightly intake takes the list out of them;
// otherwise `otherwise`.
std::string MissingListAdvice(const std::string& listDir, const std::string& stem, const std::string& otherwise) {
  const std::vector<std::string> archives =
      PathUseProblem(listDir, PathUse::ListFolder).empty() ? ArchivesIn(listDir, stem) : std::vector<std::string>();
  if (archives.empty()) return ": " + otherwise;
  std::string names = archives[0];
  for (std::size_t i = 1; i < archives.size(); ++i) names += ", " + archives[i];
  return ", only " + names + (archives.size() == 1 ? ", an archive" : ", archives") +
         " of the list: run twk-update --incoming in this start folder (as the nightly run should), "
         "which takes the list out and counts it";
}

// What the check says of TWK_NODELIST_NAME and TWK_NODEDIFF_NAME when
// TWK_NETWORKS is set: the door and twk-update read neither then.
const char kNotUsedBesideNetworks[] = "not used, as TWK_NETWORKS names each network's list and diffs";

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
  // The one network's list name is not read beside TWK_NETWORKS (its diff
  // name is told with the settings).
  const char* listName = std::getenv("TWK_NODELIST_NAME");
  if (listName && *listName) f.Note("TWK_NODELIST_NAME=" + Quoted(listName) + ": " + kNotUsedBesideNetworks);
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
      f.Fix(label + e.what() + MissingListAdvice(listDir, n.listStem, "unpack its list there, or correct its list name "
                                                                      "in TWK_NETWORKS"));
      continue;
    }
    f.Ok(label + "node list " + list + ": " + std::to_string(lines) + " lines (diffs " + DiffForms(n.diffStem, n.listStem) + ")");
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
  // What to do about a file that cannot be written: no permission helps
  // where a folder, pipe or device stands in the file's place.
  auto owner = [](const std::string& problem) {
    auto endsWith = [&problem](const std::string& tail) {
      return problem.size() >= tail.size() && problem.compare(problem.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith(": not an ordinary file"))
      return problem + ": remove what is there; the door writes an ordinary file at that path";
    if (endsWith(": not a folder")) return problem + ": correct the path in TWK.CFG";
    return problem + ": let the user the BBS runs the door as write there";
  };
  if (p.dat.empty()) f.Ok("TWK.DAT can be written in " + home); else f.Fix(owner(p.dat));
  if (!c.lines[1].empty()) {
    const std::string result = JoinPath(home, c.lines[1]);
    if (p.resultIsFolder) {
      // No permission helps here: the line names the wrong thing.
      const bool listLineNoFolder =
          !c.lines[0].empty() && !PathUseProblem(JoinPath(home, c.lines[0]), PathUse::ListFolder).empty();
      f.Fix(p.results + ": give line 2 the result file's name (NODES.LST, say)" +
            (listLineNoFolder ? "; line 1 names the node-list folder: are lines 1 and 2 swapped?" : ""));
    } else if (p.results.empty()) {
      f.Ok("result file " + result + " can be written");
    } else {
      f.Fix(owner(p.results));
    }
    if (!p.resultIsFolder && PathExists(result)) f.Note("a result file of an earlier call is there: " + result);
  }
  if (p.log.empty())
    f.Ok("TWK.LOG can be written in " + home);
  else
    f.Fix(owner(p.log) + " (calls go on without their log lines)");
  // The door's own log of the SysOp's reports, beside TWK.LOG.
  const std::string reports = JoinPath(home, kSysopLogName);
  const std::string reportsWhy = PathExists(reports) ? PathUseProblem(reports, PathUse::AppendFile)
                                                     : PathUseProblem(home, PathUse::WriteInFolder);
  if (reportsWhy.empty())
    f.Ok("the SysOp's reports are kept in " + reports + " (at " + std::to_string(kSysopLogBound / 1024) +
         " KiB it is renamed " + kSysopLogOldName + " and begun anew)");
  else
    f.Fix(owner(reports + ": " + reportsWhy) + " (the reports then go to " + kSysopLogName +
          " in the start folder)");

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
    f.Fix(e.what() + MissingListAdvice(listDir, NodeListName(),
                                       "unpack the node list there, or correct line 1 of TWK.CFG (it resolves "
                                       "against the home folder)"));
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
  const std::string dat = JoinPath(home, "TWK.DAT");
  const std::string datWhy = PathUseProblem(dat, PathUse::ReadFile);  // before it is opened (a pipe waits)
  if (!PathExists(dat))
    f.Note("no TWK.DAT yet: the first call counts the list (or run twk-update now)");
  else if (!datWhy.empty())
    f.Fix(dat + ": " + datWhy + (datWhy == "not an ordinary file" ? ": remove it and run twk-update, which writes it"
                                                                   : ": let the user the BBS runs the door as read it"));
  else if (!ReadDat(home, datLines))
    f.Fix(JoinPath(home, "TWK.DAT") + " holds no line count: run twk-update");
  else if (datLines != lines)
    f.Fix("TWK.DAT says " + std::to_string(datLines) + " lines, the list has " + std::to_string(lines) +
          ": run twk-update (the search's progress bar goes by TWK.DAT)");
  else
    f.Ok("TWK.DAT agrees: " + std::to_string(datLines) + " lines");
}

// What the check says of a setting's value.
struct Verdict {
  Mark mark;
  std::string text;
};

Verdict ByProblem(const std::string& why, Mark mark, const std::string& consequence, const std::string& okText) {
  return why.empty() ? Verdict{Mark::Ok, okText} : Verdict{mark, why + consequence};
}

Verdict JudgeTerminal(const std::string& value) {
  TerminalSetting setting = TerminalSetting::Auto;
  const std::string why = ParseTerminalSetting(value, setting);
  const char* profile = setting == TerminalSetting::Vt        ? "callers get the vt profile (UTF-8)"
                        : setting == TerminalSetting::AnsiBbs ? "callers get the ansi-bbs profile (code page 437)"
                                                              : "a telnet client's terminal type picks the profile";
  return ByProblem(why, Mark::Fix, ": every call with a caller ends at its start (exit 1) before the caller gets a "
                                   "byte",
                   profile);
}

Verdict JudgeDefaultZone(const std::string&) {
  if (DefaultZoneSettingValid())
    return {Mark::Ok, "the entries before a list's first Zone line are in zone " + std::to_string(DefaultZone())};
  return {Mark::Fix, "no zone number (1 to 65535); the door takes zone 1 for the entries before a list's first "
                     "Zone line"};
}

Verdict JudgeAddresses(const std::string& value) {
  if (AddressesOffered()) return {Mark::Ok, "callers get the address output and the search by address"};
  if (LowerAscii(value) == "off") return {Mark::Ok, "callers get neither the address output nor the search by address"};
  return {Mark::Note, "only \"on\" offers the address output and the search by address, so callers get neither"};
}

Verdict JudgeNews(const std::string& value) {
  if (NewsOffered())
    return {Mark::Ok, "the main menu offers What's New (W), from the changes files twk-update --incoming writes"};
  if (LowerAscii(value) == "off") return {Mark::Ok, "the main menu offers no What's New"};
  return {Mark::Note, "only \"on\" offers What's New, so callers do not get it"};
}

Verdict JudgeDiffName(const std::string&) {
  if (NetworksSet()) return {Mark::Note, kNotUsedBesideNetworks};
  try {
    return {Mark::Ok, "twk-update --incoming takes the diffs " + DiffForms(NodeDiffName(), NodeListName())};
  } catch (const FatalError&) {
    return {Mark::Fix, "no plain name (up to 32 letters, digits, _ or -): twk-update --incoming stops at it (exit 1); "
                       "set it to the diffs' file name before the dot (NODEDIFF for NODEDIFF.365)"};
  }
}

Verdict JudgeScreenDump(const std::string& value) {
  if (value[0] != '/')
    return {Mark::Note, "a relative path is taken from the folder the door is in when it writes (the home folder "
                        "during a call): give a full path"};
  const std::size_t slash = value.rfind('/');
  const std::string folder = slash == 0 ? "/" : value.substr(0, slash);
  const std::string why = PathUseProblem(folder, PathUse::WriteInFolder);
  return ByProblem(why.empty() ? "" : "its folder " + folder + ": " + why, Mark::Note,
                   ": no screen is written (calls go on)",
                   "the SysOp's screen is written to " + value + " at the end of each call and on SIGUSR1");
}

Verdict JudgeProtocols(const std::string& value) {
  std::string offered;
  if (!ProtocolsSetting(value.c_str(), offered))
    return {Mark::Fix, "names no protocols (the letters X, Y and Z, e.g. z); the transfer menu offers all three"};
  std::string names;
  for (char p : offered) names += std::string(names.empty() ? "" : ", ") + p + "-modem";
  return {Mark::Ok, "the transfer menu offers " + names};
}

// The settings whose value alone tells whether a call can use it, each read
// with the door's own parser; a setting that is not set, or empty, is not
// mentioned. A setting of the door is one row here. (TWK_LINE and
// TWK_CONSOLE, which depend on the drop file and the terminal, and
// TWK_NODELIST_NAME, which names the list, are checked where those are.)
struct SettingRow {
  const char* name;
  Verdict (*judge)(const std::string& value);
};
const SettingRow kSettings[] = {
    {"TWK_TERMINAL", JudgeTerminal},
    {"TWK_ADDRESSES", JudgeAddresses},
    {"TWK_DEFAULT_ZONE", JudgeDefaultZone},
    {"TWK_NEWS", JudgeNews},
    {"TWK_SCREEN_DUMP", JudgeScreenDump},
    {"TWK_NODEDIFF_NAME", JudgeDiffName},
    {"TWK_PROTOCOLS", JudgeProtocols},
};

void CheckSettings(Findings& f) {
  bool headed = false;
  for (const SettingRow& row : kSettings) {
    const char* value = std::getenv(row.name);
    if (!value || !*value) continue;
    if (!headed) f.Heading("Settings");
    headed = true;
    const Verdict v = row.judge(value);
    f.Say(v.mark, std::string(row.name) + "=" + Quoted(value) + ": " + v.text);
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
  // dsz runs lrzsz by the door's PATH; outside it, lrzsz is looked for where
  // programs usually are, to say where it is.
  const char* pathEnv = std::getenv("PATH");
  const std::string searched = pathEnv ? "PATH=" + std::string(pathEnv) : "PATH is not set";
  static const char kUsualFolders[] = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
  for (const char* program : {"sx", "sb", "sz"}) {
    const std::string found = FindOnPath(program);
    const std::string name = std::string("lrzsz's ") + program;
    if (!found.empty()) {
      f.Ok(name + " " + found);
      continue;
    }
    const std::string elsewhere = FindInFolders(program, kUsualFolders);
    const std::string folder = elsewhere.substr(0, elsewhere.rfind('/'));
    if (!elsewhere.empty())
      missing(name + " is not in the folders of PATH (" + searched + "), but is in " + folder + " (" + elsewhere +
              "): add " + folder + " to the PATH the BBS gives the door");
    else
      missing(name + " is not in the folders of PATH (" + searched + ") nor in /usr/local/bin, /usr/bin or /bin: "
              "install lrzsz");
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
         (CallerLineNamed(caller)             ? " (no port: the line TWK_LINE names is the caller's)"
          : TextToInteger(caller.comPort) == 0 ? " (0: local mode, no caller line)"
                                               : ""));
  f.Ok("  emulation " + Quoted(caller.graphicsMode) + " (" + EmulationName(caller.graphicsMode) + ")");
  const int32_t minutes = TextToInteger(caller.minutesLeft);
  if (!TextHoldsInteger(caller.minutesLeft))
    f.Fix("  minutes left " + Quoted(caller.minutesLeft) + ": no number, which the door takes as 0: every call ends "
          "at the title; check the BBS's drop-file type setting");
  else if (minutes > 0)
    f.Ok("  minutes left " + Quoted(caller.minutesLeft));
  else
    f.Note("  minutes left " + Quoted(caller.minutesLeft) + ": no time left, the call ends at the title");
  if (kind == Door32Sys) {
    static const char* const kTypes[] = {" (local)", " (serial)", " (telnet)"};
    const char* type = caller.commType >= 0 && caller.commType <= 2 ? kTypes[caller.commType] : "";
    f.Ok("  comm type " + std::to_string(caller.commType) + type + ", handle " + std::to_string(caller.commHandle) +
         ", BBS " + Quoted(caller.bbsId));
    const char* line = std::getenv("TWK_LINE");
    if (caller.hostWwiv) f.Ok("  " + WwivDoor32Note(caller, line ? line : ""));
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
    case LineKind::Tcp: {
      // Looked up as the door does, not connected to.
      const std::string why = TcpTargetProblem(parsed.host, parsed.port);
      if (!why.empty()) return why;
      what = "a connection to " + setting.substr(setting.find("tcp:") + 4) + speaking +
             " (not tried: the host listens only while it runs the door)";
      return "";
    }
    case LineKind::Unix: {
      // Its length is checked as the door checks it before connecting.
      const std::string why = UnixSocketPathProblem(parsed.path);
      if (!why.empty()) return why;
      what = "a connection to the UNIX socket " + parsed.path + speaking +
             " (not tried: the host listens only while it runs the door)";
      return "";
    }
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
  ConsoleSpec parsed;
  const std::string unknown = ParseConsoleSpec(setting, parsed);
  if (!unknown.empty()) {
    f.Fix("console TWK_CONSOLE=" + Quoted(setting) + ": " + unknown);
    return;
  }
  if (parsed.kind == ConsoleKind::None) {
    noConsole("console: none (TWK_CONSOLE=\"none\")");
    return;
  }
  const std::string& path = parsed.path;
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
  CheckSettings(f);
  f.Heading("Drop file");
  CallerInfo caller;
  const bool dropOk = CheckDropFile(f, dropPath, caller);
  const bool callerOn = dropOk && CallHasLine(caller);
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
