// The line counter and the search scan over the node list.
//
// Both read the file in large blocks and never build a line object per line:
// line ends are counted sixteen bytes at a time, and the search looks for the
// needle in the raw block (both letter cases of its first and last bytes at
// once) and finds line boundaries only around the hits. Line ends follow the
// rules of TextReader: CR, CR LF and a lone LF each end a line, byte 26 ends
// the file, and a last line without an end still counts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

using U8x16 = unsigned char __attribute__((vector_size(16)));

inline U8x16 Splat(unsigned char c) {
  U8x16 v;
  for (int i = 0; i < 16; ++i) v[i] = c;
  return v;
}

inline U8x16 Load(const unsigned char* p) {
  U8x16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline bool AnySet(U8x16 m) {
  unsigned long long a, b;
  std::memcpy(&a, &m, 8);
  std::memcpy(&b, reinterpret_cast<const char*>(&m) + 8, 8);
  return (a | b) != 0;
}

inline U8x16 Eq(U8x16 a, U8x16 b) { return reinterpret_cast<U8x16>(a == b); }

inline bool IsEnd(unsigned char c) { return c == '\r' || c == '\n'; }

inline unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Line ends in p[0..n); prevCR tells whether the byte before p was a CR (an
// LF right after it belongs to that line end).
std::size_t CountEnds(const unsigned char* p, std::size_t n, bool prevCR) {
  if (n == 0) return 0;
  std::size_t count = p[0] == '\r' || (p[0] == '\n' && !prevCR);
  std::size_t i = 1;
  const U8x16 cr = Splat('\r'), lf = Splat('\n');
  while (i + 16 <= n) {
    U8x16 acc = {};
    // At most 255 rounds per byte-wide accumulator.
    const std::size_t stop = std::min(n, i + 255 * 16);
    for (; i + 16 <= stop; i += 16) {
      U8x16 cur = Load(p + i), prev = Load(p + i - 1);
      acc -= Eq(cur, cr) | (Eq(cur, lf) & ~Eq(prev, cr));  // lanes of 0xFF add one
    }
    for (int k = 0; k < 16; ++k) count += acc[k];
  }
  for (; i < n; ++i) count += p[i] == '\r' || (p[i] == '\n' && p[i - 1] != '\r');
  return count;
}

// Index of the first CR or LF in p[0..n), or n.
std::size_t FindEnd(const unsigned char* p, std::size_t n) {
  const U8x16 cr = Splat('\r'), lf = Splat('\n');
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    U8x16 v = Load(p + i);
    if (AnySet(Eq(v, cr) | Eq(v, lf))) break;
  }
  for (; i < n; ++i)
    if (IsEnd(p[i])) return i;
  return n;
}

// Index just past the last CR or LF in p[0..n), or 0 when there is none.
std::size_t AfterLastEnd(const unsigned char* p, std::size_t n) {
  const U8x16 cr = Splat('\r'), lf = Splat('\n');
  std::size_t i = n;
  while (i >= 16) {
    U8x16 v = Load(p + i - 16);
    if (AnySet(Eq(v, cr) | Eq(v, lf))) break;
    i -= 16;
  }
  for (; i > 0; --i)
    if (IsEnd(p[i - 1])) return i;
  return 0;
}

struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw FatalError("cannot open " + path + ": " + std::strerror(errno));
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  }
  ~Fd() { ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  std::size_t Read(unsigned char* buf, std::size_t n, const std::string& path) {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw FatalError("cannot read " + path + ": " + std::strerror(errno));
    }
  }
};

// Cuts a block at the first byte 26; true when there was one.
bool CutAtCtrlZ(const unsigned char* p, std::size_t& n) {
  const void* z = std::memchr(p, 26, n);
  if (!z) return false;
  n = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p);
  return true;
}

// The needle in case-folded form, searched case-insensitively for a-z only.
class Needle {
 public:
  explicit Needle(const std::string& text) {
    for (char c : text) {
      unsigned char u = Fold(static_cast<unsigned char>(c));
      // A line never holds a line end or byte 26, so such a needle never matches.
      if (IsEnd(u) || u == 26) impossible_ = true;
      text_.push_back(static_cast<char>(u));
    }
    if (!text_.empty()) {
      unsigned char f = Fold(text_.front()), l = Fold(text_.back());
      first0_ = Splat(f);
      first1_ = Splat(f >= 'A' && f <= 'Z' ? f + 32 : f);
      last0_ = Splat(l);
      last1_ = Splat(l >= 'A' && l <= 'Z' ? l + 32 : l);
    }
  }

  std::size_t size() const { return text_.size(); }

  // Start of the first occurrence in p[0..n), or npos.
  std::size_t Find(const unsigned char* p, std::size_t n) const {
    const std::size_t m = text_.size();
    if (impossible_ || n < m) return npos;
    if (m == 0) return 0;
    const std::size_t last = n - m;  // the last possible start
    std::size_t i = 0;
    for (; i + 16 <= last + 1; i += 16) {
      U8x16 a = Load(p + i), b = Load(p + i + m - 1);
      U8x16 hit = (Eq(a, first0_) | Eq(a, first1_)) & (Eq(b, last0_) | Eq(b, last1_));
      if (!AnySet(hit)) continue;
      for (int j = 0; j < 16; ++j)
        if (hit[j] && Middle(p + i + j)) return i + j;
    }
    const unsigned char f = text_.front(), l = text_.back();
    for (; i <= last; ++i)
      if (Fold(p[i]) == f && Fold(p[i + m - 1]) == l && Middle(p + i)) return i;
    return npos;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  bool Middle(const unsigned char* p) const {
    for (std::size_t k = 1; k + 1 < text_.size(); ++k)
      if (Fold(p[k]) != static_cast<unsigned char>(text_[k])) return false;
    return true;
  }

  std::string text_;
  bool impossible_ = false;
  U8x16 first0_{}, first1_{}, last0_{}, last1_{};
};

// The progress bar's arithmetic. The counter starts at 1 and is raised after
// every line; a cell fills when it equals the threshold, which starts at the
// step and grows by it, for at most 50 cells. Kept in 64 bits: a 16-bit step
// would overflow on lists of more than 1.6 million lines.
class Progress {
 public:
  Progress(long long totalLines, const std::function<void(int, int)>& onCell)
      : step_(totalLines / 50), onCell_(onCell) {
    // The counter after line k is k + 1, so the cell for threshold t fills
    // right after line t - 1. A threshold below 2 is never met.
    cellLine_ = step_ - 1;
  }

  void Lines(long long k) {
    lines_ += k;
    while (cells_ < 50 && cellLine_ >= 1 && cellLine_ <= lines_) {
      if (onCell_) onCell_(cells_, 2 * (cells_ + 1));
      ++cells_;
      cellLine_ += step_;
    }
  }

 private:
  long long step_;
  long long cellLine_;
  long long lines_ = 0;
  int cells_ = 0;
  const std::function<void(int, int)>& onCell_;
};

}  // namespace

long long CountLines(const std::string& path, const std::function<void(long long)>& perLine,
                     std::size_t blockSize) {
  if (blockSize == 0) blockSize = kScanBlockSize;
  Fd in(path);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[blockSize]);
  long long count = 0;
  bool prevCR = false;   // the last byte read was a CR
  bool partial = false;  // bytes after the last line end
  for (;;) {
    std::size_t n = in.Read(buf.get(), blockSize, path);
    if (n == 0) break;
    const bool ctrlZ = CutAtCtrlZ(buf.get(), n);
    const unsigned char* p = buf.get();
    if (n > 0) {
      if (!perLine) {
        count += static_cast<long long>(CountEnds(p, n, prevCR));
      } else {
        std::size_t pos = prevCR && p[0] == '\n' ? 1 : 0;
        while (pos < n) {
          std::size_t e = pos + FindEnd(p + pos, n - pos);
          if (e == n) break;
          perLine(++count);
          pos = e + 1;
          if (p[e] == '\r' && pos < n && p[pos] == '\n') ++pos;
        }
      }
      partial = !IsEnd(p[n - 1]);
      prevCR = p[n - 1] == '\r';
    }
    if (ctrlZ) break;
  }
  if (partial) {
    ++count;
    if (perLine) perLine(count);
  }
  return count;
}

long long SearchScan(const std::string& path, const std::string& upperNeedle, long long totalLines,
                     const ScanCallbacks& callbacks, std::size_t blockSize) {
  if (blockSize == 0) blockSize = kScanBlockSize;
  Fd in(path);
  const Needle needle(upperNeedle);
  Progress progress(totalLines, callbacks.onCell);
  long long matches = 0;

  // buf holds the carried start of an unfinished line, then the new block.
  std::size_t cap = blockSize;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[cap]);
  std::size_t carry = 0;
  bool pendingCR = false;  // the last block ended in a CR: an LF first in the next belongs to it
  bool eof = false;

  // Every line in p[0..n), which starts at a line start and ends with a line
  // end, except that a final region may end in a line without one.
  auto region = [&](const unsigned char* p, std::size_t n) {
    std::size_t pos = 0;
    while (pos < n) {
      std::size_t h = needle.Find(p + pos, n - pos);
      if (h == Needle::npos) {
        std::size_t ends = CountEnds(p + pos, n - pos, false);
        progress.Lines(static_cast<long long>(ends + (IsEnd(p[n - 1]) ? 0 : 1)));
        return;
      }
      h += pos;
      const std::size_t ls = pos + AfterLastEnd(p + pos, h - pos);
      std::size_t from = h + needle.size();
      std::size_t le = from + FindEnd(p + from, n - from);
      progress.Lines(static_cast<long long>(CountEnds(p + pos, ls - pos, false)));
      progress.Lines(1);  // the hit's own line: its cell comes before its match
      if (p[ls] != ';') {
        ++matches;
        if (callbacks.onMatch)
          callbacks.onMatch(std::string_view(reinterpret_cast<const char*>(p + ls), le - ls));
      }
      if (le >= n) return;
      pos = le + 1;
      if (p[le] == '\r' && pos < n && p[pos] == '\n') ++pos;
    }
  };

  while (!eof) {
    if (carry + blockSize > cap) {
      // A line longer than what is held: grow to keep all of it.
      std::size_t ncap = std::max(cap * 2, carry + blockSize);
      std::unique_ptr<unsigned char[]> nbuf(new unsigned char[ncap]);
      std::memcpy(nbuf.get(), buf.get(), carry);
      buf.swap(nbuf);
      cap = ncap;
    } else if (carry == 0 && cap > 4 * blockSize) {
      buf.reset(new unsigned char[blockSize]);  // the long line is done
      cap = blockSize;
    }
    unsigned char* p = buf.get();
    std::size_t n = in.Read(p + carry, blockSize, path);
    if (n == 0) eof = true;
    if (CutAtCtrlZ(p + carry, n)) eof = true;
    std::size_t begin = 0;
    if (pendingCR && n > 0) {
      pendingCR = false;
      if (p[carry] == '\n') begin = 1;  // carry is empty after a CR
    }
    const std::size_t end = carry + n;
    std::size_t cut = end;  // where the complete lines stop
    if (!eof) {
      const std::size_t k = carry + AfterLastEnd(p + carry, n);
      if (k == carry) {
        // No line end in the new bytes: all of it waits for the rest of its line.
        carry = end;
        continue;
      }
      cut = k;
      pendingCR = p[k - 1] == '\r' && k == end;
    }
    if (cut > begin) region(p + begin, cut - begin);
    carry = end - cut;
    std::memmove(p, p + cut, carry);
  }
  return matches;
}

}  // namespace twk
