// The PC text adapter as the program sees it: four pages of 25 x 80 cells (character byte, then
// attribute byte), the hardware cursor and the adapter kind. Plain memory; a Display shows page 0.
#pragma once

#include <array>
#include <cstdint>

namespace quillet::platform {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;
inline constexpr int kPages = 4;
inline constexpr int kPageBytes = kRows * kCols * 2;  // 4000

struct Cursor {
  int row = 1;  // 1-based
  int col = 1;
  int startLine = 6;  // scan lines of the cell the cursor covers
  int endLine = 7;
  bool visible = false;
};

struct Video {
  using Page = std::array<std::uint8_t, kPageBytes>;
  std::array<Page, kPages> pages{};
  Cursor cursor;
  bool monochrome = false;

  static constexpr int offset(int row, int col) { return ((row - 1) * kCols + (col - 1)) * 2; }
  std::uint8_t& ch(int row, int col, int page = 0) { return pages[page][offset(row, col)]; }
  std::uint8_t& attr(int row, int col, int page = 0) { return pages[page][offset(row, col) + 1]; }
  std::uint8_t ch(int row, int col, int page = 0) const { return pages[page][offset(row, col)]; }
  std::uint8_t attr(int row, int col, int page = 0) const {
    return pages[page][offset(row, col) + 1];
  }
};

}  // namespace quillet::platform
