#include "paginate/document_reader.hpp"

#include <optional>

#include "platform/cp437.hpp"

namespace quillet::paginate {
namespace {

constexpr int kFormFeed = 12;
constexpr int kEndOfFile = 26;

// The drawn start of a line in one reading of its bytes.
struct DrawnPrefix {
  std::string text;
  int cells = 0;
  std::uint64_t characters = 0;

  void Add(unsigned char c) {
    ++characters;
    if (cells >= kDrawnCells) return;
    text.push_back(static_cast<char>(c));
    cells = c == '\t' ? (cells / 8 + 1) * 8 : cells + 1;
  }
};

// Decodes UTF-8 a byte at a time and notes whether the bytes so far are valid.
class Utf8Decoder {
 public:
  // A finished character, nothing while a sequence is open or after an invalid byte.
  std::optional<char32_t> Feed(unsigned char b) {
    if (!valid_) return std::nullopt;
    if (need_ == 0) {
      if (b < 0x80) return b;
      if (b >= 0xC2 && b <= 0xDF) {
        Start(1, b & 0x1F, 0x80);
      } else if (b >= 0xE0 && b <= 0xEF) {
        Start(2, b & 0x0F, 0x800);
      } else if (b >= 0xF0 && b <= 0xF4) {
        Start(3, b & 0x07, 0x10000);
      } else {
        valid_ = false;
      }
      return std::nullopt;
    }
    if ((b & 0xC0) != 0x80) {
      valid_ = false;
      return std::nullopt;
    }
    code_ = (code_ << 6) | (b & 0x3F);
    if (--need_ > 0) return std::nullopt;
    if (code_ < min_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF)) {
      valid_ = false;
      return std::nullopt;
    }
    nonAscii_ = true;
    return code_;
  }
  // Valid to its end and not plain ASCII.
  bool WorthConverting() const { return valid_ && need_ == 0 && nonAscii_; }
  bool valid() const { return valid_; }

 private:
  void Start(int need, char32_t code, char32_t min) {
    need_ = need;
    code_ = code;
    min_ = min;
  }
  bool valid_ = true, nonAscii_ = false;
  int need_ = 0;
  char32_t code_ = 0, min_ = 0;
};

}  // namespace

DocumentReader::DocumentReader(std::unique_ptr<platform::InputFile> file) : file_(std::move(file)) {
  // A byte-order mark says the text is UTF-8; it is not part of the first line.
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  for (int i = 0; i < 3; ++i) {
    int c = file_->Get();
    if (c < 0) break;
    ahead_.push_back(static_cast<char>(c));
    if (ahead_.back() != kMark[i]) break;
  }
  if (ahead_ == kMark) ahead_.clear();
}

int DocumentReader::Get() {
  if (ahead_.empty()) return file_->Get();
  int c = static_cast<unsigned char>(ahead_.front());
  ahead_.erase(0, 1);
  return c;
}

bool DocumentReader::Next(DocumentLine& line) {
  if (ended_) return false;
  DrawnPrefix raw, utf8;
  Utf8Decoder decoder;
  std::uint64_t rawFormFeed = 0, utf8FormFeed = 0;
  bool bare = false;
  std::uint64_t bytes = 0;
  for (;;) {
    int c = Get();
    if (c < 0 || c == kEndOfFile) {
      ended_ = true;
      if (bytes == 0) return false;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') {
      int next = Get();
      if (next >= 0 && next != '\n') ahead_.insert(ahead_.begin(), static_cast<char>(next));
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
    }
    raw.Add(drawnByte);
    if (decoder.valid()) {
      if (std::optional<char32_t> u = decoder.Feed(b)) {
        if (*u < 0x80) {
          utf8.Add(drawnByte);
        } else {
          utf8.Add(platform::UnicodeToCp437(*u).value_or('?'));
        }
      }
    }
  }
  const bool converted = decoder.WorthConverting();
  line.drawn = std::move(converted ? utf8.text : raw.text);
  line.formFeedPos = converted ? utf8FormFeed : rawFormFeed;
  line.bareFormFeed = bare;
  return true;
}

}  // namespace quillet::paginate
