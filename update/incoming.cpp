// Node lists and node diffs as they arrive: archives read with libarchive
// (loaded when the first archive is read) within bounds, diffs applied to
// the newest list as a stream, results written whole or not at all.
#include "update/incoming.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>

#include "app/nodelist/nodediff.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/fileio.h"
#include "doorkit/textio.h"
#include "update/archive_lib.h"

namespace twk {

namespace {

const char kTempPrefix[] = ".twk-incoming-";

// The temporary files being written (at most a list taken from an archive
// and the one being written after it), for RemoveIncomingTempFile: a slot's
// path is complete before its flag is 1, and the flag is 0 before it changes.
constexpr int kTempSlots = 4;
char gTempPath[kTempSlots][4096];
volatile sig_atomic_t gTempSet[kTempSlots] = {};

// stem.nnn (any letter case) with nnn a day of the year: the day, else -1.
int DayOf(const std::string& name, const std::string& stem) {
  const std::string u = UpperAscii(name);
  if (u.size() != stem.size() + 4 || u.compare(0, stem.size(), stem) != 0 || u[stem.size()] != '.') return -1;
  long long day = 0;
  return DigitsValue(std::string_view(u).substr(stem.size() + 1), 3, day) && day >= 1 && day <= 366
             ? static_cast<int>(day)
             : -1;
}

// stem.Xnn (any letter case) with X a letter: the two digits, else -1.
int LetterDigits(const std::string& name, const std::string& stem, char& letter) {
  const std::string u = UpperAscii(name);
  if (u.size() != stem.size() + 4 || u.compare(0, stem.size(), stem) != 0 || u[stem.size()] != '.') return -1;
  letter = u[stem.size() + 1];
  long long digits = 0;
  return letter >= 'A' && letter <= 'Z' && DigitsValue(std::string_view(u).substr(stem.size() + 2), 2, digits)
             ? static_cast<int>(digits)
             : -1;
}

// stem.Dnn: a plain diff named by the last two digits of its day.
bool IsDnnName(const std::string& name, const std::string& stem) {
  char x;
  return LetterDigits(name, stem, x) >= 0 && x == 'D';
}

// stem.Xnn with X a letter: an archive, unless it is diffStem.Dnn, a diff.
bool IsArchiveOf(const std::string& name, const std::string& stem, const std::string& diffStem) {
  return IsArchiveName(name, stem) && !IsDnnName(name, diffStem);
}

// Whether day a comes after day b; b < 0 is no day, which every day is after.
// A day more than half a year below the other belongs to the next year.
bool Newer(int a, int b) {
  if (b < 0) return true;
  const int d = a - b;
  return (d > 0 && d <= 182) || d < -182;
}

// The first day after `base` whose last two digits are nn, within 100 days
// (across the turn of the year).
int DayEndingIn(int base, int nn) {
  for (int d = base + 1; d <= base + 100; ++d) {
    const int day = d > 366 ? d - 366 : d;
    if (day % 100 == nn) return day;
  }
  return -1;
}

// The day a list's first line names ("Day number 351"), or -1.
int DayNamed(const std::string& firstLine) {
  const std::string u = UpperAscii(firstLine);
  const std::size_t at = u.find("DAY NUMBER");
  if (at == std::string::npos) return -1;
  std::size_t i = at + 10;
  while (i < u.size() && u[i] == ' ') ++i;
  std::size_t j = i;
  while (j < u.size() && j - i < 4 && u[j] >= '0' && u[j] <= '9') ++j;
  long long day = 0;
  return DigitsValue(std::string_view(u).substr(i, j - i), 3, day) && day >= 1 && day <= 366 ? static_cast<int>(day)
                                                                                               : -1;
}

// The regular files of dir, by name.
std::vector<std::string> FilesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) throw FatalError("cannot read the node-list directory " + dir + ": " + ErrnoText());
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    if (::lstat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Three(int day) {
  char b[16];
  std::snprintf(b, sizeof b, "%03d", day);
  return b;
}

// A bound in words: "1 GiB", "64 KiB", "100 bytes".
std::string Amount(long long bytes) {
  if (bytes >= (1LL << 30) && bytes % (1LL << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (1LL << 20) && bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1LL << 10) && bytes % (1LL << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// A file written under a temporary name in its folder and given its own
// name only by InstallNewList; removed otherwise, also when a signal ends
// the program meanwhile.
class TempFile {
 public:
  TempFile(const std::string& dir, const std::string& finalName) : final_(JoinPath(dir, finalName)) {
    // A signal between the file's creation and its slot would end the run
    // with the file left behind: the signals wait until it is in its slot.
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    fd_ = CreateUniqueFile(dir, kTempPrefix, tmp_);
    const int createErrno = errno;
    if (fd_ >= 0)
      for (int i = 0; i < kTempSlots && slot_ < 0; ++i)
        if (!gTempSet[i] && tmp_.size() < sizeof gTempPath[i]) {
          std::memcpy(gTempPath[i], tmp_.c_str(), tmp_.size() + 1);
          gTempSet[i] = 1;
          slot_ = i;
        }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = createErrno;
    if (fd_ < 0) throw FatalError("cannot create a temporary file in " + dir + ": " + ErrnoText());
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(tmp_.c_str());
    Forget();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const char* p, std::size_t n) {
    std::string why;
    if (!WriteWhole(fd_, p, n, why)) throw FatalError("cannot write " + final_ + ": " + why);
  }
  // The bytes written so far, closed but not yet under their own name.
  const std::string& Close() {
    if (fd_ < 0) return tmp_;
    const int r = ::fsync(fd_) == 0 ? ::close(fd_) : (::close(fd_), -1);
    fd_ = -1;
    if (r != 0) throw FatalError("cannot write " + final_ + ": " + ErrnoText());
    return tmp_;
  }

 private:
  friend void InstallNewList(TempFile& list);
  void Forget() {
    if (slot_ >= 0) gTempSet[slot_] = 0;
    slot_ = -1;
  }
  std::string final_, tmp_;
  int fd_ = -1;
  int slot_ = -1;  // of gTempPath
  bool committed_ = false;
};

// The one place where a new list, whole and checked, takes its name and so
// becomes the newest list of the folder.
void InstallNewList(TempFile& list) {
  list.Close();
  if (::rename(list.tmp_.c_str(), list.final_.c_str()) != 0)
    throw FatalError("cannot rename the new list to " + list.final_ + ": " + ErrnoText());
  list.committed_ = true;
  list.Forget();
}

// A refusal of one incoming file for what it holds: the report names the
// file and says why, and the decision is kept for the next runs.
struct Refused {
  std::string why;
};
// The run's bound of bytes read out of archives was reached: the archive
// is left for a later run.
struct RunBoundReached {};
// libarchive cannot be loaded: archives wait until it can (nothing of them
// is kept).
struct NoLibrary {
  std::string why;
};

// The bytes read out of archives in this run.
struct ArchiveBudget {
  long long perArchive, perRun, run = 0;
};

// An archive opened for reading with the formats and filters that node-list
// archives come in, and no others: ZIP, 7-Zip, RAR, LHA and tar, the tar
// plain or with gzip, bzip2, xz or zstd. Every member's bytes are read in
// order, the ones passed over too, and counted against the budget.
class Archive {
 public:
  Archive(const std::string& path, ArchiveBudget& budget) : budget_(budget) {
    std::string why;
    lib_ = LoadArchiveLib(why);
    if (!lib_) throw NoLibrary{"cannot be read: " + why};
    a_ = lib_->read_new();
    if (!a_) throw std::bad_alloc();
    lib_->support_filter_gzip(a_);
    lib_->support_filter_bzip2(a_);
    lib_->support_filter_xz(a_);
    lib_->support_filter_zstd(a_);
    lib_->support_format_zip(a_);
    lib_->support_format_7zip(a_);
    lib_->support_format_rar(a_);
    lib_->support_format_rar5(a_);
    lib_->support_format_lha(a_);
    lib_->support_format_tar(a_);
    if (lib_->read_open_filename(a_, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
      Refused r{Damaged()};
      lib_->read_free(a_);
      throw r;
    }
  }
  ~Archive() { lib_->read_free(a_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Reads the whole archive: the day of the one member named stem.nnn that
  // can be taken, -1 when there is none. An archive with two of them is
  // refused, since which one is this week's cannot be told from it.
  // take, when set, is asked for the member's day and may read its bytes
  // (ReadSome) in place of their being passed over.
  int OnlyMember(const std::string& stem, const std::function<void(Archive&, int day)>& take = nullptr) {
    std::string first, second;
    const int day = NextMember(stem, first);
    if (day >= 0) {
      if (take) take(*this, day);
      Drain();
      if (NextMember(stem, second) >= 0)
        throw Refused{"holds more than one " + stem + ".nnn (" + first + " and " + second + ")"};
    }
    return day;
  }

  // Moves to the data of the member that is the stem's list or diff of the
  // day; false when it is not there (any more).
  bool FindMember(const std::string& stem, int day) {
    std::string name;
    for (int d; (d = NextMember(stem, name)) >= 0;) {
      if (d == day) return true;
      Drain();
    }
    return false;
  }

  // Why the archive holds no member that is taken, as far as it was read:
  // the first member that looked like one and was passed over is named.
  std::string NoMember(const std::string& stem) const {
    return "holds no " + stem + ".nnn" +
           (passedOver_.empty() ? "" : " that can be taken (" + passedOver_ + ", which is never taken)");
  }

  // Up to n bytes more of the current member; 0 at its end.
  std::size_t ReadSome(char* buf, std::size_t n) {
    const la_ssize_t got = lib_->read_data(a_, buf, n);
    if (got < 0) throw Refused{Damaged()};
    Count(got);
    return static_cast<std::size_t>(got);
  }

 private:
  // The next member that is a stem.nnn that may be taken: a regular file
  // whose name is a plain name, no folder, link or device. Its day and name,
  // or -1 at the end of the archive. The members before it are read whole.
  int NextMember(const std::string& stem, std::string& found) {
    archive_entry* e;
    for (;;) {
      if (++members_ > kMaxMembers)
        throw Refused{"holds more than " + std::to_string(kMaxMembers) + " members (the bound per archive)"};
      const int r = lib_->read_next_header(a_, &e);
      if (r == ARCHIVE_EOF) return -1;
      if (r < ARCHIVE_WARN) throw Refused{Damaged()};
      const char* name = lib_->entry_pathname(e);
      const char* base = name ? name : "";  // after the last folder
      for (const char* c = base; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':') base = c + 1;
      if (!name || DayOf(base, stem) < 0) {
        Drain();
        continue;
      }
      const char* why = nullptr;
      if (base != name)
        why = " has a folder in its name";
      else if (lib_->entry_hardlink(e) || lib_->entry_symlink(e) || lib_->entry_filetype(e) == AE_IFLNK)
        why = " is a link";
      else if (lib_->entry_filetype(e) != AE_IFREG)
        why = " is no plain file";
      if (!why) {
        found = name;
        return DayOf(name, stem);
      }
      if (passedOver_.empty()) passedOver_ = name + std::string(why);
      Drain();
    }
  }

  // Reads the rest of the current member, counted, and drops it: skipping
  // it would make libarchive decompress it all the same, uncounted.
  void Drain() {
    char buf[64 * 1024];
    while (ReadSome(buf, sizeof buf) > 0) {
    }
  }

  void Count(long long n) {
    bytes_ += n;
    budget_.run += n;
    if (bytes_ > budget_.perArchive)
      throw Refused{"holds more than " + Amount(budget_.perArchive) + " (the bound per archive)"};
    if (budget_.run > budget_.perRun) throw RunBoundReached{};
  }

  std::string Damaged() const {
    const char* why = lib_->error_string(a_);
    return std::string("is damaged or no archive that can be read (") + (why ? why : "unknown error") + ")";
  }
  const ArchiveLib* lib_ = nullptr;
  archive* a_ = nullptr;
  ArchiveBudget& budget_;
  long long bytes_ = 0;
  long members_ = 0;
  std::string passedOver_;  // the first member named like one that was not taken, and why
};

// What was decided of each archive on earlier runs, by path, size and time
// of change: the day of the list or diff it holds, or why it was refused.
// One line an archive: path, size, time, day and why, between tabs.
class ArchiveMemory {
 public:
  struct Entry {
    long long size = 0, mtime = 0;
    int day = -1;
    std::string why;  // empty: taken or to be taken
  };

  explicit ArchiveMemory(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    const int fd = file::OpenRead(path_);
    if (fd < 0) return;
    std::string text;
    char buf[64 * 1024];
    for (long long n; (n = file::Read(fd, buf, sizeof buf)) > 0 && text.size() < (4u << 20);)
      text.append(buf, static_cast<std::size_t>(n));
    file::Close(fd);
    exists_ = true;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) break;  // a torn last line is dropped
      std::vector<std::string> f;
      for (std::size_t s = at; f.size() < 5;) {
        const std::size_t tab = f.size() < 4 ? text.find('\t', s) : end;
        if (tab == std::string::npos || tab > end) break;
        f.push_back(text.substr(s, tab - s));
        s = tab + 1;
      }
      at = end + 1;
      long long size, mtime, day;
      if (f.size() == 5 && Number(f[1], size) && Number(f[2], mtime) &&
          (f[3] == "-" || (DigitsValue(f[3], 3, day) && day >= 1 && day <= 366)))
        old_[f[0]] = Entry{size, mtime, f[3] == "-" ? -1 : static_cast<int>(day), f[4]};
    }
  }

  // What was decided of the archive at path as it is now, if anything.
  const Entry* Find(const std::string& path, const struct stat& st) const {
    auto it = old_.find(path);
    if (it == old_.end() || it->second.size != st.st_size || it->second.mtime != MTime(st)) return nullptr;
    return &it->second;
  }

  // Keeps what was decided of the archive at path.
  void Keep(const std::string& path, const struct stat& st, int day, const std::string& why) {
    if (path.find_first_of("\t\r\n") != std::string::npos) return;
    new_[path] = Entry{st.st_size, MTime(st), day, SanitizeLogText(why)};
  }

  // Writes what was decided in this run, and what was kept of other
  // archives (another network's, say) that are still there.
  void Save() const {
    if (path_.empty() || (new_.empty() && !exists_)) return;
    std::map<std::string, Entry> all = new_;
    struct stat st;
    for (const auto& [path, e] : old_)
      if (!all.count(path) && ::stat(path.c_str(), &st) == 0) all[path] = e;
    std::string text;
    for (const auto& [path, e] : all)
      text += path + "\t" + std::to_string(e.size) + "\t" + std::to_string(e.mtime) + "\t" +
              (e.day < 0 ? std::string("-") : std::to_string(e.day)) + "\t" + e.why + "\n";
    try {
      WriteFileAtomic(path_, text);
    } catch (const FatalError&) {
      // Not kept: the next run reads the archives again, nothing worse.
    }
  }

 private:
  // A number of up to 19 digits (a time in nanoseconds has 19).
  static bool Number(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0;
  }
  static long long MTime(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  std::string path_;
  bool exists_ = false;
  std::map<std::string, Entry> old_, new_;
};

// A file read block by block for the applier.
class FileSource {
 public:
  explicit FileSource(const std::string& path) : path_(path), fd_(file::OpenRead(path)) {
    if (fd_ < 0) throw FatalError("cannot open " + path + ": " + ErrnoText());
  }
  ~FileSource() { file::Close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t operator()(char* buf, std::size_t n) {
    const long long got = file::Read(fd_, buf, n);
    if (got < 0) throw FatalError("cannot read " + path_ + ": " + ErrnoText());
    return static_cast<std::size_t>(got);
  }

 private:
  std::string path_;
  int fd_;
};

// The folder's lock: every run holds it shared while it works there; a run
// that gets it alone at its start knows that no other run is writing, and
// removes the temporary files that stopped runs left.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) {
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) alone_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool alone() const { return alone_; }
  // From alone to shared, so that a second run started now works too.
  void Share() {
    if (fd_ >= 0) ::flock(fd_, LOCK_SH);
  }

 private:
  int fd_ = -1;
  bool alone_ = false;
};

// Whether the list holds a node entry: a line that is no comment, whose
// first field is a keyword (Zone, Region, Host, Hub, Pvt, Hold, Down) or
// empty and whose second is a node number.
bool HasNodeEntry(const std::string& path) {
  static const char* const kKeywords[] = {"", "ZONE", "REGION", "HOST", "HUB", "PVT", "HOLD", "DOWN"};
  TextReader in(path, 256);
  std::string line;
  while (in.ReadLine(line)) {
    if (line.empty() || line[0] == ';') continue;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string key = UpperAscii(line.substr(0, comma));
    std::size_t end = comma + 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == comma + 1 || (end < line.size() && line[end] != ',')) continue;
    for (const char* k : kKeywords)
      if (key == k) return true;
  }
  return false;
}

// Whether the file's last byte is the end-of-file byte 26.
bool EndsWithCtrlZ(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  char c = 0;
  bool yes = ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &c, 1, st.st_size - 1) == 1 && c == 26;
  ::close(fd);
  return yes;
}

// The first line of a text file, at most kMaxFirstLine bytes of it.
std::string FirstLine(const std::string& path) {
  TextReader in(path, kMaxFirstLine);
  std::string line;
  in.ReadLine(line);
  return line;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One incoming diff: a plain file, or a member of an archive.
struct DiffFile {
  std::string name;  // as in the folder
  int day;
  bool archived;
};

// The run: notes and faults told as they are decided.
class Intake {
 public:
  Intake(const std::string& dir, const std::string& listStem, const std::string& diffStem,
         const IncomingOptions& options)
      : dir_(dir), listStem_(listStem), diffStem_(diffStem), options_(options), memory_(options.memoryFile),
        budget_{options.archiveBytes, options.runBytes} {}

  IncomingReport Run() {
    FolderLock lock(dir_);
    files_ = FilesOf(dir_);
    if (lock.alone()) RemoveStaleTempFiles();
    lock.Share();
    FindNewestList();
    TakeArchivedList();
    ApplyDiffs();
    if (!list_.empty() && !written_ && CheckListFile(JoinPath(dir_, list_)) == ListCrc::Differs)
      Note(list_ + ": its CRC does not match its first line (the list was edited or is damaged).");
    memory_.Save();
    return std::move(report_);
  }

 private:
  void Note(const std::string& s) {
    report_.notes.push_back(s);
    if (options_.onNote) options_.onNote(s);
  }
  void Fault(const std::string& s) {
    report_.faults.push_back(s);
    if (options_.onFault) options_.onFault(s);
  }

  void RemoveStaleTempFiles() {
    std::vector<std::string> kept;
    for (const std::string& name : files_) {
      if (name.rfind(kTempPrefix, 0) == 0 && ::unlink(JoinPath(dir_, name).c_str()) == 0) {
        Note("Removed " + name + ", left in the node-list folder by a run that was stopped.");
        continue;
      }
      kept.push_back(name);
    }
    files_.swap(kept);
  }

  void FindNewestList() {
    try {
      list_ = BaseName(NodeListScan(dir_, listStem_));
      listDay_ = DayOf(list_, listStem_);
      if (listDay_ < 0) list_.clear();
    } catch (const FatalError&) {
    }
  }

  // The day of the member an archive holds, as remembered or by reading it
  // whole once; a refusal (remembered too) is told each run as it was.
  // -1 for an archive refused or left for a later run.
  int MemberDay(const std::string& name, const std::string& stem, std::string& refusal,
                const std::function<void(Archive&, int)>& take = nullptr) {
    const std::string path = JoinPath(dir_, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (const ArchiveMemory::Entry* e = memory_.Find(path, st)) {
      memory_.Keep(path, st, e->day, e->why);
      refusal = e->why;
      return e->why.empty() ? e->day : -1;
    }
    int day = -1;
    try {
      Archive a(path, budget_);
      day = a.OnlyMember(stem, take);
      if (day < 0) throw Refused{a.NoMember(stem)};
      memory_.Keep(path, st, day, "");
      return day;
    } catch (const Refused& r) {
      refusal = r.why;
    } catch (const NoLibrary& e) {
      Fault(name + " " + e.why + "; nothing was taken from it");
      return -1;
    } catch (const RunBoundReached&) {
      refusal.clear();
      Fault(name + " was not read: this run has read " + Amount(budget_.perRun) +
            " out of archives (the bound per run); a later run reads it");
      return -1;
    } catch (const std::bad_alloc&) {
      Fault(name + " could not be read: out of memory; nothing was taken from it");
      return -1;
    }
    memory_.Keep(path, st, -1, refusal);
    return -1;
  }

  // Remembers a refusal of an archive found when taking from it.
  void RefuseArchive(const std::string& name, const std::string& why) {
    const std::string path = JoinPath(dir_, name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) memory_.Keep(path, st, -1, why);
  }

  // Copies the current member of the archive to a new temporary file.
  std::unique_ptr<TempFile> CopyMember(Archive& a, int day) {
    std::unique_ptr<TempFile> out(new TempFile(dir_, listStem_ + "." + Three(day)));
    char buf[64 * 1024];
    for (std::size_t n; (n = a.ReadSome(buf, sizeof buf)) > 0;) out->Write(buf, n);
    return out;
  }

  // 1. The newest archived list, when it is newer. The list is copied out
  // while the archive is read through the first time, so that it is read
  // once; an archive whose day was kept from an earlier run is read again
  // only when its list is to be taken after all.
  void TakeArchivedList() {
    std::string bestArchive;
    int bestDay = -1;
    std::unique_ptr<TempFile> best;  // its list, when copied out on the way
    for (const std::string& name : files_) {
      if (!IsArchiveOf(name, listStem_, diffStem_)) continue;
      std::string refusal;
      std::unique_ptr<TempFile> got;
      const int day = MemberDay(name, listStem_, refusal, [&](Archive& a, int d) {
        if (!Newer(d, listDay_) || !Newer(d, bestDay)) return;
        try {
          got = CopyMember(a, d);
        } catch (const FatalError&) {
          got.reset();  // the folder cannot be written: told when the list is taken
        }
      });
      if (!refusal.empty()) Fault(name + " " + refusal + "; nothing was taken from it");
      if (day >= 0 && Newer(day, bestDay)) {
        bestDay = day;
        bestArchive = name;
        best = std::move(got);
      }
    }
    if (bestArchive.empty() || !Newer(bestDay, listDay_)) return;
    const std::string target = listStem_ + "." + Three(bestDay);
    try {
      if (!best) {
        Archive a(JoinPath(dir_, bestArchive), budget_);
        if (!a.FindMember(listStem_, bestDay)) throw Refused{"no longer holds " + target};
        best = CopyMember(a, bestDay);
      }
      // Checked as a diff's result is: a list cut short, or no list at all,
      // never replaces the one the callers search.
      const std::string& written = best->Close();
      const ListCrc crc = CheckListFile(written);
      if (crc == ListCrc::Differs)
        throw Refused{"holds " + target + ", whose CRC does not match its first line (cut short or damaged)"};
      if (!HasNodeEntry(written)) throw Refused{"holds " + target + ", which holds no node entry"};
      InstallNewList(*best);
      Note("Took " + target + " from " + bestArchive +
           (crc == ListCrc::Absent ? "; its first line states no CRC, so it was taken unchecked." : "."));
      list_ = target;
      listDay_ = bestDay;
      written_ = crc == ListCrc::Matches;
    } catch (const Refused& r) {
      RefuseArchive(bestArchive, r.why);
      Fault(bestArchive + " " + r.why + "; nothing was taken from it");
    } catch (const NoLibrary& e) {
      Fault(bestArchive + " " + e.why + "; nothing was taken from it");
    } catch (const RunBoundReached&) {
      Fault(bestArchive + " was not taken in: this run has read " + Amount(budget_.perRun) +
            " out of archives (the bound per run); a later run takes it");
    } catch (const std::bad_alloc&) {
      Fault(bestArchive + " was not taken in: out of memory; nothing was taken from it");
    } catch (const FatalError& e) {
      // The folder cannot be written, say: the list as it stands is still counted.
      Fault(bestArchive + " was not taken in: " + e.what() + "; nothing was taken from it");
    }
    best.reset();
  }

  // The day a diffStem.Dnn gives: the first after the day its first line
  // names whose last two digits are nn. -1, with a fault, when none is named.
  int DnnDay(const std::string& name) {
    char x;
    const int nn = LetterDigits(name, diffStem_, x);
    try {
      const std::string first = FirstLine(JoinPath(dir_, name));
      int base = DayNamed(first);
      if (base < 0 && !list_.empty() && first == FirstLine(JoinPath(dir_, list_))) base = listDay_;
      const int day = base < 0 ? -1 : DayEndingIn(base, nn);
      if (day < 0 && listDay_ >= 0)
        Fault(name + ": its first line names no day number, so the list it gives cannot be told; nothing was changed");
      return day;
    } catch (const FatalError& e) {
      if (listDay_ >= 0) Fault(name + " was not applied: " + e.what() + "; nothing was changed");
      return -1;
    }
  }

  // 2. The diffs newer than the newest list, oldest first.
  void ApplyDiffs() {
    std::vector<DiffFile> diffs;
    for (const std::string& name : files_) {
      // With one name for lists and diffs, NAME.nnn is a list.
      int day = diffStem_ == listStem_ ? -1 : DayOf(name, diffStem_);
      bool archived = false;
      if (day < 0 && IsDnnName(name, diffStem_)) {
        day = DnnDay(name);
      } else if (day < 0 && IsArchiveOf(name, diffStem_, diffStem_)) {
        std::string refusal;
        day = MemberDay(name, diffStem_, refusal);
        if (!refusal.empty() && listDay_ >= 0) Fault(name + " " + refusal + "; nothing was taken from it");
        archived = true;
      }
      if (day >= 0 && Newer(day, listDay_)) diffs.push_back(DiffFile{name, day, archived});
    }
    if (list_.empty()) {
      if (!diffs.empty()) Fault(diffs.front().name + ": there is no " + listStem_ + ".nnn to apply it to");
      return;
    }
    // Oldest first, counted from the list's day across the turn of the year.
    auto ahead = [&](int day) { return (day - listDay_ + 366) % 366; };
    std::stable_sort(diffs.begin(), diffs.end(),
                     [&](const DiffFile& a, const DiffFile& b) { return ahead(a.day) < ahead(b.day); });
    for (const DiffFile& f : diffs) {
      if (!Newer(f.day, listDay_)) continue;  // a plain and an archived copy of one day
      if (!ApplyDiff(f)) break;               // the later diffs build on this one
    }
  }

  bool ApplyDiff(const DiffFile& f) {
    const std::string target = listStem_ + "." + Three(f.day);
    const std::string oldPath = JoinPath(dir_, list_);
    try {
      FileSource old(oldPath);
      std::unique_ptr<FileSource> plain;
      std::unique_ptr<Archive> archive;
      ByteSource diff;
      if (f.archived) {
        archive.reset(new Archive(JoinPath(dir_, f.name), budget_));
        if (!archive->FindMember(diffStem_, f.day)) throw Refused{"no longer holds " + diffStem_ + "." + Three(f.day)};
        diff = [&](char* buf, std::size_t n) { return archive->ReadSome(buf, n); };
      } else {
        plain.reset(new FileSource(JoinPath(dir_, f.name)));
        diff = [&](char* buf, std::size_t n) { return (*plain)(buf, n); };
      }
      TempFile out(dir_, target);
      DiffFault fault;
      DiffResult result;
      const bool ok = ApplyNodeDiff([&](char* buf, std::size_t n) { return old(buf, n); }, diff,
                                    [&](const char* p, std::size_t n) { out.Write(p, n); }, fault, result);
      if (!ok) throw Refused{"line " + std::to_string(fault.line) + ": " + fault.reason};
      if (EndsWithCtrlZ(oldPath)) out.Write("\x1a", 1);
      if (result.crc != ListCrc::Matches)
        throw Refused{"line " + std::to_string(result.firstFrom == 0 ? 1 : result.firstFrom) +
                      ": gives a list whose " +
                      (result.crc == ListCrc::Absent ? "CRC cannot be checked: its first line ends in no \": nnnnn\""
                                                     : "CRC does not match its first line")};
      InstallNewList(out);
      Note("Applied " + f.name + " to " + list_ + ", giving " + target + ".");
      list_ = target;
      listDay_ = f.day;
      written_ = true;  // its CRC holds
      return true;
    } catch (const Refused& r) {
      Fault(f.name + " (for " + list_ + ") " + r.why + "; nothing was changed");
    } catch (const NoLibrary& e) {
      Fault(f.name + " (for " + list_ + ") " + e.why + "; nothing was changed");
    } catch (const RunBoundReached&) {
      Fault(f.name + " (for " + list_ + ") was not applied: this run has read " + Amount(budget_.perRun) +
            " out of archives (the bound per run); a later run applies it");
    } catch (const std::bad_alloc&) {
      Fault(f.name + " (for " + list_ + ") was not applied: out of memory; nothing was changed");
    } catch (const FatalError& e) {
      // A diff that cannot be read, a folder that cannot be written.
      Fault(f.name + " (for " + list_ + ") was not applied: " + e.what() + "; nothing was changed");
    }
    return false;
  }

  const std::string dir_, listStem_, diffStem_;
  const IncomingOptions& options_;
  ArchiveMemory memory_;
  ArchiveBudget budget_;
  IncomingReport report_;
  std::vector<std::string> files_;
  std::string list_;  // the newest list, "" for none
  int listDay_ = -1;
  bool written_ = false;  // the newest list was written by this run, its CRC checked on the way
};

}  // namespace

IncomingReport TakeIncoming(const std::string& dir, const std::string& listStem, const std::string& diffStem,
                            const IncomingOptions& options) {
  Intake intake(dir, listStem, diffStem, options);
  return intake.Run();
}

void RemoveIncomingTempFile() {
  for (int i = 0; i < kTempSlots; ++i)
    if (gTempSet[i]) ::unlink(gTempPath[i]);
}

}  // namespace twk
