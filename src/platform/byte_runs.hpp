// The length of a run of bytes within a range of codes, eight bytes at a time: the readers and
// the output channel scan every byte of a job this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillet::platform {

// How many bytes from the start are at least low and at most high (low <= 128; high <= 127, or
// 255 for no upper bound).
inline std::size_t RunWithin(const char* bytes, std::size_t n, unsigned low, unsigned high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kTops = 0x8080808080808080ULL;
  std::size_t i = 0;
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
