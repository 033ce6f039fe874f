#include "platform/byte_runs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet::platform {
namespace {

// Every byte value at every place of a run longer than a sixteen-byte and an eight-byte step:
// the run ends exactly there when the byte lies outside the range, and nowhere when it lies
// inside.
TEST(ByteRuns, ARunEndsAtTheFirstByteOutsideItsRange) {
  struct Range {
    unsigned low, high;
  };
  for (const Range range : {Range{32, 126}, Range{32, 255}}) {
    for (int value = 0; value < 256; ++value) {
      const bool inside =
          static_cast<unsigned>(value) >= range.low && static_cast<unsigned>(value) <= range.high;
      for (std::size_t at = 0; at < 27; ++at) {
        std::string bytes(27, 'a');
        bytes[at] = static_cast<char>(value);
        // A byte outside the range after the first one changes nothing.
        bytes.push_back('\x7F');
        const std::size_t expected = inside ? (range.high == 255 ? 28 : 27) : at;
        ASSERT_EQ(RunWithin(bytes.data(), bytes.size(), range.low, range.high), expected)
            << "byte " << value << " at " << at << " in " << range.low << "-" << range.high;
      }
    }
  }
  EXPECT_EQ(RunWithin("", 0, 32, 126), 0u);
}

}  // namespace
}  // namespace quillet::platform
