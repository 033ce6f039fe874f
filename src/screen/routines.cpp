#include "screen/routines.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quillet::screen {

using platform::kCols;
using platform::kRows;

int ATTRCALC(int foreground, int background) {
  return static_cast<std::int16_t>(foreground + (background & 15) * 16);
}

int FILEFIND(const platform::FileSystem& files, std::string_view name) {
  if (name.empty()) return -1;
  std::string_view upToNul = name.substr(0, name.find('\0'));
  return files.Exists(upToNul) ? 0 : -1;
}

void WINDCLR(Console& console, int top, int left, int bottom, int right, int lines) {
  platform::Video& v = console.video();
  top = std::max(top, 1);
  left = std::max(left, 1);
  bottom = std::min(bottom, kRows);
  right = std::min(right, kCols);
  if (top > bottom || left > right) return;
  console.MoveTo(top, left);
  const std::uint8_t attr = v.attr(top, left);
  const int height = bottom - top + 1;
  // A count of the window's height or more, or below zero, blanks the whole window.
  if (lines < 0 || lines >= height) lines = 0;
  const std::size_t rowBytes = static_cast<std::size_t>(right - left + 1) * 2;
  if (lines > 0) {
    for (int r = top; r + lines <= bottom; ++r) {
      std::memmove(&v.ch(r, left), &v.ch(r + lines, left), rowBytes);
    }
  }
  // Eight blank cells at a time.
  std::uint8_t eightBlanks[16];
  for (int k = 0; k < 16; k += 2) {
    eightBlanks[k] = ' ';
    eightBlanks[k + 1] = attr;
  }
  for (int r = lines == 0 ? top : bottom - lines + 1; r <= bottom; ++r) {
    std::uint8_t* cell = &v.ch(r, left);
    std::size_t i = 0;
    for (; i + 16 <= rowBytes; i += 16) std::memcpy(cell + i, eightBlanks, 16);
    for (; i < rowBytes; i += 2) std::memcpy(cell + i, eightBlanks, 2);
  }
  console.Touched();
}

int SCRNSAVE(const Console& console, platform::Video::Page& buffer, int page) {
  if (page < 0 || page >= platform::kPages) return -1;
  buffer = console.video().pages[page];
  return 0;
}

int SCRNREST(Console& console, const platform::Video::Page& buffer, int page) {
  if (page < 0 || page >= platform::kPages) return -1;
  console.video().pages[page] = buffer;
  console.Touched();
  return 0;
}

void TICKWAIT(Console& console, int ticks) {
  const std::uint16_t n = static_cast<std::uint16_t>(ticks);
  if (n == 0) return;
  console.Present();
  const std::uint64_t start = console.clock().Ticks();
  console.clock().SleepUntil(start + n);
}

void SECWAIT(Console& console, int seconds) {
  const std::uint32_t n = static_cast<std::uint32_t>(static_cast<std::uint16_t>(seconds)) * 18u;
  if (n == 0) return;
  console.Present();
  const std::uint64_t start = console.clock().Ticks();
  console.clock().SleepUntil(start + n);
}

void SCRNREAD(const Console& console, int row, int column, int count, std::string& buffer) {
  if (row < 1 || row > kRows || column < 1 || column > kCols) return;
  const long n = std::min<long>(count, static_cast<long>(buffer.size()));
  if (n <= 0) return;
  const long first = (row - 1) * kCols + (column - 1);
  const long take = std::min<long>(n, kRows * kCols - first);
  const std::uint8_t* cell = console.video().pages[0].data() + first * 2;
  char* out = buffer.data();
  long i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four cells at a time: their character bytes are the even bytes.
    for (; i + 4 <= take; i += 4) {
      std::uint64_t cells;
      std::memcpy(&cells, cell + i * 2, 8);
      cells &= 0x00FF00FF00FF00FFULL;
      cells = (cells | cells >> 8) & 0x0000FFFF0000FFFFULL;
      cells = (cells | cells >> 16) & 0xFFFFFFFFULL;
      const auto four = static_cast<std::uint32_t>(cells);
      std::memcpy(out + i, &four, 4);
    }
  }
  for (; i < take; ++i) out[i] = static_cast<char>(cell[i * 2]);
}

void SCRNWRIT(Console& console, std::string_view text, int row, int column, int attribute) {
  if (text.empty()) return;
  platform::Video& v = console.video();
  long cell = (static_cast<long>(row) - 1) * kCols + (static_cast<long>(column) - 1);
  for (unsigned char c : text) {
    if (cell >= 0 && cell < kRows * kCols) {
      v.pages[0][cell * 2] = c;
      v.pages[0][cell * 2 + 1] = static_cast<std::uint8_t>(attribute & 0xFF);
    }
    ++cell;
  }
  console.Touched();
}

}  // namespace quillet::screen
