#include "platform/cp437.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8_characters.hpp"

namespace quillet::platform {
namespace {

// The PC set of a text read piece by piece, character by character.
std::string InPieces(const std::vector<std::string>& pieces) {
  Utf8Characters characters;
  std::string out;
  const auto take = [&out](char32_t u) {
    out += u < 0x80 ? std::string(1, static_cast<char>(u)) : Cp437Text(u);
  };
  const auto raw = [&out](std::string_view bytes) { out += bytes; };
  for (const std::string& piece : pieces) characters.Feed(piece, take, raw);
  characters.Flush(take);
  return out;
}

// Text turned into the PC set piece by piece gives what the whole text gives, wherever the
// pieces are cut; from a byte that breaks the UTF-8 on, the bytes stand as they are.
TEST(Utf8Characters, ACharacterSplitBetweenPiecesIsTurnedWhole) {
  const std::string text = "Zo\xC3\xAB \xE2\x95\x94 \xE2\x80\xA6 \xF0\x9F\x98\x80";
  const std::string want = "Zo\x89 \xC9 ... ?";
  ASSERT_EQ(Utf8ToCp437(text), want);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(InPieces({text.substr(0, cut), text.substr(cut)}), want) << "cut at " << cut;
  }
  EXPECT_EQ(InPieces({"\xC3\xAB\xE2\x95", "x\xC3\xAB"}), "\x89\xE2\x95x\xC3\xAB");
}

}  // namespace
}  // namespace quillet::platform
