// TWK.CFG, the node-list finder, TWK.DAT and TWK.LOG.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/nodelist/nodelist.h"
#include "doorkit/fileio.h"
#include "doorkit/textio.h"

namespace twk {

Config ReadConfig(const std::string& path, int linesNeeded) {
  TextReader in(path);  // throws "cannot open TWK.CFG: ..."
  std::string lines[5];
  int got = 0;
  std::string line;
  while (got < linesNeeded && got < 5 && in.ReadLine(line)) lines[got++] = line;
  if (got < linesNeeded) {
    throw FatalError(FullPath(path) + " has " + std::to_string(got) + " line" + (got == 1 ? "" : "s") + ", " +
                     std::to_string(linesNeeded) + " are needed");
  }
  Config c;
  c.nodeListDir = lines[0];
  c.resultFilePath = lines[1];
  c.homeDir = lines[2];
  if (linesNeeded >= 5) c.bbsName = lines[4];
  return c;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

long long ExtensionValue(const std::string& ext) {
  std::size_t i = 0;
  while (i < ext.size() && (ext[i] == ' ' || ext[i] == '\t')) ++i;
  bool negative = false;
  if (i < ext.size() && (ext[i] == '+' || ext[i] == '-')) negative = ext[i++] == '-';
  long long v = 0;
  for (; i < ext.size() && ext[i] >= '0' && ext[i] <= '9'; ++i) {
    int d = ext[i] - '0';
    if (v > (LLONG_MAX - d) / 10) {
      v = LLONG_MAX;  // absurdly long digit runs saturate
      break;
    }
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

namespace {

struct ListFile {
  std::string name;
  long long rank;  // the day, moved past the old year's days for a new year's
  bool operator<(const ListFile& o) const { return name < o.name; }
};

// The list's name (upper case) in any letter case, a "." and the day of the
// year it was issued on as three digits (001 to 366): the day, or 0 for any
// other name. An archive of the list (NODELIST.Z58) is no list: only the
// intake of twk-update unpacks it.
long long ListDay(const std::string& name, const std::string& stem) {
  const std::size_t n = stem.size();
  if (name.size() != n + 4 || name[n] != '.') return 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (UpperAsciiChar(name[i]) != stem[i]) return 0;
  }
  long long day = 0;
  if (!DigitsValue(std::string_view(name).substr(n + 1), 3, day) || day > 366) return 0;
  return day;
}

// Days that span more than half a year have crossed the turn of the year:
// in early January NODELIST.002 is this week's list and NODELIST.365 last
// year's. The days more than half a year below the largest belong to the
// new year and rank after every day of the old one.
void RankAcrossTheNewYear(std::vector<ListFile>& found) {
  constexpr long long kHalfYear = 182, kYear = 366;
  long long lo = LLONG_MAX, hi = LLONG_MIN;
  for (const ListFile& f : found) {
    lo = std::min(lo, f.rank);
    hi = std::max(hi, f.rank);
  }
  if (hi - lo <= kHalfYear) return;
  for (ListFile& f : found)
    if (hi - f.rank > kHalfYear) f.rank += kYear;
}

}  // namespace

namespace {

// A setting that names files: upper-cased, the fallback when unset or empty.
std::string StemSetting(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (!v || !*v) return fallback;
  std::string stem = v;
  bool ok = stem.size() <= 32;
  for (char& c : stem) {
    c = UpperAsciiChar(c);
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) ok = false;
  }
  if (!ok)
    throw FatalError(std::string(var) + " must be a plain name of up to 32 letters, digits, _ or -, not \"" +
                     v + "\"");
  return stem;
}

}  // namespace

bool IsArchiveName(const std::string& name, const std::string& stem) {
  const std::string u = UpperAscii(name);
  if (u.size() != stem.size() + 4 || u.compare(0, stem.size(), stem) != 0 || u[stem.size()] != '.') return false;
  const char x = u[stem.size() + 1];
  long long digits = 0;
  return x >= 'A' && x <= 'Z' && DigitsValue(std::string_view(u).substr(stem.size() + 2), 2, digits);
}

std::vector<std::string> ArchivesIn(const std::string& dir, const std::string& stem) {
  std::vector<std::string> names, archives;
  if (!file::ListFolder(dir.empty() ? "." : dir, names)) return archives;
  for (const std::string& name : names)
    if (IsArchiveName(name, stem)) archives.push_back(name);
  std::sort(archives.begin(), archives.end());
  return archives;
}

std::string NodeListName() { return StemSetting("TWK_NODELIST_NAME", "NODELIST"); }
std::string NodeDiffName() { return StemSetting("TWK_NODEDIFF_NAME", "NODEDIFF"); }

std::string NodeListScan(const std::string& dir) { return NodeListScan(dir, NodeListName()); }

std::string NodeListScan(const std::string& dir, const std::string& stem) {
  std::vector<std::string> names;
  if (!file::ListFolder(dir.empty() ? "." : dir, names))
    throw FatalError("cannot read the node-list directory " + FullPath(dir) + ": " + ErrnoText());
  std::vector<ListFile> found;
  for (const std::string& name : names) {
    const long long day = ListDay(name, stem);
    if (day == 0) continue;
    if (file::KindOf(JoinPath(dir, name)) != file::Kind::Ordinary) continue;
    found.push_back(ListFile{name, day});
  }
  if (found.empty()) throw FatalError("no node list (" + stem + ".nnn) found in " + FullPath(dir));
  // The directory's own order is arbitrary; sorting by name makes "first on
  // equal values" the same on every file system.
  std::sort(found.begin(), found.end());
  RankAcrossTheNewYear(found);
  const ListFile* best = &found[0];
  for (const ListFile& f : found)
    if (f.rank > best->rank) best = &f;
  return JoinPath(dir, best->name);
}

std::string SignedNumberText(long long n) {
  if (n < 0) return "-" + std::to_string(0ULL - static_cast<unsigned long long>(n));
  return " " + std::to_string(n);
}

std::string DatText(long long lineCount) { return SignedNumberText(lineCount) + "\r\n"; }

void WriteDat(const std::string& homeDir, long long lineCount) {
  WriteFileAtomic(JoinPath(homeDir, "TWK.DAT"), DatText(lineCount));
}

bool ReadDat(const std::string& homeDir, long long& lineCount) {
  return ReadCountFile(JoinPath(homeDir, "TWK.DAT"), lineCount);
}

bool ReadCountFile(const std::string& path, long long& lineCount) {
  std::string line;
  try {
    TextReader in(path);
    if (!in.ReadLine(line)) return false;
  } catch (const FatalError&) {
    return false;
  }
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::size_t digits = i;
  if (digits < line.size() && (line[digits] == '+' || line[digits] == '-')) ++digits;
  if (digits >= line.size() || line[digits] < '0' || line[digits] > '9') return false;
  lineCount = ExtensionValue(line.substr(i));
  return true;
}

std::string TimeText(std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string DateText(std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  return buf;
}

std::string CounterLogLine(std::time_t when) {
  // 34 characters of text and 15 blanks: the time starts in column 50.
  return "[UPDATE.EXE] TWK.DAT File Updated." + std::string(15, ' ') + TimeText(when) + "  " +
         DateText(when) + "\r\n";
}

std::string SearchLogLine(const std::string& userName, long long matches, std::time_t when) {
  // The name comes from the drop file, which the caller chose at the BBS: a
  // line end in it must not start a forged line of the log, nor an escape
  // sequence drive the terminal of a SysOp who watches the log.
  std::string out = SanitizeLogText(userName) + " Searched" + SignedNumberText(matches) + " Entries.";
  std::size_t len = out.size();
  TabTo(out, len, 50);
  out += TimeText(when);
  len += 8;
  TabTo(out, len, 60);
  out += DateText(when);
  out += "\r\n";
  return out;
}

void AppendLog(const std::string& homeDir, const std::string& line) {
  AppendFileLine(JoinPath(homeDir, "TWK.LOG"), line);
}

void RecordLineCount(const std::string& homeDir, long long lineCount, std::time_t when) {
  WriteDat(homeDir, lineCount);
  AppendLog(homeDir, CounterLogLine(when));
}

}  // namespace twk
