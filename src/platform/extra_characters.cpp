#include "platform/extra_characters.hpp"

namespace quillet::platform {

bool PrintableAsExtra(char32_t u) {
  struct Range {
    char32_t from, to;
  };
  static constexpr Range kNot[] = {
      {0x0000, 0x009F},     // controls (and ASCII, which never comes here)
      {0x00AD, 0x00AD},     // the soft hyphen
      {0x0300, 0x036F},     // combining marks
      {0x0483, 0x0489},     // Cyrillic combining marks
      {0x0590, 0x08FF},     // Hebrew, Arabic, Syriac, Thaana, N'Ko, ...
      {0x1100, 0x115F},     // Hangul leading consonants: wide
      {0x1AB0, 0x1AFF},     // combining marks
      {0x1DC0, 0x1DFF},     // combining marks
      {0x200B, 0x200F},     // zero-width and direction marks
      {0x2028, 0x202E},     // separators and embeddings
      {0x2060, 0x206F},     // invisible operators
      {0x20D0, 0x20FF},     // combining marks for symbols
      {0x2E80, 0xA4CF},     // CJK, kana, Hangul compatibility, Yi: wide
      {0xA960, 0xA97F},     // Hangul: wide
      {0xAC00, 0xD7FF},     // Hangul syllables; surrogates
      {0xE000, 0xF8FF},     // private use
      {0xF900, 0xFAFF},     // CJK compatibility: wide
      {0xFB1D, 0xFDFF},     // Hebrew and Arabic presentation forms
      {0xFE00, 0xFE0F},     // variation selectors
      {0xFE20, 0xFE2F},     // combining half marks
      {0xFE30, 0xFE4F},     // CJK compatibility forms: wide
      {0xFE70, 0xFEFF},     // Arabic presentation forms, the byte-order mark
      {0xFF00, 0xFF60},     // full-width forms
      {0xFFE0, 0xFFE6},     // full-width signs
      {0xFFF0, 0xFFFF},     // specials, non-characters
      {0x10800, 0x10FFF},   // right-to-left scripts of the first supplementary plane
      {0x1E800, 0x1EFFF},   // more of them
      {0x1F000, 0x1FAFF},   // emoji and pictographs: wide
      {0x20000, 0x10FFFF},  // CJK extensions (wide), tags, private use
  };
  for (const Range& r : kNot) {
    if (u < r.from) return true;
    if (u <= r.to) return false;
  }
  return true;
}

bool ExtraCharacters::Append(char32_t u, std::string& out) {
  std::uint32_t slot;
  auto it = u < small_.size() ? slots_.end() : slots_.find(u);
  if (u < small_.size() && small_[u] >= 0) {
    slot = static_cast<std::uint32_t>(small_[u]);
  } else if (it != slots_.end()) {
    slot = it->second;
  } else {
    if (characters_.size() >= kMaxExtraCharacters) return false;
    slot = static_cast<std::uint32_t>(characters_.size());
    if (u < small_.size()) {
      small_[u] = static_cast<std::int32_t>(slot);
    } else {
      slots_.emplace(u, slot);
    }
    characters_.push_back(u);
    uses_.push_back(0);
  }
  ++uses_[slot];
  line_.push_back(slot);
  const char cell[3] = {static_cast<char>(kExtraMark),
                        static_cast<char>(kExtraFontBase + ExtraFont(slot)),
                        static_cast<char>(ExtraCode(slot))};
  out.append(cell, 3);
  return true;
}

void ExtraCharacters::TakeBackLast() {
  if (line_.empty()) return;
  const std::uint32_t slot = line_.back();
  line_.pop_back();
  if (--uses_[slot] == 0 && slot + 1 == characters_.size()) {
    const char32_t u = characters_.back();
    if (u < small_.size()) {
      small_[u] = -1;
    } else {
      slots_.erase(u);
    }
    characters_.pop_back();
    uses_.pop_back();
  }
}

void ExtraCharacters::Drop() {
  while (!line_.empty()) TakeBackLast();
}

void WithStandIns(std::string_view text, std::string& out) {
  // Written byte by byte into room made once: in a line of another script nearly every third
  // byte is a mark.
  out.resize(text.size());
  char* to = out.data();
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i + 2 < n) {
    const unsigned char c = from[i];
    if (c == kExtraMark) {
      const unsigned char font = from[i + 1], code = from[i + 2];
      if (font == static_cast<unsigned char>(kLiteralShiftCell[1]) && code == '!') {
        *to++ = static_cast<char>(kExtraMark);
        i += 3;
        continue;
      }
      if (font >= kExtraFontBase && font < kExtraFontBase + kMaxExtraFonts && IsExtraCode(code)) {
        *to++ = '?';
        i += 3;
        continue;
      }
    }
    *to++ = static_cast<char>(c);
    ++i;
  }
  while (i < n) *to++ = static_cast<char>(from[i++]);
  out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string WithStandIns(std::string_view text) {
  std::string out;
  WithStandIns(text, out);
  return out;
}

}  // namespace quillet::platform
