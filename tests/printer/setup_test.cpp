#include "printer/setup.hpp"

#include <gtest/gtest.h>

#include <string>

#include "printer/borders.hpp"

namespace quillet::printer {
namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
    out += b;
  }
  return out;
}

struct SetupCase {
  const char* orientation;
  const char* setupHex;
  int width;
  int borderWidth;
};

class PrinterSetupTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(PrinterSetupTest, BuildsStringsWidthsCountersAndBorders) {
  settings::Settings s;
  s.Orientation = GetParam().orientation;
  s.BorderCode = 42;
  PrinterState state;
  state.CopiesDone = 3;
  state.TimeoutRetries = 5;
  PrinterSetup(s, state);
  EXPECT_EQ(Hex(state.SetupString), GetParam().setupHex);
  EXPECT_EQ(state.ResetString,
            "\x1b"
            "E");
  EXPECT_EQ(state.parallel[0].width, GetParam().width);
  EXPECT_EQ(state.parallel[1].width, GetParam().width);
  EXPECT_EQ(state.CopiesDone, 0);
  EXPECT_EQ(state.TimeoutRetries, 0);
  EXPECT_EQ(state.borders.BorderWidth, GetParam().borderWidth);
  EXPECT_EQ(state.borders.TopBorder, std::string(GetParam().borderWidth + 2, '*'));
}

constexpr const char* kPortraitHex =
    "1B 26 6C 30 4F 1B 28 31 30 55 1B 28 73 30 70 31 30 68 38 76 30 73 30 62 30 54 1B 26 6C 36 "
    "2E 37 43";
constexpr const char* kLandscapeHex =
    "1B 26 6C 31 4F 1B 28 31 30 55 1B 28 73 30 70 31 36 2E 36 36 68 38 2E 35 76 30 73 30 62 30 "
    "54 1B 26 6C 35 2E 30 43";

// Only an exact "L" is landscape; the borders, though, are narrow only for an exact "P".
INSTANTIATE_TEST_SUITE_P(Orientations, PrinterSetupTest,
                         ::testing::Values(SetupCase{"L", kLandscapeHex, 180, 82},
                                           SetupCase{"P", kPortraitHex, 90, 78},
                                           SetupCase{"l", kPortraitHex, 90, 82},
                                           SetupCase{"", kPortraitHex, 90, 82}),
                         [](const auto& info) {
                           const std::string o = info.param.orientation;
                           return o == "L" ? "L" : o == "P" ? "P" : o == "l" ? "LowerL" : "Empty";
                         });

std::string Edge(int left, int middle, int right, int width) {
  return std::string(1, static_cast<char>(left)) + std::string(width, static_cast<char>(middle)) +
         std::string(1, static_cast<char>(right));
}

struct BorderCase {
  int code;
  const char* orientation;
  std::string top, side, bottom;
};

TEST(BuildBorders, FramedSetsAndRepeatedCharacters) {
  const BorderCase cases[] = {
      {201, "P", Edge(201, 205, 187, 78), "\xBA", Edge(200, 205, 188, 78)},
      {201, "L", Edge(201, 205, 187, 82), "\xBA", Edge(200, 205, 188, 82)},
      {213, "P", Edge(213, 205, 184, 78), "\xB3", Edge(212, 205, 190, 78)},
      {214, "L", Edge(214, 196, 183, 82), "\xBA", Edge(211, 196, 189, 82)},
      {219, "L", Edge(219, 223, 219, 82), "\xDB", Edge(219, 220, 219, 82)},
      {42, "L", std::string(84, '*'), "*", std::string(84, '*')},
      {255, "P", std::string(80, '\xFF'), "\xFF", std::string(80, '\xFF')},
      {201, "l", Edge(201, 205, 187, 82), "\xBA", Edge(200, 205, 188, 82)},
  };
  for (const BorderCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.orientation);
    settings::Settings s;
    s.BorderCode = static_cast<std::int16_t>(c.code);
    s.Orientation = c.orientation;
    Borders b;
    BuildBorders(s, b);
    EXPECT_EQ(b.TopBorder, c.top);
    EXPECT_EQ(b.SideBorder, c.side);
    EXPECT_EQ(b.BottomBorder, c.bottom);
  }
}

}  // namespace
}  // namespace quillet::printer
