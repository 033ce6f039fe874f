// The one UTF-8 decoder, and its users' readings of bad forms.
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/key_decoder.hpp"

namespace quillet::platform {
namespace {

// What the decoder makes of the bytes: each character as U+XXXX, each refusal as "!".
std::string Steps(const std::string& bytes) {
  Utf8Sequence s;
  std::string out;
  for (char c : bytes) {
    switch (s.Feed(static_cast<unsigned char>(c))) {
      case Utf8Sequence::Step::kCharacter: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "U+%04X ", static_cast<unsigned>(s.character()));
        out += buf;
        break;
      }
      case Utf8Sequence::Step::kMore:
        break;
      case Utf8Sequence::Step::kInvalid:
        out += "! ";
        break;
    }
  }
  if (!s.idle()) out += "open";
  return out;
}

struct Form {
  const char* what;
  std::string bytes;
  const char* steps;
};

TEST(Utf8Test, ReadsEveryLengthAndRefusesOverlongSurrogateAndTooLargeForms) {
  const std::vector<Form> forms = {
      {"ASCII", "A", "U+0041 "},
      {"two bytes", "\xC3\xAB", "U+00EB "},
      {"three bytes", "\xE2\x94\x80", "U+2500 "},
      {"four bytes", "\xF0\x9F\x98\x80", "U+1F600 "},
      {"the last code point", "\xF4\x8F\xBF\xBF", "U+10FFFF "},
      {"overlong '/' in two", "\xC0\xAF", "! ! "},
      {"overlong '/' in three", "\xE0\x80\xAF", "! "},
      {"overlong U+07FF in three", "\xE0\x9F\xBF", "! "},
      {"overlong in four", "\xF0\x8F\xBF\xBF", "! "},
      {"a surrogate", "\xED\xA0\x80", "! "},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "! "},
      {"a lead past F4", "\xF5\x80", "! ! "},
      {"a stray continuation",
       "\x80"
       "A",
       "! U+0041 "},
      {"cut short by ASCII",
       "\xE2\x94"
       "A",
       "! "},
      {"cut short at the end", "\xE2\x94", "open"},
  };
  for (const Form& f : forms) EXPECT_EQ(Steps(f.bytes), f.steps) << f.what;
}

TEST(Utf8Test, AWholeTextIsValidOnlyToItsEnd) {
  const auto read = [](const std::string& bytes) {
    Utf8Decoder d;
    for (char c : bytes) d.Feed(static_cast<unsigned char>(c));
    return d.WorthConverting();
  };
  EXPECT_TRUE(read("Zo\xC3\xAB"));
  EXPECT_FALSE(read("plain"));                    // nothing to convert
  EXPECT_FALSE(read("Zo\xC3\xAB \xE0\x80\xAF"));  // an overlong form spoils it
  EXPECT_FALSE(read("Zo\xC3"));                   // cut short at the end
}

// The key decoder reads keys through the same decoder: an overlong form types nothing, and a
// character cut short gives way to the key that cut it.
TEST(Utf8Test, TheKeyDecoderDropsBadFormsAndKeepsTheKeyThatCutOne) {
  KeyDecoder keys;
  keys.Feed(
      "\xE0\x80\xAF"
      "\xC3\xAB"
      "\xE2\x94"
      "x");
  std::vector<int> got;
  while (std::optional<int> k = keys.Next()) got.push_back(*k);
  EXPECT_EQ(got, (std::vector<int>{0x89, 'x'}));  // e with diaeresis is PC code 137
}

}  // namespace
}  // namespace quillet::platform
