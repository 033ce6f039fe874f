#include "render/interpreter.hpp"

#include <gtest/gtest.h>

#include <string>

#include "render/render.hpp"
#include "render_support.hpp"

namespace quillet::render {
namespace {

using testing::GlyphAt;
using testing::kEsc;
using testing::kLandscapeSetup;
using testing::kPortraitSetup;
using testing::LineText;
using testing::Render;

std::string Lines(int n, const std::string& text) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text + "\r\n";
  return s;
}

TEST(InterpreterTest, PlacesTheSetUpFaceOnTheLinesAndColumnsOfThePage) {
  const auto r = Render(kEsc + "E" + kPortraitSetup + "Ab\r\n\r\n  \xc9\xcd\r\n" + kEsc + "E");
  ASSERT_EQ(r.pages.size(), 1u);
  const Page& p = r.pages[0];
  EXPECT_EQ(LineText(p, 1), "Ab");
  EXPECT_EQ(LineText(p, 2), "");
  EXPECT_EQ(LineText(p, 3), "  \xc9\xcd");
  const Glyph* a = GlyphAt(p, 1, 1);
  ASSERT_NE(a, nullptr);
  // The logical page begins 1/4 inch in; the first baseline is 3/4 of a line below the top
  // margin of 1/2 inch.
  EXPECT_FLOAT_EQ(a->x, 75);
  EXPECT_FLOAT_EQ(a->y, 150 + 0.75 * 6.7 * 300 / 48);
  const Face& face = p.faces[a->face];
  EXPECT_FALSE(face.soft);
  EXPECT_EQ(face.symbolSet, "10U");
  EXPECT_DOUBLE_EQ(face.cellWidth, 30);  // 10 characters an inch
  EXPECT_DOUBLE_EQ(face.heightPoints, 8);
  EXPECT_FLOAT_EQ(GlyphAt(p, 3, 4)->x - GlyphAt(p, 3, 3)->x, 30);
  EXPECT_EQ(p.end, PageEnd::kReset);
  EXPECT_FALSE(p.landscape);
}

struct TextLengthCase {
  const char* name;
  PaperSize paper;
  std::string setup;
  int lines;  // the lines a page holds
  friend void PrintTo(const TextLengthCase& c, std::ostream* os) { *os << c.name; }
};

class TextLengthTest : public ::testing::TestWithParam<TextLengthCase> {};

// A full page ejects on the line feed after its last line, and the next line begins a page.
TEST_P(TextLengthTest, APageHoldsTheLinesOfItsTextArea) {
  const TextLengthCase& c = GetParam();
  const auto r = Render(c.setup + Lines(c.lines - 1, "x") + " \r\nnext\r\n" + kEsc + "E", c.paper);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0].end, PageEnd::kTextLength);
  EXPECT_EQ(LineText(r.pages[0], c.lines - 1), "x");
  EXPECT_EQ(LineText(r.pages[1], 1), "next");
  EXPECT_TRUE(r.report.clean()) << FormatReport(r.report);
}

INSTANTIATE_TEST_SUITE_P(
    Papers, TextLengthTest,
    ::testing::Values(TextLengthCase{"letter_portrait", PaperSize::kLetter, kPortraitSetup, 71},
                      TextLengthCase{"letter_landscape", PaperSize::kLetter, kLandscapeSetup, 72},
                      TextLengthCase{"a4_portrait", PaperSize::kA4, kPortraitSetup, 76},
                      TextLengthCase{"a4_landscape", PaperSize::kA4, kLandscapeSetup, 70},
                      TextLengthCase{"legal_portrait", PaperSize::kLegal, kPortraitSetup, 93},
                      TextLengthCase{"six_lines_an_inch", PaperSize::kLetter, "", 60},
                      TextLengthCase{"top_margin_and_text_length", PaperSize::kA4,
                                     kLandscapeSetup + kEsc + "&l3e72F", 72}),
    [](const ::testing::TestParamInfo<TextLengthCase>& info) {
      return std::string(info.param.name);
    });

TEST(InterpreterTest, TextStillComingWhenTheLinesRunOutIsASpill) {
  const auto r = Render(kLandscapeSetup + Lines(72, "x") + kEsc + "E", PaperSize::kA4);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.report.spilled, 1);
  ASSERT_EQ(r.report.problems.size(), 1u);
  EXPECT_EQ(r.report.problems[0].number, 1);
  // A4 landscape holds 70 lines: the baseline of line 70 stands just above the text length's end.
  EXPECT_EQ(LineText(r.pages[1], 2), "x");  // lines 71 and 72 went on to the next sheet
  EXPECT_EQ(LineText(r.pages[1], 3), "");
  EXPECT_FALSE(r.report.clean());
  EXPECT_NE(FormatReport(r.report).find("page 1 (ended by the text length): spilled"),
            std::string::npos);
}

TEST(InterpreterTest, CharactersPastTheRightMarginAreClippedAndCounted) {
  const std::string eighty(80, 'x');
  const auto r = Render(kPortraitSetup + eighty + "yz\r\n" + eighty + "\r\n" + kEsc + "E");
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(LineText(r.pages[0], 1), eighty);  // the 80th column ends on the logical page edge
  EXPECT_EQ(LineText(r.pages[0], 2), eighty);  // and nothing wrapped
  EXPECT_EQ(r.report.clipped, 2);
  ASSERT_EQ(r.report.problems.size(), 1u);
  EXPECT_EQ(r.report.problems[0].clips[0], "line 1, column 81 (past the right margin)");

  // On A4 the logical page is 2338 dots wide, 77.9 columns of 10 pitch: the 78th begins inside
  // the margin and prints whole; only the two after it are dropped.
  const auto a4 = Render(kPortraitSetup + eighty + "\r\n" + kEsc + "E", PaperSize::kA4);
  EXPECT_EQ(a4.report.clipped, 2);
  EXPECT_EQ(LineText(a4.pages[0], 1), std::string(78, 'x'));
}

TEST(InterpreterTest, CarriageReturnBackspaceTabAndMarginsMoveTheCursor) {
  const auto r = Render(kPortraitSetup + "abc\rX\tT\bU\r\n" + kEsc + "&a5L" + "m\r\nn" + kEsc +
                        "&a+3Cq" + kEsc + "E");
  const Page& p = r.pages.at(0);
  // The tab stop is column 9; BS steps back one, so U overprints T.
  EXPECT_EQ(LineText(p, 1), "Xbc     U");
  EXPECT_EQ(GlyphAt(p, 1, 9)->code, 'T');
  EXPECT_EQ(GlyphAt(p, 1, 8), nullptr);
  EXPECT_EQ(LineText(p, 2), "     m");
  EXPECT_EQ(LineText(p, 3), "     n   q");
}

TEST(InterpreterTest, PageEndsFollowFormFeedResetAndOrientation) {
  const auto r =
      Render("a\f\f" + kEsc + "E" + kEsc + "E" + "b" + kEsc + "&l1O" + "c" + kEsc + "E" + "d");
  ASSERT_EQ(r.pages.size(), 5u);
  EXPECT_EQ(r.pages[0].end, PageEnd::kFormFeed);
  EXPECT_EQ(r.pages[1].end, PageEnd::kFormFeed);  // a form feed ejects a blank sheet too
  EXPECT_TRUE(r.pages[1].glyphs.empty());
  EXPECT_EQ(r.pages[2].end, PageEnd::kPageControl);  // a reset on a blank page prints nothing
  EXPECT_FALSE(r.pages[2].landscape);
  EXPECT_EQ(r.pages[3].end, PageEnd::kReset);
  EXPECT_TRUE(r.pages[3].landscape);
  EXPECT_DOUBLE_EQ(r.pages[3].width, 3300);
  EXPECT_EQ(r.pages[4].end, PageEnd::kStreamEnd);
  EXPECT_EQ(r.pages[4].number, 5);
}

TEST(InterpreterTest, ByteCountsAreConsumedAndUnknownCommandsSkipped) {
  const auto r = Render(kEsc + "*b5WAB\rCD" + kEsc + "&f0S" + kEsc + "&p2X\r\n" + "z" + kEsc + "E");
  const Page& p = r.pages.at(0);
  // The raster bytes print nothing; transparent data prints its control codes as characters.
  EXPECT_EQ(LineText(p, 1), "\r\nz");
  EXPECT_TRUE(r.report.clean());
  ASSERT_FALSE(r.report.notes.empty());
  EXPECT_NE(r.report.notes.back().find("ESC &f#S"), std::string::npos);
}

// A bitmap soft font in the download format: a 64-byte header, then characters.
std::string U16(int v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string FontHeader(int format = 0) {
  std::string h(64, '\0');
  h.replace(0, 2, U16(64));
  h[2] = static_cast<char>(format);
  h[3] = 2;                             // PC-8 font type
  h.replace(6, 2, U16(20));             // baseline
  h.replace(8, 2, U16(24));             // cell width
  h.replace(10, 2, U16(40));            // cell height
  h.replace(14, 2, U16(10 * 32 + 21));  // 10U
  h.replace(16, 2, U16(24 * 4));        // pitch: 24 dots
  h.replace(18, 2, U16(40 * 4));        // height
  h[24] = 3;                            // bold
  return h;
}

std::string Character(int code, int width, int height, const std::string& rows) {
  std::string d{4, 0, 14, 1, 0, 0};
  d += U16(1) + U16(height) + U16(width) + U16(height) + U16(24 * 4) + rows;
  return kEsc + "*c" + std::to_string(code) + "E" + kEsc + "(s" + std::to_string(d.size()) + "W" +
         d;
}

std::string Download(const std::string& header) {
  return kEsc + "*c1D" + kEsc + ")s" + std::to_string(header.size()) + "W" + header +
         Character('A', 8, 2, "\xff\x81");
}

TEST(InterpreterTest, TheCoverSheetFontIsDrawnFromItsOwnBitmaps) {
  const auto r = Render(kEsc + "E" + Download(FontHeader()) + kEsc + "&l0O" + kEsc + "(1X" +
                        "AB A\r\n\f" + kEsc + "E");
  ASSERT_EQ(r.pages.size(), 1u);
  const Page& p = r.pages[0];
  // B is not in the font: it prints nothing, but the cursor moves on by the font's pitch.
  EXPECT_EQ(LineText(p, 1), "A  A");
  ASSERT_EQ(p.glyphs.size(), 2u);
  EXPECT_FLOAT_EQ(p.glyphs[1].x - p.glyphs[0].x, 3 * 24);
  const Face& face = p.faces[p.glyphs[0].face];
  EXPECT_TRUE(face.soft);
  EXPECT_EQ(face.fontId, 1);
  EXPECT_EQ(face.weight, 3);
  ASSERT_NE(face.font, nullptr);
  const SoftGlyph* a = face.font->Find('A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 8);
  EXPECT_EQ(a->rows, (std::vector<std::uint8_t>{0xff, 0x81}));
  EXPECT_TRUE(r.report.notes.empty());
}

TEST(InterpreterTest, AFontThatCannotBeReadIsSkippedAndItsTextFallsBack) {
  for (const std::string& header : {FontHeader(10), FontHeader().substr(0, 20)}) {
    const auto r = Render(kEsc + "E" + Download(header) + kEsc + "(1X" + "A\f");
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(LineText(r.pages[0], 1), "A");
    EXPECT_FALSE(r.pages[0].faces[r.pages[0].glyphs[0].face].soft);
    ASSERT_FALSE(r.report.notes.empty());
    EXPECT_NE(r.report.notes[0].find("font 1 skipped"), std::string::npos) << r.report.notes[0];
  }
  // A font selected but never sent: the built-in face, and a note.
  const auto missing = Render(kEsc + "(7X" + "A\f");
  EXPECT_FALSE(missing.pages.at(0).faces[0].soft);
  EXPECT_NE(missing.report.notes.at(0).find("font 7"), std::string::npos);
}

TEST(InterpreterTest, AResetDropsTemporaryFontsAndKeepsPermanentOnes) {
  const std::string font = Download(FontHeader());
  const auto temporary = Render(font + kEsc + "E" + kEsc + "(1XA\f");
  EXPECT_FALSE(temporary.pages.at(0).faces[0].soft);
  const auto permanent = Render(font + kEsc + "*c5F" + kEsc + "E" + kEsc + "(1XA\f");
  EXPECT_TRUE(permanent.pages.at(0).faces[0].soft);
}

TEST(InterpreterTest, CopiesPrintEachPageAgain) {
  const auto r = Render(kEsc + "&l3X" + "a\f");
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_EQ(r.pages[2].number, 3);
  EXPECT_EQ(r.report.pages, 3);
}

TEST(InterpreterTest, AnEndlessLineKeepsItsMemoryBounded) {
  // Backspaces overprint one cell forever; a page keeps at most its limit of glyphs.
  std::string s;
  for (int i = 0; i < 50000; ++i) s += "x\bx\bx\bx\bx\bx\bx\bx\bx\bx\b";
  const auto r = Render(s + "\f");
  EXPECT_EQ(r.pages.at(0).glyphs.size(), kMaxGlyphsPerPage);
  EXPECT_FALSE(r.report.notes.empty());
}

}  // namespace
}  // namespace quillet::render

namespace quillet::render {
namespace {

using testing::kEsc;
using testing::LineText;
using testing::Render;

struct DuplexCase {
  const char* name;
  std::string stream;
  std::string sides;  // per page: F front, B back
  std::vector<int> sheets;
  friend void PrintTo(const DuplexCase& c, std::ostream* os) { *os << c.name; }
};

class DuplexTest : public ::testing::TestWithParam<DuplexCase> {};

TEST_P(DuplexTest, PagesAlternateFrontAndBackWhileDuplexIsOn) {
  const DuplexCase& c = GetParam();
  const auto r = Render(c.stream);
  std::string sides;
  std::vector<int> sheets;
  std::vector<int> backs;
  for (const Page& p : r.pages) {
    sides += p.back ? 'B' : 'F';
    sheets.push_back(p.sheet);
    if (p.back) backs.push_back(p.number);
  }
  EXPECT_EQ(sides, c.sides);
  EXPECT_EQ(sheets, c.sheets);
  EXPECT_EQ(r.report.backs, static_cast<int>(backs.size()));
  EXPECT_EQ(r.report.backPages, backs);
}

const std::string kLong = kEsc + "&l1S", kShort = kEsc + "&l2S";

INSTANTIATE_TEST_SUITE_P(
    Sides, DuplexTest,
    ::testing::Values(
        DuplexCase{"simplex", "a\fb\fc\f", "FFF", {1, 2, 3}},
        DuplexCase{"long_edge", kLong + "a\fb\fc\f", "FBF", {1, 1, 2}},
        DuplexCase{
            "short_edge_by_text_length", kShort + std::string(130, '\n') + "x\f", "FBF", {1, 1, 2}},
        // A reset ends the sheet and turns duplex off.
        DuplexCase{"reset", kLong + "a\f" + kEsc + "Eb\fc\f", "FFF", {1, 2, 3}},
        DuplexCase{"back_to_simplex", kLong + "a\f" + kEsc + "&l0Sb\fc\f", "FFF", {1, 2, 3}},
        // A duplex command ejects the page; the next starts a sheet.
        DuplexCase{"duplex_mid_page", "a" + kLong + "b\fc\f", "FFB", {1, 2, 2}},
        // The front side chosen: the back of the sheet stays blank.
        DuplexCase{"select_front", kLong + "a" + kEsc + "&a1Gb\fc\f", "FFB", {1, 2, 2}},
        // The back chosen on a blank front: the front stays blank.
        DuplexCase{"select_back", kLong + kEsc + "&a2Gb\fc\f", "BF", {1, 2}},
        DuplexCase{
            "select_back_of_a_new_sheet", kLong + "a\fb\f" + kEsc + "&a2Gc\f", "FBB", {1, 1, 2}},
        DuplexCase{"select_next", kLong + "a" + kEsc + "&a0Gb\f", "FB", {1, 1}},
        // With copies each copy is a sheet: front and back, then the same again.
        DuplexCase{"copies", kEsc + "&l2X" + kLong + "a\fb\f", "FBFB", {1, 1, 2, 2}},
        DuplexCase{
            "copies_odd", kEsc + "&l2X" + kLong + "a\fb\fc\f", "FBFBFF", {1, 1, 2, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<DuplexCase>& info) { return std::string(info.param.name); });

TEST(InterpreterTest, TheReportNamesTheBacks) {
  const auto r = Render(kLong + "a\fb\fc\fd\f" + kEsc + "E");
  EXPECT_EQ(FormatReport(r.report),
            "Letter: 4 pages, nothing clipped, nothing spilled\nbacks: 2, 4\n");
  EXPECT_EQ(r.pages.at(1).sheet, 1);
  EXPECT_EQ(r.pages.at(2).sheet, 2);
}

// The reverse orientations (2 and 3) lay the same page a half turn round: a change between
// them and the plain ones ejects a page with marks and starts afresh, the text keeps its lines
// and columns, and the report names the pages turned.
TEST(InterpreterTest, TheReverseOrientationsTurnThePageAndTheReportSaysSo) {
  const auto r =
      Render(kLandscapeSetup + "a\r\n" + kEsc + "&l3O" + kEsc + "&l5.0C" + "b\r\n" + kEsc + "&l3O" +
             "c" + kEsc + "&l2O" + "d" + kEsc + "&l9O" + "e" + kEsc + "E" + "f\f");
  ASSERT_EQ(r.pages.size(), 4u);
  EXPECT_TRUE(r.pages[0].landscape);
  EXPECT_FALSE(r.pages[0].turned);
  EXPECT_EQ(r.pages[0].end, PageEnd::kPageControl);
  // The same orientation again changes nothing: b and c share the turned landscape page.
  EXPECT_TRUE(r.pages[1].landscape);
  EXPECT_TRUE(r.pages[1].turned);
  EXPECT_DOUBLE_EQ(r.pages[1].width, 3300);
  EXPECT_EQ(LineText(r.pages[1], 1), "b");
  EXPECT_EQ(LineText(r.pages[1], 2), "c");
  EXPECT_EQ(LineText(r.pages[0], 1), "a");
  // Reverse portrait; an unknown value is passed over; a reset gives the plain portrait back.
  EXPECT_FALSE(r.pages[2].landscape);
  EXPECT_TRUE(r.pages[2].turned);
  EXPECT_EQ(LineText(r.pages[2], 1), "de");
  EXPECT_FALSE(r.pages[3].turned);
  EXPECT_EQ(FormatReport(r.report),
            "Letter: 4 pages, nothing clipped, nothing spilled\nturned half a turn: 2, 3\n");
}

TEST(InterpreterTest, DisplayFunctionsPrintEveryByteUntilEscZ) {
  // The form feed and the escapes print; the carriage return prints and ends the line.
  const auto r = Render(kEsc + "Ya\fb\r" + kEsc + "E" + kEsc + "Z\r\fnext\f");
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(LineText(r.pages[0], 1), "a\fb\r");
  EXPECT_EQ(LineText(r.pages[0], 2),
            "\x1b"
            "E\x1bZ");
  EXPECT_EQ(LineText(r.pages[1], 1), "next");
  EXPECT_TRUE(r.report.notes.empty());
}

TEST(InterpreterTest, UnderliningDrawsARuleUnderTheTextAndItsBlanks) {
  const auto r = Render(kEsc + "&d0Da b" + kEsc + "&d@c\r\n" + kEsc + "&dDd\r\f" + kEsc + "zx\f");
  ASSERT_EQ(r.pages.size(), 2u);
  const Page& p = r.pages[0];
  ASSERT_EQ(p.rules.size(), 2u);
  const Glyph& a = p.glyphs.at(0);
  EXPECT_FLOAT_EQ(p.rules[0].x, a.x);
  EXPECT_DOUBLE_EQ(p.rules[0].width, 3 * 30);  // "a b", not "c"
  EXPECT_DOUBLE_EQ(p.rules[0].y, a.y + 5);
  EXPECT_DOUBLE_EQ(p.rules[1].width, 30);  // "d" on the next line
  // ESC z prints nothing and is not a command passed over.
  EXPECT_EQ(LineText(r.pages[1], 1), "x");
  EXPECT_TRUE(r.report.notes.empty());
}

TEST(InterpreterTest, PagesPastTheLimitAreCountedNotDrawn) {
  testing::Collector sink;
  Interpreter interpreter(PaperSize::kLetter, sink);
  interpreter.LimitPages(3);
  interpreter.Feed(kEsc + "&l2X" + "a\fb\fc\f");
  interpreter.Finish();
  EXPECT_EQ(sink.pages.size(), 3u);
  EXPECT_EQ(interpreter.report().pages, 6);
  EXPECT_EQ(interpreter.report().undrawn, 3);
  EXPECT_NE(FormatReport(interpreter.report()).find("only the first 3 pages were drawn"),
            std::string::npos);
}

// Sheet sides sent one after another with no form feed, each the given lines (the last one blank,
// as the program's are), on pages of a text length of 10 lines: where a side that begins with
// text starts part way down a page, the sides run together; a side that begins with a blank line
// is never taken for one that does.
TEST(InterpreterTest, SidesRunTogetherOnlyWhenASideThatBeginsWithTextStartsLower) {
  struct Case {
    const char* what;
    std::string first;
    int lines;  // of the side
    int runOn;
    bool clean;
  };
  const Case cases[] = {
      {"a header, sides that fill the page", "HEADER", 10, 0, true},
      {"an empty header line", "", 10, 0, true},
      {"a header line of blanks", "      ", 10, 0, true},
      {"a header, sides a line too long", "HEADER", 11, 2, false},
      // The next side's header ends each page: a spill, and text goes on at the top.
      {"a header, sides a line short", "HEADER", 9, 0, false},
  };
  for (const Case& c : cases) {
    const std::string side = c.first + "\r\n" + Lines(8, "text") + Lines(c.lines - 9, "");
    std::string stream = kEsc + "E" + kEsc + "&l1e10F";
    for (int i = 0; i < 3; ++i) stream += side;
    const Report r = Render(stream + kEsc + "E").report;
    EXPECT_EQ(r.runOn, c.runOn) << c.what << "\n" << FormatReport(r);
    EXPECT_EQ(r.clean(), c.clean) << c.what << "\n" << FormatReport(r);
  }
}

}  // namespace
}  // namespace quillet::render
