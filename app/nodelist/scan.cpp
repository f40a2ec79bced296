// The line counter and the search scan over the node list.
//
// Both read the file in large blocks and never build a line object per line.
// Bytes are classified sixteen at a time into bit masks (one bit per byte):
// line ends are counted from the masks, and the search looks for the needle
// in the raw block (both letter cases of its first and last bytes at once)
// and finds line boundaries only around the hits. Line ends follow the rules
// of TextReader: CR, CR LF and a lone LF each end a line, byte 26 ends the
// file, and a last line without an end still counts.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "app/nodelist/nodelist.h"
#include "app/nodelist/progress.h"
#include "doorkit/bytemask.h"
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

inline std::string_view Text(const unsigned char* p, std::size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

inline bool IsEnd(unsigned char c) { return c == '\r' || c == '\n'; }


using Chunk = ByteChunk;

// Bytes counted per round of CountEnds' byte-wide accumulators.
constexpr std::size_t kCountRound = 255 * 16;

// Line ends in p[0..n); prevCR tells whether the byte before p was a CR (an
// LF right after it belongs to that line end). endFree, when given, is set
// when a whole round of kCountRound bytes held no line end: every run of
// 2 * kCountRound bytes without one holds such a round, so a line longer than
// that never passes unseen.
std::size_t CountEnds(const unsigned char* p, std::size_t n, bool prevCR, bool* endFree = nullptr) {
  if (n == 0) return 0;
  std::size_t count = p[0] == '\r' || (p[0] == '\n' && !prevCR);
  std::size_t i = 1;
  const U8x16 cr = Splat('\r'), lf = Splat('\n');
  while (i + 16 <= n) {
    U8x16 acc = {};
    // At most 255 rounds per byte-wide accumulator.
    const std::size_t from = i, stop = std::min(n, i + kCountRound);
    for (; i + 16 <= stop; i += 16) {
      U8x16 cur = Load(p + i), prev = Load(p + i - 1);
      acc -= Eq(cur, cr) | (Eq(cur, lf) & ~Eq(prev, cr));  // lanes of 0xFF add one
    }
    std::size_t round = 0;
    for (int k = 0; k < 16; ++k) round += acc[k];
    if (round == 0 && endFree && i - from == kCountRound) *endFree = true;
    count += round;
  }
  for (; i < n; ++i) count += p[i] == '\r' || (p[i] == '\n' && p[i - 1] != '\r');
  return count;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TWK_HAVE_AVX2_PATH 1
#include <immintrin.h>

// One more in a byte lane of acc for each line end among the 64 bytes a, b
// loaded from q (a CR, or an LF whose byte before, q[-1] for the first, is
// no CR): at most 2 a lane.
__attribute__((target("avx2"))) inline __m256i AddEnds64(__m256i acc, const unsigned char* q, __m256i a,
                                                           __m256i b) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
  const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 31));
  acc = _mm256_sub_epi8(acc, _mm256_or_si256(_mm256_cmpeq_epi8(a, cr),
                                             _mm256_andnot_si256(_mm256_cmpeq_epi8(pa, cr), _mm256_cmpeq_epi8(a, lf))));
  return _mm256_sub_epi8(acc, _mm256_or_si256(_mm256_cmpeq_epi8(b, cr),
                                              _mm256_andnot_si256(_mm256_cmpeq_epi8(pb, cr), _mm256_cmpeq_epi8(b, lf))));
}

// The sum of the byte lanes of acc.
__attribute__((target("avx2"))) inline std::size_t SumLanes(__m256i acc) {
  const __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
  return static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                  _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// Line ends before the first byte 26 of p[0..n), 64 bytes a round in AVX2
// registers: a lane counts a CR, and an LF whose byte before is no CR (the
// byte before p[0] is a CR when prevCR). stop is set to the index of that
// byte 26, or n. Compiled for AVX2 by itself (the target attribute), called
// only where the processor has it: nothing inline is shared with the code
// around it, which stays SSE2.
__attribute__((target("avx2"))) std::size_t CountEndsToCtrlZAvx2(const unsigned char* p, std::size_t n,
                                                                   bool prevCR, std::size_t& stop) {
  std::size_t count = 0, i = 0;
  if (n > 0 && p[0] != 26) {
    count = p[0] == '\r' || (p[0] == '\n' && !prevCR);
    i = 1;
  } else if (n > 0) {
    stop = 0;
    return 0;
  }
  const __m256i z = _mm256_set1_epi8(26);
  while (i + 64 <= n) {
    // A round adds at most 2 to a lane, which holds 255.
    __m256i acc = _mm256_setzero_si256();
    const std::size_t rounds = (n - i) / 64 < 127 ? (n - i) / 64 : 127;
    std::size_t r = 0;
    for (; r < rounds; ++r, i += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
      if (!_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, z), _mm256_cmpeq_epi8(b, z)),
                              _mm256_set1_epi8(-1)))
        break;  // a byte 26 in these 64: the bytes before it are counted one by one below
      acc = AddEnds64(acc, p + i, a, b);
    }
    count += SumLanes(acc);
    if (r < rounds) break;
  }
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == 26) {
      stop = i;
      return count;
    }
    count += c == '\r' || (c == '\n' && p[i - 1] != '\r');
  }
  stop = n;
  return count;
}

// Bytes per round of CountEndsAvx2's accumulators (63 rounds of 64 bytes,
// at most 2 a round in a lane); no more than CountEnds' own round, so that a
// line longer than the bound is seen in these rounds too.
constexpr std::size_t kCountRoundAvx2 = 63 * 64;
static_assert(kCountRoundAvx2 <= kCountRound, "the wide rounds must not be longer");

// CountEnds in AVX2, 64 bytes a round, endFree set the same way for a round
// of kCountRoundAvx2 bytes without a line end.
__attribute__((target("avx2"))) std::size_t CountEndsAvx2(const unsigned char* p, std::size_t n, bool prevCR,
                                                            bool* endFree) {
  if (n == 0) return 0;
  std::size_t count = p[0] == '\r' || (p[0] == '\n' && !prevCR);
  std::size_t i = 1;
  while (i + 64 <= n) {
    __m256i acc = _mm256_setzero_si256();
    const std::size_t from = i, stop = n - i < kCountRoundAvx2 ? n : i + kCountRoundAvx2;
    for (; i + 64 <= stop; i += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
      acc = AddEnds64(acc, p + i, a, b);
    }
    const std::size_t round = SumLanes(acc);
    if (round == 0 && endFree && i - from == kCountRoundAvx2) *endFree = true;
    count += round;
  }
  for (; i < n; ++i) count += p[i] == '\r' || (p[i] == '\n' && p[i - 1] != '\r');
  return count;
}

// Needle::Find's candidate loop in AVX2, 64 and then 32 starts at a time:
// found is the first hit, or npos when there is none before the returned
// start, from which the narrow loop goes on (fewer than 32 starts are
// left); endBefore as Find sets it.
struct WideFind {
  unsigned char f0, f1, l0, l1;
};

__attribute__((target("avx2"))) std::size_t FindAvx2(const unsigned char* p, std::size_t last, std::size_t m,
                                                       const WideFind& w, const unsigned char* upper,
                                                       const unsigned char* lower, bool& endBefore,
                                                       std::size_t& found) {
  const __m256i f0 = _mm256_set1_epi8(static_cast<char>(w.f0)), f1 = _mm256_set1_epi8(static_cast<char>(w.f1));
  const __m256i l0 = _mm256_set1_epi8(static_cast<char>(w.l0)), l1 = _mm256_set1_epi8(static_cast<char>(w.l1));
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  std::size_t i = 0;
  // Stretches of 64 starts without a candidate are passed with one test, the
  // ends of the line-start flag looked at only until the first is seen.
  for (; i + 64 <= last + 1; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i za = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m - 1));
    const __m256i zb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m + 31));
    const __m256i ha = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, f0), _mm256_cmpeq_epi8(a, f1)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(za, l0), _mm256_cmpeq_epi8(za, l1)));
    const __m256i hb = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, f0), _mm256_cmpeq_epi8(b, f1)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(zb, l0), _mm256_cmpeq_epi8(zb, l1)));
    if (!_mm256_testz_si256(_mm256_or_si256(ha, hb), _mm256_or_si256(ha, hb))) break;  // the narrow loop takes it
    if (!endBefore) {
      const __m256i e = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, lf)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, lf)));
      if (!_mm256_testz_si256(e, e)) endBefore = true;
    }
  }
  for (; i + 32 <= last + 1; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m - 1));
    std::uint32_t hit = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, f0), _mm256_cmpeq_epi8(a, f1)),
                                              _mm256_or_si256(_mm256_cmpeq_epi8(z, l0), _mm256_cmpeq_epi8(z, l1)))));
    const std::uint32_t ends =
        endBefore ? 0
                  : static_cast<std::uint32_t>(
                        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, lf))));
    while (hit) {
      const unsigned b = static_cast<unsigned>(__builtin_ctz(hit));
      const unsigned char* q = p + i + b;
      std::size_t k = 1;
      while (k + 1 < m && (q[k] == upper[k] || q[k] == lower[k])) ++k;
      if (k + 1 >= m) {
        if (ends & ((1u << b) - 1)) endBefore = true;
        found = i + b;
        return i;
      }
      hit &= hit - 1;
    }
    if (ends) endBefore = true;
  }
  found = static_cast<std::size_t>(-1);
  return i;
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

// CountEnds, in AVX2 where the processor has it.
std::size_t CountEndsFast(const unsigned char* p, std::size_t n, bool prevCR, bool* endFree = nullptr) {
#ifdef TWK_HAVE_AVX2_PATH
  if (HaveAvx2()) return CountEndsAvx2(p, n, prevCR, endFree);
#endif
  return CountEnds(p, n, prevCR, endFree);
}

// Index of the first CR or LF in p[0..n), or n.
std::size_t FindEnd(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint32_t m = Chunk(p + i).IsEither('\r', '\n');
    if (m) return i + LowestBit(m);
  }
  for (; i < n; ++i)
    if (IsEnd(p[i])) return i;
  return n;
}

// Index just past the last CR or LF in p[0..n), or 0 when there is none.
std::size_t AfterLastEnd(const unsigned char* p, std::size_t n) {
  std::size_t i = n;
  while (i >= 16) {
    std::uint32_t m = Chunk(p + i - 16).IsEither('\r', '\n');
    if (m) return i - 16 + 32 - static_cast<std::size_t>(__builtin_clz(m));
    i -= 16;
  }
  for (; i > 0; --i)
    if (IsEnd(p[i - 1])) return i;
  return 0;
}

struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // No POSIX_FADV_SEQUENTIAL: the list is usually in the page cache, where
    // the larger read-ahead it asks for only costs time (a count of a cached
    // list took 8 % longer with it); the default read-ahead serves a list
    // read from disk.
    if (fd < 0) throw FatalError("cannot open " + FullPath(path) + ": " + ErrnoText());
  }
  ~Fd() { ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  std::size_t Read(unsigned char* buf, std::size_t n, const std::string& path) {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw FatalError("cannot read " + FullPath(path) + ": " + ErrnoText());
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

// Cuts a block at its first byte 26 (true when there was one) and counts the
// line ends before it, in one pass where the processor has AVX2.
bool CountEndsToCtrlZ(const unsigned char* p, std::size_t& n, bool prevCR, std::size_t& ends) {
#ifdef TWK_HAVE_AVX2_PATH
  if (HaveAvx2()) {
    std::size_t stop = n;
    ends = CountEndsToCtrlZAvx2(p, n, prevCR, stop);
    const bool cut = stop < n;
    n = stop;
    return cut;
  }
#endif
  const bool cut = CutAtCtrlZ(p, n);
  ends = CountEnds(p, n, prevCR);
  return cut;
}

// A buffer that starts on a page. The kernel copies from the page cache into
// a read buffer up to three times faster when the buffer starts on a page
// boundary (the fast string copy slows down badly for a misaligned
// destination), so every read lands on one.
constexpr std::size_t kPage = 4096;

class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, kPage, size ? size : 1) != 0) throw std::bad_alloc();
    p_ = static_cast<unsigned char*>(p);
  }
  ~PageBuffer() { std::free(p_); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  void swap(PageBuffer& o) { std::swap(p_, o.p_); }
  unsigned char* get() const { return p_; }

 private:
  unsigned char* p_;
};

inline std::size_t RoundUpToPage(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }

// The needle, searched case-insensitively for a-z only: a byte of the text
// matches the needle's byte in upper case or, for letters, in lower case.
class Needle {
 public:
  explicit Needle(const std::string& text) : upper_(Folded(text, false)), lower_(Folded(text, true)),
        first_(Front(upper_), Front(lower_)), last_(Back(upper_), Back(lower_)), ends_('\r', '\n') {
    for (unsigned char u : upper_) {
      // A line never holds a line end or byte 26, so such a needle never matches.
      if (IsEnd(u) || u == 26) impossible_ = true;
    }
  }

  std::size_t size() const { return upper_.size(); }

  // Start of the first occurrence in p[0..n), or npos. endBefore tells
  // whether a CR or LF lies before it (before n when there is none), so
  // that a hit in the line that starts at p needs no second look at the
  // bytes before it.
  std::size_t Find(const unsigned char* p, std::size_t n, bool& endBefore) const {
    endBefore = false;
    const std::size_t m = upper_.size();
    if (impossible_ || n < m) {
      endBefore = true;  // the caller counts the ends itself
      return npos;
    }
    if (m == 0) return 0;
    const std::size_t last = n - m;  // the last possible start
    const unsigned char f0 = upper_.front(), f1 = lower_.front();
    const unsigned char l0 = upper_.back(), l1 = lower_.back();
    std::size_t i = 0;
#ifdef TWK_HAVE_AVX2_PATH
    if (HaveAvx2() && m >= 2) {
      std::size_t found;
      i = FindAvx2(p, last, m, WideFind{f0, f1, l0, l1}, upper_.data(), lower_.data(), endBefore, found);
      if (found != npos) return found;
    }
#endif
    // Candidates: starts whose first and last bytes both match.
    for (; i + 16 <= last + 1; i += 16) {
      const Chunk a(p + i);
      std::uint32_t hit = first_.In(a) & last_.In(Chunk(p + i + m - 1));
      std::uint32_t ends = endBefore ? 0 : ends_.In(a);
      while (hit) {
        const std::size_t b = LowestBit(hit);
        if (Middle(p + i + b)) {
          if (ends & ((1u << b) - 1)) endBefore = true;
          return i + b;
        }
        hit &= hit - 1;
      }
      if (ends) endBefore = true;
    }
    for (; i <= last; ++i) {
      if ((p[i] == f0 || p[i] == f1) && (p[i + m - 1] == l0 || p[i + m - 1] == l1) &&
          Middle(p + i))
        return i;
      if (IsEnd(p[i])) endBefore = true;
    }
    endBefore = true;
    return npos;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  bool Middle(const unsigned char* p) const {
    const std::size_t m = upper_.size();
    for (std::size_t k = 1; k + 1 < m; ++k)
      if (p[k] != upper_[k] && p[k] != lower_[k]) return false;
    return true;
  }

  using Bytes = std::basic_string<unsigned char>;
  static Bytes Folded(const std::string& text, bool lower) {
    Bytes b;
    for (char c : text) {
      const char u = UpperAsciiChar(c);
      b.push_back(static_cast<unsigned char>(lower ? LowerAsciiChar(u) : u));
    }
    return b;
  }
  static unsigned char Front(const Bytes& b) { return b.empty() ? 0 : b.front(); }
  static unsigned char Back(const Bytes& b) { return b.empty() ? 0 : b.back(); }

  Bytes upper_, lower_;
  // The first and the last byte of the needle in both cases, and the line
  // ends, ready for the comparisons of every chunk.
  BytePair first_, last_, ends_;
  bool impossible_ = false;
};


}  // namespace

namespace {

// CountLines; perLine is called after every line, afterBlock after every block.
long long Count(const std::string& path, const std::function<void(long long)>& perLine,
                const std::function<void(long long)>& afterBlock, std::size_t blockSize) {
  if (blockSize == 0) blockSize = kScanBlockSize;
  Fd in(path);
  PageBuffer buf(blockSize);
  long long count = 0;
  bool prevCR = false;   // the last byte read was a CR
  bool partial = false;  // bytes after the last line end
  for (;;) {
    std::size_t n = in.Read(buf.get(), blockSize, path);
    if (n == 0) break;
    std::size_t ends = 0;
    const bool ctrlZ = perLine ? CutAtCtrlZ(buf.get(), n) : CountEndsToCtrlZ(buf.get(), n, prevCR, ends);
    const unsigned char* p = buf.get();
    if (n > 0) {
      if (!perLine) {
        count += static_cast<long long>(ends);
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
    if (afterBlock) afterBlock(count);
  }
  if (partial) {
    ++count;
    if (perLine) perLine(count);
  }
  return count;
}

}  // namespace

std::size_t CountLineEnds(const unsigned char* p, std::size_t n) { return CountEnds(p, n, false); }

long long CountLines(const std::string& path, const std::function<void(long long)>& perLine,
                     std::size_t blockSize) {
  return Count(path, perLine, {}, blockSize);
}

long long CountLinesByBlock(const std::string& path, const std::function<void(long long)>& afterBlock,
                            std::size_t blockSize) {
  return Count(path, {}, afterBlock, blockSize);
}

// The carried start of a line always fits before a block, and a line longer
// than the bound is always seen in CountEnds' rounds.
static_assert(kLineBound >= 2 * kCountRound, "a long line could pass CountEnds unseen");

long long SearchScan(const std::string& path, const std::string& upperNeedle, long long totalLines,
                     const ScanCallbacks& callbacks, std::size_t blockSize) {
  if (blockSize == 0) blockSize = kScanBlockSize;
  Fd in(path);
  const Needle needle(upperNeedle);
  ScanProgress progress(totalLines, callbacks.onCell);
  long long matches = 0;
  bool toldLong = false;  // the first line longer than the bound has been reported

  // Each block is read to buf + head, on a page; the carried start of an
  // unfinished line (at most the bound) waits right before it, so that a
  // region always runs on from it into the new block.
  const std::size_t head = RoundUpToPage(kLineBound);
  PageBuffer buf(head + blockSize);
  std::size_t carry = 0;
  bool pendingCR = false;  // the last block ended in a CR: an LF first in the next belongs to it
  bool skipping = false;   // the carried line is longer than the bound: the rest of it is dropped
  bool eof = false;

  auto longLine = [&](long long number) {
    if (toldLong) return;
    toldLong = true;
    if (callbacks.onLongLine) callbacks.onLongLine(number);
  };
  // The line ends in q[0..len), which starts at a line start, and, while no
  // long line has been reported, a look for one there: only where
  // CountEnds found a stretch without an end, line by line.
  auto countLines = [&](const unsigned char* q, std::size_t len) {
    bool endFree = false;
    const std::size_t ends = CountEndsFast(q, len, false, toldLong ? nullptr : &endFree);
    for (std::size_t s = 0, k = 1; endFree && s < len; ++k) {
      const std::size_t e = s + FindEnd(q + s, len - s);
      if (e - s > kLineBound) {
        longLine(progress.lines() + static_cast<long long>(k));
        break;
      }
      s = e + 1;
      if (e < len && q[e] == '\r' && s < len && q[s] == '\n') ++s;
    }
    return ends;
  };

  // countLines, for lines that also go to onPass: it counts their ends
  // itself, in the same sweep; a line that may be long is looked at again.
  auto passLines = [&](const unsigned char* q, std::size_t len) {
    if (!callbacks.onPass) return countLines(q, len);
    bool maybeLong = false;
    const std::size_t ends = callbacks.onPass(Text(q, len), maybeLong);
    if (maybeLong && !toldLong) countLines(q, len);
    return ends;
  };

  // Every line in p[0..n), which starts at a line start and ends with a line
  // end, except that a final region may end in a line without one.
  auto region = [&](const unsigned char* p, std::size_t n) {
    std::size_t pos = 0;  // a line start
    while (pos < n) {
      bool endBefore;
      std::size_t h = needle.Find(p + pos, n - pos, endBefore);
      std::size_t passed = pos;  // the lines before it go to onPass from here
      if (h == Needle::npos) {
        std::size_t ends = passLines(p + pos, n - pos);
        progress.Lines(static_cast<long long>(ends + (IsEnd(p[n - 1]) ? 0 : 1)));
        return;
      }
      h += pos;
      std::size_t ls = pos, le;
      if (!endBefore) {
        // The hit is in the line at pos; its end lies after the needle.
        const std::size_t from = h + needle.size();
        le = from + FindEnd(p + from, n - from);
      } else {
        // The line that holds the hit. Hits close by (many lines match) are
        // reached line by line; a far one by counting the ends before it.
        if (h - pos > 256) {
          ls = pos + AfterLastEnd(p + pos, h - pos);
          progress.Lines(static_cast<long long>(passLines(p + pos, ls - pos)));
          passed = ls;
        }
        for (;;) {
          le = ls + FindEnd(p + ls, n - ls);
          if (le > h) break;
          progress.Lines(1);  // a line before the hit's
          ls = le + 1;
          if (p[le] == '\r' && ls < n && p[ls] == '\n') ++ls;
        }
      }
      if (callbacks.onPass && ls > passed) {
        bool ignored;
        callbacks.onPass(Text(p + passed, ls - passed), ignored);
      }
      if (le - ls > kLineBound) longLine(progress.lines() + 1);
      progress.Lines(1);  // the hit's own line: its cell comes before its match
      // The hit is the line's first: beyond the bound the line has none.
      const bool match = p[ls] != ';' && h + needle.size() <= ls + kLineBound;
      if (match) {
        ++matches;
        if (callbacks.onMatch) callbacks.onMatch(Text(p + ls, std::min(le - ls, kLineBound)));
      }
      if (le >= n) {
        if (!match && callbacks.onPass) {
          bool ignored;
          callbacks.onPass(Text(p + ls, le - ls), ignored);
        }
        return;
      }
      const std::size_t lineStart = ls;
      pos = le + 1;
      if (p[le] == '\r' && pos < n && p[pos] == '\n') ++pos;
      if (!match && callbacks.onPass) {
        bool ignored;
        callbacks.onPass(Text(p + lineStart, pos - lineStart), ignored);
      }
    }
  };

  // Carries the unfinished line's n bytes at from to just before the read
  // position; of a line longer than the bound only the bound's worth, and
  // the rest of it is skipped.
  auto hold = [&](const unsigned char* from, std::size_t n) {
    if (n > kLineBound) {
      longLine(progress.lines() + 1);
      n = kLineBound;
      skipping = true;
    }
    std::memmove(buf.get() + head - n, from, n);
    carry = n;
  };

  while (!eof) {
    unsigned char* const at = buf.get() + head;
    std::size_t n = in.Read(at, blockSize, path);
    if (n == 0) eof = true;
    if (CutAtCtrlZ(at, n)) eof = true;
    if (callbacks.afterBlock) callbacks.afterBlock();
    unsigned char* p = at - carry;  // the region: the carried bytes, then the fresh ones
    const unsigned char* fresh = at;
    std::size_t begin = 0;
    if (pendingCR && n > 0) {
      pendingCR = false;
      if (at[0] == '\n') begin = 1;  // carry is empty after a CR
    }
    if (skipping) {
      // The cut line ends at the first line end: its kept start moves to
      // just before that end.
      const std::size_t e = FindEnd(at, n);
      if (e == n && !eof) continue;
      skipping = false;
      if (e < n) {
        std::memmove(at + e - carry, p, carry);
        p = at + e - carry;
      }
      fresh = at + e;
      n -= e;
    }
    const std::size_t end = carry + n;
    std::size_t cut = end;  // where the complete lines stop
    if (!eof) {
      const std::size_t k = carry + AfterLastEnd(fresh, n);
      if (k == carry) {
        // No line end in the new bytes: all of it waits for the rest of its line.
        hold(p, end);
        continue;
      }
      cut = k;
      pendingCR = p[k - 1] == '\r' && k == end;
    }
    if (cut > begin) region(p + begin, cut - begin);
    hold(p + cut, end - cut);
  }
  return matches;
}

}  // namespace twk
