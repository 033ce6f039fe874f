// A UTF-8 text read character by character across the pieces it comes in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/compose.hpp"
#include "platform/utf8.hpp"

namespace quillet::platform {

// The characters of a UTF-8 text that comes in pieces (a cover sheet, streamed), one by one,
// each passed on once the next is known: a combining mark after a letter makes the
// precomposed letter where Unicode has one (e and U+0301 give é). From a byte that breaks the
// UTF-8 on, the bytes are passed as they stand, those of the broken character included, as the
// PC-set conversion of a document takes them.
class Utf8Characters {
 public:
  // take(char32_t) for a character, raw(std::string_view) for bytes past a break.
  template <typename Take, typename Raw>
  void Feed(std::string_view piece, const Take& take, const Raw& raw) {
    for (char c : piece) {
      if (!decoder_.valid()) {
        Flush(take);
        raw(std::string_view(&c, 1));
      } else if (std::optional<char32_t> u = decoder_.Feed(static_cast<unsigned char>(c))) {
        pending_.clear();
        Add(*u, take);
      } else if (!decoder_.valid()) {
        Flush(take);
        pending_.push_back(c);
        raw(pending_);
        pending_.clear();
      } else {
        pending_.push_back(c);
      }
    }
  }
  // A line's end, which no character runs on over.
  template <typename Take, typename Raw>
  void EndLine(const Take& take, const Raw& raw) {
    if (decoder_.valid()) {
      const bool open = !decoder_.idle();
      decoder_.Feed('\n');
      Flush(take);
      if (open) raw(pending_);
      pending_.clear();
    }
    Flush(take);
  }
  template <typename Take>
  void Flush(const Take& take) {
    if (held_) take(last_);
    held_ = false;
  }

 private:
  template <typename Take>
  void Add(char32_t u, const Take& take) {
    if (held_ && IsCombiningMark(u)) {
      if (const char32_t composed = Compose(last_, u)) {
        last_ = composed;
        return;
      }
    }
    Flush(take);
    last_ = u;
    held_ = true;
  }

  Utf8Decoder decoder_;
  std::string pending_;  // the bytes of the character begun
  char32_t last_ = 0;
  bool held_ = false;
};

}  // namespace quillet::platform
