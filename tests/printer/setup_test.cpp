#include "printer/setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// The margins for each paper and layout, and the geometry they must give: the sheet side's
// lines at the set-up's line spacing fit the page below the top margin, stand in the middle of
// the page to within a line, and keep out of the 1/6-inch border the printer cannot reach.
TEST(PrinterSetupPaper, MarginsCentreEverySheetSideOnItsPaper) {
  using platform::PaperSize;
  struct Case {
    PaperSize paper;
    const char* orientation;
    double pageLength;  // inches, top to bottom of the page as printed
    double pageWidth;   // inches, the logical page across (the paper less the printer's offsets)
    double sheetDots;   // the sheet across, and the logical page's offset on it, in 1/300 inch
    double offsetDots;
    std::string margins;
  } cases[] = {
      {PaperSize::kA4, "L", 8.27, 11.22, 3508, 59, "\x1b&l4e72F\x1b&k44.15H\x1b&a1L\x1b(s16.66H"},
      {PaperSize::kA4, "P", 11.69, 7.79, 2480, 71, "\x1b&l6e71F\x1b&k7.6H\x1b&a1L\x1b&k11.5H"},
      {PaperSize::kLegal, "L", 8.5, 13.6, 4200, 60, "\x1b&l5e72F\x1b&k182.15H\x1b&a1L\x1b(s16.66H"},
      {PaperSize::kLegal, "P", 14.0, 8.0, 2550, 75, "\x1b&l15e71F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.orientation) + " " + std::to_string(c.pageLength));
    settings::Settings s;
    s.Orientation = c.orientation;
    PrinterState state;
    PrinterSetup(s, state, c.paper);
    EXPECT_EQ(state.MarginString, c.margins);

    PrinterState letter;
    PrinterSetup(s, letter);
    EXPECT_EQ(state.SetupString, letter.SetupString) << "the set-up string itself stays";
    EXPECT_EQ(letter.MarginString, "");

    const bool landscape = std::string(c.orientation) == "L";
    const double vmi = (landscape ? 5.0 : 6.7) / 48.0;  // inches per line
    const int sideLines = landscape ? 72 : 71;
    int top = 0, length = 0;
    ASSERT_EQ(std::sscanf(c.margins.c_str(), "\x1b&l%de%dF", &top, &length), 2);
    EXPECT_EQ(length, sideLines);
    const double above = top * vmi;
    const double below = c.pageLength - above - length * vmi;
    EXPECT_GE(above, 1.0 / 6.0);
    EXPECT_GE(below, 1.0 / 6.0);
    EXPECT_LT(std::abs(above - below) / 2, vmi) << "centred to within a line";

    // Across: the line of a side (176 columns at 16.66 pitch, or 80 at 10 pitch or the motion
    // the margins end with) stays on the logical page, and the left margin (one column of the
    // spacing set before it) puts it in the middle of the sheet, to within a dot.
    double hmi = landscape ? 120 / 16.66 : 12.0;  // 1/120 inch
    if (const auto at = c.margins.rfind("\x1b&k"); at != std::string::npos && !landscape) {
      hmi = std::stod(c.margins.substr(at + 3));
    }
    const double lineDots = (landscape ? 176 : 80) * hmi * 2.5;
    EXPECT_LE(lineDots, c.pageWidth * 300) << "the line fits across";
    double marginDots = 0;
    if (const auto at = c.margins.find("\x1b&k");
        at != std::string::npos && c.margins.find("\x1b&a1L") != std::string::npos) {
      marginDots = std::stod(c.margins.substr(at + 3)) * 2.5;
    }
    const double left = c.offsetDots + marginDots;
    EXPECT_NEAR(left, c.sheetDots - left - lineDots, 2.0) << "outer margins equal to a dot";
  }
}

TEST(PaperSizeNamed, KnowsA4AndLegalAndTakesAnythingElseAsLetter) {
  using platform::PaperSize;
  using platform::PaperSizeNamed;
  EXPECT_EQ(PaperSizeNamed("a4"), PaperSize::kA4);
  EXPECT_EQ(PaperSizeNamed("A4"), PaperSize::kA4);
  EXPECT_EQ(PaperSizeNamed("legal"), PaperSize::kLegal);
  EXPECT_EQ(PaperSizeNamed("Legal"), PaperSize::kLegal);
  for (const char* other : {"letter", "a5", "executive", "", "a4 "}) {
    EXPECT_EQ(PaperSizeNamed(other), PaperSize::kLetter) << other;
  }
  EXPECT_EQ(platform::PaperSizeOf("LETTER"), PaperSize::kLetter);
  EXPECT_EQ(platform::PaperSizeOf("a5"), std::nullopt);
}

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
