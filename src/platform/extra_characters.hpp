// The characters of a document that the PC character set lacks, printed from soft fonts made
// for the job. The page splitter gives each one a place in a font the first time it meets it,
// and writes it into the page line as three bytes that take one cell: kExtraMark, the font
// (kExtraFontBase + its number) and the character's code in that font. The sheet composer
// turns them into the printer's shift to that font and back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillet::platform {

inline constexpr unsigned char kExtraMark = 0x0E;  // the printer's shift out, SO
inline constexpr unsigned char kExtraShiftIn = 0x0F;
inline constexpr unsigned char kExtraFontBase = 0x40;
// A font takes the codes that print in every 8-bit font, 33-126 and 160-255; the blank (32)
// it holds too, so that the words of a line in one font stay in one shift.
inline constexpr int kExtraFontCodes = 190;
// At most this many fonts a job: 1520 characters, a download of about 200 KB at the body's
// size, within the memory of the printers of the time. Characters past them are stand-ins.
inline constexpr int kMaxExtraFonts = 8;
inline constexpr std::size_t kMaxExtraCharacters =
    static_cast<std::size_t>(kExtraFontCodes) * kMaxExtraFonts;
// The soft-font IDs of the job's fonts: kExtraFontFirstId, the next, ...
inline constexpr int kExtraFontFirstId = 100;

// The code in its font of the character at place `slot`.
constexpr std::uint8_t ExtraCode(std::size_t slot) {
  const std::size_t k = slot % kExtraFontCodes;
  return static_cast<std::uint8_t>(k < 94 ? 33 + k : 160 + (k - 94));
}
constexpr int ExtraFont(std::size_t slot) {
  return static_cast<int>(slot / kExtraFontCodes);
}
// The font byte (kExtraFontBase + its font) and the code of each place, one load a character.
struct ExtraCellBytes {
  char font, code;
};
inline constexpr std::array<ExtraCellBytes, kMaxExtraCharacters> kExtraCellBytes = [] {
  std::array<ExtraCellBytes, kMaxExtraCharacters> cells{};
  for (std::size_t slot = 0; slot < cells.size(); ++slot) {
    cells[slot] = {static_cast<char>(kExtraFontBase + ExtraFont(slot)),
                   static_cast<char>(ExtraCode(slot))};
  }
  return cells;
}();
inline bool IsExtraCode(unsigned char c) {
  return (c >= 33 && c <= 126) || c >= 160;
}
// The document's own shift-out byte, as the page files hold it in a job: a cell of its own, so
// that no text after it can read as an extra character. It prints as that byte where the job
// has no fonts, and as nothing where it has (it would shift to them).
inline constexpr char kLiteralShiftCell[] = "\x0e\x48!";
inline bool IsLiteralShiftCell(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i] == kLiteralShiftCell[0] &&
         text[i + 1] == kLiteralShiftCell[1] && text[i + 2] == kLiteralShiftCell[2];
}

// Whether the bytes at text[i] are the three of an extra character.
inline bool IsExtraCell(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == kExtraMark &&
         static_cast<unsigned char>(text[i + 1]) >= kExtraFontBase &&
         static_cast<unsigned char>(text[i + 1]) < kExtraFontBase + kMaxExtraFonts &&
         IsExtraCode(static_cast<unsigned char>(text[i + 2]));
}

// Whether a character the PC set lacks is one a font of the job may print in one column: not a
// combining mark, a wide (East Asian) character, one of a right-to-left script, a control or
// format character, a private-use or non-character.
bool PrintableAsExtra(char32_t u);

class ExtraCharacters {
 public:
  ExtraCharacters() { small_.fill(-1); }
  // Appends the three bytes of u, giving it a place when it has none; false (nothing appended)
  // when every place is taken.
  bool Append(char32_t u, std::string& out);
  // The place of a character below U+0800 met before, -1 when it has none yet.
  std::int32_t PlaceOf(char32_t u) const { return small_[u]; }
  // Append() for characters that have their places already, the cells written by the caller.
  void NotePlaced(const std::uint32_t* slots, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) ++uses_[slots[k]];
    line_.insert(line_.end(), slots, slots + n);
  }
  // The document's own shift-out bytes met (kLiteralShiftCell).
  void NoteLiteralShift() { ++literalShifts_; }
  // Whether the page files hold any cell of three bytes.
  bool anyCells() const { return !characters_.empty() || literalShifts_ > 0; }
  // Characters printed as stand-ins: counted for the notice at the end of the job.
  void CountStandIns(std::uint64_t n) { standIns_ += n; }
  // What a line appends is kept only when the line is read as UTF-8 to its end: Drop() takes
  // back every Append() since the last Keep() or Drop().
  void Keep() { line_.clear(); }
  void Drop();
  // How many Append()s the line has made; the last of them taken back.
  std::size_t lineAppends() const { return line_.size(); }
  void TakeBackLast();

  bool empty() const { return characters_.empty(); }
  // The characters by their places.
  const std::vector<char32_t>& characters() const { return characters_; }
  // How often each was printed.
  const std::vector<std::uint64_t>& uses() const { return uses_; }
  std::uint64_t standIns() const { return standIns_; }
  int fonts() const {
    return static_cast<int>((characters_.size() + kExtraFontCodes - 1) / kExtraFontCodes);
  }

 private:
  std::unordered_map<char32_t, std::uint32_t> slots_;
  std::array<std::int32_t, 0x800> small_;  // the places of the two-byte characters, -1: none
  std::vector<char32_t> characters_;
  std::vector<std::uint64_t> uses_;
  std::uint64_t standIns_ = 0;
  std::uint64_t literalShifts_ = 0;
  std::vector<std::uint32_t> line_;  // the places the line appended, in order
};

// The text of a page line with each extra character made a "?" and each of the document's own
// shifts its one byte again: the screen's text, and the printer's where the job has no fonts.
std::string WithStandIns(std::string_view text);
void WithStandIns(std::string_view text, std::string& out);

}  // namespace quillet::platform
