// Line ends: finding them (inline, for the block reader and the matcher,
// which look for one around every match) and counting them (the progress
// bar's lines and the line counter), the narrow loops and the AVX2 ones side
// by side. CR, CR LF and a lone LF each end a line; byte 26 ends the file.
#pragma once

#include <cstddef>
#include <cstring>

#include "app/nodelist/nodelist.h"
#include "app/nodelist/scan_vectors.h"

namespace twk::scan {

// Bytes counted per round of CountEnds' byte-wide accumulators.
constexpr std::size_t kCountRound = 255 * 16;

// Line ends in p[0..n); prevCR tells whether the byte before p was a CR (an
// LF right after it belongs to that line end). endFree, when given, is set
// when a whole round of kCountRound bytes held no line end: every run of
// 2 * kCountRound bytes without one holds such a round, so a line longer than
// that never passes unseen.
std::size_t CountEnds(const unsigned char* p, std::size_t n, bool prevCR, bool* endFree = nullptr);

// The carried start of a line always fits before a block, and a line longer
// than the bound is always seen in CountEnds' rounds.
static_assert(kLineBound >= 2 * kCountRound, "a long line could pass CountEnds unseen");

#ifdef TWK_HAVE_AVX2_PATH
// Line ends before the first byte 26 of p[0..n), 64 bytes a round in AVX2
// registers: a lane counts a CR, and an LF whose byte before is no CR (the
// byte before p[0] is a CR when prevCR). stop is set to the index of that
// byte 26, or n. Compiled for AVX2 by itself (the target attribute), called
// only where the processor has it.
__attribute__((target("avx2"))) std::size_t CountEndsToCtrlZAvx2(const unsigned char* p, std::size_t n, bool prevCR,
                                                                   std::size_t& stop);

// Bytes per round of CountEndsAvx2's accumulators (63 rounds of 64 bytes,
// at most 2 a round in a lane); no more than CountEnds' own round, so that a
// line longer than the bound is seen in these rounds too.
constexpr std::size_t kCountRoundAvx2 = 63 * 64;
static_assert(kCountRoundAvx2 <= kCountRound, "the wide rounds must not be longer");

// CountEnds in AVX2, 64 bytes a round, endFree set the same way for a round
// of kCountRoundAvx2 bytes without a line end.
__attribute__((target("avx2"))) std::size_t CountEndsAvx2(const unsigned char* p, std::size_t n, bool prevCR,
                                                            bool* endFree);
#endif

// CountEnds, in AVX2 where the processor has it.
std::size_t CountEndsFast(const unsigned char* p, std::size_t n, bool prevCR, bool* endFree = nullptr);

// Cuts a block at its first byte 26 (true when there was one) and counts the
// line ends before it, in one pass where the processor has AVX2.
bool CountEndsToCtrlZ(const unsigned char* p, std::size_t& n, bool prevCR, std::size_t& ends);

// Index of the first CR or LF in p[0..n), or n.
inline std::size_t FindEnd(const unsigned char* p, std::size_t n) {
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
inline std::size_t FindEndOrCtrlZ(const unsigned char* p, std::size_t n) {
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
inline std::size_t AfterLastEnd(const unsigned char* p, std::size_t n) {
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

// Cuts a block at the first byte 26; true when there was one.
inline bool CutAtCtrlZ(const unsigned char* p, std::size_t& n) {
  const void* z = std::memchr(p, 26, n);
  if (!z) return false;
  n = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p);
  return true;
}

}  // namespace twk::scan
