// The characters the PC set lacks, as the page splitter hands them to the job's fonts: their
// places and cells, and hostile UTF-8 (overlong forms, surrogates, lone continuation bytes,
// 4-byte characters, a million distinct characters) with the stand-ins counted, the places
// bounded and every page line still 80 cells.
#include "platform/extra_characters.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/screen_job_view.hpp"
#include "paginate/document_reader.hpp"
#include "paginate/paginate.hpp"
#include "platform/cp437.hpp"
#include "platform/files/page_files.hpp"
#include "platform/scripted.hpp"
#include "platform/utf8.hpp"
#include "support/temp_dir.hpp"

namespace quillet::paginate {
namespace {

using platform::ExtraCharacters;

std::string Utf8(char32_t u) {
  std::string s;
  platform::AppendUtf8(s, u);
  return s;
}

// The cells of a page line: an extra character's three bytes are one.
std::vector<std::string> Cells(std::string_view line) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (platform::IsExtraCell(line, i) || platform::IsLiteralShiftCell(line, i)) {
      cells.emplace_back(line.substr(i, 3));
      i += 2;
    } else {
      cells.emplace_back(1, line[i]);
    }
  }
  return cells;
}

class ExtraCharactersTest : public ::testing::Test {
 protected:
  // Paginates the document; the page files' lines, each checked to be 80 cells.
  std::vector<std::string> Run(const std::string& document) {
    std::ofstream(temp_.str() + "/DOC.TXT", std::ios::binary) << document;
    platform::ScriptedPlatform machine(temp_.str());
    screen::Console console(machine.platform());
    control::ScreenJobView view(console);
    const int pages = Paginate(view, machine.files, settings_, state_, "DOC.TXT", nullptr, &extras);
    std::vector<std::string> lines;
    for (int p = 1; p <= pages; ++p) {
      const std::string bytes = temp_.Read(platform::PageFileName(p));
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", at);
        EXPECT_NE(end, std::string::npos);
        lines.push_back(bytes.substr(at, end - at));
        EXPECT_EQ(Cells(lines.back()).size(), 80u) << "page " << p << ": " << lines.back();
        at = end + 2;
      }
    }
    return lines;
  }

  quillet::testing::TempDir temp_;
  settings::Settings settings_;
  settings::RunState state_;
  ExtraCharacters extras;
};

TEST_F(ExtraCharactersTest, EachCharacterHasOnePlaceAndOneCell) {
  const std::vector<std::string> lines = Run("Łódź łza\r\n\tЖ ж Ж\r\n");
  // Ł ź ł in font 0 at codes 33, 34, 35; ó is the PC set's own. The tab still reaches column 9.
  const std::vector<std::string> first = Cells(lines[0]);
  EXPECT_EQ(first[0], "\x0e\x40!");
  EXPECT_EQ(first[1], "\xa2");
  EXPECT_EQ(first[2], "d");
  EXPECT_EQ(first[3], "\x0e\x40\"");
  EXPECT_EQ(first[5], "\x0e\x40#");
  const std::vector<std::string> second = Cells(lines[1]);
  EXPECT_EQ(second[8], "\x0e\x40$");
  EXPECT_EQ(second[12], "\x0e\x40$");
  EXPECT_EQ(extras.characters(), (std::vector<char32_t>{U'Ł', U'ź', U'ł', U'Ж', U'ж'}));
  EXPECT_EQ(extras.uses(), (std::vector<std::uint64_t>{1, 1, 1, 2, 1}));
  EXPECT_EQ(extras.standIns(), 0u);
}

TEST_F(ExtraCharactersTest, ALetterAndACombiningMarkPrintAsThePrecomposedLetter) {
  // e + acute is the PC set's é; z + caron and Cyrillic и + breve are letters of the fonts;
  // u + diaeresis + macron composes twice; q + acute has no precomposed letter: q and a
  // counted stand-in. Each takes one cell; the tab after them still reaches column 9.
  const std::vector<std::string> lines =
      Run("e\u0301z\u030C\u0438\u0306u\u0308\u0304q\u0301\tx\r\n");
  const std::vector<std::string> cells = Cells(lines[0]);
  EXPECT_EQ(cells[0], "\x82");
  EXPECT_EQ(cells[1], "\x0e\x40!");
  EXPECT_EQ(cells[2], "\x0e\x40\"");
  EXPECT_EQ(cells[3], "\x0e\x40#");
  EXPECT_EQ(cells[4], "q");
  EXPECT_EQ(cells[5], "?");
  EXPECT_EQ(cells[8], "x");
  EXPECT_EQ(extras.characters(), (std::vector<char32_t>{U'\u017E', U'\u0439', U'\u01D6'}));
  EXPECT_EQ(extras.standIns(), 1u);
}

// The document's own shift out is a cell of its own, in a line read as UTF-8 or byte for byte,
// so that what follows it ("@!", which would read as a character of font 0) stays text.
TEST_F(ExtraCharactersTest, TheDocumentsOwnShiftOutIsACellOfItsOwn) {
  const std::vector<std::string> lines = Run("a\x0e@!\xc5\x82\r\nb\x0e@!\xff\r\n");
  for (const std::string& line : lines) {
    if (line.find('\x0e') == std::string::npos) continue;
    SCOPED_TRACE(line);
    const std::vector<std::string> cells = Cells(line);
    EXPECT_EQ(cells[1], platform::kLiteralShiftCell);
    EXPECT_EQ(cells[2], "@");
    EXPECT_EQ(cells[3], "!");
  }
  EXPECT_EQ(Cells(lines[0])[4], "\x0e\x40!");
  EXPECT_EQ(Cells(lines[1])[4], "\xff");
  EXPECT_EQ(platform::WithStandIns(lines[0]).substr(0, 5), "a\x0e@!?");
  EXPECT_TRUE(extras.anyCells());
}

TEST_F(ExtraCharactersTest, HostileUtf8IsTakenByteForByteOrCountedAsStandIns) {
  struct Case {
    const char* name;
    std::string line;
    std::size_t places;      // characters given a place
    std::uint64_t standIns;  // counted
  };
  const Case cases[] = {
      // A line that is not UTF-8 is taken byte for byte, as before: nothing placed, nothing
      // counted.
      {"overlong slash", "a\xC0\xAF b \xC5\x82", 0, 0},
      {"overlong three bytes", "\xE0\x80\xAF \xC5\x82", 0, 0},
      {"surrogate", "\xED\xA0\x80 \xC5\x82", 0, 0},
      {"lone continuation", "\x80\xBF \xC5\x82", 0, 0},
      {"cut short at the end", "\xC5\x82 \xC5", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80 \xC5\x82", 0, 0},
      // Valid: a 4-byte letter has a place; a wide one, right-to-left ones, a combining mark
      // alone and private use are stand-ins.
      {"4-byte letter", Utf8(0x10330) + Utf8(0x10331), 2, 0},
      {"emoji and CJK", Utf8(0x1F600) + Utf8(0x4E2D) + Utf8(0x20000), 0, 3},
      {"Hebrew and Arabic", Utf8(0x5E9) + Utf8(0x644), 0, 2},
      {"controls and format", Utf8(0x85) + Utf8(0x200B) + Utf8(0xFEFF) + Utf8(0xE000), 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extras = ExtraCharacters();
    const std::vector<std::string> lines = Run(c.line + "\r\n");
    EXPECT_EQ(extras.characters().size(), c.places);
    EXPECT_EQ(extras.standIns(), c.standIns);
    if (c.places == 0 && c.standIns == 0) {
      EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line) << "byte for byte";
    }
  }
}

// A place in the fonts is for a character a page line prints: one past them (a line not
// wrapped prints its first 80 cells, one wrapped all it keeps) is cut, neither placed nor
// counted as a stand-in, so it can take no place from a character printed later.
TEST_F(ExtraCharactersTest, CharactersPastThePrintedCellsTakeNoPlace) {
  std::string cyrillic;  // 32 letters the PC set lacks, none of them Ж or џ
  for (char32_t u = 0x0430; u < 0x0450; ++u) cyrillic += Utf8(u);
  const std::string cjk = Utf8(0x4E2D);
  struct Case {
    const char* name;
    const char* wrap;
    std::string line;
    std::size_t places;
    std::uint64_t standIns;
  };
  const Case cases[] = {
      {"past column 80", "N", std::string(78, 'a') + Utf8(U'Ж') + Utf8(U'џ') + cyrillic + cjk, 2,
       0},
      {"past the 160 cells kept", "N", std::string(170, 'a') + cyrillic + cjk, 0, 0},
      {"past column 80, a mark composed", "N", std::string(80, 'a') + "z" + Utf8(0x30C), 0, 0},
      {"wrapped: all of it printed", "Y",
       std::string(78, 'a') + Utf8(U'Ж') + Utf8(U'џ') + cyrillic + cjk, 34, 1},
      {"wrapped: past the cells kept", "Y",
       std::string(static_cast<std::size_t>(kWrappedCells), 'a') + cyrillic + cjk, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    extras = ExtraCharacters();
    settings_.Wrap = c.wrap;
    Run(c.line + "\r\n");
    EXPECT_EQ(extras.characters().size(), c.places);
    EXPECT_EQ(extras.standIns(), c.standIns);
    for (std::uint64_t n : extras.uses()) EXPECT_EQ(n, 1u);
  }
}

// With Wrap on, a row of Cyrillic is 80 letters of three bytes each: a continuation counts cells,
// breaks at a blank in its last columns, and never splits a letter.
TEST_F(ExtraCharactersTest, AWrappedLineCountsItsCellsNotItsBytes) {
  settings_.Wrap = "Y";
  std::string word;  // five letters and a blank: 6 cells, 11 bytes
  for (char32_t u : {U'а', U'б', U'в', U'г', U'д'}) word += Utf8(u);
  word += " ";
  std::string zhe, words;
  for (int i = 0; i < 100; ++i) zhe += Utf8(U'ж');
  for (int i = 0; i < 20; ++i) words += word;
  const std::vector<std::string> lines = Run(zhe + "\r\n" + words + "\r\n");
  const std::string cellZhe = "\x0e\x40!", cellA = "\x0e\x40\"", cellD = "\x0e\x40&";
  // 100 letters without a blank: 80 on the first row, 20 after the mark.
  EXPECT_EQ(lines[0], [&] {
    std::string row;
    for (int i = 0; i < 80; ++i) row += cellZhe;
    return row;
  }());
  const std::vector<std::string> second = Cells(lines[1]);
  EXPECT_EQ(second[0], "\xaf");
  EXPECT_EQ(second[20], cellZhe);
  EXPECT_EQ(second[21], " ");
  // 20 words of 6 cells: the 13th ends at column 77, the row breaks at its blank.
  const std::vector<std::string> third = Cells(lines[2]);
  EXPECT_EQ(third[72], cellA);
  EXPECT_EQ(third[76], cellD);
  for (int c = 77; c < 80; ++c) EXPECT_EQ(third[c], " ");
  const std::vector<std::string> fourth = Cells(lines[3]);
  EXPECT_EQ(fourth[0], "\xaf");
  EXPECT_EQ(fourth[1], cellA);
  EXPECT_EQ(fourth[41], cellD);
  EXPECT_EQ(fourth[42], " ");
  EXPECT_EQ(lines[4], std::string(80, ' '));
  EXPECT_EQ(extras.uses()[0], 100u);
  EXPECT_EQ(extras.standIns(), 0u);
}

TEST_F(ExtraCharactersTest, AMillionDistinctCharactersFillTheFontsAndTheRestAreStandIns) {
  std::string document;
  std::uint64_t beyond = 0, all = 0;  // characters beyond the PC set and its stand-ins
  for (char32_t u = 0x100; u <= 0x10FFFF && all < 1000000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    document += Utf8(u);
    if (platform::Cp437Text(u) == "?" || u == U'\u03B2') ++beyond;
    if (++all % 70 == 0) document += "\n";
  }
  const std::vector<std::string> lines = Run(document);
  EXPECT_GT(lines.size(), 14000u);
  ASSERT_EQ(extras.characters().size(), platform::kMaxExtraCharacters);
  EXPECT_EQ(extras.fonts(), platform::kMaxExtraFonts);
  // Every character is either placed or counted, once.
  std::uint64_t placed = 0;
  for (std::uint64_t n : extras.uses()) placed += n;
  EXPECT_EQ(placed, platform::kMaxExtraCharacters);
  EXPECT_EQ(placed + extras.standIns(), beyond);
}

}  // namespace
}  // namespace quillet::paginate
