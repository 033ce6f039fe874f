// The one UTF-8 decoder: a byte at a time, refusing overlong forms, surrogates and code points
// past U+10FFFF. The key decoder, the document reader and the CUPS port's job names use it.
#pragma once

#include <optional>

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

}  // namespace quillet::platform
