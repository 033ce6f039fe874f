#include "platform/cp437.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet::platform {
namespace {

// Text turned into the PC set piece by piece gives what the whole text gives, wherever the
// pieces are cut; from a byte that breaks the UTF-8 on, the bytes stand as they are.
TEST(Utf8ToCp437Stream, ACharacterSplitBetweenPiecesIsTurnedWhole) {
  const std::string text = "Zo\xC3\xAB \xE2\x95\x94 \xE2\x80\xA6 \xF0\x9F\x98\x80";
  const std::string want = "Zo\x89 \xC9 ... ?";
  ASSERT_EQ(Utf8ToCp437(text), want);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8ToCp437Stream stream;
    std::string out;
    stream.Append(text.substr(0, cut), out);
    stream.Append(text.substr(cut), out);
    EXPECT_EQ(out, want) << "cut at " << cut;
  }

  Utf8ToCp437Stream stream;
  std::string out;
  stream.Append("\xC3\xAB\xE2\x95", out);
  stream.Append("x\xC3\xAB", out);
  EXPECT_EQ(out, "\x89\xE2\x95x\xC3\xAB");
}

}  // namespace
}  // namespace quillet::platform
