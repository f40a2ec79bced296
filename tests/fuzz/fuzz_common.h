// Helpers shared by the fuzz targets: a reader that takes typed values off
// the front of the input, a scratch directory per process, and the reference
// line splitting of the door's text files that the targets check against.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/reference_lines.h"
#include "tests/support/reference_scan.h"

// A failed property: report it and abort, so that libFuzzer (or the replay
// driver) keeps the input.
#define FUZZ_CHECK(cond, what)                                                              \
  do {                                                                                      \
    if (!(cond)) {                                                                          \
      std::fprintf(stderr, "%s:%d: property failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                   std::string(what).c_str());                                              \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

namespace twk::fuzz {

// Takes values off the front of the fuzz input; past the end every value is
// zero and every text empty, so any input is a valid one.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : p_(data), n_(size) {}

  std::size_t left() const { return n_; }
  bool empty() const { return n_ == 0; }

  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  bool Bool() { return Byte() & 1; }
  // A value in [lo, hi].
  int Range(int lo, int hi) {
    if (hi <= lo) return lo;
    unsigned span = static_cast<unsigned>(hi - lo) + 1;
    unsigned v = Byte();
    if (span > 256) v = (v << 8) | Byte();
    return lo + static_cast<int>(v % span);
  }
  // A text of a length given by the next byte (at most maxLen).
  std::string Text(std::size_t maxLen = 255) {
    std::size_t len = Byte();
    if (len > maxLen) len = maxLen;
    return Bytes(len);
  }
  std::string Bytes(std::size_t len) {
    if (len > n_) len = n_;
    std::string s(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    n_ -= len;
    return s;
  }
  // Everything that is left.
  std::string Rest() { return Bytes(n_); }

 private:
  const uint8_t* p_;
  std::size_t n_;
};

// A scratch directory made once per process under $TMPDIR and removed at
// exit; targets write their files into it and may clear it between inputs.
class ScratchDir {
 public:
  static ScratchDir& Get() {
    static ScratchDir dir;
    return dir;
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Empties the directory (one level of subdirectories included).
  void Clear() const { RemoveContents(path_); }

  void Write(const std::string& name, std::string_view bytes) const {
    WriteFile(File(name), bytes);
  }

  // The node list of an input, written as NODELIST.123; its path.
  std::string List(std::string_view bytes) const {
    const std::string path = File("NODELIST.123");
    WriteFile(path, bytes);
    return path;
  }

  static void WriteFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, "cannot create " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(w > 0, "cannot write " + path);
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
  }

  ~ScratchDir() {
    RemoveContents(path_);
    ::rmdir(path_.c_str());
  }

 private:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/twk-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    FUZZ_CHECK(::mkdtemp(buf.data()) != nullptr, "cannot make a scratch directory");
    path_ = buf.data();
  }

  static void RemoveContents(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
      std::string p = dir + "/" + n;
      struct stat st;
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveContents(p);
        ::rmdir(p.c_str());
      } else {
        ::unlink(p.c_str());
      }
    }
  }

  std::string path_;
};

using twk::testing::ReferenceLines;

inline std::string UpperAz(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The fields of a node-list line (keyword, node, system, location, SysOp,
// phone, baud, flags): cut at the first seven commas; missing fields empty.
inline std::vector<std::string> ReferenceFields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t start = 0;
  while (f.size() < 7) {
    std::size_t comma = line.find(',', start);
    if (comma == std::string::npos) break;
    f.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  f.push_back(line.substr(start));  // the rest: the next field, or the flags
  f.resize(8);
  return f;
}

// s with every byte outside printable ASCII as \xNN, for a report.
inline std::string Shown(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      r += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      r += "\\x";
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// A scan's events (cells and matches, in order) against the reference's;
// `what` names the scan in the report of the first difference.
inline void CheckScanEvents(const std::vector<twk::testing::ScanEvent>& got,
                            const std::vector<twk::testing::ScanEvent>& want, const std::string& what) {
  using twk::testing::Describe;
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    FUZZ_CHECK(i < got.size() && i < want.size() && got[i] == want[i],
               what + " event " + std::to_string(i) + ": got " +
                   (i < got.size() ? Shown(Describe(got[i])) : "<end>") + ", expected " +
                   (i < want.size() ? Shown(Describe(want[i])) : "<end>"));
}

}  // namespace twk::fuzz
