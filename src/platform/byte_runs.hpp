// The length of a run of bytes within a range of codes, sixteen or eight bytes at a time: the
// readers and the output channel scan every byte of a job this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillet::platform {

// How many bytes from the start are at least low and at most high (low <= 128; high <= 127, or
// 255 for no upper bound).
inline std::size_t RunWithin(const char* bytes, std::size_t n, unsigned low, unsigned high) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Unsigned compares through the unsigned minimum and maximum: exact to the byte.
  const __m128i lows = _mm_set1_epi8(static_cast<char>(low));
  const __m128i highs = _mm_set1_epi8(static_cast<char>(high));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i inside = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, lows), x),
                                         _mm_cmpeq_epi8(_mm_min_epu8(x, highs), x));
    const unsigned outside = ~static_cast<unsigned>(_mm_movemask_epi8(inside)) & 0xFFFFu;
    if (outside != 0) return i + static_cast<std::size_t>(__builtin_ctz(outside));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kTops = 0x8080808080808080ULL;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, bytes + i, 8);
    // Some byte below low, or some byte above high: exact as a yes or no, not as a position.
    const std::uint64_t below = (x - kOnes * low) & ~x & kTops;
    const std::uint64_t above = high >= 255 ? 0 : ((x + kOnes * (127 - high)) | x) & kTops;
    if ((below | above) != 0) break;
  }
  while (i < n && static_cast<unsigned char>(bytes[i]) >= low &&
         static_cast<unsigned char>(bytes[i]) <= high) {
    ++i;
  }
  return i;
}

}  // namespace quillet::platform
