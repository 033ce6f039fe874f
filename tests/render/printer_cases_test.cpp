// The printer cases (tests/render/printer_cases, README there): small streams held to what a
// PCL printer printed from them, page count, where the text stands and what the report says.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "render/cairo_writer.hpp"
#include "render/render.hpp"
#include "render_support.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;
using testing::LineText;
using testing::Render;
using testing::Rendered;

std::string Case(const std::string& name) {
  return TempDir::ReadFile(fs::path(QUILLET_SOURCE_DIR) / "tests" / "render" / "printer_cases" /
                           name);
}

Rendered RenderCase(const std::string& name, PaperSize paper) {
  return Render(Case(name), paper);
}

// The glyphs of one line of a page, left to right as they were printed.
std::vector<Glyph> LineGlyphs(const Page& page, int line) {
  std::vector<Glyph> out;
  for (const Glyph& g : page.glyphs) {
    if (g.line == line) out.push_back(g);
  }
  return out;
}

struct CaseSummary {
  const char* file;
  PaperSize paper;
  const char* summary;  // the report's first line
  friend void PrintTo(const CaseSummary& c, std::ostream* os) { *os << c.file; }
};

class PrinterCaseTest : public ::testing::TestWithParam<CaseSummary> {};

TEST_P(PrinterCaseTest, PrintsAsManyPagesAndReportsAsThePrinterDid) {
  const CaseSummary& c = GetParam();
  const Report r = CheckStream(Case(c.file), c.paper);
  const std::string report = FormatReport(r);
  EXPECT_EQ(report.substr(0, report.find('\n')), c.summary) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterCaseTest,
    ::testing::Values(
        CaseSummary{"eject-rule.prn", PaperSize::kA4,
                    "A4: 1 page, nothing clipped, nothing spilled"},
        CaseSummary{"straddle.prn", PaperSize::kA4, "A4: 1 page, nothing clipped, nothing spilled"},
        CaseSummary{"pc8-controls.prn", PaperSize::kLetter,
                    "Letter: 1 page, nothing clipped, nothing spilled"},
        CaseSummary{"font-nospace.prn", PaperSize::kLetter,
                    "Letter: 1 page, nothing clipped, nothing spilled"},
        CaseSummary{"font-pitch8.prn", PaperSize::kLetter,
                    "Letter: 1 page, nothing clipped, nothing spilled"},
        CaseSummary{"orientation-vmi.prn", PaperSize::kLetter,
                    "Letter: 2 pages, nothing clipped, nothing spilled"},
        CaseSummary{"same-orientation.prn", PaperSize::kLetter,
                    "Letter: 1 page, nothing clipped, nothing spilled"},
        // The line at the top loses its upper third to the border: each of its 18 marks.
        CaseSummary{"partial-top.prn", PaperSize::kLetter,
                    "Letter: 1 page, 18 clipped, nothing spilled"},
        // Line 63 stands in the border at the foot of page 1 and line 64 in the border at the
        // top of page 2: 15 marks each.
        CaseSummary{"perf-skip-off.prn", PaperSize::kLetter,
                    "Letter: 2 pages, 30 clipped, nothing spilled"},
        CaseSummary{"text-length-exact.prn", PaperSize::kLetter,
                    "Letter: 1 page, nothing clipped, nothing spilled"}),
    [](const ::testing::TestParamInfo<CaseSummary>& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

TEST(PrinterCasesTest, APageEndsWhenTheBaselinePassesTheTextLength) {
  // Landscape A4 at 5/48 inch: a text length of 69.76 lines holds 70.
  const auto r = RenderCase("eject-rule.prn", PaperSize::kA4);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(LineText(r.pages[0], 70), "line 70");
  const double inches = LineGlyphs(r.pages[0], 70).at(0).y / kDotsPerInch;
  EXPECT_NEAR(inches, 7.76, 0.25 * 5 / 48);
}

TEST(PrinterCasesTest, TheCharacterCrossingTheRightMarginPrints) {
  const auto r = RenderCase("straddle.prn", PaperSize::kA4);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(LineText(r.pages[0], 1), std::string(77, 'x') + "Z");
  const Glyph z = LineGlyphs(r.pages[0], 1).back();
  const PageGeometry a4 = GeometryFor(PaperSize::kA4, false);
  EXPECT_GT(z.x + 30, a4.logicalLeft + a4.logicalWidth);  // it runs past the margin
}

TEST(PrinterCasesTest, PcEightControlCodesPrintTheirSymbols) {
  const auto r = RenderCase("pc8-controls.prn", PaperSize::kLetter);
  ASSERT_EQ(r.pages.size(), 1u);
  std::string expected = "[\x01\x02\x03\x04\x05\x06] [";
  for (char c = 16; c <= 25; ++c) expected += c;
  expected += "] [\x1c\x1d\x1e\x1f]";
  EXPECT_EQ(LineText(r.pages[0], 1), expected);
  // In the default symbol set the same bytes do nothing.
  const auto roman = Render(testing::kEsc + "E[\x01\x10\x1f]\f");
  EXPECT_EQ(LineText(roman.pages.at(0), 1), "[]");
}

// The advance of each glyph of a line, from its left end to the next glyph's.
std::vector<double> Gaps(const std::vector<Glyph>& line) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < line.size(); ++i) gaps.push_back(line[i].x - line[i - 1].x);
  return gaps;
}

TEST(PrinterCasesTest, ASoftFontWithoutASpaceAdvancesABlankByItsPitch) {
  const auto r = RenderCase("font-nospace.prn", PaperSize::kLetter);
  ASSERT_EQ(r.pages.size(), 1u);
  const Page& p = r.pages[0];
  const std::vector<Glyph> line = LineGlyphs(p, 1);
  const std::string text = "words with blanks between them";
  ASSERT_EQ(line.size(), text.size() - 4);  // the blanks leave no mark
  const SoftFont& font = *p.faces[line[0].face].font;
  ASSERT_TRUE(font.proportional);
  ASSERT_EQ(font.Find(' '), nullptr);
  std::size_t g = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == ' ') continue;
    const double width = font.Find(static_cast<std::uint8_t>(text[i]))->deltaX;
    const double blank = text[i + 1] == ' ' ? font.pitchDots : 0;
    EXPECT_DOUBLE_EQ(line[g + 1].x - line[g].x, std::round(width) + blank) << "after " << i;
    ++g;
  }
}

TEST(PrinterCasesTest, AFixedSoftFontAdvancesByWholeDots) {
  const auto r = RenderCase("font-pitch8.prn", PaperSize::kLetter);
  ASSERT_EQ(r.pages.size(), 1u);
  const std::vector<Glyph> line = LineGlyphs(r.pages[0], 1);
  ASSERT_EQ(line.size(), 61u);  // 60 i and a bar
  EXPECT_DOUBLE_EQ(r.pages[0].faces[line[0].face].font->pitchDots, 37.5);
  for (double gap : Gaps(line)) EXPECT_DOUBLE_EQ(gap, 38);
  EXPECT_DOUBLE_EQ(line.back().x - line.front().x, 60 * 38);  // 0.1 inch more than 60 x 37.5
}

TEST(PrinterCasesTest, OnlyAChangeOfOrientationEjectsAndResetsTheSpacing) {
  const auto changed = RenderCase("orientation-vmi.prn", PaperSize::kLetter);
  ASSERT_EQ(changed.pages.size(), 2u);
  EXPECT_FALSE(changed.pages[0].landscape);
  EXPECT_EQ(LineText(changed.pages[0], 1), "portrait at 8 lpi");
  const Page& landscape = changed.pages[1];
  EXPECT_TRUE(landscape.landscape);
  EXPECT_EQ(LineText(landscape, 10), "landscape line 10");
  const Glyph first = LineGlyphs(landscape, 1).at(0), tenth = LineGlyphs(landscape, 10).at(0);
  EXPECT_DOUBLE_EQ(tenth.y - first.y, 9 * 50);  // 6 lines an inch again, not 8
  // The character spacing too goes back to the font's.
  const auto hmi =
      Render(testing::kEsc + "E" + testing::kEsc + "&k6Hab" + testing::kEsc + "&l1Ocd\f");
  ASSERT_EQ(hmi.pages.size(), 2u);
  EXPECT_DOUBLE_EQ(Gaps(hmi.pages[0].glyphs).at(0), 15);
  EXPECT_DOUBLE_EQ(Gaps(hmi.pages[1].glyphs).at(0), 30);

  const auto same = RenderCase("same-orientation.prn", PaperSize::kLetter);
  ASSERT_EQ(same.pages.size(), 1u);
  EXPECT_EQ(LineText(same.pages[0], 1), "first line");
  EXPECT_EQ(LineText(same.pages[0], 2), "second line, same page?");
}

// The rows of a rendered PNG that hold ink, at 300 dots per inch.
std::vector<bool> InkedRows(const fs::path& png) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::vector<bool> rows;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y) {
      bool ink = false;
      for (int x = 0; x < w && !ink; ++x) {
        const auto* px = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
        ink = (*px & 0xFFFFFF) != 0xFFFFFF;
      }
      rows.push_back(ink);
    }
  }
  cairo_surface_destroy(s);
  return rows;
}

TEST(PrinterCasesTest, ALinePartlyInTheBorderPrintsThePartInside) {
  const auto r = RenderCase("partial-top.prn", PaperSize::kLetter);
  ASSERT_EQ(r.pages.size(), 1u);
  const std::vector<Glyph> top = LineGlyphs(r.pages[0], 2);
  ASSERT_EQ(top.size(), 18u);
  EXPECT_FLOAT_EQ(top[0].y, 70);  // its cell runs from 32.5 to 82.5 dots, the border to 50
  ASSERT_EQ(r.report.problems.size(), 1u);
  EXPECT_NE(r.report.problems[0].clips[0].find("partly outside"), std::string::npos);

  // Drawn, the ink of that line begins at the border and none stands above it.
  TempDir dir;
  {
    PngWriter png((dir.path() / "top.png").string(), kDotsPerInch);
    for (const Page& page : r.pages) png.Take(page);
    png.Finish();
  }
  const std::vector<bool> rows = InkedRows(dir.path() / "top-1.png");
  ASSERT_GT(rows.size(), 100u);
  int first = -1;
  for (int y = 0; y < 100 && first < 0; ++y) {
    if (rows[static_cast<std::size_t>(y)]) first = y;
  }
  EXPECT_EQ(first, 50);
}

TEST(PrinterCasesTest, WithoutPerforationSkipTheTextGoesOnAtTheTopOfTheSheet) {
  const auto r = RenderCase("perf-skip-off.prn", PaperSize::kLetter);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0].end, PageEnd::kPageBottom);
  EXPECT_EQ(LineText(r.pages[0], 62), "line 62 gjpqy WWWW");
  // Line 64 stands 0.75 line below the sheet's top, in the border; line 65 a line further.
  const Glyph first = r.pages[1].glyphs.at(0);
  EXPECT_FLOAT_EQ(first.y, 0.75 * 50 + 50);
  EXPECT_EQ(LineText(r.pages[1], first.line), "line 65 gjpqy WWWW");
  EXPECT_EQ(LineText(r.pages[1], first.line + 5), "line 70 gjpqy WWWW");
}

TEST(PrinterCasesTest, AnExactlyFullPageAndAFormFeedAreOnePage) {
  const auto r = RenderCase("text-length-exact.prn", PaperSize::kLetter);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(LineText(r.pages[0], 60), "line 60 gjpqy WWWW");
  EXPECT_EQ(r.pages[0].end, PageEnd::kTextLength);
  EXPECT_TRUE(r.report.clean());
  // Text instead of the form feed goes on the next page, and is a spill: the full last line's
  // text ran on.
  const std::string full = Case("text-length-exact.prn");
  const auto more = Render(full.substr(0, full.size() - 1) + "next\f");
  ASSERT_EQ(more.pages.size(), 2u);
  EXPECT_EQ(LineText(more.pages[1], 1), "next");
  EXPECT_EQ(more.report.spilled, 1);
}

}  // namespace
}  // namespace quillet::render
