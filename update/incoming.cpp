// Node lists and node diffs as they arrive: archives read with libarchive,
// diffs applied to the newest list, results written whole or not at all.
#include "update/incoming.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/nodelist/nodediff.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/fileio.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

// stem.nnn (any letter case) with nnn a day of the year: the day, else -1.
int DayOf(const std::string& name, const std::string& stem) {
  const std::string u = UpperAscii(name);
  if (u.size() != stem.size() + 4 || u.compare(0, stem.size(), stem) != 0 || u[stem.size()] != '.') return -1;
  long long day = 0;
  return DigitsValue(std::string_view(u).substr(stem.size() + 1), 3, day) && day >= 1 && day <= 366
             ? static_cast<int>(day)
             : -1;
}

// Whether day a comes after day b; b < 0 is no day, which every day is after.
// A day more than half a year below the other belongs to the next year.
bool Newer(int a, int b) {
  if (b < 0) return true;
  const int d = a - b;
  return (d > 0 && d <= 182) || d < -182;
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

// A file written under a temporary name in its folder and renamed to its
// own only by Commit; dropped otherwise.
class TempFile {
 public:
  TempFile(const std::string& dir, const std::string& finalName) : final_(JoinPath(dir, finalName)) {
    fd_ = CreateUniqueFile(dir, ".twk-incoming-", tmp_);
    if (fd_ < 0) throw FatalError("cannot create a temporary file in " + dir + ": " + ErrnoText());
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(tmp_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const char* p, std::size_t n) {
    std::string why;
    if (!WriteWhole(fd_, p, n, why)) throw FatalError("cannot write " + final_ + ": " + why);
  }
  // The bytes written so far, closed but not yet under their own name.
  const std::string& Close() {
    const int r = ::fsync(fd_) == 0 ? ::close(fd_) : (::close(fd_), -1);
    fd_ = -1;
    if (r != 0) throw FatalError("cannot write " + final_ + ": " + ErrnoText());
    return tmp_;
  }
  void Commit() {
    if (fd_ >= 0) Close();
    if (::rename(tmp_.c_str(), final_.c_str()) != 0)
      throw FatalError("cannot rename the new list to " + final_ + ": " + ErrnoText());
    committed_ = true;
  }

 private:
  std::string final_, tmp_;
  int fd_ = -1;
  bool committed_ = false;
};

// A refusal of one incoming file: the report names the file and says why.
struct Refused {
  std::string why;
};

// An archive opened for reading with every format and filter libarchive has.
class Archive {
 public:
  explicit Archive(const std::string& path) : a_(archive_read_new()) {
    if (!a_) throw Refused{"cannot be read (out of memory)"};
    archive_read_support_filter_all(a_);
    archive_read_support_format_all(a_);
    if (archive_read_open_filename(a_, path.c_str(), 64 * 1024) != ARCHIVE_OK) throw Refused{Damaged()};
  }
  ~Archive() { archive_read_free(a_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Moves to the member that is the stem's list or diff with a day number:
  // a regular file whose name is a plain name, no folder, link or device.
  // Its day, or -1 when the archive holds none.
  int FindMember(const std::string& stem) {
    std::string name;
    return NextMember(stem, name);
  }

  // Reads every header: the day of the one member FindMember takes, -1 when
  // there is none. An archive with two of them is refused, since which one
  // is this week's cannot be told from the archive.
  int OnlyMember(const std::string& stem) {
    std::string first, second;
    const int day = NextMember(stem, first);
    if (day >= 0 && NextMember(stem, second) >= 0)
      throw Refused{"holds more than one " + stem + ".nnn (" + first + " and " + second + ")"};
    return day;
  }

  // The next member FindMember would take, from where the reading stands:
  // its day and its name, or -1 at the end of the archive.
  int NextMember(const std::string& stem, std::string& found) {
    archive_entry* e;
    for (;;) {
      const int r = archive_read_next_header(a_, &e);
      if (r == ARCHIVE_EOF) return -1;
      if (r < ARCHIVE_WARN) throw Refused{Damaged()};
      const char* name = archive_entry_pathname(e);
      if (!name) continue;
      const char* base = name;  // after the last folder
      for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':') base = c + 1;
      if (DayOf(base, stem) < 0) continue;
      const char* why = nullptr;
      if (base != name)
        why = " has a folder in its name";
      else if (archive_entry_hardlink(e) || archive_entry_symlink(e) || archive_entry_filetype(e) == AE_IFLNK)
        why = " is a link";
      else if (archive_entry_filetype(e) != AE_IFREG)
        why = " is no plain file";
      if (!why) {
        found = name;
        return DayOf(name, stem);
      }
      if (passedOver_.empty()) passedOver_ = name + std::string(why);
    }
  }

  // Why the archive holds no member FindMember takes, as far as it was read:
  // the first member that looked like one and was passed over is named.
  std::string NoMember(const std::string& stem) const {
    return "holds no " + stem + ".nnn" +
           (passedOver_.empty() ? "" : " that can be taken (" + passedOver_ + ", which is never taken)");
  }

  // Up to n bytes more of the current member; 0 at its end.
  std::size_t ReadSome(char* buf, std::size_t n) {
    const la_ssize_t got = archive_read_data(a_, buf, n);
    if (got < 0) throw Refused{Damaged()};
    memberBytes_ += got;
    if (memberBytes_ > kMaxMemberBytes) throw Refused{"holds a member larger than 1 GiB"};
    return static_cast<std::size_t>(got);
  }

  // The current member's bytes, block by block.
  template <typename Sink>
  void ReadMember(Sink&& sink) {
    char buf[64 * 1024];
    long long total = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a_, buf, sizeof buf);
      if (n == 0) return;
      if (n < 0) throw Refused{Damaged()};
      total += n;
      if (total > kMaxMemberBytes) throw Refused{"holds a member larger than 1 GiB"};
      sink(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string Damaged() const {
    const char* why = archive_error_string(a_);
    return std::string("is damaged or no archive that can be read (") + (why ? why : "unknown error") + ")";
  }
  archive* a_;
  long long memberBytes_ = 0;
  std::string passedOver_;  // the first member named like one that was not taken, and why
};

// One incoming diff: a plain file, or a member of an archive.
struct DiffFile {
  std::string name;  // as in the folder
  int day;
  bool archived;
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

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

IncomingReport TakeIncoming(const std::string& dir, const std::string& listStem, const std::string& diffStem) {
  IncomingReport report;
  // The newest plain list and its day (-1: none, or no day number).
  std::string list;
  int listDay = -1;
  try {
    list = BaseName(NodeListScan(dir, listStem));
    listDay = DayOf(list, listStem);
    if (listDay < 0) list.clear();
  } catch (const FatalError&) {
  }
  const std::vector<std::string> files = FilesOf(dir);
  bool written = false;  // the newest list was written by this run, its CRC checked on the way

  // 1. The newest archived list, when it is newer.
  std::string bestArchive;
  int bestDay = -1;
  for (const std::string& name : files) {
    if (!IsArchiveName(name, listStem)) continue;
    try {
      Archive a(JoinPath(dir, name));
      const int day = a.OnlyMember(listStem);
      if (day < 0) throw Refused{a.NoMember(listStem)};
      if (Newer(day, bestDay)) {
        bestDay = day;
        bestArchive = name;
      }
    } catch (const Refused& r) {
      report.faults.push_back(name + " " + r.why + "; nothing was taken from it");
    }
  }
  if (!bestArchive.empty() && Newer(bestDay, listDay)) {
    const std::string target = listStem + "." + Three(bestDay);
    try {
      Archive a(JoinPath(dir, bestArchive));
      a.FindMember(listStem);
      TempFile out(dir, target);
      a.ReadMember([&](const char* p, std::size_t n) { out.Write(p, n); });
      out.Commit();
      report.notes.push_back("Took " + target + " from " + bestArchive + ".");
      list = target;
      listDay = bestDay;
    } catch (const Refused& r) {
      report.faults.push_back(bestArchive + " " + r.why + "; nothing was taken from it");
    } catch (const FatalError& e) {
      // The folder cannot be written, say: the list as it stands is still counted.
      report.faults.push_back(bestArchive + " was not taken in: " + e.what() + "; nothing was taken from it");
    }
  }

  // 2. The diffs newer than the newest list, oldest first.
  std::vector<DiffFile> diffs;
  for (const std::string& name : files) {
    int day = DayOf(name, diffStem);
    bool archived = false;
    if (day < 0 && IsArchiveName(name, diffStem)) {
      try {
        Archive a(JoinPath(dir, name));
        day = a.OnlyMember(diffStem);
        if (day < 0) throw Refused{a.NoMember(diffStem)};
        archived = true;
      } catch (const Refused& r) {
        if (listDay >= 0) report.faults.push_back(name + " " + r.why + "; nothing was taken from it");
        continue;
      }
    }
    if (day >= 0 && Newer(day, listDay)) diffs.push_back(DiffFile{name, day, archived});
  }
  if (!list.empty()) {
    // Oldest first, counted from the list's day across the turn of the year.
    auto ahead = [&](int day) { return (day - listDay + 366) % 366; };
    std::stable_sort(diffs.begin(), diffs.end(),
                     [&](const DiffFile& a, const DiffFile& b) { return ahead(a.day) < ahead(b.day); });
    for (const DiffFile& f : diffs) {
      if (!Newer(f.day, listDay)) continue;  // a plain and an archived copy of one day
      const std::string target = listStem + "." + Three(f.day);
      const std::string oldPath = JoinPath(dir, list);
      try {
        FileSource old(oldPath);
        std::unique_ptr<FileSource> plain;
        std::unique_ptr<Archive> archive;
        ByteSource diff;
        if (f.archived) {
          archive.reset(new Archive(JoinPath(dir, f.name)));
          if (archive->FindMember(diffStem) != f.day) throw Refused{"no longer holds " + diffStem + "." + Three(f.day)};
          diff = [&](char* buf, std::size_t n) { return archive->ReadSome(buf, n); };
        } else {
          plain.reset(new FileSource(JoinPath(dir, f.name)));
          diff = [&](char* buf, std::size_t n) { return (*plain)(buf, n); };
        }
        TempFile out(dir, target);
        DiffFault fault;
        DiffResult result;
        const bool ok = ApplyNodeDiff([&](char* buf, std::size_t n) { return old(buf, n); }, diff,
                                      [&](const char* p, std::size_t n) { out.Write(p, n); }, fault, result);
        if (!ok) throw Refused{"line " + std::to_string(fault.line) + ": " + fault.reason};
        if (EndsWithCtrlZ(oldPath)) out.Write("\x1a", 1);
        if (result.crc != ListCrc::Matches)
          throw Refused{"line " + std::to_string(result.firstFrom == 0 ? 1 : result.firstFrom) + ": gives a list whose " +
                        (result.crc == ListCrc::Absent ? "CRC cannot be checked: its first line ends in no \": nnnnn\""
                                                       : "CRC does not match its first line")};
        out.Commit();
        report.notes.push_back("Applied " + f.name + " to " + list + ", giving " + target + ".");
        written = true;  // its CRC holds
        list = target;
        listDay = f.day;
      } catch (const Refused& r) {
        report.faults.push_back(f.name + " (for " + list + ") " + r.why + "; nothing was changed");
        break;  // the later diffs build on this one
      } catch (const FatalError& e) {
        // A diff that cannot be read, a folder that cannot be written.
        report.faults.push_back(f.name + " (for " + list + ") was not applied: " + e.what() + "; nothing was changed");
        break;
      }
    }
  } else if (!diffs.empty()) {
    report.faults.push_back(diffs.front().name + ": there is no " + listStem + ".nnn to apply it to");
  }

  // 3. The newest list's CRC.
  if (!list.empty() && !written && CheckListFile(JoinPath(dir, list)) == ListCrc::Differs)
    report.notes.push_back(list + ": its CRC does not match its first line (the list was edited or is damaged).");
  return report;
}

}  // namespace twk
