// The matcher of the text search: the needle looked for in each run of
// whole lines, in both letter cases of a-z, with the line ends counted for
// the progress bar and byte 26 looked for in the same pass (Needle::Find
// sixteen starts at a time, SeekAvx2 64 at a time where the processor has
// AVX2, side by side), the Zone line starts found on the way for the
// address output, and the matches, cells and the first long line reported
// in order (LineMatcher, SearchScan).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/nodelist/block_reader.h"
#include "app/nodelist/line_ends.h"
#include "app/nodelist/nodelist.h"
#include "app/nodelist/progress.h"
#include "app/nodelist/scan_vectors.h"
#include "doorkit/textio.h"

namespace twk {

namespace {

using namespace scan;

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
