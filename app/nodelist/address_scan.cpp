// The search by address and the structure lines under the text search.
//
// Both look at a list 32 bytes at a time (in AVX2 registers where the
// processor has them, as two halves in SSE2 elsewhere): bit masks of the
// line ends give the line starts, and of those only the ones whose bytes can
// begin Zone, Region or Host need a look (outside the zone a query asks for,
// Zone alone). Inside a net or zone that the query asks for, every line is
// taken in turn. The loops are written once over the masks (the Lanes
// structs) and compiled for each width.
#include "app/nodelist/address_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/nodelist/line_runs.h"
#include "app/nodelist/progress.h"
#include "app/nodelist/wide_loops.h"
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

// Whether the line at p (n bytes left in the run) starts with Zone in any
// letter case.
inline bool StartsZone(const unsigned char* p, std::size_t n) {
  if (n < 4) return false;
  std::uint32_t w, zone;
  std::memcpy(&w, p, 4);
  std::memcpy(&zone, "zone", 4);
  return (w | 0x20202020u) == zone;
}

// The lines a sweep stops at (besides a byte 26). Outside the zone a query
// asks for, only a Zone line can bring the scan into it (it sets the zone
// and the net alike): kZone. Inside it, or for a query of any zone, a
// Region or Host line can start the net asked for as well: kNet.
enum class StopWords { kZone, kNet };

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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TWK_ADDRESS_AVX2 1
inline bool HaveAvx2() { return WideLoops(); }
#endif

// The line at pos: its end (a CR, an LF, with stopAtCtrlZ a byte 26, or n)
// and where the next one starts.
std::size_t LineEnd(const unsigned char* p, std::size_t pos, std::size_t n, std::size_t& next,
                    bool stopAtCtrlZ = false) {
  std::size_t e = pos;
  for (; e + 16 <= n; e += 16) {
    const ByteChunk c(p + e);
    const std::uint32_t m = stopAtCtrlZ ? c.IsAnyOf('\r', '\n', 26) : c.IsEither('\r', '\n');
    if (m) {
      e += LowestBit(m);
      goto found;
    }
  }
  while (e < n && !IsEnd(p[e]) && !(stopAtCtrlZ && p[e] == 26)) ++e;
found:
  next = e < n ? e + 1 : n;
  if (e < n && p[e] == '\r' && next < n && p[next] == '\n') ++next;
  return e;
}

std::string_view View(const unsigned char* p, std::size_t from, std::size_t to) {
  if (to - from > kLineBound) to = from + kLineBound;
  return std::string_view(reinterpret_cast<const char*>(p + from), to - from);
}

// Thirty-two bytes of a sweep as bit masks, bit k for p[k].
struct SweepMasks {
  std::uint32_t ends, stops;
};

// Pieces of 64 bytes per round of the sweep's counters (at most 2 a piece in
// a byte-wide counter, which holds 255), and the bytes of a round: a line
// longer than kLineBound holds a whole round wherever the rounds start.
constexpr int kRounds = 63;
constexpr std::size_t kRound = kRounds * 64;
static_assert(2 * kRound < kLineBound, "a long line must hold a whole round");

// How far ahead of its loads the sweep asks for the list's bytes. The list
// comes from memory, not from the cache, and the processor's own look-ahead
// ends at a page's edge; 3 KiB measured best (1, 2, 4 and 6 KiB less well).
constexpr std::size_t kAhead = 3072;

// Folded to lower case for a-z (and some other bytes, which never meet the
// letters they are compared with).
inline unsigned char Fold(unsigned char c) { return static_cast<unsigned char>(c | 0x20); }

// Whether a line starting at p may start with one of the Words, by the
// byte the sweep's masks test: for kZone a Z, for kNet a third byte N, G or
// S (zoNe, reGion, hoSt), in either case. A node's line has a digit or a
// comma there, and the other keywords (Hub, Hold, Pvt, Down) other
// letters. For kNet p[2] must be in the run.
template <StopWords Words>
inline bool MayStart(const unsigned char* p) {
  if (Words == StopWords::kZone) return Fold(p[0]) == 'z';
  const unsigned char f = Fold(p[2]);
  return f == 'n' || f == 'g' || f == 's';
}

// Whether the line at k (a line start of p[0..n)) is a Zone, Region or Host
// line with a number: its number, and whether it is a Zone line.
bool NetLineAt(const unsigned char* p, std::size_t k, std::size_t n, long& number, bool& zone) {
  if (!StartsNet(p + k, n - k)) return false;
  std::size_t next;
  const NodeLineKind kind = ClassifyLine(View(p, k, LineEnd(p, k, n, next)), number);
  zone = kind == NodeLineKind::kZone;
  return zone || kind == NodeLineKind::kNet;
}

// Whether p[0..len) is w (lower-case letters) in any letter case.
inline bool FoldedIs(const unsigned char* p, const char* w, std::size_t len) {
  for (std::size_t k = 0; k < len; ++k)
    if (Fold(p[k]) != static_cast<unsigned char>(w[k])) return false;
  return true;
}

// The number of the Region or Host line at p (n bytes left in the run) as
// ClassifyLine reads the line: the keyword, a comma, one to five digits up
// to a comma or the line's end (a byte 26 ends it too), no more than 65535.
// -1 for any other line.
long NetNumber(const unsigned char* p, std::size_t n) {
  std::size_t k;
  if (n > 5 && FoldedIs(p, "host", 4) && p[4] == ',')
    k = 5;
  else if (n > 7 && FoldedIs(p, "region", 6) && p[6] == ',')
    k = 7;
  else
    return -1;
  long v = 0;
  std::size_t d = k;
  for (; d < n && d < k + 5 && p[d] >= '0' && p[d] <= '9'; ++d) v = v * 10 + (p[d] - '0');
  if (d == k || v > 65535) return -1;
  if (d < n && p[d] != ',' && !IsEnd(p[d]) && p[d] != 26) return -1;
  return v;
}

// Whether the sweep stops at the line start k: a byte 26, or a line that
// can change what the query matches. For kZone a Zone line; for kNet a
// Zone line, or a Region or Host line of the net asked for (`net`; every
// Region and Host line when it is -1). A net line of another net can be
// passed: the net in force before it was no net asked for either.
template <StopWords Words>
inline bool StopsAt(const unsigned char* p, std::size_t k, std::size_t n, long net) {
  if (p[k] == 26 || StartsZone(p + k, n - k)) return true;
  if (Words == StopWords::kZone) return false;
  return net < 0 ? StartsNet(p + k, n - k) : NetNumber(p + k, n - k) == net;
}

// Whether one of the line starts of p[i..] in the bits of s stops the sweep.
template <StopWords Words>
bool AnyStopIn(const unsigned char* p, std::size_t i, std::uint64_t s, std::size_t n, long net) {
  for (; s; s &= s - 1)
    if (StopsAt<Words>(p, i + static_cast<std::size_t>(__builtin_ctzll(s)), n, net)) return true;
  return false;
}

// Lanes::Pass from the 32-byte masks, where no wide counters are at hand.
template <class Lanes, StopWords Words>
std::size_t PassByMasks(const unsigned char* p, std::size_t i, std::size_t limit, std::size_t n, long net,
                        std::size_t& ends, bool& endFree) {
  int emptyPieces = 0;  // pieces in a row without a line end
  for (; i + 64 <= limit; i += 64) {
    const SweepMasks a = Lanes::template Sweep<Words>(p + i), b = Lanes::template Sweep<Words>(p + i + 32);
    if ((a.stops | b.stops) &&
        AnyStopIn<Words>(p, i, a.stops | static_cast<std::uint64_t>(b.stops) << 32, n, net))
      break;
    __builtin_prefetch(p + i + kAhead);
    const int k = __builtin_popcount(a.ends) + __builtin_popcount(b.ends);
    ends += static_cast<std::size_t>(k);
    emptyPieces = k ? 0 : emptyPieces + 1;
    if (emptyPieces >= kRounds) endFree = true;
  }
  return i;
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
  // The line ends to count (a CR, or an LF whose byte before is no CR),
  // and where the sweep may have to stop: a byte 26, or a line start that
  // may begin one of the Words (MayStart). Reads p[-1] to p[33].
  template <StopWords Words>
  static SweepMasks Sweep(const unsigned char* p) {
    const SweepMasks a = SweepHalf<Words>(p), b = SweepHalf<Words>(p + 16);
    return {a.ends | b.ends << 16, a.stops | b.stops << 16};
  }
  // Avx2Lanes::Pass, from the masks.
  template <StopWords Words>
  static std::size_t Pass(const unsigned char* p, std::size_t i, std::size_t limit, std::size_t n, long net,
                          std::size_t& ends, bool& endFree) {
    return PassByMasks<Sse2Lanes, Words>(p, i, limit, n, net, ends, endFree);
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
  template <StopWords Words>
  static SweepMasks SweepHalf(const unsigned char* p) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i prevCr = _mm_cmpeq_epi8(prev, cr);
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(cur, cr), _mm_andnot_si128(prevCr, _mm_cmpeq_epi8(cur, lf)));
    const __m128i low = _mm_set1_epi8(0x20);
    __m128i letter;
    if (Words == StopWords::kZone) {
      letter = _mm_cmpeq_epi8(_mm_or_si128(cur, low), _mm_set1_epi8('z'));
    } else {
      const __m128i third = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)), low);
      letter = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(third, _mm_set1_epi8('n')), _mm_cmpeq_epi8(third, _mm_set1_epi8('g'))),
                            _mm_cmpeq_epi8(third, _mm_set1_epi8('s')));
    }
    const __m128i stops = _mm_or_si128(_mm_and_si128(_mm_or_si128(prevCr, _mm_cmpeq_epi8(prev, lf)), letter),
                                       _mm_cmpeq_epi8(cur, _mm_set1_epi8(26)));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(ends)), static_cast<std::uint32_t>(_mm_movemask_epi8(stops))};
  }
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
  template <StopWords Words>
  static SweepMasks Sweep(const unsigned char* p) {
    SweepMasks m{0, 0};
    for (int k = 0; k < 32; ++k) {
      const unsigned char c = p[k], b = p[k - 1];
      m.ends |= static_cast<std::uint32_t>(c == '\r' || (c == '\n' && b != '\r')) << k;
      m.stops |= static_cast<std::uint32_t>(c == 26 || (IsEnd(b) && MayStart<Words>(p + k))) << k;
    }
    return m;
  }
  template <StopWords Words>
  static std::size_t Pass(const unsigned char* p, std::size_t i, std::size_t limit, std::size_t n, long net,
                          std::size_t& ends, bool& endFree) {
    return PassByMasks<Sse2Lanes, Words>(p, i, limit, n, net, ends, endFree);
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
  // Sweep's masks for 32 bytes, as lanes: the stops returned, the line ends
  // in `end`.
  template <StopWords Words>
  __attribute__((target("avx2"))) static __m256i Piece(const unsigned char* q, __m256i& end) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'), low = _mm256_set1_epi8(0x20);
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
    const __m256i prevCr = _mm256_cmpeq_epi8(prev, cr);
    end = _mm256_or_si256(_mm256_cmpeq_epi8(cur, cr), _mm256_andnot_si256(prevCr, _mm256_cmpeq_epi8(cur, lf)));
    __m256i letter;
    if (Words == StopWords::kZone) {
      letter = _mm256_cmpeq_epi8(_mm256_or_si256(cur, low), _mm256_set1_epi8('z'));
    } else {
      // n, g and s two bytes on by their low four bits: a folded byte
      // always has 0x20 set, so the zeros of the table, and the bytes of
      // 0x80 and over that the shuffle turns into 0, never match.
      const __m256i table = _mm256_setr_epi8(0, 0, 0, 's', 0, 0, 0, 'g', 0, 0, 0, 0, 0, 0, 'n', 0,  //
                                             0, 0, 0, 's', 0, 0, 0, 'g', 0, 0, 0, 0, 0, 0, 'n', 0);
      const __m256i third = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2)), low);
      letter = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, third), third);
    }
    return _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(prevCr, _mm256_cmpeq_epi8(prev, lf)), letter),
                           _mm256_cmpeq_epi8(cur, _mm256_set1_epi8(26)));
  }
  template <StopWords Words>
  __attribute__((target("avx2"))) static SweepMasks Sweep(const unsigned char* p) {
    __m256i end;
    const __m256i stops = Piece<Words>(p, end);
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(end)), static_cast<std::uint32_t>(_mm256_movemask_epi8(stops))};
  }
  // From i, while 64 bytes are left before limit, passes the pieces of 64
  // bytes that hold no stop (Sweep's stops), adding their line ends to ends
  // in byte-wide counters; returns where it stopped (a piece with a stop, or
  // fewer than 64 bytes before limit). A round of kRound bytes without a
  // line end sets endFree: a line longer than kLineBound holds one.
  template <StopWords Words>
  __attribute__((target("avx2"))) static std::size_t Pass(const unsigned char* p, std::size_t i, std::size_t limit,
                                                          std::size_t n, long net, std::size_t& ends,
                                                          bool& endFree) {
    while (i + 64 <= limit) {
      __m256i acc = _mm256_setzero_si256();
      const std::size_t from = i;
      bool stopped = false;
      for (int r = 0; r < kRounds && i + 64 <= limit; ++r, i += 64) {
        __m256i ea, eb;
        const __m256i sa = Piece<Words>(p + i, ea), sb = Piece<Words>(p + i + 32, eb);
        const __m256i stops = _mm256_or_si256(sa, sb);
        if (!_mm256_testz_si256(stops, stops)) {
          // A candidate: a line that need not stop the sweep is passed
          // here, the counting going on.
          const std::uint64_t s = static_cast<std::uint32_t>(_mm256_movemask_epi8(sa)) |
                                  static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(sb))) << 32;
          if (AnyStopIn<Words>(p, i, s, n, net)) {
            stopped = true;
            break;
          }
        }
        _mm_prefetch(reinterpret_cast<const char*>(p + i + kAhead), _MM_HINT_T0);
        acc = _mm256_sub_epi8(_mm256_sub_epi8(acc, ea), eb);  // a lane adds at most 2 a piece
      }
      const __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
      const std::size_t round = static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                                         _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
      ends += round;
      if (round == 0 && i - from == kRound) endFree = true;
      if (stopped) break;
    }
    return i;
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

// The line starts at p whose byte is Z, R or H in either case, for
// LastNetLineIn: Lanes::Starts(p, false).
template <class Lanes>
struct NetStarts {
  std::uint32_t operator()(const unsigned char* p) const { return Lanes::Starts(p, false); }
};

#if defined(TWK_ADDRESS_AVX2)
// The same in AVX2 for the backward look of every match that does not
// follow the one before (a look of two or three pieces, hundreds of
// thousands of times in a common text's search): the compares' values made
// once per look, the three letters found by one table shuffle on the low
// four bits of the folded byte, as in Avx2Lanes::Piece.
struct NetStartsAvx2 {
  __m256i table, low, cr, lf;
  __attribute__((target("avx2"))) NetStartsAvx2()
      : table(_mm256_setr_epi8(0, 0, 'r', 0, 0, 0, 0, 0, 'h', 0, 'z', 0, 0, 0, 0, 0,  //
                               0, 0, 'r', 0, 0, 0, 0, 0, 'h', 0, 'z', 0, 0, 0, 0, 0)),
        low(_mm256_set1_epi8(0x20)), cr(_mm256_set1_epi8('\r')), lf(_mm256_set1_epi8('\n')) {}
  __attribute__((target("avx2"))) std::uint32_t operator()(const unsigned char* p) const {
    const __m256i folded = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), low);
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i letter = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, folded), folded);
    const __m256i end = _mm256_or_si256(_mm256_cmpeq_epi8(prev, cr), _mm256_cmpeq_epi8(prev, lf));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(letter, end)));
  }
};
#endif

// The number of the last Zone, Region or Host line that starts in
// p[from..to) (to at most n; from a line start when fromStarts); false when
// there is none. Looked for backwards, 32 bytes at a time (starts: NetStarts).
template <class Starts>
bool LastNetLineIn(const unsigned char* p, std::size_t from, bool fromStarts, std::size_t to, std::size_t n,
                   long& number, const Starts& starts) {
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
    for (std::uint32_t m = starts(p + c) & keep; m;) {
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
  return LastNetLineIn(p, from, fromStarts, to, n, number, NetStartsAvx2());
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
  return LastNetLineIn(p, from, fromStarts, to, n, number, NetStarts<Sse2Lanes>());
}


// What a sweep over a run of lines found: the next line that starts a zone
// or a net, or the byte 26 that ends the list (or the run's end), the line
// ends before it, and whether a stretch of more than half the line bound
// without a line end was met (a line that may be longer than the bound:
// the caller looks closer).
struct Sweep {
  std::size_t found;
  std::size_t ends = 0;
  bool maybeLong = false;
};

// From pos (a line start) in p[0..n), 64 bytes at a time and without a
// branch for the common bytes: the line ends are counted from their mask,
// and a line start (a line end before it) that may begin one of the Words
// is looked at for the whole word.
template <class Lanes, StopWords Words>
Sweep SweepFrom(const unsigned char* p, std::size_t pos, std::size_t n, long net) {
  Sweep r;
  r.found = n;
  if (StopsAt<Words>(p, pos, n, net)) {
    r.found = pos;
    return r;
  }
  // The masks of 64 bytes at i read p[i - 1] (every piece has its byte
  // before in the run) to p[i + 65] (the third byte of each start).
  const std::size_t limit = n < 2 ? 0 : n - 2;
  std::size_t i = pos + 1;
  // The masks start after pos, so the line end of an empty line at pos is
  // counted here (a CR there is one end with an LF after it, which the
  // masks pass over; an LF there is a lone one, pos being a line start).
  std::size_t ends = IsEnd(p[pos]) ? 1 : 0;
  bool endFree = false;
  for (;;) {
    i = Lanes::template Pass<Words>(p, i, limit, n, net, ends, endFree);
    if (i + 64 > limit) break;
    // A piece with a stop: its bits one by one.
    const SweepMasks a = Lanes::template Sweep<Words>(p + i), b = Lanes::template Sweep<Words>(p + i + 32);
    const std::uint64_t e = a.ends | static_cast<std::uint64_t>(b.ends) << 32;
    for (std::uint64_t s = a.stops | static_cast<std::uint64_t>(b.stops) << 32; s; s &= s - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(s));
      if (StopsAt<Words>(p, i + k, n, net)) {
        r.found = i + k;
        r.ends = ends + static_cast<std::size_t>(__builtin_popcountll(e & ((std::uint64_t{1} << k) - 1)));
        r.maybeLong = endFree;
        return r;
      }
    }
    ends += static_cast<std::size_t>(__builtin_popcountll(e));
    i += 64;
  }
  // The last bytes, one at a time; a line that runs into them from a round
  // without a line end was seen there.
  std::size_t after = i;
  for (; i < n; ++i) {
    const unsigned char f = Fold(p[i]);
    const bool letter = f == 'z' || (Words == StopWords::kNet && (f == 'r' || f == 'h'));  // Zone, Region, Host
    if ((p[i] == 26 || (IsEnd(p[i - 1]) && letter)) && StopsAt<Words>(p, i, n, net)) break;
    ends += p[i] == '\r' || (p[i] == '\n' && p[i - 1] != '\r');
    if (IsEnd(p[i])) after = i + 1;
    endFree |= i + 1 - after > kLineBound / 2;
  }
  r.found = i;
  r.ends = ends;
  r.maybeLong = endFree;
  return r;
}

#if defined(TWK_ADDRESS_AVX2)
template <StopWords Words>
__attribute__((target("avx2,popcnt"), flatten)) Sweep SweepFromAvx2(const unsigned char* p, std::size_t pos,
                                                                     std::size_t n, long net) {
  return SweepFrom<Avx2Lanes, Words>(p, pos, n, net);
}
#endif

template <StopWords Words>
Sweep NextStopFor(const unsigned char* p, std::size_t pos, std::size_t n, long net) {
#if defined(TWK_ADDRESS_AVX2)
  if (HaveAvx2()) return SweepFromAvx2<Words>(p, pos, n, net);
#endif
  return SweepFrom<Sse2Lanes, Words>(p, pos, n, net);
}

// The sweep from pos to the next line where it stops (StopsAt), a byte 26
// or the run's end.
Sweep NextStop(const unsigned char* p, std::size_t pos, std::size_t n, StopWords words, long net) {
  return words == StopWords::kZone ? NextStopFor<StopWords::kZone>(p, pos, n, net)
                                   : NextStopFor<StopWords::kNet>(p, pos, n, net);
}

}  // namespace

RunAddresses::RunAddresses(long defaultZone)
    : zone_(defaultZone), net_(defaultZone), endZone_(defaultZone), endNet_(defaultZone) {}

void RunAddresses::Run(std::string_view lines) {
  Begin(lines);
  ForEachZoneLine(p_, n_, [&](std::size_t k, long zone) {
    zones_.push_back(ZoneLine{k, zone});
    endZone_ = zone;
  });
}

void RunAddresses::Begin(std::string_view lines) {
  p_ = reinterpret_cast<const unsigned char*>(lines.data());
  n_ = lines.size();
  asked_ = 0;
  askedStarts_ = true;
  zone_ = endZone_;
  net_ = endNet_;
  nextZone_ = 0;
  zones_.clear();
  long net;
  if (LastNetLine(p_, 0, true, n_, n_, net)) endNet_ = net;
}

void RunAddresses::ZoneStart(std::size_t at) {
  long number;
  bool zone;
  if (NetLineAt(p_, at, n_, number, zone) && zone) {
    zones_.push_back(ZoneLine{at, number});
    endZone_ = number;
  }
}

bool RunAddresses::Line(std::string_view line, NodeAddress& at) { return Line(line, SplitNodeLine(line), at); }

bool RunAddresses::Line(std::string_view line, const NodeFields& f, NodeAddress& at) {
  long n = 0;
  const NodeLineKind kind = ClassifyFields(f.keyword, f.node, n);
  return Take(static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(line.data()) - p_), line.size(), kind, n,
              at);
}

void RunAddresses::TakeNets(std::size_t k) {
  long n;
  if (LastNetLine(p_, asked_, askedStarts_, k, n_, n)) net_ = n;
}

long long AddressScan(const std::string& path, const AddressQuery& query, long defaultZone, long long totalLines,
                      const ScanCallbacks& callbacks, std::size_t blockSize) {
  ScanProgress progress(totalLines, callbacks.onCell, callbacks.linesBefore);
  bool toldLong = false;
  auto longLine = [&](long long number) {
    if (toldLong) return;
    toldLong = true;
    if (callbacks.onLongLine) callbacks.onLongLine(number);
  };
  ListRuns in(path, blockSize, [&] { longLine(progress.lines() + 1); });
  AddressTracker tracker(defaultZone);
  long long matches = 0;
  // Whether an entry of the current net can match: then every line is taken.
  auto inside = [&] {
    const NodeAddress& a = tracker.current();
    return (query.zone < 0 || a.zone == query.zone) && (query.net < 0 || a.net == query.net);
  };
  // Outside the zone asked for, the nets passed do not matter: the next
  // Zone line sets the net along with the zone.
  auto words = [&] {
    return query.zone < 0 || tracker.current().zone == query.zone ? StopWords::kNet : StopWords::kZone;
  };
  const unsigned char* p;
  std::size_t n;
  while (in.Next(p, n, callbacks.afterBlock)) {
    std::size_t pos = 0;
    while (pos < n) {
      if (!inside()) {
        const Sweep w = NextStop(p, pos, n, words(), query.net);
        if (w.maybeLong && !toldLong) {
          if (const std::size_t k = FirstLongLine(p + pos, w.found - pos))
            longLine(progress.lines() + static_cast<long long>(k));
        }
        long long ends = static_cast<long long>(w.ends);
        // A last line without a line end, before the run's end or the byte 26.
        if (w.found > pos && !IsEnd(p[w.found - 1]) && (w.found >= n || p[w.found] == 26)) ++ends;
        progress.Lines(ends);
        if (w.found >= n) break;
        pos = w.found;  // a byte 26 there ends the list below
      }
      std::size_t next;
      const std::size_t e = LineEnd(p, pos, n, next, true);
      const bool last = e < n && p[e] == 26;  // the list ends with this line
      if (last && e == pos) return matches;
      progress.Lines(1);
      NodeAddress at;
      const std::string_view line = View(p, pos, e);
      if (e - pos > kLineBound) longLine(progress.lines());
      if (tracker.Line(line, at) && query.Matches(at)) {
        ++matches;
        if (callbacks.onAddressMatch) callbacks.onAddressMatch(line, at);
      }
      if (last) return matches;
      pos = next;
    }
  }
  return matches;
}

}  // namespace twk
