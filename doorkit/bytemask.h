// Sixteen bytes at a time: bit masks with one bit per byte (bit k for byte
// k), for scans that look for a few byte values in long runs of text. SSE2
// where the compiler has it (every x86-64), plain loops elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace twk {

#if defined(__SSE2__)
struct ByteChunk {
  __m128i v;
  explicit ByteChunk(const unsigned char* p) : v(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) {}
  std::uint32_t Is(unsigned char c) const { return Mask(_mm_cmpeq_epi8(v, Splat(c))); }
  std::uint32_t IsEither(unsigned char a, unsigned char b) const {
    return Mask(_mm_or_si128(_mm_cmpeq_epi8(v, Splat(a)), _mm_cmpeq_epi8(v, Splat(b))));
  }
  std::uint32_t IsAnyOf(unsigned char a, unsigned char b, unsigned char c) const {
    return Mask(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, Splat(a)), _mm_cmpeq_epi8(v, Splat(b))),
                             _mm_cmpeq_epi8(v, Splat(c))));
  }
  // Bytes below c (unsigned).
  std::uint32_t Below(unsigned char c) const {
    // min(x, c - 1) == x exactly when x < c; c is at least 1 here.
    const __m128i lim = Splat(static_cast<unsigned char>(c - 1));
    return Mask(_mm_cmpeq_epi8(_mm_min_epu8(v, lim), v));
  }

 private:
  static __m128i Splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static std::uint32_t Mask(__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); }
};
#else
struct ByteChunk {
  const unsigned char* p;
  explicit ByteChunk(const unsigned char* q) : p(q) {}
  template <class F>
  std::uint32_t Where(F f) const {
    std::uint32_t m = 0;
    for (int k = 0; k < 16; ++k) m |= static_cast<std::uint32_t>(f(p[k]) ? 1 : 0) << k;
    return m;
  }
  std::uint32_t Is(unsigned char c) const {
    return Where([c](unsigned char x) { return x == c; });
  }
  std::uint32_t IsEither(unsigned char a, unsigned char b) const {
    return Where([a, b](unsigned char x) { return x == a || x == b; });
  }
  std::uint32_t IsAnyOf(unsigned char a, unsigned char b, unsigned char c) const {
    return Where([a, b, c](unsigned char x) { return x == a || x == b || x == c; });
  }
  std::uint32_t Below(unsigned char c) const {
    return Where([c](unsigned char x) { return x < c; });
  }
};
#endif

// Either of two byte values, made ready once for many comparisons.
#if defined(__SSE2__)
struct BytePair {
  __m128i a, b;
  BytePair(unsigned char x, unsigned char y)
      : a(_mm_set1_epi8(static_cast<char>(x))), b(_mm_set1_epi8(static_cast<char>(y))) {}
  std::uint32_t In(const ByteChunk& c) const {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c.v, a), _mm_cmpeq_epi8(c.v, b))));
  }
};
#else
struct BytePair {
  unsigned char a, b;
  BytePair(unsigned char x, unsigned char y) : a(x), b(y) {}
  std::uint32_t In(const ByteChunk& c) const { return c.IsEither(a, b); }
};
#endif

inline std::size_t LowestBit(std::uint32_t m) { return static_cast<std::size_t>(__builtin_ctz(m)); }

}  // namespace twk
