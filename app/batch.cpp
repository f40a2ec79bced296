#include "app/batch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "doorkit/fileio.h"
#include "doorkit/kit.h"
#include "doorkit/platform.h"
#include "doorkit/textio.h"

namespace twk {

namespace {
const std::string CRLF = "\r\n";

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && UpperAscii(s.substr(0, prefix.size())) == UpperAscii(prefix);
}

// Splits off the next blank-separated word at pos (exactly one blank between
// words, as the door writes them). False when no blank follows the word.
bool NextWord(const std::string& s, std::size_t& pos, std::string& word) {
  // Two blanks in a row give an empty word, so callers that need a real word test for it. On
  // false, pos and word keep their values.
  std::size_t blank = s.find(' ', pos);
  if (blank == std::string::npos) return false;
  word = s.substr(pos, blank - pos);
  pos = blank + 1;
  return true;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// Any letter but X and Y falls to the Z form, here and in ProtocolWord alike, so file name and
// driver word agree.
std::string TransferBatchName(char protocol) {
  switch (protocol) {
    case 'X': return "XXFER.BAT";
    case 'Y': return "YXFER.BAT";
    default: return "ZXFER.BAT";
  }
}

std::string ProtocolWord(char protocol) {
  switch (protocol) {
    case 'X': return "sx";
    case 'Y': return "sb";
    default: return "sz";
  }
}

std::string TransferBatchText(const std::string& comPort, char protocol, const std::string& file) {
  return "dsz port " + comPort + " D " + ProtocolWord(protocol) + " " + file + CRLF +
         "if errorlevel 1 exit" + CRLF;
}

// An empty dest leaves a blank at the line's end; ParseBatchLine turns that into an empty
// destination.
std::string CopyBatchText(const std::string& source, const std::string& dest) {
  return "@ECHO OFF" + CRLF + "COPY " + source + " " + dest + CRLF;
}

namespace {
// The batch files this call made and still has, each open with its lock
// held (see CreateCallBatchFile).
std::vector<std::pair<std::string, int>> gHeld;
}  // namespace

std::string CreateCallBatchFile(const std::string& name, const std::string& text) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string own = stem + "-" + std::to_string(file::ProcessId());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string path = (attempt == 1 ? own : own + "-" + std::to_string(attempt)) + ext;
    int fd = file::CreateNew(path, true);
    if (fd < 0 && errno == EEXIST) continue;  // another call's, or one left by a call that died
    if (fd < 0) throw FatalError("cannot create " + path + ": " + ErrnoText());
    AddCallFile(path);
    // Locked while this call has it: the next call's clean-up leaves a file
    // whose lock is held alone, whoever holds it (a call on another machine
    // that shares the folder, say). A file system without locks goes on
    // without.
    file::TryLock(fd);
    std::string why;
    if (!WriteWhole(fd, text.data(), text.size(), why)) {
      file::Close(fd);
      RemoveCallFile(path);
      throw FatalError("cannot write " + path + ": " + why);
    }
    gHeld.emplace_back(path, fd);
    return path;
  }
  throw FatalError("cannot create " + own + ext + ": every name of this call is taken");
}

bool RemoveCallBatchFile(const std::string& path) {
  const bool removed = RemoveCallFile(path);
  const int saved = errno;
  for (auto it = gHeld.begin(); it != gHeld.end(); ++it) {
    if (it->first == path) {
      file::Close(it->second);
      gHeld.erase(it);
      break;
    }
  }
  errno = saved;
  return removed;
}

namespace {
// The batch files' names before the process id: TransferBatchName's and the
// copy's (transfer.cpp).
const char* const kBatchStems[] = {"XXFER", "YXFER", "ZXFER", "COPYFILE"};

// Digits without a leading zero, at most 9 of them: a process id or a count.
bool IdDigits(const std::string& s, long& value) {
  if (s.empty() || s.size() > 9 || s[0] == '0') return false;
  long long v = 0;
  if (!DigitsValue(s, 9, v)) return false;
  value = static_cast<long>(v);
  return true;
}
}  // namespace

long BatchFileProcess(const std::string& name) {
  const std::string ext = ".BAT";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return 0;
  const std::string stem = name.substr(0, name.size() - ext.size());
  for (const char* known : kBatchStems) {
    const std::string prefix = std::string(known) + "-";
    if (stem.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = stem.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    long pid = 0, count = 0;
    if (!IdDigits(rest.substr(0, dash), pid)) return 0;
    if (dash != std::string::npos && !IdDigits(rest.substr(dash + 1), count)) return 0;
    return pid;
  }
  return 0;
}

std::vector<std::string> LeftBatchFiles(const std::vector<std::string>& names,
                                        const std::function<bool(long)>& running) {
  std::vector<std::string> left;
  for (const std::string& name : names) {
    const long pid = BatchFileProcess(name);
    if (pid > 0 && !running(pid)) left.push_back(name);
  }
  return left;
}

void RemoveLeftBatchFiles() {
  std::vector<std::string> names;
  if (!file::ListFolder(".", names)) return;
  const long self = file::ProcessId();
  const auto running = [self](long pid) { return pid == self || file::ProcessRunning(pid); };
  for (const std::string& name : LeftBatchFiles(names, running)) {
    if (file::KindOf(name) != file::Kind::Ordinary) continue;
    const int fd = file::OpenRead(name);
    if (fd < 0) continue;
    // A lock still held is a call still running (elsewhere): its file stays.
    const bool held = file::TryLock(fd) == file::LockResult::Busy;
    const bool removed = !held && file::Remove(name);
    file::Close(fd);
    if (removed)
      NoteToSystemLog("removed " + name + " in " + file::CurrentFolder() + ", left by a call whose process " +
                      std::to_string(BatchFileProcess(name)) + " ended without removing it");
  }
}

BatchLine ParseBatchLine(const std::string& line, const std::string& knownSource) {
  BatchLine out;
  if (line.find_first_not_of(' ') == std::string::npos) return out;  // Empty

  if (UpperAscii(line) == "@ECHO OFF") {
    out.kind = BatchLine::EchoOff;
    return out;
  }

  if (StartsWithNoCase(line, "COPY ")) {
    std::string rest = line.substr(5);
    out.kind = BatchLine::Copy;
    // With knownSource "my list.txt", "COPY my list.txt /tmp/a b" gives "my list.txt" and "/tmp/a
    // b"; a split at the first blank would give "my" as the source. The compare is exact in letter
    // case.
    if (!knownSource.empty() && rest.compare(0, knownSource.size(), knownSource) == 0 &&
        rest.size() > knownSource.size() && rest[knownSource.size()] == ' ') {
      out.args = {knownSource, rest.substr(knownSource.size() + 1)};
    } else if (!knownSource.empty() && rest == knownSource) {
      out.args = {knownSource, ""};
    } else {
      std::size_t blank = rest.find(' ');
      if (blank == std::string::npos)
        out.args = {rest, ""};
      else
        out.args = {rest.substr(0, blank), rest.substr(blank + 1)};
    }
    // "COPY" followed by two blanks leaves an empty source, so the line counts as not understood
    // instead of reaching CopyFileTo.
    if (out.args[0].empty()) out = BatchLine{BatchLine::Unknown, {}, 0};
    return out;
  }

  // "if errorlevel N exit"
  {
    std::size_t pos = 0;
    std::string w1, w2, w3;
    // The last word has no blank after it, so it is taken as the rest of the line, not by
    // NextWord. Three digits at most keep atoi in range.
    if (NextWord(line, pos, w1) && UpperAscii(w1) == "IF" && NextWord(line, pos, w2) &&
        UpperAscii(w2) == "ERRORLEVEL" && NextWord(line, pos, w3) && !w3.empty() &&
        w3.find_first_not_of("0123456789") == std::string::npos && w3.size() <= 3 &&
        UpperAscii(line.substr(pos)) == "EXIT") {
      out.kind = BatchLine::IfErrorLevelExit;
      out.level = std::atoi(w3.c_str());
      return out;
    }
  }

  // "dsz port N D sx|sb|sz FILE". The door knows the file it wrote there, so
  // a line ending in " D sz " and that file is split from its end: whatever
  // stands between "dsz port " and that is the port text, blanks and all.
  // Otherwise the words split at single blanks and FILE is everything after
  // the protocol word and its blank. Either way FILE is taken literally.
  if (StartsWithNoCase(line, "dsz port ")) {
    const std::string rest = line.substr(9);
    for (const char* proto : {"sx", "sb", "sz"}) {
      const std::string suffix = std::string(" D ") + proto + " " + knownSource;
      // The strict size test demands a port text of at least one character. With knownSource
      // "OUT.TXT", "COM 1 D sz OUT.TXT" has 18 characters and the suffix 13, which leaves "COM 1".
      if (rest.size() > suffix.size() && rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
        out.kind = BatchLine::External;
        out.args = {"dsz", "port", rest.substr(0, rest.size() - suffix.size()), "D", proto, knownSource};
        return out;
      }
    }
    std::size_t pos = 0;
    std::string n, d, proto;
    if (NextWord(rest, pos, n) && !n.empty() && NextWord(rest, pos, d) && UpperAscii(d) == "D" &&
        NextWord(rest, pos, proto) && (proto == "sx" || proto == "sb" || proto == "sz")) {
      out.kind = BatchLine::External;
      out.args = {"dsz", "port", n, "D", proto, rest.substr(pos)};
      return out;
    }
  }

  out.kind = BatchLine::Unknown;
  return out;
}

bool CopyFileTo(const std::string& source, const std::string& destIn, std::string& error) {
  std::string dest = destIn.empty() ? "." : destIn;
  const file::Kind kind = file::KindOf(source);
  if (kind == file::Kind::None) {
    error = "cannot read " + source + ": " + ErrnoText();
    return false;
  }
  if (kind != file::Kind::Ordinary) {
    error = source + " is not a file";
    return false;
  }
  // The folder is expanded before the SameFile test, so copying /a/x.txt to /a is seen as a copy
  // onto itself, and before the destination is opened for replacing.
  if (file::KindOf(dest) == file::Kind::Folder) dest = (dest.back() == '/' ? dest : dest + "/") + BaseName(source);
  if (file::SameFile(source, dest)) {
    error = "cannot copy " + source + " onto itself";
    return false;
  }
  // The source is opened first, so one that cannot be read leaves the destination untouched.
  int in = file::OpenRead(source);
  if (in < 0) {
    error = "cannot read " + source + ": " + ErrnoText();
    return false;
  }
  int out = file::OpenReplace(dest);
  if (out < 0) {
    const std::size_t slash = dest.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
    // The reason is taken from errno before the source is closed, since closing may change it.
    error = errno == ENOENT ? "cannot create " + dest + ": the folder " + folder + " does not exist"
                            : "cannot create " + dest + ": " + ErrnoText();
    file::Close(in);
    return false;
  }
  static constexpr std::size_t kBlock = 1 << 16;
  std::string buf(kBlock, '\0');
  bool ok = true;
  for (;;) {
    const long long n = file::Read(in, buf.data(), kBlock);
    if (n < 0) {
      error = "cannot read " + source + ": " + ErrnoText();
      ok = false;
      break;
    }
    if (n == 0) break;
    std::string why;
    if (!WriteWhole(out, buf.data(), static_cast<std::size_t>(n), why)) {
      error = "cannot write " + dest + ": " + why;
      ok = false;
      break;
    }
  }
  file::Close(in);
  // The output is closed after a failed copy as well, but a close error is reported only if
  // nothing failed earlier.
  if (!file::Close(out) && ok) {
    error = "cannot write " + dest + ": " + ErrnoText();
    ok = false;
  }
  return ok;
}

int RunBatchFile(const std::string& path, const BatchHooks& hooks) {
  auto report = [&](const std::string& text) {
    if (hooks.report) hooks.report(text);
  };
  int status = 0;
  try {
    TextReader reader(path);
    std::string line;
    while (reader.ReadLine(line)) {
      BatchLine cmd = ParseBatchLine(line, hooks.knownSource);
      switch (cmd.kind) {
        case BatchLine::Empty:
        case BatchLine::EchoOff:
          break;
        case BatchLine::Copy: {
          std::string error;
          // A failed copy leaves status alone; a later errorlevel line still tests the last
          // outside program.
          if (!CopyFileTo(cmd.args[0], cmd.args[1], error)) report("COPY failed: " + error);
          break;
        }
        case BatchLine::IfErrorLevelExit:
          if (status >= cmd.level) return status;
          break;
        case BatchLine::External:
          // Without a hook the status is 127, the shell's usual code for a command not found, so
          // "if errorlevel 1 exit" stops the run.
          status = hooks.runExternal ? hooks.runExternal(cmd.args) : 127;
          break;
        case BatchLine::Unknown:
          report("Not run: " + line);
          break;
      }
    }
  } catch (const FatalError& e) {
    // A FatalError thrown inside the loop, by a hook too, ends the run as a report; the status
    // reached so far is still returned.
    report(e.what());
  }
  return status;
}

std::string FindDsz() {
  std::string beside = ExecutableDir();
  if (!beside.empty()) {
    if (beside.back() != '/') beside += "/";
    // In the build tree it stands beside the door; installed, the door is in
    // <prefix>/bin and the driver in <prefix>/libexec/tarnwick.
    for (const std::string& p : {beside + "dsz", beside + "../libexec/tarnwick/dsz"}) {
      // A folder or a file without execute permission is passed over and the next place is tried.
      if (file::KindOf(p) == file::Kind::Ordinary && file::Executable(p)) return p;
    }
  }
  const std::string onPath = FindOnPath("dsz");
  return onPath.empty() ? "dsz" : onPath;
}

}  // namespace twk
