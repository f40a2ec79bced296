// The SysOp's reports: standard error, the system log and the door's own
// log file, kept off the caller's line.
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doorkit/platform.h"
#include "doorkit/posix/posix_internal.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

// Identifies an open file by what it refers to, not by its descriptor number, so a dup of the
// caller's line on another number still matches.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool charDevice = false;
  dev_t rdev = 0;
};

// NoteCallerLine adds each line once. As soon as one entry is here, StderrIsCallerLine no longer
// looks at the line setting.
std::vector<FileId> g_callerLines;

bool IdOf(int fd, FileId& id) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.charDevice = S_ISCHR(st.st_mode);
  id.rdev = st.st_rdev;
  return true;
}

// The same open file, or two device nodes of one terminal.
bool SameFile(const FileId& a, const FileId& b) {
  if (a.dev == b.dev && a.ino == b.ino) return true;
  return a.charDevice && b.charDevice && a.rdev == b.rdev;
}

// The descriptors a TWK_LINE value puts the caller on, as far as they can be
// told without opening anything.
std::vector<int> SettingFds(const std::string& setting) {
  std::string rest = setting;
  if (rest.rfind("telnet:", 0) == 0) rest = rest.substr(7);
  if (rest == "stdio") return {0, 1};
  // At most nine digits can follow the prefix, so the sum below cannot overflow an int.
  // "telnet:fd:7" gives 7; "fd:" alone or "fd:7x" gives no descriptor.
  if (rest.rfind("fd:", 0) != 0 || rest.size() == 3 || rest.size() > 12) return {};
  int fd = 0;
  for (std::size_t i = 3; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return {};
    fd = fd * 10 + (rest[i] - '0');
  }
  return {fd};
}

}  // namespace

namespace posix {

void NoteCallerLine(int fd) {
  FileId id;
  if (!IdOf(fd, id)) return;
  for (const FileId& known : g_callerLines)
    if (SameFile(known, id)) return;
  g_callerLines.push_back(id);
}

bool StderrIsCallerLine(const std::string& lineSetting) {
  FileId err;
  if (!IdOf(2, err)) return false;
  std::vector<FileId> lines = g_callerLines;
  // Until a line has been noted, the setting is the only hint; a descriptor it names that is not
  // open is passed over.
  if (lines.empty()) {
    for (int fd : SettingFds(lineSetting)) {
      FileId id;
      if (IdOf(fd, id)) lines.push_back(id);
    }
  }
  for (const FileId& line : lines)
    if (SameFile(line, err)) return true;
  return false;
}

}  // namespace posix

namespace {

bool g_stderrAllowed = true;
std::string g_logFolder;
std::string g_startFolder;  // the first folder given, for a log the later one cannot take
std::string g_node;

// The door's own log: one line per report, stamped with the local time, the
// node and the process. A log that cannot be written is told to the system
// log once; the report itself is not lost from there.
void AppendToOwnLog(const std::string& text) {
  if (g_logFolder.empty()) return;
  static bool troubleTold = false;
  const time_t now = time(nullptr);
  struct tm local {};
  char stamp[32] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string line = std::string(stamp) + " node " + (g_node.empty() ? "?" : g_node) + " twk[" +
                           std::to_string(getpid()) + "]: " + text + "\n";
  auto append = [&line](const std::string& where) {
    const std::string folder = where == "/" ? std::string() : where;
    AppendBoundedLine(folder + "/" + kSysopLogName, folder + "/" + kSysopLogOldName, kSysopLogBound, line);
  };
  try {
    try {
      append(g_logFolder);
    } catch (const FatalError&) {
      // A home folder the door cannot write in: the start folder's log has
      // the report (the reason itself, most likely).
      if (g_startFolder.empty() || g_startFolder == g_logFolder) throw;
      append(g_startFolder);
    }
  } catch (const FatalError& e) {
    if (troubleTold) return;
    troubleTold = true;
    openlog("twk", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", (std::string(e.what()) + "; the reports go on without it").c_str());
    closelog();
  }
}

void Report(const std::string& stderrBytes, const std::string& logText, int priority) {
  const char* setting = std::getenv("TWK_LINE");
  if (g_stderrAllowed && !posix::StderrIsCallerLine(setting ? setting : "")) {
    std::fwrite(stderrBytes.data(), 1, stderrBytes.size(), stderr);
    std::fflush(stderr);
  }
  openlog("twk", LOG_PID, LOG_USER);
  syslog(priority, "%s", logText.c_str());
  closelog();
  AppendToOwnLog(logText);
}
}  // namespace

void AllowReportsOnStderr(bool allowed) { g_stderrAllowed = allowed; }

void KeepSysopLogIn(const std::string& folder) {
  if (g_logFolder.empty()) g_startFolder = folder;
  g_logFolder = folder;
}

void SetSysopLogNode(const std::string& node) {
  std::string clean = SanitizeLogText(node);
  const std::size_t first = clean.find_first_not_of(' ');
  const std::size_t last = clean.find_last_not_of(' ');
  g_node = first == std::string::npos ? std::string() : clean.substr(first, std::min<std::size_t>(last - first + 1, 16));
}

void ReportToSysop(const std::string& text, bool error) {
  const std::string clean = SanitizeLogText(text);
  Report("twk: " + clean + "\n", clean, error ? LOG_ERR : LOG_NOTICE);
}

void ReportLineToSysop(const std::string& bytes) {
  std::string clean = SanitizeLogText(bytes);
  std::size_t first = clean.find_first_not_of(' ');
  std::size_t last = clean.find_last_not_of(' ');
  // Only the log's copy is trimmed: "  disk full " becomes "disk full", and nothing but spaces
  // becomes an empty string. Standard error gets the bytes as they came, with no prefix or newline
  // added.
  clean = first == std::string::npos ? std::string() : clean.substr(first, last - first + 1);
  Report(bytes, clean, LOG_ERR);
}

void NoteToSystemLog(const std::string& text) {
  const std::string clean = SanitizeLogText(text);
  openlog("twk", LOG_PID, LOG_USER);
  syslog(LOG_INFO, "%s", clean.c_str());
  closelog();
  AppendToOwnLog(clean);
}

}  // namespace twk
