// The printer cases (tests/render/printer_cases, README there): small streams, each held to what
// a PCL printer printed from it. Beside every CASE.prn, CASE.expected says it, one fact a line,
// and one test reads them all, so a case is two files and no code.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "render/cairo_writer.hpp"
#include "render/paper.hpp"
#include "render/render.hpp"
#include "render/soft_font.hpp"
#include "render_support.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;
using testing::LineText;

fs::path CasesFolder() {
  return fs::path(QUILLET_SOURCE_DIR) / "tests" / "render" / "printer_cases";
}

// Every stream of the folder, by name without ".prn".
std::vector<std::string> PrinterCases() {
  std::vector<std::string> names;
  // This runs while the suite below is being instantiated, before any test. A missing folder
  // therefore gives an empty list instead of an exception from the iterator, and the next test
  // reports it.
  if (!fs::is_directory(CasesFolder())) return names;
  for (const auto& entry : fs::directory_iterator(CasesFolder())) {
    if (entry.path().extension() == ".prn") names.push_back(entry.path().stem().string());
  }
  // Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// Without the folder, or with a stream whose facts are missing (or facts without their stream),
// a case would pass unseen.
TEST(PrinterCases, EveryStreamHasItsFactsAndEveryFactFileItsStream) {
  ASSERT_TRUE(fs::is_directory(CasesFolder())) << CasesFolder() << " is missing";
  EXPECT_FALSE(PrinterCases().empty()) << CasesFolder() << " holds no case";
  for (const auto& entry : fs::directory_iterator(CasesFolder())) {
    const fs::path& p = entry.path();
    if (p.extension() == ".prn") {
      // replace_extension changes the path it is called on, so it works on a copy of the entry's
      // path.
      EXPECT_TRUE(fs::exists(fs::path(p).replace_extension(".expected"))) << p;
    } else if (p.extension() == ".expected") {
      EXPECT_TRUE(fs::exists(fs::path(p).replace_extension(".prn"))) << p;
    }
  }
}

// One line of a .expected file, cut into words; a word in double quotes may hold blanks and
// the escapes \\, \" and \xHH (any byte).
std::optional<std::vector<std::string>> Words(const std::string& line, std::string* why) {
  // For example, the line text 1 3 "a b\x41" gives four words: text, 1, 3 and a bA. A quote opens
  // a quoted word only where a word begins.
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
    } else if (line[i] == '"') {
      std::string w;
      // Starts past the opening quote and stops on the closing one or at the end of the line; i
      // tells the two apart after the loop.
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
          w += line[i];
        } else if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) {
          // Stepping onto the escaped character here keeps the loop's condition from taking an
          // escaped quote for the closing one.
          w += line[++i];
        } else if (i + 3 < line.size() && line[i + 1] == 'x') {
          // The bound above makes sure both digits are in the line. For \x1b, stoi reads 1b as 27;
          // i then moves by three and the loop adds one, which passes all four characters.
          w += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          *why = "a backslash that is no escape";
          return std::nullopt;
        }
      }
      if (i == line.size()) {
        *why = "a quote without its end";
        return std::nullopt;
      }
      ++i;
      // A pair of quotes with nothing between them still makes a word, an empty one, so a text
      // fact can say that a line is blank.
      words.push_back(w);
    } else {
      const std::size_t end = line.find_first_of(" \t", i);
      // For the last word end is npos, and substr cuts the too large length down to what is left
      // of the line.
      words.push_back(line.substr(i, end - i));
      i = end == std::string::npos ? line.size() : end;
    }
  }
  return words;
}

// A length in dots: a number, or inches with "in" after it.
double Dots(const std::string& word) {
  // With 300 dots to the inch, 1.5in is 450. A word that begins with no number makes stod throw,
  // which the case test turns into "not a fact".
  if (word.ends_with("in")) return std::stod(word.substr(0, word.size() - 2)) * kDotsPerInch;
  return std::stod(word);
}

// The glyphs of one line of a page, left to right as they were printed.
std::vector<Glyph> LineGlyphs(const Page& page, int line) {
  // The order of page.glyphs is kept; the checks that take the first mark, the last mark or
  // neighbouring pairs depend on it.
  std::vector<Glyph> out;
  for (const Glyph& g : page.glyphs) {
    if (g.line == line) out.push_back(g);
  }
  return out;
}

// The reverse of Words: what it writes reads back as the same bytes, so a text shown in a failure
// can be copied into a .expected file.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Unsigned, because a plain char above 0x7f may be negative and would then index outside kHex.
    // Byte 0x1b gives digits 1 and 11, written \x1b.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 32 || u >= 127) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* EndName(PageEnd end) {
  switch (end) {
    case PageEnd::kFormFeed:
      return "form-feed";
    case PageEnd::kTextLength:
      return "text-length";
    case PageEnd::kPageBottom:
      return "page-bottom";
    case PageEnd::kReset:
      return "reset";
    case PageEnd::kPageControl:
      return "page-control";
    case PageEnd::kSideSelect:
      return "side-select";
    case PageEnd::kStreamEnd:
      return "stream-end";
  }
  return "?";
}

// The rows of a sheet side drawn at 300 dots per inch that hold ink.
std::vector<bool> InkedRows(const Page& page) {
  // The side is written as a PNG and read back, so ink is judged from pixels and not from where
  // glyphs were placed. Entry 0 is the top row; a PNG that cannot be read gives no rows, which
  // ink-top reports as no ink.
  TempDir dir;
  PngWriter png(dir / "side.png", kDotsPerInch);
  png.Take(page);
  png.Finish();
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.PathOf(page.number).c_str());
  std::vector<bool> rows;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y) {
      bool ink = false;
      for (int x = 0; x < w && !ink; ++x) {
        // The stride counts bytes, so it is added before the cast to 32-bit pixels.
        const auto* px = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
        // The mask drops the top byte, which holds no colour. Anything but pure white is ink, the
        // grey edge of a letter included.
        ink = (*px & 0xFFFFFF) != 0xFFFFFF;
      }
      rows.push_back(ink);
    }
  }
  cairo_surface_destroy(s);
  return rows;
}

// Checks one fact of a case against what the renderer made of its stream. Returns what is
// wrong, empty when the fact holds.
class Facts {
 public:
  // The stream is rendered once here, and every fact of the case is checked against the same pages
  // and report.
  Facts(const std::string& bytes, PaperSize paper) : paper_(paper) {
    const testing::Rendered r = testing::Render(bytes, paper);
    pages_ = r.pages;
    report_ = FormatReport(r.report);
  }

  // A fact is chosen by its name and its number of words. The order matters: facts about the whole
  // run come first, then those about a page, then those about a line, as each group reads one more
  // word as a number.
  std::string Check(const std::vector<std::string>& w) const {
    const std::string& what = w[0];
    const std::size_t n = w.size();
    if (what == "report" && n == 2) {
      const std::string first = report_.substr(0, report_.find('\n'));
      return first == w[1] ? "" : "the report begins " + Quoted(first) + "\n" + report_;
    }
    if (what == "report-has" && n == 2) {
      return report_.find(w[1]) != std::string::npos ? "" : "the report is\n" + report_;
    }
    if (what == "pages" && n == 2) {
      const std::size_t want = std::stoul(w[1]);
      return pages_.size() == want ? "" : std::to_string(pages_.size()) + " pages";
    }
    if (n < 3) return "not a fact";
    const std::size_t number = std::stoul(w[1]);
    // Pages count from 1 in the facts; refusing 0 keeps the index below from wrapping round.
    if (number < 1 || number > pages_.size()) {
      return "there is no page " + w[1] + " of " + std::to_string(pages_.size());
    }
    const Page& page = pages_[number - 1];
    if (what == "page" && n == 3 && (w[2] == "landscape" || w[2] == "portrait")) {
      return page.landscape == (w[2] == "landscape") ? "" : "the page is not " + w[2];
    }
    if (what == "page" && n == 4 && w[2] == "ends") {
      return w[3] == EndName(page.end) ? "" : std::string("the page ends by ") + EndName(page.end);
    }
    if (what == "ink-top" && n == 3) {
      const std::vector<bool> rows = InkedRows(page);
      const auto first = std::find(rows.begin(), rows.end(), true);
      if (first == rows.end()) return "no ink at all";
      const long row = first - rows.begin();
      return row == std::stol(w[2]) ? "" : "the ink begins at row " + std::to_string(row);
    }
    if (what == "first-mark" && n == 4) {
      if (page.glyphs.empty()) return "the page has no mark";
      const Glyph& g = page.glyphs.front();
      if (g.line != std::stoi(w[2])) return "the first mark is on line " + std::to_string(g.line);
      // The wanted value is rounded to float first, since a number such as 100.1 differs between
      // float and double and an exact comparison would fail.
      return g.y == static_cast<float>(Dots(w[3])) ? "" : "it stands at y " + Num(g.y);
    }
    // A page fact with an unknown third word also gets this far; stoi throws on it and the caller
    // reports "not a fact".
    const int line = std::stoi(w[2]);
    const std::vector<Glyph> glyphs = LineGlyphs(page, line);
    // Text and marks are checked before the test for an empty line, so that they can state that a
    // line has nothing on it.
    if (what == "text" && n == 4) {
      const std::string text = LineText(page, line);
      return text == w[3] ? "" : "the line reads " + Quoted(text);
    }
    if (what == "marks" && n == 4) {
      const std::size_t want = std::stoul(w[3]);
      return glyphs.size() == want ? "" : std::to_string(glyphs.size()) + " marks";
    }
    if (glyphs.empty()) return "the line has no mark";
    if (what == "y" && (n == 4 || n == 5)) {
      // Without a fifth word the match must be exact. With 1in and a tolerance of 2, a y from 298
      // to 302 holds.
      const double want = Dots(w[3]), tolerance = n == 5 ? Dots(w[4]) : 0;
      const double y = glyphs.front().y;
      return std::abs(y - want) <= tolerance ? "" : "the line stands at y " + Num(y);
    }
    if (what == "lines-apart" && n == 5) {
      const std::vector<Glyph> other = LineGlyphs(page, std::stoi(w[3]));
      if (other.empty()) return "line " + w[3] + " has no mark";
      // The difference is signed: lines at y 100 and 150 are 50 apart, and naming them the other
      // way round gives -50.
      const double apart = other.front().y - glyphs.front().y;
      return apart == Dots(w[4]) ? "" : "they stand " + Num(apart) + " dots apart";
    }
    if (what == "advances" && n >= 4) {
      std::string got;
      bool same = true;
      for (std::size_t i = 1; i < glyphs.size(); ++i) {
        const double gap = glyphs[i].x - glyphs[i - 1].x;
        got += " " + Num(gap);
        // After "all" one width serves every gap. Otherwise gap i is held to word i + 2: with 18
        // 20 listed, the first gap must be 18 and the second 20, while a third finds no word and
        // fails.
        const std::string& want = w[3] == "all" && n == 5 ? w[4] : i + 2 < n ? w[i + 2] : "";
        same = same && !want.empty() && gap == Dots(want);
      }
      // The loop catches too few listed widths; this catches too many.
      if (w[3] != "all") same = same && n - 3 == glyphs.size() - 1;
      return same ? "" : "the advances are" + got;
    }
    if (what == "span" && n == 4) {
      // Measured between the starts of the first and last marks, so three marks 18 dots apart span
      // 36, without the width of the last.
      const double span = glyphs.back().x - glyphs.front().x;
      return span == Dots(w[3]) ? "" : "the line spans " + Num(span) + " dots";
    }
    if (what == "crosses-right-edge" && n == 3) {
      const Glyph& last = glyphs.back();
      const PageGeometry g = GeometryFor(paper_, page.landscape);
      const double right = g.logicalLeft + g.logicalWidth;
      const double cell = page.faces[last.face].cellWidth;
      // The last mark must begin before the edge and end beyond it. With the edge at 2400 and a
      // cell of 18, x 2390 holds, but x 2382 ends exactly on the edge and does not.
      if (last.x >= right) return "its last mark begins past the edge, at x " + Num(last.x);
      return last.x + cell > right ? "" : "its last mark ends at x " + Num(last.x + cell);
    }
    if (what == "soft-font" && (n == 5 || n == 6)) {
      // Only the line's first mark is asked for its face.
      const Face& face = page.faces[glyphs.front().face];
      if (!face.soft || !face.font) return "the line is not in a soft font";
      const SoftFont& font = *face.font;
      if (font.pitchDots != Dots(w[3])) return "its pitch is " + Num(font.pitchDots) + " dots";
      if (font.proportional != (w[4] == "proportional")) return "the font is not " + w[4];
      if (n == 6 && w[5] == "no-space" && font.Find(' ') != nullptr) return "it has a space";
      return "";
    }
    // A misspelt name or a wrong number of words ends here, so it fails instead of passing
    // unnoticed.
    return "not a fact";
  }

 private:
  static std::string Num(double v) {
    // A stream prints 18 where std::to_string would print 18.000000. It rounds to six significant
    // digits, but only for messages; the checks compare the full values.
    std::ostringstream s;
    s << v;
    return s.str();
  }

  PaperSize paper_;
  std::vector<Page> pages_;
  std::string report_;
};

class PrinterCase : public ::testing::TestWithParam<std::string> {};

TEST_P(PrinterCase, PrintsWhatThePrinterPrinted) {
  const fs::path stream = CasesFolder() / (GetParam() + ".prn");
  const fs::path expected = CasesFolder() / (GetParam() + ".expected");
  ASSERT_TRUE(fs::exists(expected)) << expected;
  std::istringstream in(TempDir::ReadFile(expected));
  std::string line;
  std::vector<std::pair<int, std::vector<std::string>>> facts;
  // The facts are collected first and checked after the loop, because rendering needs the paper
  // and its line may stand anywhere in the file.
  std::optional<PaperSize> paper;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::size_t start = line.find_first_not_of(" \t");
    // A # starts a comment only as the first character after blanks; further on it belongs to the
    // fact.
    if (start == std::string::npos || line[start] == '#') continue;
    std::string why;
    std::optional<std::vector<std::string>> words = Words(line, &why);
    ASSERT_TRUE(words) << expected.string() << ":" << number << ": " << why;
    // A second paper line is kept as a fact, which Check then refuses.
    if ((*words)[0] == "paper" && words->size() == 2 && !paper) {
      const std::string& name = (*words)[1];
      ASSERT_TRUE(name == "letter" || name == "legal" || name == "a4")
          << expected.string() << ":" << number << ": no paper " << name;
      paper = name == "a4"      ? PaperSize::kA4
              : name == "legal" ? PaperSize::kLegal
                                : PaperSize::kLetter;
    } else {
      facts.emplace_back(number, std::move(*words));
    }
  }
  ASSERT_TRUE(paper) << expected.string() << ": no line says the paper";
  ASSERT_FALSE(facts.empty()) << expected.string() << ": no fact";
  const Facts rendered(TempDir::ReadFile(stream), *paper);
  for (const auto& [number, words] : facts) {
    std::string wrong;
    // Caught for each fact on its own, so one unreadable number does not hide the results of the
    // facts after it.
    try {
      wrong = rendered.Check(words);
    } catch (const std::logic_error&) {  // a number that does not read
      wrong = "not a fact";
    }
    EXPECT_EQ(wrong, "") << expected.string() << ":" << number << ": " << words[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrinterCase, ::testing::ValuesIn(PrinterCases()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so font-pitch8 becomes font_pitch8. Two cases that differ
                             // only in such characters would clash.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quillet::render
