#include "doorkit/textio.h"

#include "doorkit/bytemask.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorkit/fileio.h"

namespace twk {

std::string ErrnoText() { return ErrnoText(errno); }
std::string ErrnoText(int err) { return std::strerror(err); }

bool DigitsValue(std::string_view text, std::size_t maxDigits, long long& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

std::string UpperAscii(std::string s) {
  for (char& c : s) c = UpperAsciiChar(c);
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = LowerAsciiChar(c);
  return s;
}

namespace {
constexpr std::size_t kBlock = 1 << 16;

inline bool IsLineStop(unsigned char c) { return c == '\r' || c == '\n' || c == 26; }

// Index of the first CR, LF or byte 26 in p[0..n), or n.
std::size_t FindLineStop(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const std::uint32_t m = ByteChunk(p + i).IsAnyOf('\r', '\n', 26);
    if (m) return i + LowestBit(m);
  }
  for (; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n' || p[i] == 26) return i;
  return n;
}
}  // namespace

TextReader::TextReader(const std::string& path, std::size_t pieceBound)
    : path_(path), buf_(new char[kBlock]), pieceBound_(pieceBound) {
  // What is there is looked at first: opening a pipe waits for a writer,
  // and a device is no file of the door's.
  const bool other = file::KindOf(path) == file::Kind::Other;
  fd_ = other ? -1 : file::OpenRead(path);
  if (fd_ < 0) {
    std::string why = other ? "not an ordinary file" : ErrnoText();
    delete[] buf_;
    throw FatalError("cannot open " + FullPath(path) + ": " + why);
  }
}

TextReader::~TextReader() {
  if (fd_ >= 0) file::Close(fd_);
  delete[] buf_;
}

bool TextReader::Fill() {
  if (eof_) return false;
  const long long n = file::Read(fd_, buf_, kBlock);
  if (n < 0) throw FatalError("cannot read " + FullPath(path_) + ": " + ErrnoText());
  if (n == 0) {
    eof_ = true;
    return false;
  }
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  return true;
}

bool TextReader::ReadLine(std::string& line) {
  line.clear();
  if (ctrlZ_) return false;
  bool any = false;  // something (even an empty line end) was consumed
  for (;;) {
    if (pos_ >= len_ && !Fill()) return any;
    if (skipLf_) {
      skipLf_ = false;
      if (buf_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* start = buf_ + pos_;
    const bool stopNext = IsLineStop(static_cast<unsigned char>(*start));
    // A full piece of a longer line; a line of just the bound's length ends as usual.
    if (pieceBound_ != 0 && line.size() == pieceBound_ && !stopNext) return true;
    std::size_t room = len_ - pos_;
    if (pieceBound_ != 0) room = std::min(room, pieceBound_ - line.size());
    const std::size_t i = FindLineStop(reinterpret_cast<const unsigned char*>(start), room);
    line.append(start, i);
    pos_ += i;
    if (i > 0) any = true;
    // The line goes on in the next block, or past the piece.
    if (pos_ >= len_ || !IsLineStop(static_cast<unsigned char>(buf_[pos_]))) continue;
    char c = buf_[pos_++];
    if (c == 26) {
      ctrlZ_ = true;
      return any;
    }
    if (c == '\r') skipLf_ = true;
    return true;
  }
}

std::size_t TextReader::ReadRaw(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (pos_ >= len_ && !Fill()) break;
    std::size_t take = std::min(n - got, len_ - pos_);
    std::memcpy(out + got, buf_ + pos_, take);
    pos_ += take;
    got += take;
  }
  return got;
}

int CreateUniqueFile(const std::string& dir, const std::string& prefix, std::string& name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8] = {};
    if (!file::RandomBytes(random, sizeof random)) {
      // No entropy yet: the process and a counter still make the name unique
      // enough, and O_EXCL makes it safe.
      const unsigned long long mix = static_cast<unsigned long long>(file::ProcessId()) * 2654435761u + ++counter;
      std::memcpy(random, &mix, sizeof random);
    }
    name = dir + "/" + prefix;
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    int fd = file::CreateNew(name);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void WriteFileAtomic(const std::string& path, const std::string& bytes) {
  std::string dir = ".";
  auto slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string name;
  const int fd = CreateUniqueFile(dir, ".twk-tmp-", name);
  if (fd < 0) throw FatalError("cannot create a temporary file for " + FullPath(path) + ": " + ErrnoText());
  std::string why;
  if (!WriteWhole(fd, bytes.data(), bytes.size(), why)) {
    file::Close(fd);
    file::Remove(name);
    throw FatalError("cannot write " + FullPath(path) + ": " + why);
  }
  if (!file::Close(fd) || !file::Rename(name, path)) {
    why = ErrnoText();
    file::Remove(name);
    throw FatalError("cannot write " + FullPath(path) + ": " + why);
  }
}

bool WriteWhole(int fd, const char* p, std::size_t n, std::string& why) {
  std::size_t done = 0;
  while (done < n) {
    const long long w = file::Write(fd, p + done, n - done);
    if (w <= 0) {
      why = w < 0 ? ErrnoText() : "nothing written";
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

namespace {

// Holds an exclusive lock on a shared file for one append, so that a line
// written in part can be cut back before anyone appends after it. A holder
// that does not let go within a second (stopped, say) is not waited for:
// the append still goes out in one write.
class AppendLock {
 public:
  explicit AppendLock(int fd) : fd_(fd) {
    for (int i = 0; i < 100; ++i) {
      const file::LockResult r = file::TryLock(fd_);
      if (r == file::LockResult::Locked) {
        held_ = true;
        return;
      }
      if (r == file::LockResult::Unsupported) return;  // no locks here
      file::SleepMilliseconds(10);
    }
  }
  ~AppendLock() {
    if (held_) file::Unlock(fd_);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// The length the file has without a torn last line (one whose write was cut
// short before this code could cut it back): just after its last line end.
// -1 when it ends in a line end, cannot be read, or the tail holds no line end
// (not a line of ours: it is left alone).
long long TornTailStart(int fd, long long size) {
  if (size <= 0) return -1;
  char tail[4096];
  const long long from = size > static_cast<long long>(sizeof tail) ? size - static_cast<long long>(sizeof tail) : 0;
  const long long n = file::ReadAt(fd, tail, static_cast<std::size_t>(size - from), from);
  if (n <= 0 || tail[n - 1] == '\n') return -1;
  for (long long i = n; i > 0; --i)
    if (tail[i - 1] == '\n') return from + i;
  return from == 0 ? 0 : -1;
}

}  // namespace

void AppendFileLine(const std::string& path, const std::string& bytes) {
  // Read as well as written: the tail is looked at before the line goes on.
  int fd = file::OpenAppend(path, true, true);
  if (fd < 0 && errno == EACCES) {
    // A log the door may write but not read: appended to without the look.
    fd = file::OpenAppend(path, false, false);
    if (fd < 0 && errno == ENOENT) errno = EACCES;
  }
  if (fd < 0) throw FatalError("cannot open " + FullPath(path) + " for appending: " + ErrnoText());
  std::string why;
  bool ok;
  {
    AppendLock lock(fd);
    long long size = file::Size(fd);
    if (lock.held() && size > 0) {
      const long long whole = TornTailStart(fd, size);
      if (whole >= 0 && file::Truncate(fd, whole)) size = whole;
    }
    const long long n = file::Write(fd, bytes.data(), bytes.size());
    ok = n == static_cast<long long>(bytes.size());
    if (!ok) {
      why = n < 0 ? ErrnoText() : "the file takes no more (" + std::to_string(n) + " of " +
                                      std::to_string(bytes.size()) + " bytes written)";
      // A part of the line was written: no one has appended after it, so
      // it is cut back and the file ends in a whole line again.
      if (n > 0 && lock.held() && size >= 0) (void)file::Truncate(fd, size);
    }
  }
  file::Close(fd);
  if (!ok) throw FatalError("cannot append to " + FullPath(path) + ": " + why);
}

void AppendBoundedLine(const std::string& path, const std::string& oldPath, long long bound,
                       const std::string& bytes) {
  for (int look = 0; look < 3; ++look) {
    const int fd = file::OpenAppend(path, true, true);
    if (fd < 0) break;  // AppendFileLine says why
    bool renamedMeanwhile = false;
    {
      AppendLock lock(fd);
      if (lock.held()) {
        renamedMeanwhile = !file::IsAt(fd, path);
        if (!renamedMeanwhile && file::Size(fd) >= bound) (void)file::Rename(path, oldPath);
      }
    }
    file::Close(fd);
    if (!renamedMeanwhile) break;
  }
  AppendFileLine(path, bytes);
}

std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string rel = path;
  while (rel.rfind("./", 0) == 0) rel.erase(0, 2);
  const std::string dir = file::CurrentFolder();
  if (dir.empty()) return path;
  if (rel.empty() || rel == ".") return dir;
  return dir == "/" ? "/" + rel : dir + "/" + rel;
}

std::string SanitizeLogText(std::string text) {
  for (char& c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = ' ';
  }
  return text;
}

}  // namespace twk
