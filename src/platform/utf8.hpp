// The one UTF-8 decoder: a byte at a time, refusing overlong forms, surrogates and code points
// past U+10FFFF. The key decoder, the document reader and the CUPS port's job names use it.
// And its encoder, for the renderer's text and the tests.
#pragma once

#include <optional>
#include <string>

namespace quillet::platform {

// One character at a time: what each byte does to the sequence open so far.
class Utf8Sequence {
 public:
  enum class Step {
    kCharacter,  // a character is complete: character() holds it
    kMore,       // a sequence is open and wants more bytes
    kInvalid,    // the byte starts or continues nothing valid; the open sequence is dropped
  };
  Step Feed(unsigned char b);
  char32_t character() const { return code_; }
  // Between characters: no sequence is open.
  bool idle() const { return need_ == 0; }
  void Reset() { need_ = 0; }

 private:
  int need_ = 0;
  char32_t code_ = 0, min_ = 0;
};

// A whole text, byte by byte, noting whether it is valid UTF-8 so far.
class Utf8Decoder {
 public:
  // A finished character, nothing while a sequence is open or after an invalid byte.
  std::optional<char32_t> Feed(unsigned char b);
  // Valid to its end and not plain ASCII.
  bool WorthConverting() const { return valid_ && sequence_.idle() && nonAscii_; }
  bool valid() const { return valid_; }
  // Between characters: an ASCII byte now is a whole character.
  bool idle() const { return sequence_.idle(); }

 private:
  Utf8Sequence sequence_;
  bool valid_ = true, nonAscii_ = false;
};

// Appends u in UTF-8 (one to four bytes); u is a code point up to U+10FFFF.
inline void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace quillet::platform
