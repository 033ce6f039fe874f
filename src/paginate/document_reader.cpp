#include "paginate/document_reader.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/byte_runs.hpp"
#include "platform/compose.hpp"
#include "platform/cp437.hpp"
#include "platform/utf8.hpp"

namespace quillet::paginate {
namespace {

constexpr int kFormFeed = 12;
constexpr int kEndOfFile = 26;

using platform::Utf8Decoder;

}  // namespace

// A character the PC set lacks (or beta, which it prints as the sharp s): the job's fonts print it,
// else the stand-in of today (a dash for a dash, "?" for a letter) stands for it, counted when it
// is a "?". One past the row that is printed is never printed: it takes no place in the fonts
// and is no stand-in on paper (the screen shows "?" for it either way).
void DocumentReader::AddBeyondPcSet(char32_t u, DrawnPrefix& utf8, std::uint64_t& standIns) {
  std::string text = platform::Cp437Text(u);
  if ((text == "?" || u == U'\u03B2') && utf8.cells < utf8.rowCells) {
    cell_.clear();
    if (platform::PrintableAsExtra(u) && extras_->Append(u, cell_)) {
      utf8.AddExtra(cell_);
      return;
    }
    ++standIns;
  }
  for (char c : text) utf8.Add(static_cast<unsigned char>(c));
}

// A two-byte character, as AddBeyondPcSet and the PC set would take it, the choice kept.
void DocumentReader::AddTwoByte(char32_t u, DrawnPrefix& utf8, std::uint64_t& standIns) {
  std::int16_t& kind = twoByte_[u];
  if (kind == kUnknown) {
    const std::optional<std::uint8_t> pc = platform::UnicodeToCp437(u);
    kind = pc && u != U'\u03B2'            ? static_cast<std::int16_t>(*pc)
           : platform::Cp437Text(u) != "?" ? kStandInText
           : platform::PrintableAsExtra(u) ? kExtra
                                           : kBeyond;
  }
  if (kind >= 0) {
    utf8.Add(static_cast<unsigned char>(kind));
  } else if (kind == kExtra) {
    cell_.clear();
    if (utf8.cells >= utf8.rowCells) {
      utf8.Add('?');
    } else if (extras_->Append(u, cell_)) {
      utf8.AddExtra(cell_);
    } else {
      ++standIns;
      utf8.Add('?');
    }
  } else {
    AddBeyondPcSet(u, utf8, standIns);
  }
}

// The two-byte characters at the start of chunk, and the printable ASCII between them, as
// AddCharacter and Add take them; their count of bytes. Those met before that stand for a PC
// code or have a place in the job's fonts (no combining mark is either) go in pieces: their
// cells gathered here, the line's facts kept in locals until the piece ends.
std::size_t DocumentReader::AddTwoByteRun(std::string_view chunk, DrawnPrefix& utf8,
                                          std::uint64_t& standIns) {
  constexpr std::size_t kPiece = 128;
  char cells[3 * kPiece];
  std::uint32_t slots[kPiece];
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  std::size_t k = 0;
  for (;;) {
    std::size_t written = 0, placed = 0, taken = 0;
    int cell = utf8.cells;
    const int kept = utf8.kept, rowCells = utf8.rowCells;
    bool pastRow = utf8.pastRow, extras = false;
    std::size_t lastFrom = 0;
    int lastCells = 0;
    char32_t lastU = 0;
    bool lastPlaced = false;
    for (; k < n && taken < kPiece; ++taken) {
      const unsigned b0 = bytes[k];
      char32_t u;
      std::int16_t kind;
      std::int32_t slot = -1;
      if (b0 >= 32 && b0 <= 126) {
        u = b0;
        kind = static_cast<std::int16_t>(b0);
        ++k;
      } else {
        if (k + 1 >= n) break;
        const unsigned b1 = bytes[k + 1];
        if (b0 < 0xC2 || b0 > 0xDF || (b1 & 0xC0) != 0x80) break;
        u = static_cast<char32_t>((b0 & 0x1F) << 6 | (b1 & 0x3F));
        kind = twoByte_[u];
        if (kind < 0 && (kind != kExtra || (slot = extras_->PlaceOf(u)) < 0)) break;
        k += 2;
        if (slot >= 0 && cell >= rowCells) {
          // Never printed: the screen's stand-in.
          slot = -1;
          kind = '?';
        }
      }
      lastU = u;
      lastFrom = written;
      lastCells = cell;
      lastPlaced = slot >= 0;
      if (cell >= rowCells && (slot >= 0 || kind != ' ')) pastRow = true;
      if (slot >= 0) slots[placed++] = static_cast<std::uint32_t>(slot);
      if (cell >= kept) continue;
      if (slot >= 0) {
        const platform::ExtraCellBytes cell3 =
            platform::kExtraCellBytes[static_cast<std::size_t>(slot)];
        cells[written] = static_cast<char>(platform::kExtraMark);
        cells[written + 1] = cell3.font;
        cells[written + 2] = cell3.code;
        written += 3;
        extras = true;
      } else {
        cells[written++] = static_cast<char>(kind);
      }
      ++cell;
    }
    if (taken > 0) {
      const std::size_t from = utf8.text.size();
      utf8.text.append(cells, written);
      utf8.cells = cell;
      utf8.characters += taken;
      utf8.pastRow = pastRow;
      utf8.extras = utf8.extras || extras;
      extras_->NotePlaced(slots, placed);
      last_ = {lastU, from + lastFrom, utf8.text.size(), lastCells, lastPlaced};
    }
    if (taken == kPiece) continue;
    // Any other two-byte character goes the general way.
    if (k + 1 < n) {
      const unsigned b0 = bytes[k], b1 = bytes[k + 1];
      if (b0 >= 0xC2 && b0 <= 0xDF && (b1 & 0xC0) == 0x80) {
        AddCharacter(static_cast<char32_t>((b0 & 0x1F) << 6 | (b1 & 0x3F)), utf8, standIns);
        k += 2;
        continue;
      }
    }
    return k;
  }
}

void DocumentReader::NoteLast(char32_t u, std::size_t from, int cells, bool placed) {
  last_ = {u, from, utf8_.text.size(), cells, placed};
}

// A character beyond ASCII of the job's reading. A combining mark after a letter makes it the
// precomposed letter where Unicode has one (e and U+0301 print as é); a mark that composes
// with nothing is a stand-in, counted.
void DocumentReader::AddCharacter(char32_t u, DrawnPrefix& utf8, std::uint64_t& standIns) {
  if (platform::IsCombiningMark(u) && last_.u != 0 && last_.to == utf8.text.size() &&
      utf8.cells == last_.cells + 1) {
    if (const char32_t composed = platform::Compose(last_.u, u)) {
      utf8.text.resize(last_.from);
      utf8.cells = last_.cells;
      --utf8.characters;
      if (last_.placed) extras_->TakeBackLast();
      AddCharacter(composed, utf8, standIns);
      return;
    }
  }
  const std::size_t from = utf8.text.size();
  const int cells = utf8.cells;
  const std::size_t appends = extras_->lineAppends();
  if (u < 0x800) {
    AddTwoByte(u, utf8, standIns);
  } else if (platform::UnicodeToCp437(u)) {
    for (char c : platform::Cp437Text(u)) utf8.Add(static_cast<unsigned char>(c));
  } else {
    AddBeyondPcSet(u, utf8, standIns);
  }
  NoteLast(u, from, cells, extras_->lineAppends() > appends);
}

DocumentReader::DocumentReader(std::unique_ptr<platform::InputFile> file, bool wrap,
                               platform::ExtraCharacters* extras)
    : file_(std::move(file)), extras_(extras) {
  twoByte_.fill(kUnknown);
  if (wrap) {
    for (DrawnPrefix* p : {&raw_, &utf8_}) p->kept = p->rowCells = kWrappedCells;
  }
  // A byte-order mark says the text is UTF-8; it is not part of the first line.
  if (file_->Peek().substr(0, 3) == "\xEF\xBB\xBF") file_->Skip(3);
}

bool DocumentReader::Next(DocumentLine& line) {
  if (ended_) return false;
  DrawnPrefix& raw = raw_;  // kept between lines for their buffers
  DrawnPrefix& utf8 = utf8_;
  raw.Clear();
  utf8.Clear();
  Utf8Decoder decoder;
  std::uint64_t standIns = 0;  // of the UTF-8 reading
  bool twoByteSeen = false;    // characters taken as a run, past the decoder
  last_.u = 0;
  std::uint64_t rawFormFeed = 0, utf8FormFeed = 0;
  bool bare = false;
  std::uint64_t bytes = 0;
  for (;;) {
    // Printable ASCII reads the same both ways: such runs are taken whole.
    const std::string_view chunk = file_->Peek();
    const std::size_t run = platform::RunWithin(chunk.data(), chunk.size(), 32, 126);
    if (run > 0 && (decoder.idle() || !decoder.valid())) {
      const std::string_view text = chunk.substr(0, run);
      if (bytes == 0) {
        bare = false;
      } else if (bare) {
        bare = text.find_first_not_of(' ') == std::string_view::npos;
      }
      bytes += run;
      raw.AddRun(text);
      if (decoder.valid()) {
        const std::size_t from = utf8.text.size();
        utf8.AddRun(text);
        if (utf8.text.size() > from) {
          NoteLast(static_cast<unsigned char>(utf8.text.back()), utf8.text.size() - 1,
                   utf8.cells - 1);
        } else {
          last_.u = 0;
        }
      }
      file_->Skip(run);
      continue;
    }
    // Two-byte characters (Latin letters with marks, Greek, Cyrillic, ...) between characters
    // of a line still read as UTF-8 are taken as a run too: each byte one cell read byte for
    // byte, each character read as UTF-8 as the decoder would give it.
    if (extras_ != nullptr && decoder.valid() && decoder.idle()) {
      const std::size_t k = AddTwoByteRun(chunk, utf8, standIns);
      if (k > 0) {
        bare = false;
        bytes += k;
        raw.AddRun(chunk.substr(0, k));
        twoByteSeen = true;
        file_->Skip(k);
        continue;
      }
    }
    const int c = file_->Get();
    if (c < 0 || c == kEndOfFile) {
      ended_ = true;
      if (bytes == 0) return false;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') {
      const int next = file_->Get();
      if (next >= 0 && next != '\n') file_->Unget();
      break;
    }
    const unsigned char b = static_cast<unsigned char>(c);
    bare = bytes == 0 ? b == kFormFeed : bare && b == ' ';
    ++bytes;
    // The first form feed is drawn as a blank; a form feed is never part of a UTF-8 sequence,
    // so both readings meet it at the same place.
    unsigned char drawnByte = b;
    if (b == kFormFeed && rawFormFeed == 0) {
      drawnByte = ' ';
      rawFormFeed = raw.characters + 1;
      utf8FormFeed = utf8.characters + 1;
      // One that opens the line is not drawn at all: what follows it starts at column 1.
      if (rawFormFeed == 1) {
        decoder.Feed(b);
        continue;
      }
    }
    if (extras_ != nullptr && b == platform::kExtraMark) {
      // The document's own shift out: a cell of its own in both readings.
      extras_->NoteLiteralShift();
      raw.AddExtra(platform::kLiteralShiftCell);
      if (decoder.valid() && decoder.Feed(b)) {
        utf8.AddExtra(platform::kLiteralShiftCell);
        last_.u = 0;
      }
      continue;
    }
    raw.Add(drawnByte);
    if (decoder.valid()) {
      if (std::optional<char32_t> u = decoder.Feed(b)) {
        if (*u < 0x80) {
          const std::size_t from = utf8.text.size();
          const int cells = utf8.cells;
          utf8.Add(drawnByte);
          NoteLast(drawnByte, from, cells);
        } else if (extras_ == nullptr) {
          for (char c : platform::Cp437Text(*u)) utf8.Add(static_cast<unsigned char>(c));
        } else {
          AddCharacter(*u, utf8, standIns);
        }
      }
    }
  }
  const bool converted =
      decoder.WorthConverting() || (twoByteSeen && decoder.valid() && decoder.idle());
  line.drawn = converted ? utf8.text : raw.text;
  line.formFeedPos = converted ? utf8FormFeed : rawFormFeed;
  line.bareFormFeed = bare;
  line.cut = converted ? utf8.pastRow : raw.pastRow;
  line.extras = converted ? utf8.extras : raw.extras;
  if (extras_ != nullptr) {
    if (converted) {
      extras_->CountStandIns(standIns);
      extras_->Keep();
    } else {
      extras_->Drop();
    }
  }
  return true;
}

}  // namespace quillet::paginate
