#include "render/pcl_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::render {
namespace {

// Writes what the parser reports as one line of tokens.
class Recorder : public CommandHandler {
 public:
  std::string log;
  std::size_t dataFor = 0;  // the byte count that a W command carries

  void Text(std::uint8_t b) override {
    if (b >= 32 && b < 127) {
      log += static_cast<char>(b);
    } else {
      log += "<" + std::to_string(b) + ">";
    }
  }
  void Escape(char c) override { log += std::string("[ESC ") + c + "]"; }
  std::size_t Parameterized(const Command& c) override {
    log += "[";
    log += c.parameterized;
    if (c.group != 0) log += c.group;
    char value[32];
    std::snprintf(value, sizeof value, "%g", c.value);
    if (c.hasValue) log += value;
    if (c.signedValue) log += "s";
    log += c.letter;
    log += "]";
    return c.letter == 'W' ? static_cast<std::size_t>(c.value) : 0;
  }
  void Data(std::string_view bytes) override { log += "{" + std::string(bytes) + "}"; }
  void DataEnd() override { log += "{end}"; }
};

struct ParseCase {
  const char* name;
  std::string bytes;
  const char* tokens;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class PclParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PclParserTest, ReadsTheStreamIntoTokensWholeAndByteByByte) {
  Recorder whole;
  PclParser(whole).Feed(GetParam().bytes);
  EXPECT_EQ(whole.log, GetParam().tokens);

  Recorder bytewise;
  PclParser parser(bytewise);
  for (char b : GetParam().bytes) parser.Feed(std::string_view(&b, 1));
  // Data comes in pieces when the stream does; the tokens around it are the same.
  std::string joined;
  for (std::size_t i = 0; i < bytewise.log.size(); ++i) {
    if (bytewise.log.compare(i, 2, "}{") == 0 && bytewise.log.compare(i + 2, 4, "end}") != 0) {
      ++i;
      continue;
    }
    joined += bytewise.log[i];
  }
  EXPECT_EQ(joined, GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, PclParserTest,
    ::testing::Values(ParseCase{"two_character",
                                "a\x1b"
                                "Eb",
                                "a[ESC E]b"},
                      ParseCase{"parameterized", "\x1b&l1O", "[&l1O]"},
                      ParseCase{"no_group", "\x1b(10U", "[(10U]"},
                      ParseCase{"combined", "\x1b(s0p16.66h8.5v0s0b0T",
                                "[(s0P][(s16.66H][(s8.5V][(s0S][(s0B][(s0T]"},
                      ParseCase{"signed_relative", "\x1b&a+5C\x1b&a-2.5R", "[&a5sC][&a-2.5sR]"},
                      ParseCase{"no_value", "\x1b&lO", "[&lO]"},
                      ParseCase{"byte_count_takes_exactly",
                                "\x1b(s3WE\x1b"
                                "Ax",
                                "[(s3W]{E\x1b"
                                "A}{end}x"},
                      ParseCase{"byte_count_then_combined", "\x1b*b2wAB1Z",
                                "[*b2W]{AB}{end}[*b1Z]"},
                      ParseCase{"zero_count", "\x1b)s0Wz", "[)s0W]z"},
                      ParseCase{"broken_command_read_afresh", "\x1b&l1\r\n", "<13><10>"},
                      ParseCase{"escape_in_value",
                                "\x1b&l1\x1b"
                                "E",
                                "[ESC E]"},
                      ParseCase{"control_after_esc", "\x1b\rA", "<13>A"},
                      ParseCase{"high_bytes_are_text", "\xc9\xcd", "<201><205>"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet::render
