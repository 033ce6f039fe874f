// Downloaded bitmap soft fonts: the font header that ESC ) s # W carries and the characters
// that ESC ( s # W carries after ESC * c # E names their code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::render {

struct SoftGlyph {
  int leftOffset = 0;  // dots from the cursor to the bitmap's left edge
  int topOffset = 0;   // dots from the baseline up to the bitmap's top row
  int width = 0, height = 0;
  double deltaX = 0;               // dots the cursor moves for a proportional font
  std::vector<std::uint8_t> rows;  // height rows of (width + 7) / 8 bytes, high bit leftmost
  std::size_t filled = 0;          // raster bytes received so far
};

struct SoftFont {
  int type = 0;  // 0: codes 32-127 print, 1: also 160-255, 2 (PC-8): all but the control codes
  bool proportional = false;
  double pitchDots = 30;   // the default HMI
  double heightDots = 50;  // the height, in dots
  int baseline = 0;
  int weight = 0;
  bool landscape = false;
  std::string symbolSet;  // as PCL writes it, e.g. "10U"
  std::map<std::uint8_t, SoftGlyph> glyphs;

  const SoftGlyph* Find(std::uint8_t code) const {
    auto it = glyphs.find(code);
    return it == glyphs.end() ? nullptr : &it->second;
  }
};

// Reads a font header. Returns the font, or the reason it cannot be used.
std::optional<SoftFont> ReadFontHeader(std::string_view bytes, std::string& why);

// Reads one character block (a new character, or raster data continuing the last one) into
// the font. Returns false with the reason when the block cannot be used. bytesBudget is how
// many raster bytes the font may still take; it shrinks by what this block adds.
bool ReadCharacter(std::string_view bytes, std::uint8_t code, SoftFont& font,
                   std::optional<std::uint8_t>& lastCode, std::size_t& bytesBudget,
                   std::string& why);

}  // namespace quillet::render
