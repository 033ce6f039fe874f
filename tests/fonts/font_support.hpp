// For the soft-font tests: a reader of soft-font files written from the format itself (not the
// renderer's), and characters drawn by FreeType directly, the way the tests expect them.
#pragma once

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillet::fonts::testing {

inline unsigned U16(const std::string& b, std::size_t i) {
  return static_cast<unsigned char>(b[i]) << 8 | static_cast<unsigned char>(b[i + 1]);
}
inline int S16(const std::string& b, std::size_t i) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(U16(b, i)));
}

// A raster of dots, row by row from the top.
struct Dots {
  int width = 0, height = 0;
  std::vector<bool> on;
  bool at(int x, int y) const { return on[static_cast<std::size_t>(y * width + x)]; }
  bool operator==(const Dots&) const = default;
};

struct FileCharacter {
  int descriptorClass = 0, orientation = 0;
  int left = 0, top = 0, deltaX = 0;  // deltaX in quarter dots
  Dots raster;
};

struct FontFile {
  std::string header;
  std::map<int, FileCharacter> characters;
};

// The font header, then for each character ESC * c # E and one block, nothing else; a fault
// in the layout fails the test that reads it.
inline FontFile ReadFontFile(const std::string& b) {
  FontFile f;
  std::size_t i = 0;
  auto number = [&](const std::string& lead, char letter) {
    if (b.compare(i, lead.size(), lead) != 0) {
      ADD_FAILURE() << "expected " << lead.substr(1) << " at byte " << i;
      return -1;
    }
    i += lead.size();
    int v = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') v = v * 10 + (b[i++] - '0');
    if (i >= b.size() || b[i] != letter) {
      ADD_FAILURE() << "expected " << letter << " at byte " << i;
      return -1;
    }
    ++i;
    return v;
  };
  const int headerSize = number("\x1b)s", 'W');
  if (headerSize != 64 || i + 64 > b.size()) {
    ADD_FAILURE() << "a header of " << headerSize << " bytes";
    return f;
  }
  f.header = b.substr(i, 64);
  i += 64;
  while (i < b.size()) {
    const int code = number("\x1b*c", 'E');
    const int size = number("\x1b(s", 'W');
    if (code < 0 || size < 16 || i + static_cast<std::size_t>(size) > b.size()) {
      ADD_FAILURE() << "a character block of " << size << " bytes for code " << code;
      return f;
    }
    std::string block = b.substr(i, static_cast<std::size_t>(size));
    i += static_cast<std::size_t>(size);
    EXPECT_EQ(block[0], 4) << "format, code " << code;
    EXPECT_EQ(block[1], 0) << "continuation, code " << code;
    EXPECT_EQ(block[2], 14) << "descriptor size, code " << code;
    FileCharacter c;
    c.descriptorClass = block[3];
    c.orientation = block[4];
    c.left = S16(block, 6);
    c.top = S16(block, 8);
    c.raster.width = static_cast<int>(U16(block, 10));
    c.raster.height = static_cast<int>(U16(block, 12));
    c.deltaX = S16(block, 14);
    const std::string data = block.substr(16);
    Dots& r = c.raster;
    r.on.assign(static_cast<std::size_t>(r.width * r.height), false);
    const std::size_t stride = static_cast<std::size_t>((r.width + 7) / 8);
    if (c.descriptorClass == 1) {
      EXPECT_EQ(data.size(), stride * static_cast<std::size_t>(r.height)) << "code " << code;
      for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
          const std::size_t at =
              static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8);
          r.on[static_cast<std::size_t>(y * r.width + x)] =
              at < data.size() && (static_cast<unsigned char>(data[at]) & (0x80 >> (x % 8))) != 0;
        }
      }
    } else if (c.descriptorClass == 2) {
      // Each row: how often it repeats, then white and black runs summing to the width.
      std::size_t k = 0;
      int y = 0;
      while (y < r.height && k < data.size()) {
        const int repeat = static_cast<unsigned char>(data[k++]);
        std::vector<bool> row;
        bool black = false;
        while (static_cast<int>(row.size()) < r.width && k < data.size()) {
          row.insert(row.end(), static_cast<unsigned char>(data[k++]), black);
          black = !black;
        }
        EXPECT_EQ(static_cast<int>(row.size()), r.width) << "a row of code " << code;
        row.resize(static_cast<std::size_t>(r.width));
        for (int n = 0; n <= repeat && y < r.height; ++n, ++y) {
          std::copy(row.begin(), row.end(), r.on.begin() + y * r.width);
        }
      }
      EXPECT_EQ(y, r.height) << "rows of code " << code;
      EXPECT_EQ(k, data.size()) << "bytes after the last row of code " << code;
    } else {
      ADD_FAILURE() << "class " << c.descriptorClass << " for code " << code;
    }
    f.characters[code] = std::move(c);
  }
  return f;
}

// A character as FreeType draws it for a 300-dot-per-inch printer.
struct DrawnCharacter {
  Dots dots;
  int left = 0, top = 0;  // FreeType's bitmap offsets: right of the cursor, up from the baseline
  int advance = 0;        // quarter dots, the format's unit for widths
  bool found = false;
};

class FreeTypeFace {
 public:
  // widthPoints: the size across, when the face is set narrower or wider than it is high.
  FreeTypeFace(const std::string& path, int index, double points, bool embolden,
               double widthPoints = 0)
      : embolden_(embolden) {
    EXPECT_EQ(FT_Init_FreeType(&library_), 0);
    EXPECT_EQ(FT_New_Face(library_, path.c_str(), index, &face_), 0) << path;
    if (face_ != nullptr) {
      FT_Set_Char_Size(face_, widthPoints > 0 ? std::lround(widthPoints * 64) : 0,
                       std::lround(points * 64), 300, 300);
    }
  }
  // The advance of a character in dots, from the outline (FreeType's linear advance).
  double LinearAdvance(char32_t u) const {
    const FT_UInt index = face_ != nullptr ? FT_Get_Char_Index(face_, u) : 0;
    if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP) != 0) return 0;
    return face_->glyph->linearHoriAdvance / 65536.0;
  }
  ~FreeTypeFace() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;

  DrawnCharacter Draw(char32_t u) const {
    DrawnCharacter d;
    const FT_UInt index = face_ != nullptr ? FT_Get_Char_Index(face_, u) : 0;
    if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) {
      return d;
    }
    FT_GlyphSlot slot = face_->glyph;
    // Thickening widens the character by what it adds to FreeType's own advance (26.6 dots).
    const FT_Pos before = slot->advance.x;
    if (embolden_) FT_GlyphSlot_Embolden(slot);
    const double extra = static_cast<double>(slot->advance.x - before);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return d;
    d.found = true;
    d.left = slot->bitmap_left;
    d.top = slot->bitmap_top;
    d.advance = static_cast<int>(std::lround(slot->linearHoriAdvance * 4 / 65536.0 + extra / 16));
    const FT_Bitmap& bm = slot->bitmap;
    d.dots.width = static_cast<int>(bm.width);
    d.dots.height = static_cast<int>(bm.rows);
    d.dots.on.assign(bm.width * bm.rows, false);
    for (int y = 0; y < d.dots.height; ++y) {
      for (int x = 0; x < d.dots.width; ++x) {
        d.dots.on[static_cast<std::size_t>(y * d.dots.width + x)] =
            (bm.buffer[y * bm.pitch + x / 8] & (0x80 >> (x % 8))) != 0;
      }
    }
    return d;
  }

 private:
  bool embolden_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace quillet::fonts::testing
