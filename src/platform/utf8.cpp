#include "platform/utf8.hpp"

namespace quillet::platform {

Utf8Sequence::Step Utf8Sequence::Feed(unsigned char b) {
  if (need_ == 0) {
    code_ = b;
    if (b < 0x80) return Step::kCharacter;
    // C0 and C1 lead only overlong forms of ASCII; F5 and up lead code points past U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1, code_ = b & 0x1F, min_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2, code_ = b & 0x0F, min_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3, code_ = b & 0x07, min_ = 0x10000;
    } else {
      return Step::kInvalid;
    }
    return Step::kMore;
  }
  if ((b & 0xC0) != 0x80) {
    need_ = 0;
    return Step::kInvalid;
  }
  code_ = (code_ << 6) | (b & 0x3F);
  if (--need_ > 0) return Step::kMore;
  if (code_ < min_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF)) {
    return Step::kInvalid;
  }
  return Step::kCharacter;
}

std::optional<char32_t> Utf8Decoder::Feed(unsigned char b) {
  if (!valid_) return std::nullopt;
  switch (sequence_.Feed(b)) {
    case Utf8Sequence::Step::kCharacter:
      if (sequence_.character() >= 0x80) nonAscii_ = true;
      return sequence_.character();
    case Utf8Sequence::Step::kMore:
      return std::nullopt;
    case Utf8Sequence::Step::kInvalid:
      valid_ = false;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillet::platform
