// The letters of many languages on paper: a job's printer bytes played by the renderer, each
// letter the PC set lacks drawn from the job's soft font, in its column, as FreeType draws it
// from the same face; and the same job through the PDF port.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fonts/font_support.hpp"
#include "fonts/soft_font_maker.hpp"
#include "platform/cp437.hpp"
#include "render/pdf_port.hpp"
#include "render/soft_font.hpp"
#include "render_support.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

const fs::path kCase = fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs" / "letters-two-fonts";

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t u = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) u = u << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(u);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::vector<std::string> DocumentLines() {
  std::vector<std::string> lines;
  const std::string text = TempDir::ReadFile(kCase / "document.txt");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find("\r\n", at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A landscape character's raster turned back upright (it is sent turned a quarter left).
fonts::testing::Dots Upright(const SoftGlyph& g) {
  const std::size_t stride = static_cast<std::size_t>((g.width + 7) / 8);
  auto on = [&](int x, int y) {
    return (g.rows[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] &
            (0x80 >> (x % 8))) != 0;
  };
  fonts::testing::Dots up;
  up.width = g.height;
  up.height = g.width;
  up.on.assign(static_cast<std::size_t>(up.width * up.height), false);
  for (int y = 0; y < up.height; ++y) {
    for (int x = 0; x < up.width; ++x) {
      up.on[static_cast<std::size_t>(y * up.width + x)] = on(y, up.width - 1 - x);
    }
  }
  return up;
}

// The body of a landscape job: 16.66 characters an inch, 8.5 points high.
constexpr double kPitchDots = 300 / 16.66;
constexpr double kPoints = 8.5;

TEST(LettersOnPaper, EachLetterIsDrawnFromItsGlyphInItsColumn) {
  const testing::Rendered r = testing::Render(TempDir::ReadFile(kCase / "printer.expected"));
  ASSERT_EQ(r.pages.size(), 1u);
  const Page& page = r.pages[0];
  EXPECT_TRUE(r.report.clean()) << FormatReport(r.report);

  const fonts::FontSource source = fonts::FindFont("DejaVu Sans Mono", false);
  const fonts::testing::FreeTypeFace natural(source.path, source.index, kPoints, false);
  const double widthPoints = kPoints * kPitchDots / natural.LinearAdvance(U'0');
  const fonts::testing::FreeTypeFace face(source.path, source.index, kPoints, false, widthPoints);

  // Polish, Czech, Hungarian, Romanian, Turkish, Greek and Russian: the first seven lines.
  const std::vector<std::string> lines = DocumentLines();
  int fromFonts = 0;
  for (int k = 0; k < 7; ++k) {
    const std::u32string text = Decode(lines[static_cast<std::size_t>(k)]);
    SCOPED_TRACE(lines[static_cast<std::size_t>(k)]);
    for (std::size_t c = 0; c < text.size(); ++c) {
      const char32_t u = text[c];
      if (u == U' ') continue;
      // The header and the top border come first; the side border and a blank lead the page.
      const Glyph* g = testing::GlyphAt(page, 3 + k, 3 + static_cast<int>(c));
      ASSERT_NE(g, nullptr) << "U+" << std::hex << static_cast<unsigned>(u) << " at cell " << c;
      const Face& f = page.faces[g->face];
      const std::optional<std::uint8_t> pc = platform::UnicodeToCp437(u);
      if (pc && u != U'\u03B2') {
        // The printer's own font for the PC set.
        EXPECT_FALSE(f.soft) << "U+" << std::hex << static_cast<unsigned>(u);
        EXPECT_EQ(g->code, *pc);
        continue;
      }
      ASSERT_TRUE(f.soft) << "U+" << std::hex << static_cast<unsigned>(u) << " at cell " << c;
      EXPECT_TRUE(f.fontId == 100 || f.fontId == 101) << f.fontId;
      const SoftGlyph* glyph = f.font->Find(g->code);
      ASSERT_NE(glyph, nullptr);
      const fonts::testing::DrawnCharacter drawn = face.Draw(u);
      ASSERT_TRUE(drawn.found);
      EXPECT_EQ(Upright(*glyph), drawn.dots) << "U+" << std::hex << static_cast<unsigned>(u);
      EXPECT_EQ(glyph->topOffset, drawn.left + drawn.dots.width - 1);
      EXPECT_EQ(glyph->leftOffset, -drawn.top);
      ++fromFonts;
    }
  }
  EXPECT_GT(fromFonts, 60);
  // No stand-in on those lines; the wide and right-to-left characters of line 8 are stand-ins
  // (2 and 4 of them), in the printer's own font.
  const auto standIns = [&page](int line) {
    int n = 0;
    for (const Glyph& g : page.glyphs)
      n += g.line == line && g.code == '?' && !page.faces[g.face].soft;
    return n;
  };
  for (int k = 0; k < 7; ++k) EXPECT_EQ(standIns(3 + k), 0) << lines[static_cast<std::size_t>(k)];
  EXPECT_EQ(standIns(10), 6);
}

// The letters' columns stay those of the page: the border after a line full of them is where
// it is after a line of ASCII.
TEST(LettersOnPaper, ALineOfThemKeepsTheBorderInPlace) {
  const testing::Rendered r = testing::Render(TempDir::ReadFile(kCase / "printer.expected"));
  ASSERT_EQ(r.pages.size(), 1u);
  const Page& page = r.pages[0];
  // The last line, "A" and 85 Cyrillic letters, is cut at the page's 80 cells: the side border
  // at column 84 stands where it stands on every other line.
  const int last = 2 + static_cast<int>(DocumentLines().size());
  const Glyph* border = testing::GlyphAt(page, last, 84);
  const Glyph* borderBefore = testing::GlyphAt(page, 3, 84);
  ASSERT_NE(border, nullptr);
  ASSERT_NE(borderBefore, nullptr);
  EXPECT_NEAR(border->x, borderBefore->x, 1.5);
  EXPECT_EQ(border->code, borderBefore->code);
  EXPECT_EQ(testing::GlyphAt(page, last, 83), nullptr) << "cell 81 is cut";
}

// A PGM (P5, 8 bits) as pdftoppm writes it.
struct Grey {
  int width = 0, height = 0;
  std::string pixels;
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * width + x)]) < 128;
  }
};
Grey ReadPgm(const std::string& bytes) {
  Grey g;
  std::size_t at = 0;
  auto field = [&] {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    std::size_t end = at;
    while (end < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[end]))) ++end;
    std::string f = bytes.substr(at, end - at);
    at = end;
    return f;
  };
  if (field() != "P5") return g;
  g.width = std::stoi(field());
  g.height = std::stoi(field());
  field();
  g.pixels = bytes.substr(at + 1);
  return g;
}

// The job through the PDF port: each letter of the job's fonts is on the PDF's page at 300
// dots an inch, dot for dot where the renderer put it.
TEST(LettersOnPaper, ThePdfPortDrawsTheSameDots) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftoppm";
  const std::string capture = TempDir::ReadFile(kCase / "printer.expected");
  TempDir dir;
  {
    PdfPorts pdf(PaperSize::kLetter);
    std::unique_ptr<platform::Port> port = pdf.Open(dir / "job.pdf", true);
    port->Write(capture);
    port->Close();
  }
  const int status = std::system(
      ("pdftoppm -r 300 -gray '" + dir / "job.pdf" + "' '" + dir / "job" + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::path pgm;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".pgm") pgm = entry.path();
  }
  const Grey raster = ReadPgm(TempDir::ReadFile(pgm));
  const testing::Rendered r = testing::Render(capture);
  ASSERT_EQ(r.pages.size(), 1u);
  const Page& page = r.pages[0];
  ASSERT_EQ(raster.width, static_cast<int>(std::lround(page.width)));

  int letters = 0;
  for (const Glyph& g : page.glyphs) {
    const Face& f = page.faces[g.face];
    if (!f.soft || g.line < 3 || g.line > 9) continue;
    const SoftGlyph* glyph = f.font->Find(g.code);
    ASSERT_NE(glyph, nullptr);
    const fonts::testing::Dots up = Upright(*glyph);
    // Where the PDF's mask of the turned-back raster stands.
    const int x0 = static_cast<int>(std::lround(g.x + glyph->topOffset - (glyph->height - 1)));
    const int y0 = static_cast<int>(std::lround(g.y + glyph->leftOffset));
    // A dot either way: where the PDF's rasteriser rounds a mask set between dots.
    int on = 0, dark = 0, offDark = 0, off = 0, best = -1000000;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        int n = 0, d = 0, o = 0, od = 0;
        for (int y = 0; y < up.height; ++y) {
          for (int x = 0; x < up.width; ++x) {
            const bool black = raster.Dark(x0 + dx + x, y0 + dy + y);
            if (up.at(x, y)) {
              ++n;
              d += black;
            } else {
              ++o;
              od += black;
            }
          }
        }
        if (d - od > best) {
          best = d - od;
          on = n;
          dark = d;
          off = o;
          offDark = od;
        }
      }
    }
    SCOPED_TRACE("line " + std::to_string(g.line) + ", column " + std::to_string(g.column));
    EXPECT_GE(dark * 10, on * 9);
    // A neighbour's mark may reach into the box.
    EXPECT_LE(offDark * 10, off * 2 + 10);
    ++letters;
  }
  EXPECT_GT(letters, 60);
}

}  // namespace
}  // namespace quillet::render
