// The document as a sequence of lines, read with bounded memory: of each line only what can be
// drawn in the preview rows is kept, together with the facts the page splitter asks about it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/extra_characters.hpp"
#include "platform/files/file_system.hpp"

namespace quillet::paginate {

// Cells of one screen row, and of rows 21-22: as much of a line as is ever drawn.
inline constexpr int kRowCells = 80;
inline constexpr int kDrawnCells = 2 * kRowCells;
// Of a line that is wrapped, as much as is kept for its page lines (some 50 pages of them);
// what stands past it is cut.
inline constexpr int kWrappedCells = 256 * 1024;

struct DocumentLine {
  // The start of the line in the PC character set, cut where its drawn form would pass
  // kDrawnCells (a tab reaches the next column 8k + 1), with its first form feed made a blank;
  // a form feed that opens the line is left out, so the text after it starts at column 1.
  std::string drawn;
  // 1-based position of the first form feed, 0 when the line holds none.
  std::uint64_t formFeedPos = 0;
  // The line is a form feed followed by nothing but blanks.
  bool bareFormFeed = false;
  // Something other than blanks is drawn past the first row's 80 cells: the page line, which
  // is that row, loses it. Of a wrapped line: past the kWrappedCells kept.
  bool cut = false;
  // The line holds characters of the job's own fonts (platform/extra_characters.hpp).
  bool extras = false;
};

// Lines end with CR LF, LF or a lone CR; byte 26 ends the document, and a UTF-8 byte-order mark
// at its very start is skipped. A line that is valid UTF-8 and holds a character beyond ASCII is
// turned into the PC character set ("?" for a character the set lacks); any other line is taken
// byte for byte.
// The drawn start of a line in one reading of its bytes.
struct DrawnPrefix {
  std::string text;
  int cells = 0;
  std::uint64_t characters = 0;
  bool pastRow = false;  // a character other than a blank stands past the first row (kept)
  bool extras = false;   // text holds a character of the job's fonts
  int kept = kDrawnCells, rowCells = kRowCells;

  void Add(unsigned char c) {
    ++characters;
    if (cells >= rowCells && c != ' ' && c != '\t') pastRow = true;
    if (cells >= kept) return;
    text.push_back(static_cast<char>(c));
    cells = c == '\t' ? (cells / 8 + 1) * 8 : cells + 1;
  }
  // Whether the next cell is one a page line prints: of a line not wrapped the first row
  // alone, the rest of what is kept being drawn on the screen only.
  bool Printing() const { return cells < rowCells; }
  // A character of the job's fonts: its three bytes take one cell.
  void AddExtra(std::string_view cell) { AddExtra(cell[0], cell[1], cell[2]); }
  void AddExtra(char mark, char font, char code) {
    ++characters;
    if (cells >= rowCells) pastRow = true;
    if (cells >= kept) return;
    text.push_back(mark);
    text.push_back(font);
    text.push_back(code);
    ++cells;
    extras = true;
  }
  // A run of bytes that each take one cell.
  void AddRun(std::string_view run) {
    characters += run.size();
    if (!pastRow && cells + run.size() > static_cast<std::size_t>(rowCells)) {
      const std::size_t from = cells >= rowCells ? 0 : static_cast<std::size_t>(rowCells - cells);
      pastRow = run.find_first_not_of(' ', from) != std::string_view::npos;
    }
    if (cells >= kept) return;
    const std::size_t take = std::min<std::size_t>(run.size(), kept - cells);
    text.append(run.data(), take);
    cells += static_cast<int>(take);
  }
  void Clear() {
    text.clear();
    cells = 0;
    characters = 0;
    pastRow = false;
    extras = false;
  }
};

class DocumentReader {
 public:
  // wrap: each line is kept up to kWrappedCells, for the line wrapper, and counts as cut only
  // past them. extras, when given, receives the characters the PC set lacks that a font of the
  // job may print; without it they are stand-ins, as are those it has no place left for.
  explicit DocumentReader(std::unique_ptr<platform::InputFile> file, bool wrap = false,
                          platform::ExtraCharacters* extras = nullptr);

  // The next line, or false at the end of the document.
  bool Next(DocumentLine& line);
  void Close() { file_->Close(); }

 private:
  void AddBeyondPcSet(char32_t u, DrawnPrefix& utf8, std::uint64_t& standIns);
  void AddTwoByte(char32_t u, DrawnPrefix& utf8, std::uint64_t& standIns);
  void AddCharacter(char32_t u, DrawnPrefix& utf8, std::uint64_t& standIns);
  std::size_t AddTwoByteRun(std::string_view chunk, DrawnPrefix& utf8, std::uint64_t& standIns);
  void NoteLast(char32_t u, std::size_t from, int cells, bool placed = false);

  std::unique_ptr<platform::InputFile> file_;
  DrawnPrefix raw_, utf8_;  // the line read byte for byte, and read as UTF-8
  bool ended_ = false;
  platform::ExtraCharacters* extras_;
  std::string cell_;
  // What each two-byte character (U+0080 to U+07FF) reads as, found the first time it is met:
  // its PC code, or one of the k... below.
  // kExtra: one a font of the job may print; kBeyond: a stand-in "?"; kStandInText: the stand-in
  // text of the PC set.
  static constexpr std::int16_t kUnknown = -1, kStandInText = -2, kBeyond = -3, kExtra = -4;
  std::array<std::int16_t, 0x800> twoByte_;
  // The last character of the UTF-8 reading, where its bytes stand and the cells before it:
  // a combining mark after it may make it a precomposed letter. u is 0 when there is none.
  struct Last {
    char32_t u = 0;
    std::size_t from = 0, to = 0;
    int cells = 0;
    bool placed = false;  // it was given a place in the job's fonts
  } last_;
};

}  // namespace quillet::paginate
