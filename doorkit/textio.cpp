#include "doorkit/textio.h"

#include "doorkit/bytemask.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace twk {

namespace {
constexpr std::size_t kBlock = 1 << 16;

std::string ErrnoText() { return std::strerror(errno); }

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
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    std::string why = ErrnoText();
    delete[] buf_;
    throw FatalError("cannot open " + FullPath(path) + ": " + why);
  }
}

TextReader::~TextReader() {
  if (fd_ >= 0) ::close(fd_);
  delete[] buf_;
}

bool TextReader::Fill() {
  if (eof_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buf_, kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FatalError("cannot read " + FullPath(path_) + ": " + ErrnoText());
    if (n == 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }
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

void WriteFileAtomic(const std::string& path, const std::string& bytes) {
  std::string dir = ".";
  auto slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string tmpl = dir + "/.twk-tmp-XXXXXX";
  std::string name = tmpl;
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw FatalError("cannot create a temporary file for " + FullPath(path) + ": " + ErrnoText());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = ErrnoText();
      ::close(fd);
      ::unlink(name.c_str());
      throw FatalError("cannot write " + FullPath(path) + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0644);
  if (::close(fd) != 0 || ::rename(name.c_str(), path.c_str()) != 0) {
    std::string why = ErrnoText();
    ::unlink(name.c_str());
    throw FatalError("cannot write " + FullPath(path) + ": " + why);
  }
}

void AppendFileLine(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw FatalError("cannot open " + FullPath(path) + " for appending: " + ErrnoText());
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  std::string why = n < 0 ? ErrnoText() : "short write";
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) throw FatalError("cannot append to " + FullPath(path) + ": " + why);
}

std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string rel = path;
  while (rel.rfind("./", 0) == 0) rel.erase(0, 2);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  std::string dir = buf;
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
