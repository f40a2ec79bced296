// The search by address and the structure lines under the text search.
//
// Both look at a list sixteen bytes at a time: a bit mask of the line ends
// (CR and LF) gives the line starts, and of those only the ones whose first
// byte can begin Zone, Region or Host need a look. Inside a net or zone that
// the query asks for, every line is taken in turn.
#include "app/nodelist/address_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "app/nodelist/progress.h"
#include "doorkit/bytemask.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

inline bool IsEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// Whether the line at p (n bytes left in the run) starts with Zone, Region
// or Host in any letter case: the lines that start a zone or a net.
inline bool StartsNet(const unsigned char* p, std::size_t n) {
  if (n < 4) return false;
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  w |= 0x20202020u;  // a-z and A-Z alike; other bytes never meet the words below
  std::uint32_t zone, regi, host;
  std::memcpy(&zone, "zone", 4);
  std::memcpy(&regi, "regi", 4);
  std::memcpy(&host, "host", 4);
  return w == zone || w == regi || w == host;
}

// What a sweep over a run of lines found: the next line that starts a zone
// or a net (or the run's end), the line ends before it, and whether a stretch
// of more than half the line bound without a line end was met (a line that
// may be longer than the bound: the caller looks closer).
struct Sweep {
  std::size_t found;
  std::size_t ends = 0;
  bool maybeLong = false;
};

#if defined(__SSE2__)
// The sum of the sixteen byte-wide counters.
inline std::size_t SumBytes(__m128i acc) {
  const __m128i s = _mm_sad_epu8(acc, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(s)) + static_cast<std::size_t>(_mm_extract_epi16(s, 4));
}
#endif

// The number, counted from 1 in the run, of the first line of p[0..n)
// longer than the bound, or 0.
std::size_t FirstLongLine(const unsigned char* p, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 1; pos < n; ++k) {
    std::size_t e = pos;
    while (e < n && !IsEnd(p[e])) ++e;
    if (e - pos > kLineBound) return k;
    pos = e + 1;
    if (e < n && p[e] == '\r' && pos < n && p[pos] == '\n') ++pos;
  }
  return 0;
}

// Line ends in p[from..to), where p[from - 1] exists or from is a line
// start: a CR, or an LF whose byte before is no CR.
inline std::size_t EndsIn(const unsigned char* p, std::size_t lineStart, std::size_t from, std::size_t to) {
  std::size_t ends = 0;
  for (std::size_t i = from; i < to; ++i)
    ends += p[i] == '\r' || (p[i] == '\n' && (i == lineStart || p[i - 1] != '\r'));
  return ends;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TWK_ADDRESS_AVX2 1
// The sweep's loop 32 bytes at a time in AVX2 registers, from i while 32
// bytes are left; compiled for AVX2 by itself and called only where the
// processor has it. Adds the line ends passed to r.ends; true with r.found
// set at a line that starts a net, false with i where it stopped. A round
// of 4096 bytes without a line end sets r.maybeLong: a line longer than the
// bound holds a whole round.
__attribute__((target("avx2"))) bool SweepAvx2(const unsigned char* p, std::size_t pos, std::size_t& i,
                                               std::size_t n, Sweep& r) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), low = _mm256_set1_epi8(0x20);
  const __m256i z = _mm256_set1_epi8('z'), rr = _mm256_set1_epi8('r'), h = _mm256_set1_epi8('h');
  while (i + 32 <= n) {
    __m256i acc = _mm256_setzero_si256();
    const std::size_t from = i, stop = std::min(n, i + 128 * 32);
    for (; i + 32 <= stop; i += 32) {
      const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1));
      const __m256i curCr = _mm256_cmpeq_epi8(cur, cr), curLf = _mm256_cmpeq_epi8(cur, lf);
      const __m256i prevCr = _mm256_cmpeq_epi8(prev, cr);
      const __m256i prevEnd = _mm256_or_si256(prevCr, _mm256_cmpeq_epi8(prev, lf));
      const __m256i folded = _mm256_or_si256(cur, low);
      const __m256i letter = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(folded, z), _mm256_cmpeq_epi8(folded, rr)), _mm256_cmpeq_epi8(folded, h));
      const std::uint32_t starts =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(prevEnd, letter)));
      if (starts) {
        for (std::uint32_t m = starts; m; m &= m - 1) {
          const std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(m));
          if (StartsNet(p + k, n - k)) {
            const __m256i s = _mm256_sad_epu8(acc, _mm256_setzero_si256());
            r.ends += static_cast<std::size_t>(_mm256_extract_epi64(s, 0) + _mm256_extract_epi64(s, 1) +
                                               _mm256_extract_epi64(s, 2) + _mm256_extract_epi64(s, 3)) +
                      EndsIn(p, pos, i, k);
            r.found = k;
            return true;
          }
        }
      }
      acc = _mm256_sub_epi8(acc, _mm256_or_si256(curCr, _mm256_andnot_si256(prevCr, curLf)));
    }
    const __m256i s = _mm256_sad_epu8(acc, _mm256_setzero_si256());
    const std::size_t round = static_cast<std::size_t>(_mm256_extract_epi64(s, 0) + _mm256_extract_epi64(s, 1) +
                                                       _mm256_extract_epi64(s, 2) + _mm256_extract_epi64(s, 3));
    if (round == 0 && i - from == 128 * 32) r.maybeLong = true;
    r.ends += round;
  }
  return false;
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

// From pos (a line start) in p[0..n), sixteen bytes at a time and without
// a branch for the common bytes: the line ends are summed in byte-wide
// counters, and a line start (a line end before it) whose byte is Z, R or H
// in either case is looked at for the whole word.
Sweep NextStructure(const unsigned char* p, std::size_t pos, std::size_t n) {
  Sweep r;
  r.found = n;
  if (StartsNet(p + pos, n - pos)) {
    r.found = pos;
    return r;
  }
  std::size_t i = pos + 1;  // every chunk has its byte before in the run
  r.ends = EndsIn(p, pos, pos, std::min(i, n));
  std::size_t after = pos;  // just past the last line end seen
#if defined(TWK_ADDRESS_AVX2)
  if (HaveAvx2() && i + 32 <= n) {
    if (SweepAvx2(p, pos, i, n, r)) return r;
    after = i;  // a line that straddles i is longer than half the bound only if a round saw it
  }
#endif
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), low = _mm_set1_epi8(0x20);
  const __m128i z = _mm_set1_epi8('z'), rr = _mm_set1_epi8('r'), h = _mm_set1_epi8('h');
  while (i + 16 <= n) {
    __m128i acc = _mm_setzero_si128();
    const std::size_t stop = std::min(n, i + 255 * 16);  // at most 255 per byte-wide counter
    for (; i + 16 <= stop; i += 16) {
      const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
      const __m128i curCr = _mm_cmpeq_epi8(cur, cr), curLf = _mm_cmpeq_epi8(cur, lf);
      const __m128i prevCr = _mm_cmpeq_epi8(prev, cr);
      const __m128i prevEnd = _mm_or_si128(prevCr, _mm_cmpeq_epi8(prev, lf));
      const __m128i folded = _mm_or_si128(cur, low);
      const __m128i letter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, z), _mm_cmpeq_epi8(folded, rr)),
                                          _mm_cmpeq_epi8(folded, h));
      const std::uint32_t starts = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(prevEnd, letter)));
      if (starts) {
        bool net = false;
        std::size_t k = 0;
        for (std::uint32_t m = starts; m && !net; m &= m - 1) {
          k = i + LowestBit(m);
          net = StartsNet(p + k, n - k);
        }
        if (net) {
          r.ends += SumBytes(acc) + EndsIn(p, pos, i, k);
          r.found = k;
          return r;
        }
      }
      const __m128i ends = _mm_or_si128(curCr, _mm_andnot_si128(prevCr, curLf));
      acc = _mm_sub_epi8(acc, ends);  // a lane of 0xFF adds one
      const std::uint32_t em = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(curCr, curLf)));
      after = em ? i + 32 - static_cast<std::size_t>(__builtin_clz(em)) : after;
      r.maybeLong |= i + 16 - after > kLineBound / 2;
    }
    r.ends += SumBytes(acc);
  }
#endif
  for (; i < n; ++i) {
    if (IsEnd(p[i - 1]) && StartsNet(p + i, n - i)) {
      r.found = i;
      return r;
    }
    r.ends += EndsIn(p, pos, i, i + 1);
    if (IsEnd(p[i])) after = i + 1;
    r.maybeLong |= i + 1 - after > kLineBound / 2;
  }
  return r;
}

// The line at pos: its end (a CR, an LF or n) and where the next one starts.
std::size_t LineEnd(const unsigned char* p, std::size_t pos, std::size_t n, std::size_t& next) {
  std::size_t e = pos;
  for (; e + 16 <= n; e += 16) {
    const std::uint32_t m = ByteChunk(p + e).IsEither('\r', '\n');
    if (m) {
      e += LowestBit(m);
      goto found;
    }
  }
  while (e < n && !IsEnd(p[e])) ++e;
found:
  next = e < n ? e + 1 : n;
  if (e < n && p[e] == '\r' && next < n && p[next] == '\n') ++next;
  return e;
}

std::string_view View(const unsigned char* p, std::size_t from, std::size_t to) {
  if (to - from > kLineBound) to = from + kLineBound;
  return std::string_view(reinterpret_cast<const char*>(p + from), to - from);
}

// The list in blocks, every block cut after its last line end; the start of
// an unfinished line waits before the next block, at most kLineBound
// bytes of it (the rest of a longer line is dropped up to its end).
class BlockReader {
 public:
  // onCut is called whenever a line is cut at the bound while carried.
  BlockReader(const std::string& path, std::size_t block, std::function<void()> onCut)
      : path_(path), block_(block ? block : kScanBlockSize), onCut_(std::move(onCut)),
        fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw FatalError("cannot open " + path + ": " + ErrnoText());
    void* m = nullptr;
    if (posix_memalign(&m, 4096, kHead + block_) != 0) {  // reads land on a page
      ::close(fd_);
      throw std::bad_alloc();
    }
    buf_ = static_cast<unsigned char*>(m);
  }
  ~BlockReader() {
    std::free(buf_);
    ::close(fd_);
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next run of whole lines (the last run may end in a line without a
  // line end); false at the end of the list.
  // afterBlock, when set, is called after every block read.
  bool Next(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    for (;;) {
      if (eof_) return false;
      unsigned char* const at = buf_ + kHead;
      std::size_t got = Read(at);
      if (afterBlock) afterBlock();
      if (got == 0) eof_ = true;
      if (const void* z = std::memchr(at, 26, got)) {
        got = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - at);
        eof_ = true;
      }
      std::size_t begin = 0;
      if (pendingCr_ && got > 0) {
        pendingCr_ = false;
        if (at[0] == '\n') begin = 1;  // the rest of a CR LF
      }
      if (dropping_) {
        // The rest of a long line up to its end is dropped.
        std::size_t e = begin;
        while (e < got && !IsEnd(at[e])) ++e;
        if (e == got && !eof_) continue;
        std::memmove(at + e - carry_, buf_ + kHead - carry_, carry_);
        dropping_ = false;
        begin = e;
      }
      unsigned char* const start = at + begin - carry_;
      const std::size_t end = carry_ + (got - begin);
      std::size_t cut = end;
      if (!eof_) {
        cut = end;
        while (cut > 0 && !IsEnd(start[cut - 1])) --cut;
        if (cut == 0) {  // no line end yet
          Keep(start, end);
          continue;
        }
        pendingCr_ = start[cut - 1] == '\r' && cut == end;
      }
      keepFrom_ = start + cut;
      keepLen_ = end - cut;
      p = start;
      n = cut;
      if (n == 0 && eof_) return false;
      return true;
    }
  }
  // Called after each run: the unfinished line moves before the next block.
  void Done() { Keep(keepFrom_, keepLen_); }

 private:
  static constexpr std::size_t kHead = 3 * 4096;  // room for kLineBound bytes before a block

  std::size_t Read(unsigned char* at) {
    for (;;) {
      const ssize_t got = ::read(fd_, at, block_);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw FatalError("cannot read " + path_ + ": " + ErrnoText());
    }
  }
  void Keep(const unsigned char* from, std::size_t n) {
    if (n > kLineBound) {
      if (!dropping_ && onCut_) onCut_();
      n = kLineBound;
      dropping_ = true;
    }
    std::memmove(buf_ + kHead - n, from, n);
    carry_ = n;
  }

  std::string path_;
  std::size_t block_;
  std::function<void()> onCut_;
  int fd_;
  unsigned char* buf_ = nullptr;
  std::size_t carry_ = 0;
  const unsigned char* keepFrom_ = nullptr;
  std::size_t keepLen_ = 0;
  bool eof_ = false, pendingCr_ = false, dropping_ = false;
};


// Folded to lower case for a-z (and some other bytes, which never meet the
// letters they are compared with).
inline unsigned char Fold(unsigned char c) { return static_cast<unsigned char>(c | 0x20); }

// Whether the line at k (a line start of p[0..n)) is a Zone, Region or Host
// line with a number: its number, and whether it is a Zone line.
bool NetLineAt(const unsigned char* p, std::size_t k, std::size_t n, long& number, bool& zone) {
  if (!StartsNet(p + k, n - k)) return false;
  std::size_t next;
  const NodeLineKind kind = ClassifyLine(View(p, k, LineEnd(p, k, n, next)), number);
  zone = kind == NodeLineKind::kZone;
  return zone || kind == NodeLineKind::kNet;
}

// Thirty-two bytes at p as bit masks, bit k for p[k], in the processor's
// widest registers: the loops below are written once over these and
// compiled twice, for SSE2 (every x86-64) and for AVX2 where it is there.
// Each reads p[-1] as well: the byte before is what makes a line start.
#if defined(__SSE2__)
struct Sse2Lanes {
  // Line starts (a CR or LF before) whose byte is Z, R or H in either case;
  // with zoneOnly, Z alone.
  static std::uint32_t Starts(const unsigned char* p, bool zoneOnly) {
    return Half(p, zoneOnly) | Half(p + 16, zoneOnly) << 16;
  }
  // Whether the 64 bytes at p hold a Z in either case.
  static bool AnyZ(const unsigned char* p) {
    const __m128i low = _mm_set1_epi8(0x20), z = _mm_set1_epi8('z');
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16)
      any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), low), z));
    return _mm_movemask_epi8(any) != 0;
  }

 private:
  static std::uint32_t Half(const unsigned char* p, bool zoneOnly) {
    const __m128i cur = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    __m128i letter = _mm_cmpeq_epi8(cur, _mm_set1_epi8('z'));
    if (!zoneOnly)
      letter = _mm_or_si128(letter, _mm_or_si128(_mm_cmpeq_epi8(cur, _mm_set1_epi8('r')),
                                                  _mm_cmpeq_epi8(cur, _mm_set1_epi8('h'))));
    const __m128i end = _mm_or_si128(_mm_cmpeq_epi8(prev, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(prev, _mm_set1_epi8('\n')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(letter, end)));
  }
};
#else
struct Sse2Lanes {  // the same masks in plain loops
  static std::uint32_t Starts(const unsigned char* p, bool zoneOnly) {
    std::uint32_t m = 0;
    for (int k = 0; k < 32; ++k) {
      const unsigned char c = Fold(p[k]);
      const bool letter = c == 'z' || (!zoneOnly && (c == 'r' || c == 'h'));
      m |= static_cast<std::uint32_t>(letter && IsEnd(p[k - 1])) << k;
    }
    return m;
  }
  static bool AnyZ(const unsigned char* p) {
    for (int k = 0; k < 64; ++k)
      if (Fold(p[k]) == 'z') return true;
    return false;
  }
};
#endif

#if defined(TWK_ADDRESS_AVX2)
struct Avx2Lanes {
  __attribute__((target("avx2"))) static std::uint32_t Starts(const unsigned char* p, bool zoneOnly) {
    const __m256i cur =
        _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(0x20));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    __m256i letter = _mm256_cmpeq_epi8(cur, _mm256_set1_epi8('z'));
    if (!zoneOnly)
      letter = _mm256_or_si256(letter, _mm256_or_si256(_mm256_cmpeq_epi8(cur, _mm256_set1_epi8('r')),
                                                       _mm256_cmpeq_epi8(cur, _mm256_set1_epi8('h'))));
    const __m256i end =
        _mm256_or_si256(_mm256_cmpeq_epi8(prev, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(prev, _mm256_set1_epi8('\n')));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(letter, end)));
  }
  __attribute__((target("avx2"))) static bool AnyZ(const unsigned char* p) {
    const __m256i low = _mm256_set1_epi8(0x20), z = _mm256_set1_epi8('z');
    const __m256i a = _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), low), z);
    const __m256i b =
        _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), low), z);
    const __m256i any = _mm256_or_si256(a, b);
    return !_mm256_testz_si256(any, any);
  }
};
#endif

// Calls f(k, zone) for every Zone line of p[0..n), which starts at a line
// start, in order.
template <class Lanes, class F>
void ZoneLinesIn(const unsigned char* p, std::size_t n, F& f) {
  auto at = [&](std::size_t k) {
    long number;
    bool zone;
    if (NetLineAt(p, k, n, number, zone) && zone) f(k, number);
  };
  if (n == 0) return;
  if (Fold(p[0]) == 'z') at(0);
  std::size_t i = 1;
  // A Z is rare, one at a line start rarer still: 64 bytes are passed with
  // one test, and only those that hold a Z are looked at for line starts.
  for (; i + 64 <= n; i += 64) {
    if (!Lanes::AnyZ(p + i)) continue;
    for (std::size_t h = i; h < i + 64; h += 32)
      for (std::uint32_t m = Lanes::Starts(p + h, true); m; m &= m - 1) at(h + LowestBit(m));
  }
  for (; i + 32 <= n; i += 32)
    for (std::uint32_t m = Lanes::Starts(p + i, true); m; m &= m - 1) at(i + LowestBit(m));
  for (; i < n; ++i)
    if (Fold(p[i]) == 'z' && IsEnd(p[i - 1])) at(i);
}

// The number of the last Zone, Region or Host line that starts in
// p[from..to) (to at most n; from a line start when fromStarts); false when
// there is none. Looked for backwards.
template <class Lanes>
bool LastNetLineIn(const unsigned char* p, std::size_t from, bool fromStarts, std::size_t to, std::size_t n,
                   long& number) {
  bool zone;
  std::size_t i = to;  // the starts from i on are done
  while (i > from + 1) {
    // 32 bytes ending at i; the last piece starts at from + 1 and is read
    // whole when the run holds its bytes, the starts from i on masked off.
    std::size_t c = i - 32;
    std::uint32_t keep = ~0u;
    if (i < from + 33) {
      if (from + 33 > n) break;
      c = from + 1;
      keep = (1u << (i - c)) - 1;
    }
    for (std::uint32_t m = Lanes::Starts(p + c, false) & keep; m;) {
      const unsigned top = 31u - static_cast<unsigned>(__builtin_clz(m));
      if (NetLineAt(p, c + top, n, number, zone)) return true;
      m &= ~(1u << top);
    }
    i = c;
  }
  while (i > from) {
    --i;
    const unsigned char c = Fold(p[i]);
    if ((c == 'z' || c == 'r' || c == 'h') && (i == from ? fromStarts : IsEnd(p[i - 1])) &&
        NetLineAt(p, i, n, number, zone))
      return true;
  }
  return false;
}

#if defined(TWK_ADDRESS_AVX2)
template <class F>
__attribute__((target("avx2"), flatten)) void ZoneLinesAvx2(const unsigned char* p, std::size_t n, F& f) {
  ZoneLinesIn<Avx2Lanes>(p, n, f);
}
__attribute__((target("avx2"), flatten)) bool LastNetLineAvx2(const unsigned char* p, std::size_t from,
                                                               bool fromStarts, std::size_t to, std::size_t n,
                                                               long& number) {
  return LastNetLineIn<Avx2Lanes>(p, from, fromStarts, to, n, number);
}
#endif

template <class F>
void ForEachZoneLine(const unsigned char* p, std::size_t n, F f) {
#if defined(TWK_ADDRESS_AVX2)
  if (HaveAvx2()) return ZoneLinesAvx2(p, n, f);
#endif
  ZoneLinesIn<Sse2Lanes>(p, n, f);
}

bool LastNetLine(const unsigned char* p, std::size_t from, bool fromStarts, std::size_t to, std::size_t n,
                 long& number) {
  if (to <= from) return false;
#if defined(TWK_ADDRESS_AVX2)
  if (HaveAvx2()) return LastNetLineAvx2(p, from, fromStarts, to, n, number);
#endif
  return LastNetLineIn<Sse2Lanes>(p, from, fromStarts, to, n, number);
}

}  // namespace

RunAddresses::RunAddresses(long defaultZone)
    : zone_(defaultZone), net_(defaultZone), endZone_(defaultZone), endNet_(defaultZone) {}

void RunAddresses::Run(std::string_view lines) {
  p_ = reinterpret_cast<const unsigned char*>(lines.data());
  n_ = lines.size();
  asked_ = 0;
  askedStarts_ = true;
  zone_ = endZone_;
  net_ = endNet_;
  nextZone_ = 0;
  zones_.clear();
  ForEachZoneLine(p_, n_, [&](std::size_t k, long zone) { zones_.push_back(ZoneLine{k, zone}); });
  if (!zones_.empty()) endZone_ = zones_.back().zone;
  long net;
  if (LastNetLine(p_, 0, true, n_, n_, net)) endNet_ = net;
}

bool RunAddresses::Line(std::string_view line, NodeAddress& at) {
  const std::size_t k = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(line.data()) - p_);
  while (nextZone_ < zones_.size() && zones_[nextZone_].at < k) zone_ = zones_[nextZone_++].zone;
  // Right after the line asked for before, only its line end lies between.
  long n;
  if ((askedStarts_ || k - asked_ > 2) && LastNetLine(p_, asked_, askedStarts_, k, n_, n)) net_ = n;
  // The line itself is taken here: the next look goes back to its end.
  asked_ = k + line.size();
  askedStarts_ = false;
  at.zone = zone_;
  switch (ClassifyLine(line, n)) {
    case NodeLineKind::kNone:
      return false;
    case NodeLineKind::kZone:
      at.zone = n;
      net_ = n;
      at.node = 0;
      break;
    case NodeLineKind::kNet:
      net_ = n;
      at.node = 0;
      break;
    case NodeLineKind::kNode:
      at.node = n;
      break;
  }
  at.net = net_;
  return true;
}

long long AddressScan(const std::string& path, const AddressQuery& query, long defaultZone, long long totalLines,
                      const ScanCallbacks& callbacks, std::size_t blockSize) {
  ScanProgress progress(totalLines, callbacks.onCell);
  bool toldLong = false;
  auto longLine = [&](long long number) {
    if (toldLong) return;
    toldLong = true;
    if (callbacks.onLongLine) callbacks.onLongLine(number);
  };
  BlockReader in(path, blockSize, [&] { longLine(progress.lines() + 1); });
  AddressTracker tracker(defaultZone);
  long long matches = 0;
  // Whether an entry of the current net can match: then every line is taken.
  auto inside = [&] {
    const NodeAddress& a = tracker.current();
    return (query.zone < 0 || a.zone == query.zone) && (query.net < 0 || a.net == query.net);
  };
  const unsigned char* p;
  std::size_t n;
  while (in.Next(p, n, callbacks.afterBlock)) {
    std::size_t pos = 0;
    while (pos < n) {
      if (!inside()) {
        const Sweep w = NextStructure(p, pos, n);
        if (w.maybeLong && !toldLong) {
          if (const std::size_t k = FirstLongLine(p + pos, w.found - pos))
            longLine(progress.lines() + static_cast<long long>(k));
        }
        long long ends = static_cast<long long>(w.ends);
        if (w.found >= n && !IsEnd(p[n - 1])) ++ends;  // the list's last line, without a line end
        progress.Lines(ends);
        pos = w.found;
        if (pos >= n) break;
      }
      std::size_t next;
      const std::size_t e = LineEnd(p, pos, n, next);
      progress.Lines(1);
      NodeAddress at;
      const std::string_view line = View(p, pos, e);
      if (e - pos > kLineBound) longLine(progress.lines());
      if (tracker.Line(line, at) && query.Matches(at)) {
        ++matches;
        if (callbacks.onAddressMatch) callbacks.onAddressMatch(line, at);
      }
      pos = next;
    }
    in.Done();
  }
  return matches;
}

}  // namespace twk
