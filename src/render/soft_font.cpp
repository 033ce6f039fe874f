#include "render/soft_font.hpp"

#include <algorithm>

namespace quillet::render {
namespace {

// Raster sizes a character may have; PCL allows up to 16384 dots, far beyond any text font.
constexpr int kMaxGlyphSide = 2048;

unsigned U8(std::string_view b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}
unsigned U16(std::string_view b, std::size_t i) {
  return U8(b, i) << 8 | U8(b, i + 1);
}
int S16(std::string_view b, std::size_t i) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(U16(b, i)));
}

std::string SymbolSetName(unsigned value) {
  const unsigned letter = value % 32 + 64;
  return std::to_string(value / 32) + static_cast<char>(letter);
}

// Class 2 rows: a repeat count, then alternating white and black runs until the row is full.
bool DecodeCompressed(std::string_view data, SoftGlyph& g) {
  const std::size_t stride = static_cast<std::size_t>((g.width + 7) / 8);
  std::size_t i = 0;
  int row = 0;
  while (row < g.height && i < data.size()) {
    int repeat = static_cast<int>(U8(data, i++));
    std::vector<std::uint8_t> line(stride, 0);
    int x = 0;
    bool black = false;
    while (x < g.width && i < data.size()) {
      const int run = static_cast<int>(U8(data, i++));
      if (black) {
        for (int k = x; k < std::min(g.width, x + run); ++k) {
          line[static_cast<std::size_t>(k / 8)] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
        }
      }
      x += run;
      black = !black;
    }
    for (; repeat >= 0 && row < g.height; --repeat, ++row) {
      std::copy(line.begin(), line.end(), g.rows.begin() + static_cast<long>(row * stride));
    }
  }
  g.filled = g.rows.size();
  return true;
}

}  // namespace

std::optional<SoftFont> ReadFontHeader(std::string_view b, std::string& why) {
  if (b.size() < 64) {
    why = "its header is " + std::to_string(b.size()) + " bytes, shorter than 64";
    return std::nullopt;
  }
  const unsigned format = U8(b, 2);
  if (format != 0 && format != 20) {
    why = "its header is of format " + std::to_string(format) + ", not a bitmap font";
    return std::nullopt;
  }
  SoftFont f;
  f.type = static_cast<int>(U8(b, 3));
  f.baseline = static_cast<int>(U16(b, 6));
  f.landscape = U8(b, 12) == 1;
  f.proportional = U8(b, 13) == 1;
  f.symbolSet = SymbolSetName(U16(b, 14));
  f.pitchDots = U16(b, 16) / 4.0;
  f.heightDots = U16(b, 18) / 4.0;
  f.weight = static_cast<std::int8_t>(U8(b, 24));
  if (!f.proportional && f.pitchDots <= 0) {
    why = "its header gives a pitch of 0";
    return std::nullopt;
  }
  return f;
}

bool ReadCharacter(std::string_view b, std::uint8_t code, SoftFont& font,
                   std::optional<std::uint8_t>& lastCode, std::size_t& bytesBudget,
                   std::string& why) {
  if (b.size() < 2) {
    why = "a character block of " + std::to_string(b.size()) + " bytes";
    return false;
  }
  if (U8(b, 0) != 4) {
    why = "a character of format " + std::to_string(U8(b, 0)) + ", not a bitmap";
    return false;
  }
  if (U8(b, 1) != 0) {  // raster data going on from the last character
    if (!lastCode) return true;
    SoftGlyph& g = font.glyphs[*lastCode];
    const std::size_t n = std::min(b.size() - 2, g.rows.size() - g.filled);
    std::copy_n(b.data() + 2, n, g.rows.begin() + static_cast<long>(g.filled));
    g.filled += n;
    return true;
  }
  if (b.size() < 16 || U8(b, 2) < 14) {
    why = "a character descriptor of " + std::to_string(b.size()) + " bytes";
    return false;
  }
  const unsigned cls = U8(b, 3);
  SoftGlyph g;
  g.leftOffset = S16(b, 6);
  g.topOffset = S16(b, 8);
  g.width = static_cast<int>(U16(b, 10));
  g.height = static_cast<int>(U16(b, 12));
  g.deltaX = S16(b, 14) / 4.0;
  if (g.width < 1 || g.height < 1 || g.width > kMaxGlyphSide || g.height > kMaxGlyphSide) {
    why = "a character of " + std::to_string(g.width) + " x " + std::to_string(g.height) + " dots";
    return false;
  }
  const std::size_t size =
      static_cast<std::size_t>((g.width + 7) / 8) * static_cast<std::size_t>(g.height);
  if (size > bytesBudget) {
    why = "more character data than a font may hold";
    return false;
  }
  bytesBudget -= size;
  g.rows.assign(size, 0);
  const std::size_t start = U8(b, 2) + 2u;  // the descriptor size counts from byte 2
  const std::string_view data = start < b.size() ? b.substr(start) : std::string_view();
  if (cls == 1) {
    const std::size_t n = std::min(data.size(), size);
    std::copy_n(data.data(), n, g.rows.begin());
    g.filled = n;
  } else if (cls == 2) {
    DecodeCompressed(data, g);
  } else {
    why = "a character of class " + std::to_string(cls);
    return false;
  }
  font.glyphs[code] = std::move(g);
  lastCode = code;
  return true;
}

}  // namespace quillet::render
