// The vector primitives the scans of the node list share: sixteen bytes in
// the vector type of the compiler (the narrow loops, SSE2 on x86-64), and
// the AVX2 helpers of the wide loops, each compiled for AVX2 by itself (the
// target attribute) and called only where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/nodelist/wide_loops.h"
#include "doorkit/bytemask.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TWK_HAVE_AVX2_PATH 1
#include <immintrin.h>
#endif

namespace twk::scan {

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

#ifdef TWK_HAVE_AVX2_PATH
inline bool HaveAvx2() { return WideLoops(); }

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
#endif

}  // namespace twk::scan
