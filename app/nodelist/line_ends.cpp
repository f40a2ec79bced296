// Line ends counted: CountEnds sixteen bytes at a time and CountEndsAvx2
// 64 at a time, the count of a block up to its byte 26 both ways, and the
// line counter of twk-update and the door's start (CountLines), which reads
// the list in blocks and counts them.
#include "app/nodelist/line_ends.h"

#include <algorithm>
#include <functional>
#include <string>

#include "app/nodelist/block_reader.h"
#include "app/nodelist/nodelist.h"
#include "doorkit/textio.h"

namespace twk {

namespace scan {

std::size_t CountEnds(const unsigned char* p, std::size_t n, bool prevCR, bool* endFree) {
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

#ifdef TWK_HAVE_AVX2_PATH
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
#endif

std::size_t CountEndsFast(const unsigned char* p, std::size_t n, bool prevCR, bool* endFree) {
#ifdef TWK_HAVE_AVX2_PATH
  if (HaveAvx2()) return CountEndsAvx2(p, n, prevCR, endFree);
#endif
  return CountEnds(p, n, prevCR, endFree);
}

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

}  // namespace scan

namespace {

using namespace scan;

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

}  // namespace twk
