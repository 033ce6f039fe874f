// The document reader with the job's fonts on any bytes: every line stays within the cells it
// keeps (three bytes at most a cell); each three-byte cell names a font and a code the job has
// placed; the screen's text of a line holds the document's own shifts alone; the places stay
// within the fonts, and each placed character is counted once for every cell the page lines
// print it in, so that none takes a place it is not printed in; a wrapped line's rows are 80
// cells each and hold the line's characters in order. Letters and combining marks composed
// give one character that is no mark.
//
// Input: one byte of choices (bit 0 Wrap; bits 1-2 how many places are taken before the
// document: none, most of a font, all but a few, all), then the document.
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "paginate/document_reader.hpp"
#include "paginate/line_wrapper.hpp"
#include "platform/compose.hpp"
#include "platform/cp437.hpp"
#include "platform/extra_characters.hpp"
#include "platform/files/file_system.hpp"
#include "platform/utf8.hpp"

namespace quillet::fuzz {
namespace {

using platform::ExtraCharacters;

constexpr std::size_t kPrefills[] = {0, 150, platform::kMaxExtraCharacters - 5,
                                     platform::kMaxExtraCharacters};
// The characters placed before the document: Linear B and the Aegean signs, which the PC set
// lacks and a font of the job may print.
constexpr char32_t kPrefillFirst = 0x10000;

// The place a cell's font and code stand for.
std::size_t SlotOf(std::string_view cell) {
  const int font = static_cast<unsigned char>(cell[1]) - platform::kExtraFontBase;
  const int code = static_cast<unsigned char>(cell[2]);
  const int k = code <= 126 ? code - 33 : 94 + (code - 160);
  return static_cast<std::size_t>(font) * platform::kExtraFontCodes + static_cast<std::size_t>(k);
}

struct Walk {
  int cells = 0;
  std::vector<std::string> extraCells;  // in order
  std::size_t literalShifts = 0;
};

// The cells of a text as the page splitter lays it out (a tab to the next column 8k + 1),
// counting each extra character printed within the first `printed` cells into printedUses.
Walk WalkCells(std::string_view text, const ExtraCharacters& extras, int printed,
               std::vector<std::uint64_t>* printedUses) {
  Walk w;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (platform::IsLiteralShiftCell(text, i)) {
      ++w.literalShifts;
      ++w.cells;
      i += 2;
    } else if (platform::IsExtraCell(text, i)) {
      const std::string_view cell = text.substr(i, 3);
      const int font = static_cast<unsigned char>(cell[1]) - platform::kExtraFontBase;
      FUZZ_CHECK(font < extras.fonts(), "font " + std::to_string(font) + " of " +
                                            std::to_string(extras.fonts()) + " in " +
                                            Printable(text));
      const std::size_t slot = SlotOf(cell);
      FUZZ_CHECK(slot < extras.characters().size(), "place " + std::to_string(slot) + " of " +
                                                        std::to_string(extras.characters().size()) +
                                                        " in " + Printable(text));
      FUZZ_CHECK(platform::ExtraCode(slot) == static_cast<unsigned char>(cell[2]) &&
                     platform::ExtraFont(slot) == font,
                 Printable(cell));
      if (printedUses != nullptr && w.cells < printed) ++(*printedUses)[slot];
      w.extraCells.emplace_back(cell);
      ++w.cells;
      i += 2;
    } else {
      // Every shift out of a line read with the job's fonts starts a cell of three bytes.
      FUZZ_CHECK(c != platform::kExtraMark,
                 "a lone shift out at " + std::to_string(i) + " of " + Printable(text));
      w.cells = c == '\t' ? (w.cells / 8 + 1) * 8 : w.cells + 1;
    }
  }
  return w;
}

void CheckCompose(std::string_view document) {
  platform::Utf8Decoder decoder;
  char32_t before = 0;
  for (unsigned char b : document) {
    const std::optional<char32_t> u = decoder.Feed(b);
    if (!decoder.valid()) return;
    if (!u) continue;
    if (const char32_t composed = platform::Compose(before, *u)) {
      FUZZ_CHECK(platform::IsCombiningMark(*u) && composed != before &&
                     !platform::IsCombiningMark(composed) && composed >= 0xA0,
                 std::to_string(before) + " + " + std::to_string(*u) + " gave " +
                     std::to_string(composed));
    }
    before = *u;
  }
}

void Run(Bytes& in) {
  const std::uint8_t choice = in.Take();
  const bool wrap = (choice & 1) != 0;
  const std::size_t prefill = kPrefills[(choice >> 1) & 3];
  const std::string_view document = in.Rest();
  const std::string& folder = ScratchFolder();
  {
    std::ofstream out(folder + "/DOC.TXT", std::ios::binary | std::ios::trunc);
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    FUZZ_CHECK(out.good(), std::string("cannot write the document"));
  }

  ExtraCharacters extras;
  std::string scratch;
  for (std::size_t i = 0; i < prefill; ++i) {
    FUZZ_CHECK(extras.Append(kPrefillFirst + static_cast<char32_t>(i), scratch), "prefill");
  }
  extras.Keep();

  platform::FileSystem files(folder);
  paginate::DocumentReader reader(files.OpenRead("DOC.TXT"), wrap, &extras);
  // What is kept of a line, and of it what the page lines print.
  const int kept = wrap ? paginate::kWrappedCells : paginate::kDrawnCells;
  const int printed = wrap ? paginate::kWrappedCells : paginate::kRowCells;
  std::vector<std::uint64_t> printedUses(platform::kMaxExtraCharacters, 0);
  for (std::size_t i = 0; i < prefill; ++i) printedUses[i] = 1;
  paginate::DocumentLine line;
  std::vector<std::string> rows;
  std::uint64_t lines = 0;
  while (reader.Next(line)) {
    const std::string where = "line " + std::to_string(++lines) + ": ";
    FUZZ_CHECK(line.drawn.size() <= 3 * static_cast<std::size_t>(kept),
               where + std::to_string(line.drawn.size()) + " bytes kept");
    FUZZ_CHECK(extras.characters().size() <= platform::kMaxExtraCharacters,
               where + std::to_string(extras.characters().size()) + " places");
    FUZZ_CHECK(extras.uses().size() == extras.characters().size(), where + "uses");
    if (!line.extras) {
      FUZZ_CHECK(line.drawn.find(static_cast<char>(platform::kExtraMark)) == std::string::npos,
                 where + "a shift out in a line without extras " + Printable(line.drawn));
      continue;
    }
    const Walk walk = WalkCells(line.drawn, extras, printed, &printedUses);
    FUZZ_CHECK(walk.cells <= kept, where + std::to_string(walk.cells) + " cells kept");
    // The screen's text: each character of the fonts a "?", each of the document's own shifts
    // its one byte, and no other shift out.
    const std::string shown = platform::WithStandIns(line.drawn);
    std::size_t shifts = 0;
    for (char c : shown) shifts += static_cast<unsigned char>(c) == platform::kExtraMark;
    FUZZ_CHECK(shifts == walk.literalShifts, where + "the screen's text " + Printable(shown));
    FUZZ_CHECK(shown.size() == line.drawn.size() - 2 * (walk.extraCells.size() + shifts),
               where + "the screen's text " + Printable(shown));
    if (wrap) {
      paginate::WrapLine(line.drawn, rows, true);
      std::vector<std::string> inRows;
      for (const std::string& row : rows) {
        Walk r = WalkCells(row, extras, 0, nullptr);
        FUZZ_CHECK(r.cells == 80, where + "a wrapped row of " + std::to_string(r.cells) +
                                      " cells: " + Printable(row));
        for (std::string& cell : r.extraCells) inRows.push_back(std::move(cell));
      }
      FUZZ_CHECK(inRows == walk.extraCells, where + "the rows lose or move a character");
    }
  }
  reader.Close();

  // Each placed character is one of the fonts' own, used as often as it is printed.
  const std::vector<char32_t>& placed = extras.characters();
  for (std::size_t slot = prefill; slot < placed.size(); ++slot) {
    const char32_t u = placed[slot];
    FUZZ_CHECK(platform::PrintableAsExtra(u) && (platform::Cp437Text(u) == "?" || u == U'\u03B2'),
               "place " + std::to_string(slot) + " holds " + std::to_string(u));
  }
  for (std::size_t slot = 0; slot < placed.size(); ++slot) {
    FUZZ_CHECK(extras.uses()[slot] == printedUses[slot],
               "place " + std::to_string(slot) + " (" + std::to_string(placed[slot]) + ") used " +
                   std::to_string(extras.uses()[slot]) + " times, printed " +
                   std::to_string(printedUses[slot]));
  }
  CheckCompose(document);
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::fuzz::Bytes in(data, size);
  quillet::fuzz::Run(in);
  return 0;
}
