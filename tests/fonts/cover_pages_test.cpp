// Cover sheets in a made font: quillet-font makes the font, the real program prints the cover
// sheet into a capture, the renderer draws the capture's page, and the page must match the same
// lines drawn by FreeType directly at the same size, where the printer puts them.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include "e2e/e2e_support.hpp"
#include "fonts/font_support.hpp"
#include "fonts/soft_font_maker.hpp"
#include "platform/cp437.hpp"
#include "platform/utf8.hpp"
#include "render/cairo_writer.hpp"
#include "render/interpreter.hpp"
#include "render/render_support.hpp"

namespace quillet::fonts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The cover sheet in the PC set: letters with accents, a box corner, a block and a shade. The
// first line is short: the set-up sequences in front of it count toward the port's 80 columns.
const std::vector<std::string> kCoverLines = {
    "Cover sheet",
    "",
    "Caf\x82 na\x8bve \x81"
    "ber \x9c"
    "5 \xC9\xCD\xCD\xBB \xDB\xB1",
    "The quick brown fox jumps over the lazy dog.",
    "Sphinx of black quartz, judge my vow! 0123456789",
};

struct CoverRun {
  const char* font;
  double points;
  bool bold;
  const char* orientation;  // the settings' P or L
  const char* sides;        // S or D
  double left;              // dots from the sheet's edge to the first character's cursor
};

void PrintTo(const CoverRun& r, std::ostream* os) {
  *os << r.font << " " << r.points << (r.bold ? " bold " : " ") << r.orientation << r.sides;
}

// A page's darkness, one byte a dot: 0 white, 255 black.
struct Ink {
  int width = 0, height = 0;
  std::vector<std::uint8_t> dots;
};

Ink InkOf(cairo_surface_t* s) {
  cairo_surface_flush(s);
  Ink ink;
  ink.width = cairo_image_surface_get_width(s);
  ink.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  ink.dots.resize(static_cast<std::size_t>(ink.width * ink.height));
  for (int y = 0; y < ink.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < ink.width; ++x) {
      ink.dots[static_cast<std::size_t>(y * ink.width + x)] =
          static_cast<std::uint8_t>(255 - (row[x] & 0xFF));
    }
  }
  return ink;
}

// The dots that are black on one page and white on the other.
std::size_t Difference(const Ink& a, const Ink& b) {
  if (a.width != b.width || a.height != b.height) return a.dots.size() + b.dots.size();
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.dots.size(); ++i)
    differ += (a.dots[i] >= 128) != (b.dots[i] >= 128);
  return differ;
}

std::size_t Inked(const Ink& a) {
  return static_cast<std::size_t>(
      std::count_if(a.dots.begin(), a.dots.end(), [](std::uint8_t d) { return d >= 128; }));
}

// How a drawing by FreeType may go wrong, to show that the comparison sees it.
struct Fault {
  double baselineShift = 0;  // dots
  int widerBy = 0;           // dots added to each advance
  bool swapGlyph = false;    // the first "q" drawn as "g"
};

// The cover lines drawn by FreeType on a white sheet: the cursor starts at the left margin on
// the first baseline (top margin 150 dots, plus 3/4 of a line of 50 dots at 6 lines an inch)
// and goes on by each character's advance, which a printer rounds to whole dots.
Ink DrawnByFreeType(const testing::FreeTypeFace& face, int width, int height, double left,
                    const Fault& fault = {}) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  cairo_t* cr = cairo_create(s.get());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  double y = 150 + 0.75 * 50 + fault.baselineShift;
  bool swapped = false;
  for (const std::string& line : kCoverLines) {
    double x = left;
    for (char c : line) {
      std::uint8_t code = static_cast<std::uint8_t>(c);
      if (fault.swapGlyph && !swapped && code == 'q') {
        code = 'g';
        swapped = true;
      }
      const testing::DrawnCharacter d = face.Draw(platform::Cp437ToUnicode(code));
      EXPECT_TRUE(d.found) << "code " << int{code};
      if (d.dots.width > 0 && d.dots.height > 0) {
        Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, d.dots.width, d.dots.height),
                     cairo_surface_destroy);
        cairo_surface_flush(mask.get());
        unsigned char* data = cairo_image_surface_get_data(mask.get());
        const int stride = cairo_image_surface_get_stride(mask.get());
        for (int r = 0; r < d.dots.height; ++r) {
          for (int k = 0; k < d.dots.width; ++k) data[r * stride + k] = d.dots.at(k, r) ? 255 : 0;
        }
        cairo_surface_mark_dirty(mask.get());
        cairo_mask_surface(cr, mask.get(), x + d.left, y - d.top);
      }
      x += std::round(d.advance / 4.0) + fault.widerBy;
    }
    y += 50;
  }
  cairo_destroy(cr);
  return InkOf(s.get());
}

// The real program through the cover sheets only: B, then not the document, then quit.
class CoverSheetRun : public e2e::QuilletE2E {
 protected:
  void MakeFont(const std::string& font, double points, bool landscape, bool bold) {
    const std::string command = std::string(QUILLET_FONT_BINARY) + " '" + font + "' " +
                                std::to_string(points) + " " + dir_.str() + "/cover.sfp" +
                                (landscape ? " --landscape" : "") + (bold ? " --bold" : "") +
                                " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void PrintCoverSheets(const std::string& document) {
    Start({document}, {{"QUILLET_LPT1", Capture()}});
    WaitForMenu();
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Cover sheets have been printed.", 10s)) << tmux_->Text();
    tmux_->SendKeys({"n"});
    ASSERT_TRUE(tmux_->WaitForText("Begin print/ Change options/ Quit")) << tmux_->Text();
    tmux_->SendKeys({"Q"});
    ExpectExitZero();
  }
};

class CoverPagesTest : public CoverSheetRun, public ::testing::WithParamInterface<CoverRun> {};

TEST_P(CoverPagesTest, TheRenderedCoverSheetMatchesFreeType) {
  const CoverRun& run = GetParam();
  const bool landscape = std::string(run.orientation) == "L";
  ASSERT_NO_FATAL_FAILURE(MakeFont(run.font, run.points, landscape, run.bold));
  std::string cover;
  for (const std::string& line : kCoverLines) cover += line + "\r\n";
  dir_.Write("cover.txt", cover);
  dir_.Write("document.txt", "The document.\r\n");
  dir_.Write("document.qlt", std::string(" 255 \r\n") + run.orientation + "\r\nLPT1:\r\n" +
                                 run.sides + "\r\nN\r\n" + std::string(35, ' ') + "\r\n" +
                                 std::string(35, ' ') +
                                 "\r\nY\r\ncover.txt   \r\ncover.sfp   \r\n");
  ASSERT_NO_FATAL_FAILURE(PrintCoverSheets("document.txt"));

  const std::string capture = quillet::testing::TempDir::ReadFile(Capture());
  const std::string png = (dir_.path() / "page.png").string();
  {
    render::PngWriter writer(png, 300);
    render::Interpreter interpreter(render::PaperSize::kLetter, writer);
    interpreter.Feed(capture);
    interpreter.Finish();
    ASSERT_EQ(writer.written(), 1);
    EXPECT_TRUE(interpreter.report().notes.empty()) << interpreter.report().notes.front();
  }
  Surface page(cairo_image_surface_create_from_png((dir_.path() / "page-1.png").c_str()),
               cairo_surface_destroy);
  ASSERT_EQ(cairo_surface_status(page.get()), CAIRO_STATUS_SUCCESS);
  const Ink rendered = InkOf(page.get());
  EXPECT_EQ(rendered.width > rendered.height, landscape);

  const FontSource source = FindFont(run.font, run.bold);
  const MadeFont made = MakeSoftFont({run.font, run.points, landscape, run.bold});
  const testing::FreeTypeFace face(source.path, source.index, run.points, made.syntheticBold);
  // Both are drawn with the same rasters at the same places, so they should agree dot for dot;
  // a few dots are allowed for how either side rounds a place. One wrong character changes
  // some fifty dots and more ("q" for "g" at 11 points), a baseline a dot off or widths a
  // dot off many thousands.
  const std::size_t tolerance = 10;
  const std::size_t measured =
      Difference(rendered, DrawnByFreeType(face, rendered.width, rendered.height, run.left));
  std::cout << "cover page against FreeType: " << measured << " of " << Inked(rendered)
            << " inked dots differ\n";
  EXPECT_LE(measured, tolerance);

  // The comparison tells each fault: a baseline a dot off, widths a dot off, one glyph.
  const Fault faults[] = {
      {1, 0, false}, {-1, 0, false}, {0, 1, false}, {0, -1, false}, {0, 0, true}};
  for (const Fault& f : faults) {
    const std::size_t d =
        Difference(rendered, DrawnByFreeType(face, rendered.width, rendered.height, run.left, f));
    std::cout << "  with baseline " << f.baselineShift << ", wider by " << f.widerBy
              << ", glyph swapped " << f.swapGlyph << ": " << d << " differ\n";
    EXPECT_GT(d, 2 * tolerance) << "baseline " << f.baselineShift << ", wider by " << f.widerBy
                                << ", glyph swapped " << f.swapGlyph;
  }
}

// The left margin: the logical page starts 60 dots in on a landscape Letter sheet, 75 dots on
// a portrait one; landscape cover sheets begin at column 56 (double-sided, the booklet's front
// half) or 5 (single-sided) of the 10-pitch default.
INSTANTIATE_TEST_SUITE_P(
    Covers, CoverPagesTest,
    ::testing::Values(CoverRun{"DejaVu Serif", 11, false, "L", "D", 60 + 56 * 30},
                      CoverRun{"DejaVu Sans Mono", 12, false, "P", "S", 75},
                      CoverRun{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, true, "L",
                               "S", 60 + 5 * 30}));

// What scripts/try --cover prints: the sample cover sheet in DejaVu Serif, whole, on the front
// half of the landscape sheet.
TEST_F(CoverSheetRun, TheSampleCoverSheetFitsTheBookletsFront) {
  const fs::path samples = fs::path(QUILLET_SOURCE_DIR) / "samples";
  fs::copy_file(samples / "booklet.txt", dir_.path() / "booklet.txt");
  fs::copy_file(samples / "booklet-cover.qlt", dir_.path() / "booklet.qlt");
  fs::copy_file(samples / "cover.txt", dir_.path() / "cover.txt");
  ASSERT_NO_FATAL_FAILURE(MakeFont("DejaVu Serif", 11, true, false));
  ASSERT_NO_FATAL_FAILURE(PrintCoverSheets("booklet.txt"));

  render::testing::Collector pages;
  render::Interpreter interpreter(render::PaperSize::kLetter, pages);
  interpreter.Feed(quillet::testing::TempDir::ReadFile(Capture()));
  interpreter.Finish();
  const render::Report& report = interpreter.report();
  EXPECT_TRUE(report.clean()) << render::FormatReport(report);
  EXPECT_TRUE(report.notes.empty()) << render::FormatReport(report);
  ASSERT_EQ(pages.pages.size(), 1u);
  const render::Page& page = pages.pages[0];
  EXPECT_TRUE(page.landscape);
  ASSERT_FALSE(page.glyphs.empty());
  for (const render::Glyph& g : page.glyphs) {
    EXPECT_TRUE(page.faces[g.face].soft);
    EXPECT_GT(g.x, page.width / 2) << "line " << g.line;
  }
}

// A cover sheet in UTF-8 with letters the PC set lacks: Polish, Greek and Russian, and two
// letters written with a combining mark.
const std::vector<std::u32string> kLetterLines = {
    U"Okładka",
    U"Polski: Zażółć gęślą jaźń. Łódź, Kraków.",
    U"Ελληνικά: Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.",
    U"Русский: Съешь же ещё этих мягких булок.",
    U"Marks: e\u0301 z\u030C.",
};

std::string Utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t u : text) platform::AppendUtf8(out, u);
  return out;
}

// A downloaded character's raster as it stands upright (a landscape one is sent turned a
// quarter left).
testing::Dots Upright(const render::SoftGlyph& g, bool landscape) {
  const std::size_t stride = static_cast<std::size_t>((g.width + 7) / 8);
  auto on = [&](int x, int y) {
    return (g.rows[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] &
            (0x80 >> (x % 8))) != 0;
  };
  testing::Dots up;
  up.width = landscape ? g.height : g.width;
  up.height = landscape ? g.width : g.height;
  up.on.assign(static_cast<std::size_t>(up.width * up.height), false);
  for (int y = 0; y < up.height; ++y) {
    for (int x = 0; x < up.width; ++x) {
      up.on[static_cast<std::size_t>(y * up.width + x)] =
          landscape ? on(y, up.width - 1 - x) : on(x, y);
    }
  }
  return up;
}

struct LettersRun {
  const char* font;
  double points;
  const char* orientation;
  const char* sides;
};
void PrintTo(const LettersRun& r, std::ostream* os) {
  *os << r.font << " " << r.points << " " << r.orientation << r.sides;
}

class CoverLettersTest : public CoverSheetRun, public ::testing::WithParamInterface<LettersRun> {};

// Each letter the PC set lacks is drawn from a font made for the cover from the face its own
// font was made from, as FreeType draws that face at the cover font's size (and, for a fixed
// font, its pitch); each stands where the characters before it end (the blanks are the cover
// font's), no stand-in among them.
TEST_P(CoverLettersTest, EachLetterIsDrawnFromTheCoversFaceInItsPlace) {
  const LettersRun& run = GetParam();
  const bool landscape = std::string(run.orientation) == "L";
  ASSERT_NO_FATAL_FAILURE(MakeFont(run.font, run.points, landscape, false));
  std::string cover;
  for (const std::u32string& line : kLetterLines) cover += Utf8(line) + "\n";
  dir_.Write("cover.txt", cover);
  dir_.Write("document.txt", "The document.\r\n");
  dir_.Write("document.qlt", std::string(" 255 \r\n") + run.orientation + "\r\nLPT1:\r\n" +
                                 run.sides + "\r\nN\r\n" + std::string(35, ' ') + "\r\n" +
                                 std::string(35, ' ') +
                                 "\r\nY\r\ncover.txt   \r\ncover.sfp   \r\n");
  ASSERT_NO_FATAL_FAILURE(PrintCoverSheets("document.txt"));

  const render::testing::Rendered r =
      render::testing::Render(quillet::testing::TempDir::ReadFile(Capture()));
  EXPECT_TRUE(r.report.clean()) << render::FormatReport(r.report);
  EXPECT_TRUE(r.report.notes.empty()) << render::FormatReport(r.report);
  ASSERT_EQ(r.pages.size(), 1u);
  const render::Page& page = r.pages[0];

  const MadeFont made = MakeSoftFont({run.font, run.points, landscape, false});
  const FontSource source = FindFont(run.font, false);
  // A fixed font's letters are set to its pitch, as the document's are to the body's.
  double widthPoints = 0;
  if (!made.proportional) {
    const testing::FreeTypeFace natural(source.path, source.index, run.points, false);
    widthPoints = run.points * (made.pitchQuarterDots / 4.0) / natural.LinearAdvance(U'0');
  }
  const testing::FreeTypeFace face(source.path, source.index, run.points, false, widthPoints);

  const auto advance = [](const render::Face& f, std::uint8_t code) {
    const render::SoftGlyph* g = f.font->Find(code);
    return f.font->proportional ? std::round(g->deltaX) : std::round(f.font->pitchDots);
  };
  int fromFonts = 0;
  for (std::size_t k = 0; k < kLetterLines.size(); ++k) {
    std::u32string text = kLetterLines[k];
    SCOPED_TRACE("line " + std::to_string(k + 1));
    for (const auto& [decomposed, composed] :
         {std::pair{U"e\u0301", U"\u00E9"}, std::pair{U"z\u030C", U"\u017E"}}) {
      const std::size_t at = text.find(decomposed);
      if (at != std::u32string::npos) text.replace(at, 2, composed);
    }
    std::vector<const render::Glyph*> glyphs;
    for (const render::Glyph& g : page.glyphs) {
      if (g.line == static_cast<int>(k) + 1) glyphs.push_back(&g);
    }
    std::sort(glyphs.begin(), glyphs.end(),
              [](const render::Glyph* a, const render::Glyph* b) { return a->x < b->x; });
    ASSERT_FALSE(glyphs.empty());
    double x = glyphs.front()->x;
    std::size_t next = 0;
    for (const char32_t u : text) {
      ASSERT_LT(next, glyphs.size()) << "U+" << std::hex << static_cast<unsigned>(u);
      const render::Glyph& g = *glyphs[next++];
      const render::Face& f = page.faces[g.face];
      ASSERT_TRUE(f.soft);
      EXPECT_NEAR(g.x, x, 0.01) << "U+" << std::hex << static_cast<unsigned>(u);
      x += advance(f, g.code);
      const std::optional<std::uint8_t> pc = platform::UnicodeToCp437(u);
      if (pc && u != U'\u03B2') {
        // The cover's own font for ASCII and the PC set.
        EXPECT_EQ(f.fontId, 1) << "U+" << std::hex << static_cast<unsigned>(u);
        EXPECT_EQ(g.code, *pc);
        continue;
      }
      EXPECT_TRUE(f.fontId == 200 || f.fontId == 201) << f.fontId;
      EXPECT_EQ(f.font->proportional, made.proportional);
      const render::SoftGlyph* glyph = f.font->Find(g.code);
      ASSERT_NE(glyph, nullptr);
      const testing::DrawnCharacter drawn = face.Draw(u);
      ASSERT_TRUE(drawn.found);
      EXPECT_EQ(Upright(*glyph, landscape), drawn.dots)
          << "U+" << std::hex << static_cast<unsigned>(u);
      if (made.proportional) {
        EXPECT_EQ(glyph->deltaX * 4, drawn.advance);
      }
      ++fromFonts;
    }
    EXPECT_EQ(next, glyphs.size());
  }
  EXPECT_GT(fromFonts, 60);
  // (A letter's font may hold one at the code of "?".)
  for (const render::Glyph& g : page.glyphs) {
    EXPECT_FALSE(page.faces[g.face].fontId == 1 && g.code == '?') << "line " << g.line;
  }
}

// A fixed font on a portrait sheet, a proportional one on the booklet's front half.
INSTANTIATE_TEST_SUITE_P(Covers, CoverLettersTest,
                         ::testing::Values(LettersRun{"DejaVu Sans Mono", 12, "P", "S"},
                                           LettersRun{"DejaVu Serif", 11, "L", "D"}));

}  // namespace
}  // namespace quillet::fonts
