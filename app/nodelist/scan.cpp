// The line counter and the search scan over the node list.
//
// Both read the file in large blocks and never build a line object per line.
// Bytes are classified 64 at a time in AVX2 registers where the processor
// has them (sixteen at a time in SSE2 bit masks elsewhere). The search is
// split in two: LineBlocks reads the list and hands out runs of whole lines,
// and LineMatcher takes each run in one pass that looks for the needle (both
// letter cases of its first and last bytes at once), counts the line ends
// for the progress bar and looks for byte 26 in the same registers, finding
// line boundaries only around the hits. Line ends follow the rules of
// TextReader: CR, CR LF and a lone LF each end a line, byte 26 ends the
// file, and a last line without an end still counts.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "app/nodelist/line_runs.h"
#include "app/nodelist/nodelist.h"
#include "app/nodelist/progress.h"
#include "app/nodelist/wide_loops.h"
#include "doorkit/bytemask.h"
#include "doorkit/fileio.h"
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

inline bool HaveAvx2() { return WideLoops(); }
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

// Index of the first CR, LF or byte 26 in p[0..n), or n.
std::size_t FindEndOrCtrlZ(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::uint32_t m = Chunk(p + i).IsAnyOf('\r', '\n', 26);
    if (m) return i + LowestBit(m);
  }
  for (; i < n; ++i)
    if (IsEnd(p[i]) || p[i] == 26) return i;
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

// What Needle::Seek found in p[0..n), which starts at a line start.
struct SeekResult {
  std::size_t hit;        // start of the first occurrence, or kNone
  std::size_t lineStart;  // start of the line that holds it (after the last line end before it)
  std::size_t ends;       // line ends before the hit (before the end when there is none)
  bool maybeLong;         // a line in that stretch may be longer than kLineBound
  std::size_t ctrlZ;      // without a hit: the first byte 26, where the list ends, or kNone
};
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The needle as the wide seek compares it: a byte x is its first (last) byte
// when (x | fold) == value, fold being 0x20 for a letter (both cases) and 0
// otherwise; the middle bytes are compared in upper and lower case.
// Each comparison value fills a register's 32 bytes in memory, so that a
// search that returns after a few bytes (a text in most lines) need not
// build its registers each time.
struct NeedleBytes {
  const unsigned char* upper;
  const unsigned char* lower;
  std::size_t m;  // at least 1
  unsigned char firstFold, firstValue, lastFold, lastValue;
  alignas(32) unsigned char lanes[7][32];  // the four above, CR, LF and byte 26
  void Fill() {
    const unsigned char v[7] = {firstFold, firstValue, lastFold, lastValue, '\r', '\n', 26};
    for (int k = 0; k < 7; ++k) std::memset(lanes[k], v[k], 32);
  }
};

#ifdef TWK_HAVE_AVX2_PATH
// The lanes of a and b as one 64-bit mask, bit k for byte k.
__attribute__((target("avx2"))) inline std::uint64_t Mask64(__m256i a, __m256i b) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
}

// 0xFF in each lane of x that is a line end: a CR, or an LF whose byte
// before (the lane of prev) is no CR.
__attribute__((target("avx2"))) inline __m256i EndLanes(__m256i x, __m256i prev, __m256i cr, __m256i lf) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(x, cr),
                         _mm256_andnot_si256(_mm256_cmpeq_epi8(prev, cr), _mm256_cmpeq_epi8(x, lf)));
}

// a moved up by one byte, 0 coming in: the bytes before those of a when a
// holds the first 32 bytes of a line start.
__attribute__((target("avx2"))) inline __m256i ShiftInZero(__m256i a) {
  return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 15);
}

// Bytes of the unfinished line, an upper bound, after a stretch of len bytes
// with `ends` line ends: run grows by the stretch when it has none; else the
// first of them ends a line of at most run + len bytes, and at most len
// bytes follow the last.
inline void RunAfter(std::size_t& run, std::size_t len, std::size_t ends, bool& maybeLong) {
  if (ends == 0) {
    run += len;
    return;
  }
  if (run + len > kLineBound) maybeLong = true;
  run = len;
}

// The same after 64 bytes whose line ends are the bits of e (exact).
inline void RunAfterMask(std::size_t& run, std::uint64_t e, bool& maybeLong) {
  if (e == 0) {
    run += 64;
    return;
  }
  if (run + static_cast<std::size_t>(__builtin_ctzll(e)) > kLineBound) maybeLong = true;
  run = 63 - static_cast<std::size_t>(63 - __builtin_clzll(e));
}

// The most rounds of 64 bytes whose line ends SeekAvx2 adds up at a time.
constexpr int kSeekRounds = 63;
static_assert(2 * kSeekRounds * 64 <= kLineBound, "two counted stretches must fit in the bound");

// 0xFF in the lanes of the 32 starts at q whose first and last bytes are
// the needle's (m bytes long).
__attribute__((target("avx2"))) inline __m256i Candidates(const unsigned char* q, std::size_t m, const __m256i* lanes) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + m - 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_load_si256(lanes)), _mm256_load_si256(lanes + 1)),
                          _mm256_cmpeq_epi8(_mm256_or_si256(y, _mm256_load_si256(lanes + 2)),
                                            _mm256_load_si256(lanes + 3)));
}

// 0xFF in each lane of x that may start a Zone line: a Z or z whose byte
// before (the lane of prev) is a CR or an LF.
__attribute__((target("avx2"))) inline __m256i ZoneStartLanes(__m256i x, __m256i prev, __m256i cr, __m256i lf) {
  const __m256i z = _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('z'));
  return _mm256_and_si256(z, _mm256_or_si256(_mm256_cmpeq_epi8(prev, cr), _mm256_cmpeq_epi8(prev, lf)));
}

// 0xFF in each lane of x that is a Z or z.
__attribute__((target("avx2"))) inline __m256i ZLanes(__m256i x) {
  return _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('z'));
}

// Of the Z and z bytes in bits (of the round at i of p) up to and including
// bit `upTo`, those at a line start (a CR or an LF before them; p[0] is
// looked at by itself), added to zoneStarts. A round with a Z or z is one
// in eight; one at a line start is rare, so the byte before is looked at
// one Z at a time.
inline void AddZoneStarts(const unsigned char* p, std::uint64_t bits, std::size_t i, unsigned upTo,
                          std::vector<std::size_t>& zoneStarts) {
  if (upTo < 63) bits &= (std::uint64_t{2} << upTo) - 1;
  for (; bits; bits &= bits - 1) {
    const std::size_t k = i + static_cast<std::size_t>(__builtin_ctzll(bits));
    if (k && IsEnd(p[k - 1])) zoneStarts.push_back(k);
  }
}

// The 64 starts at p + i of SeekAvx2 bit by bit: a hit, a byte 26 (either
// puts the result in out and returns true), or else the round's line ends
// added to ends, exactly. The byte before p counts as no CR. With Zones,
// the round's Zone starts up to the hit go to zoneStarts.
template <bool Zones>
__attribute__((target("avx2"))) inline bool SeekRound(const unsigned char* p, std::size_t i, const NeedleBytes& nb,
                                                        std::size_t& ends, std::size_t& run, bool& maybeLong,
                                                        SeekResult& out, std::vector<std::size_t>* zoneStarts) {
  const std::size_t m = nb.m;
  const __m256i* const lanes = reinterpret_cast<const __m256i*>(nb.lanes);
  const __m256i cr = _mm256_load_si256(lanes + 4), nl = _mm256_load_si256(lanes + 5);
  const __m256i ctrlZ = _mm256_load_si256(lanes + 6);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
  const __m256i pa = i ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1)) : ShiftInZero(a);
  const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 31));
  const std::uint64_t e = Mask64(EndLanes(a, pa, cr, nl), EndLanes(b, pb, cr, nl));
  const std::uint64_t z = Mask64(_mm256_cmpeq_epi8(a, ctrlZ), _mm256_cmpeq_epi8(b, ctrlZ));
  const std::uint64_t candidates = Mask64(Candidates(p + i, m, lanes), Candidates(p + i + 32, m, lanes));
  std::uint64_t zs = 0;
  if constexpr (Zones) zs = Mask64(ZLanes(a), ZLanes(b));  // the line starts among them: AddZoneStarts
  // Only the starts before a byte 26 count.
  const std::uint64_t beforeZ = z ? (std::uint64_t{1} << __builtin_ctzll(z)) - 1 : ~std::uint64_t{0};
  for (std::uint64_t h = candidates & beforeZ; h; h &= h - 1) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(h));
    const unsigned char* q = p + i + bit;
    std::size_t k = 1;
    while (k + 1 < m && (q[k] == nb.upper[k] || q[k] == nb.lower[k])) ++k;
    if (k + 1 < m) continue;
    const std::uint64_t before = e & ((std::uint64_t{1} << bit) - 1);
    ends += static_cast<std::size_t>(__builtin_popcountll(before));
    if (before && run + static_cast<std::size_t>(__builtin_ctzll(before)) > kLineBound) maybeLong = true;
    // The hit's line starts after the last CR or LF before it.
    std::size_t ls = i + bit;
    if (before) {
      ls = i + static_cast<std::size_t>(63 - __builtin_clzll(before)) + 1;
      if (p[ls - 1] == '\r' && p[ls] == '\n') ++ls;
    } else if (ends) {
      ls = AfterLastEnd(p, ls);
    } else {
      ls = 0;  // no line end since the start, which is a line start
    }
    if constexpr (Zones) AddZoneStarts(p, zs, i, bit, *zoneStarts);
    out = {i + bit, ls, ends, maybeLong, kNone};
    return true;
  }
  if constexpr (Zones) AddZoneStarts(p, zs, i, 63, *zoneStarts);
  if (z) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(z));
    const std::uint64_t before = e & beforeZ;
    ends += static_cast<std::size_t>(__builtin_popcountll(before));
    if (before && run + static_cast<std::size_t>(__builtin_ctzll(before)) > kLineBound) maybeLong = true;
    run = before ? bit - static_cast<std::size_t>(63 - __builtin_clzll(before)) - 1 : run + bit;
    if (run > kLineBound) maybeLong = true;  // the list's last line, cut by the byte 26
    out = {kNone, 0, ends, maybeLong, i + bit};
    return true;
  }
  ends += static_cast<std::size_t>(__builtin_popcountll(e));
  RunAfterMask(run, e, maybeLong);
  return false;
}

// Needle::Seek in AVX2, in one pass: 64 starts a round are tested for the
// needle's first and last bytes and for byte 26 and, in the same registers,
// the round's line ends are added to byte-wide counters; a round with a
// candidate or a byte 26 is left to SeekRound. With Zones, the starts of
// lines that begin with Z or z, up to the hit's, are added to zoneStarts
// (a round with one is taken apart too).
template <bool Zones>
__attribute__((target("avx2"))) SeekResult SeekAvx2(const unsigned char* p, std::size_t n, const NeedleBytes& nb,
                                                     std::vector<std::size_t>* zoneStarts) {
  const std::size_t m = nb.m;
  const __m256i* const lanes = reinterpret_cast<const __m256i*>(nb.lanes);
  const __m256i cr = _mm256_load_si256(lanes + 4), nl = _mm256_load_si256(lanes + 5);
  const __m256i ctrlZ = _mm256_load_si256(lanes + 6);
  std::size_t i = 0, ends = 0, run = 0;
  bool maybeLong = false;
  SeekResult out;
  if constexpr (Zones) {
    if (n && (p[0] | 0x20) == 'z') zoneStarts->push_back(0);  // p is a line start
  }
  while (i + 63 + m <= n) {
    // Up to kSeekRounds rounds without a candidate: a lane adds at most 2 a
    // round and holds 255, and stretches of 4032 bytes keep RunAfter's bound
    // below kLineBound between two stretches with line ends, so that only a
    // line near the bound is looked at again.
    const std::size_t rounds = std::min<std::size_t>(kSeekRounds, (n - m - 63 - i) / 64 + 1);
    const std::size_t from = i;
    __m256i acc = _mm256_setzero_si256();
    std::size_t r = 0;
    for (; r < rounds; ++r, i += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
      const __m256i stop = _mm256_or_si256(
          _mm256_or_si256(Candidates(p + i, m, lanes), Candidates(p + i + 32, m, lanes)),
          _mm256_or_si256(_mm256_cmpeq_epi8(a, ctrlZ), _mm256_cmpeq_epi8(b, ctrlZ)));
      // A round with a candidate or a byte 26 goes to SeekRound before its
      // Zone starts are looked for: SeekRound finds them too (the common
      // text has a candidate in most rounds).
      if (!_mm256_testz_si256(stop, stop)) break;
      // The list comes from memory, not from the cache: asking a page ahead
      // keeps the reads flowing across page edges (8 % less time over 863 MB
      // than without; 1, 2 and 8 KiB ahead gained less).
      _mm_prefetch(reinterpret_cast<const char*>(p + i + 4096), _MM_HINT_T0);
      const __m256i pa = i ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1)) : ShiftInZero(a);
      const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 31));
      if constexpr (Zones) {
        const __m256i zones = _mm256_or_si256(ZoneStartLanes(a, pa, cr, nl), ZoneStartLanes(b, pb, cr, nl));
        if (!_mm256_testz_si256(zones, zones)) break;
      }
      acc = _mm256_sub_epi8(_mm256_sub_epi8(acc, EndLanes(a, pa, cr, nl)), EndLanes(b, pb, cr, nl));
    }
    const std::size_t s = SumLanes(acc);
    ends += s;
    RunAfter(run, i - from, s, maybeLong);
    if (r < rounds) {
      if (SeekRound<Zones>(p, i, nb, ends, run, maybeLong, out, zoneStarts)) return out;
      i += 64;
    }
  }
  // The last starts and bytes, one at a time.
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == 26) {
      if (run > kLineBound) maybeLong = true;
      return {kNone, 0, ends, maybeLong, i};
    }
    if constexpr (Zones) {
      if (i && (c | 0x20) == 'z' && IsEnd(p[i - 1])) zoneStarts->push_back(i);
    }
    if (i + m <= n && (c | nb.firstFold) == nb.firstValue &&
        (p[i + m - 1] | nb.lastFold) == nb.lastValue) {
      std::size_t k = 1;
      while (k + 1 < m && (p[i + k] == nb.upper[k] || p[i + k] == nb.lower[k])) ++k;
      if (k + 1 >= m) return {i, AfterLastEnd(p, i), ends, maybeLong, kNone};
    }
    if (c == '\r' || (c == '\n' && (i == 0 || p[i - 1] != '\r'))) {
      ++ends;
      if (run > kLineBound) maybeLong = true;
      run = 0;
    } else {
      ++run;
    }
  }
  if (run > kLineBound) maybeLong = true;  // a last line without an end
  return {kNone, 0, ends, maybeLong, kNone};
}
#endif

struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(file::OpenRead(path)) {
    // No POSIX_FADV_SEQUENTIAL: the list is usually in the page cache, where
    // the larger read-ahead it asks for only costs time (a count of a cached
    // list took 8 % longer with it); the default read-ahead serves a list
    // read from disk.
    if (fd < 0) throw FatalError("cannot open " + FullPath(path) + ": " + ErrnoText());
  }
  ~Fd() { file::Close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  std::size_t Read(unsigned char* buf, std::size_t n, const std::string& path) {
    const long long got = file::Read(fd, reinterpret_cast<char*>(buf), n);
    if (got < 0) throw FatalError("cannot read " + FullPath(path) + ": " + ErrnoText());
    return static_cast<std::size_t>(got);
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
    p_ = static_cast<unsigned char*>(::operator new(size ? size : 1, std::align_val_t{kPage}));
  }
  ~PageBuffer() { ::operator delete(p_, std::align_val_t{kPage}); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  void swap(PageBuffer& o) { std::swap(p_, o.p_); }
  unsigned char* get() const { return p_; }

 private:
  unsigned char* p_;
};

// The list mapped one window at a time: no copy into a read buffer, the
// scan reads the page cache itself (a rare-text search of a cached list of
// 863 MB took about a sixth less time than with reads). A list cut short
// meanwhile reads as ending in byte 26 where it ends, as a read would find it.
class ListWindows {
 public:
  // False when fd is no regular file (it is then read instead).
  bool Open(int fd) { return windows_.Open(fd, 26); }

  // The next window of at most `window` bytes (a multiple of the page);
  // len 0 at the end of the list (its size when it was opened).
  const unsigned char* Next(std::size_t window, std::size_t& len, const std::string& path) {
    if (!windows_.Next(window, current_, len)) throw FatalError("cannot read " + FullPath(path) + ": " + ErrnoText());
    return current_;
  }

 private:
  file::MappedWindows windows_;
  // The window last handed out (a member, not a local whose address the
  // mapping call fills in, which the compiler took for a dangling pointer).
  const unsigned char* current_ = nullptr;
};

// The needle, searched case-insensitively for a-z only: a byte of the text
// matches the needle's byte in upper case or, for letters, in lower case.
class Needle {
 public:
  explicit Needle(const std::string& text) : upper_(Folded(text, false)), lower_(Folded(text, true)),
        first_(Front(upper_), Front(lower_)), last_(Back(upper_), Back(lower_)) {
    for (unsigned char u : upper_) {
      // A line never holds a line end or byte 26, so such a needle never matches.
      if (IsEnd(u) || u == 26) impossible_ = true;
    }
#ifdef TWK_HAVE_AVX2_PATH
    wide_ = HaveAvx2() && !impossible_ && !upper_.empty();
    if (wide_) {
      auto fold = [&](std::size_t k) { return static_cast<unsigned char>(upper_[k] == lower_[k] ? 0 : 0x20); };
      const std::size_t z = upper_.size() - 1;
      bytes_ = NeedleBytes{upper_.data(), lower_.data(), upper_.size(), fold(0), lower_[0], fold(z), lower_[z], {}};
      bytes_.Fill();
    }
#endif
  }

  std::size_t size() const { return upper_.size(); }
  bool FindsZoneStarts() const {
#ifdef TWK_HAVE_AVX2_PATH
    return wide_;
#else
    return false;
#endif
  }

  // The first occurrence in p[0..n), which starts at a line start, before
  // any byte 26, with the start of its line, the
  // line ends before it (before the byte 26 or n when there is none) and
  // whether a line among them may be longer than kLineBound. The bytes are
  // read once where the processor has AVX2.
  // With zoneStarts, where the bytes are read once, the starts of the lines
  // up to the hit's that begin with Z or z are added to it (true from
  // FindsZoneStarts()).
  SeekResult Seek(const unsigned char* p, std::size_t n, std::vector<std::size_t>* zoneStarts = nullptr) const {
#ifdef TWK_HAVE_AVX2_PATH
    if (wide_) return zoneStarts ? SeekAvx2<true>(p, n, bytes_, zoneStarts) : SeekAvx2<false>(p, n, bytes_, nullptr);
#endif
    (void)zoneStarts;
    // The needle first, then byte 26 only before it (the needle holds none,
    // an empty one is looked at in the byte it starts on): a text in most
    // lines returns after a few bytes, and so must the look for byte 26, or
    // every match would pass over the rest of the run again.
    SeekResult r{Find(p, n), 0, 0, false, kNone};
    const std::size_t before = r.hit == kNone ? n : std::min(n, r.hit + std::max<std::size_t>(size(), 1));
    if (const void* z = std::memchr(p, 26, before)) {
      r.hit = kNone;
      r.ctrlZ = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p);
    }
    const std::size_t stop = r.hit == kNone ? (r.ctrlZ == kNone ? n : r.ctrlZ) : r.hit;
    if (r.hit != kNone) r.lineStart = AfterLastEnd(p, r.hit);
    r.ends = CountEndsFast(p, stop, false, &r.maybeLong);
    return r;
  }

 private:
  // Start of the first occurrence in p[0..n), or kNone; 16 starts at a time.
  std::size_t Find(const unsigned char* p, std::size_t n) const {
    const std::size_t m = upper_.size();
    if (impossible_ || n < m) return kNone;
    if (m == 0) return n > 0 ? 0 : kNone;  // an empty text is in every line, and there is no line in no bytes
    const std::size_t last = n - m;  // the last possible start
    std::size_t i = 0;
    // Candidates: starts whose first and last bytes both match.
    for (; i + 16 <= last + 1; i += 16) {
      for (std::uint32_t hit = first_.In(Chunk(p + i)) & last_.In(Chunk(p + i + m - 1)); hit; hit &= hit - 1)
        if (Middle(p + i + LowestBit(hit))) return i + LowestBit(hit);
    }
    for (; i <= last; ++i)
      if ((p[i] == upper_[0] || p[i] == lower_[0]) && (p[i + m - 1] == upper_[m - 1] || p[i + m - 1] == lower_[m - 1]) &&
          Middle(p + i))
        return i;
    return kNone;
  }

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
  // The first and the last byte of the needle in both cases, ready for the
  // comparisons of every chunk.
  BytePair first_, last_;
  bool impossible_ = false;
#ifdef TWK_HAVE_AVX2_PATH
  bool wide_ = false;
  NeedleBytes bytes_{};
#endif
};

// The list in runs of whole lines. Each block is read to a page right after
// room for kLineBound bytes and cut after its last line end; the start of an
// unfinished line waits in that room, right before the next block, so that
// the next run goes on from it into the new bytes. Of a line longer than the
// bound only the bound's worth waits, and the rest of it is dropped up to
// its line end. Memory: one block and one bound. Byte 26 ends the list: the
// reader looks for it only in the bytes it keeps back or drops, and the
// runs it hands out may hold one, which their reader must look for (the
// search does so in the same pass as the needle and the line ends).
class LineBlocks {
 public:
  // onCut is called whenever a carried line is cut at the bound.
  // A block that is a whole number of pages is a window of the mapped list
  // (when the list maps); any other size is read.
  LineBlocks(const std::string& path, std::size_t block, std::function<void()> onCut)
      : path_(path), block_(block ? block : kSearchBlockSize), onCut_(std::move(onCut)), in_(path),
        mapped_(block_ % kPage == 0 && windows_.Open(in_.fd)), buf_(kHead + (mapped_ ? 2 : block_)) {}

  // The next run p[0..n) of whole lines, n > 0 (the list's last line may
  // have no line end); false at the end of the list. afterBlock, when set,
  // is called after every block read.
  bool Next(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    return mapped_ ? NextMapped(p, n, afterBlock) : NextRead(p, n, afterBlock);
  }

 private:
  static constexpr std::size_t kHead = (kLineBound + kPage - 1) / kPage * kPage;

  // Next from blocks read into the buffer right after the carried bytes.
  bool NextRead(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    Hold(keep_, keepLen_);
    keepLen_ = 0;
    while (!eof_) {
      unsigned char* const at = buf_.get() + kHead;
      std::size_t got = in_.Read(at, block_, path_);
      if (got == 0) eof_ = true;
      if (afterBlock) afterBlock();
      unsigned char* run = at - carry_;  // the carried bytes, then the fresh ones
      const unsigned char* fresh = at;
      std::size_t begin = 0;
      if (pendingCR_ && got > 0) {
        pendingCR_ = false;
        if (at[0] == '\n') begin = 1;  // the rest of a CR LF; nothing is carried after a CR
      }
      if (dropping_) {
        // The cut line ends at the first line end: its kept start moves to
        // just before that end.
        const std::size_t e = FindEndOrCtrlZ(at, got);
        if (e < got && at[e] == 26) {
          got = e;
          eof_ = true;
        }
        if (e == got && !eof_) continue;
        dropping_ = false;
        if (e < got) {
          std::memmove(at + e - carry_, run, carry_);
          run = at + e - carry_;
        }
        fresh = at + e;
        got -= e;
      }
      std::size_t end = carry_ + got;
      std::size_t cut = end;  // where the whole lines stop
      if (!eof_) {
        cut = carry_ + AfterLastEnd(fresh, got);
        // The bytes kept back (all the new ones when they hold no line end).
        std::size_t kept = end - cut;
        if (CutAtCtrlZ(run + cut, kept)) {
          cut = end = cut + kept;
          eof_ = true;
        } else if (cut == carry_) {
          Hold(run, end);  // no line end in the new bytes: all of it waits for the rest of its line
          continue;
        } else {
          pendingCR_ = run[cut - 1] == '\r' && cut == end;
        }
      }
      keep_ = run + cut;
      keepLen_ = end - cut;
      if (cut > begin) {
        p = run + begin;
        n = cut - begin;
        return true;
      }
      Hold(keep_, keepLen_);
      keepLen_ = 0;
    }
    return false;
  }

  // Next from mapped windows. The line that straddles two windows is put
  // together in the buffer (its carried start, then the rest of it up to
  // the bound, then its line end) and handed out as a run of its own; the
  // whole lines after it come straight from the window.
  bool NextMapped(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
    if (pendingLen_) {
      p = pending_;
      n = pendingLen_;
      pendingLen_ = 0;
      return true;
    }
    for (;;) {
      if (keepLen_) Append(keep_, keepLen_);  // before its window goes
      keepLen_ = 0;
      if (eof_) return false;
      std::size_t got;
      const unsigned char* const w = windows_.Next(block_, got, path_);
      if (got == 0) eof_ = true;
      if (afterBlock) afterBlock();
      if (eof_) return Carried(p, n, 0);
      std::size_t begin = 0;
      if (pendingCR_) {
        pendingCR_ = false;
        if (w[0] == '\n') begin = 1;  // the rest of a CR LF; nothing is carried after a CR
      }
      bool joined = false;
      if (carry_ || dropping_) {
        const std::size_t e = begin + FindEndOrCtrlZ(w + begin, got - begin);
        if (!dropping_) Append(w + begin, e - begin);
        if (e == got) continue;  // the line goes on in the next window
        dropping_ = false;
        if (w[e] == 26) {
          eof_ = true;
          return Carried(p, n, 0);
        }
        const std::size_t endLen = w[e] == '\r' && e + 1 < got && w[e + 1] == '\n' ? 2 : 1;
        std::memcpy(buf_.get() + kHead, w + e, endLen);
        joined = Carried(p, n, endLen);
        begin = e + endLen;
      }
      std::size_t cut = begin + AfterLastEnd(w + begin, got - begin);  // where the whole lines stop
      std::size_t kept = got - cut;
      if (CutAtCtrlZ(w + cut, kept)) {
        cut += kept;  // the list ends in this window, the line before the byte 26 last
        eof_ = true;
      } else {
        keep_ = w + cut;
        keepLen_ = kept;
        pendingCR_ = cut == got && w[got - 1] == '\r';
      }
      if (joined) {
        pending_ = w + begin;
        pendingLen_ = cut - begin;
        return true;
      }
      if (cut > begin) {
        p = w + begin;
        n = cut - begin;
        return true;
      }
    }
  }

  // The carried line with endLen bytes of line end after it, as a run;
  // false when nothing is carried.
  bool Carried(const unsigned char*& p, std::size_t& n, std::size_t endLen) {
    if (carry_ == 0) return false;
    p = buf_.get() + kHead - carry_;
    n = carry_ + endLen;
    carry_ = 0;
    return true;
  }

  // n more bytes of the carried line; of a line longer than the bound only
  // the bound's worth, and the rest of it is dropped.
  void Append(const unsigned char* from, std::size_t n) {
    if (carry_ + n > kLineBound) {
      if (!dropping_ && onCut_) onCut_();
      n = kLineBound - carry_;
      dropping_ = true;
    }
    unsigned char* const head = buf_.get() + kHead;
    std::memmove(head - carry_ - n, head - carry_, carry_);
    std::memcpy(head - n, from, n);
    carry_ += n;
  }

  // Carries the unfinished line's n bytes at from to just before the read
  // position; of a line longer than the bound only the bound's worth.
  void Hold(const unsigned char* from, std::size_t n) {
    if (n > kLineBound) {
      if (onCut_) onCut_();
      n = kLineBound;
      dropping_ = true;
    }
    if (n) std::memmove(buf_.get() + kHead - n, from, n);
    carry_ = n;
  }

  std::string path_;
  std::size_t block_;
  std::function<void()> onCut_;
  Fd in_;
  ListWindows windows_;
  bool mapped_;
  PageBuffer buf_;
  const unsigned char* pending_ = nullptr;  // the whole lines of a window after a carried line
  std::size_t pendingLen_ = 0;
  std::size_t carry_ = 0;
  const unsigned char* keep_ = nullptr;  // the end of the last run, carried at the next Next
  std::size_t keepLen_ = 0;
  bool pendingCR_ = false;  // the last block ended in a CR: an LF first in the next belongs to it
  bool dropping_ = false;   // the carried line is longer than the bound: the rest of it is dropped
  bool eof_ = false;
};

// The matching of the runs of whole lines, in order: the progress counter,
// the matches, the lines passed over and the first long line.
class LineMatcher {
 public:
  LineMatcher(const std::string& upperNeedle, long long totalLines, const ScanCallbacks& callbacks)
      : needle_(upperNeedle), progress_(totalLines, callbacks.onCell, callbacks.linesBefore), cb_(callbacks) {}

  long long matches() const { return matches_; }

  // Reports the first line longer than the bound (number counted from 1).
  void LongLine(long long number) {
    if (toldLong_) return;
    toldLong_ = true;
    if (cb_.onLongLine) cb_.onLongLine(number);
  }
  // The line after those counted so far was cut at the bound.
  void CarriedLineCut() { LongLine(progress_.lines() + 1); }

  // Every line in p[0..n), which starts at a line start and ends with a line
  // end, except that the list's last run may end in a line without one;
  // false when a byte 26 in it ended the list.
  bool Run(const unsigned char* p, std::size_t n) {
    if (cb_.onRun) cb_.onRun(Text(p, n));
    // The Zone starts come from the needle's pass where it reads the bytes
    // once, else from a look of their own over the run, before its matches.
    const bool zones = static_cast<bool>(cb_.onZoneStart);
    std::vector<std::size_t>* const zoneStarts = zones && needle_.FindsZoneStarts() ? &zoneStarts_ : nullptr;
    if (zones && !zoneStarts) TellZoneStarts(p, n);
    const std::size_t m = needle_.size();
    std::size_t pos = 0;  // a line start
    bool ended = false;
    while (pos < n) {
      if (zoneStarts) zoneStarts->clear();
      const SeekResult s = needle_.Seek(p + pos, n - pos, zoneStarts);
      if (zoneStarts)
        for (std::size_t k : *zoneStarts) cb_.onZoneStart(pos + k);
      if (s.hit == kNone) {
        const std::size_t end = s.ctrlZ == kNone ? n : pos + s.ctrlZ;
        Pass(p + pos, end - pos, s);
        if (end > pos && !IsEnd(p[end - 1])) progress_.Lines(1);  // a last line without an end
        return s.ctrlZ == kNone;
      }
      const std::size_t h = pos + s.hit, ls = pos + s.lineStart;
      Pass(p + pos, ls - pos, s);  // the lines before the hit's
      const std::size_t le = h + m + FindEndOrCtrlZ(p + h + m, n - h - m);
      if (le < n && p[le] == 26) {
        n = le;  // the list ends with this line
        ended = true;
      }
      if (le - ls > kLineBound) LongLine(progress_.lines() + 1);
      progress_.Lines(1);  // the hit's own line: its cell comes before its match
      // The hit is the line's first: beyond the bound the line has none.
      const bool match = p[ls] != ';' && h + m <= ls + kLineBound;
      if (match) {
        ++matches_;
        if (cb_.onMatch) cb_.onMatch(Text(p + ls, std::min(le - ls, kLineBound)));
      }
      pos = le + 1;
      if (le < n && p[le] == '\r' && pos < n && p[pos] == '\n') ++pos;
    }
    return !ended;
  }

 private:
  // Lines q[0..len) without a match, from a line start: counted by Seek,
  // and looked at line by line for one longer than the bound where the
  // count says there may be one.
  void Pass(const unsigned char* q, std::size_t len, const SeekResult& s) {
    const std::size_t ends = s.ends;
    if (s.maybeLong && !toldLong_) {
      for (std::size_t from = 0, k = 1; from < len; ++k) {
        const std::size_t e = from + FindEnd(q + from, len - from);
        if (e - from > kLineBound) {
          LongLine(progress_.lines() + static_cast<long long>(k));
          break;
        }
        from = e + 1;
        if (e < len && q[e] == '\r' && from < len && q[from] == '\n') ++from;
      }
    }
    progress_.Lines(static_cast<long long>(ends));
  }

  // Every start in p[0..n) (a run, from a line start) of a line that begins
  // with Z or z, to onZoneStart, 16 bytes at a time.
  void TellZoneStarts(const unsigned char* p, std::size_t n) {
    auto at = [&](std::size_t k) {
      if (k == 0 || IsEnd(p[k - 1])) cb_.onZoneStart(k);
    };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      for (std::uint32_t m = Chunk(p + i).IsEither('Z', 'z'); m; m &= m - 1) at(i + LowestBit(m));
    for (; i < n; ++i)
      if ((p[i] | 0x20) == 'z') at(i);
  }

  const Needle needle_;
  ScanProgress progress_;
  const ScanCallbacks& cb_;
  long long matches_ = 0;
  bool toldLong_ = false;
  std::vector<std::size_t> zoneStarts_;  // those of the last seek, from its start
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

struct ListRuns::Blocks : LineBlocks {
  using LineBlocks::LineBlocks;
};

ListRuns::ListRuns(const std::string& path, std::size_t block, std::function<void()> onCut)
    : blocks_(new Blocks(path, block, std::move(onCut))) {}
ListRuns::~ListRuns() = default;

bool ListRuns::Next(const unsigned char*& p, std::size_t& n, const std::function<void()>& afterBlock) {
  return blocks_->Next(p, n, afterBlock);
}

long long SearchScan(const std::string& path, const std::string& upperNeedle, long long totalLines,
                     const ScanCallbacks& callbacks, std::size_t blockSize) {
  LineMatcher match(upperNeedle, totalLines, callbacks);
  LineBlocks in(path, blockSize, [&] { match.CarriedLineCut(); });
  const unsigned char* p;
  std::size_t n;
  while (in.Next(p, n, callbacks.afterBlock) && match.Run(p, n)) {
  }
  return match.matches();
}

}  // namespace twk
