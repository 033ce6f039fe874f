#include "screen/windmake.hpp"

#include <algorithm>
#include <string>

#include "screen/routines.hpp"

namespace quillet::screen {
namespace {

using platform::kCols;
using platform::kRows;

// The characters of one frame style: corners, edges and sides.
struct FrameChars {
  unsigned char topLeft, top, topRight, side, bottomLeft, bottom, bottomRight;
};

constexpr FrameChars kFrames[5] = {
    {32, 32, 32, 32, 32, 32, 32},         // no visible frame
    {218, 196, 191, 179, 192, 196, 217},  // single line
    {201, 205, 187, 186, 200, 205, 188},  // double line
    {214, 196, 183, 186, 211, 196, 189},  // double sides, single top and bottom
    {219, 223, 219, 219, 219, 220, 219},  // solid block
};

// Writes text at (row, column) through SCRNWRIT, dropping the cells that lie off the screen
// instead of letting them run on into the next row.
void WriteClipped(Console& console, std::string_view text, int row, int column, int attribute) {
  if (row < 1 || row > kRows) return;
  long first = column;
  long last = column + static_cast<long>(text.size()) - 1;
  if (first < 1) {
    text.remove_prefix(static_cast<std::size_t>(std::min<long>(1 - first, text.size())));
    first = 1;
  }
  if (last > kCols) {
    text.remove_suffix(static_cast<std::size_t>(std::min<long>(last - kCols, text.size())));
  }
  if (text.empty()) return;
  SCRNWRIT(console, text, row, static_cast<int>(first), attribute);
}

// Rounds half of n to the nearest integer, a half going to the even neighbour.
int HalfToEven(int n) {
  const int down = n / 2;
  if (n % 2 == 0) return down;
  return down % 2 == 0 ? down : down + 1;
}

void DrawWindow(Console& console, int t, int l, int b, int r, const FrameChars& f, int attribute,
                std::string_view title) {
  const int width = r - l + 1;
  const std::size_t lineLength = static_cast<std::size_t>(width) + 2;
  std::string top(lineLength, static_cast<char>(f.top));
  top.front() = static_cast<char>(f.topLeft);
  top.back() = static_cast<char>(f.topRight);
  std::string middle(lineLength, ' ');
  middle.front() = middle.back() = static_cast<char>(f.side);
  std::string bottom(lineLength, static_cast<char>(f.bottom));
  bottom.front() = static_cast<char>(f.bottomLeft);
  bottom.back() = static_cast<char>(f.bottomRight);

  const long titleLength = static_cast<long>(title.size());
  if (titleLength > 0 && titleLength <= static_cast<long>(lineLength) - 5) {
    const int p = HalfToEven(static_cast<int>(lineLength - titleLength - 1));
    top.replace(static_cast<std::size_t>(p - 1), title.size() + 2, "[" + std::string(title) + "]");
  }

  WriteClipped(console, top, t - 1, l - 1, attribute);
  for (int row = std::max(t, 1); row <= std::min(b, kRows); ++row) {
    WriteClipped(console, middle, row, l - 1, attribute);
  }
  WriteClipped(console, bottom, b + 1, l - 1, attribute);
}

// Dims the cells under the shadow: one row down and two columns right of the frame.
void DrawShadow(Console& console, int top, int left, int bottom, int right) {
  constexpr int kShadowAttribute = 8;
  auto dim = [&](int row, int from, int to) {
    std::string cells;
    from = std::max(from, 1);
    for (int col = from; col <= std::min(to, kCols); ++col) {
      cells.push_back(static_cast<char>(console.ScreenChar(row, col)));
    }
    WriteClipped(console, cells, row, from, kShadowAttribute);
  };
  for (int row = std::max(top, 1); row <= std::min(bottom + 1, kRows); ++row)
    dim(row, right + 2, right + 3);
  if (bottom + 2 <= kRows) dim(bottom + 2, left + 1, right + 3);
}

}  // namespace

void WINDMAKE(Console& console, int top, int left, int bottom, int right, int& style,
              int foreground, int background, int& grow, int& shadow, std::string_view title) {
  const int attribute = (background & 7) * 16 + foreground;
  if (style < 0 || style > 4) style = 0;
  const FrameChars& frame = kFrames[style];
  const bool growing = grow != 0;
  grow = 0;
  const bool shadowFits = right + 2 >= 1 && right + 2 <= kCols;
  if (shadow != 0 && !shadowFits) shadow = 0;

  // An inside with no rows or no columns cannot be framed (and would never finish growing).
  if (bottom < top || right < left) return;

  if (growing) {
    const int hw = (right - left) / 2;
    const int hh = (bottom - top) / 2;
    int l = left + hw, r = right - hw, t = top + hh, b = bottom - hh;
    do {
      if (left < l) l = std::max(l - 3, left);
      if (right > r) r = std::min(r + 3, right);
      if (top < t) --t;
      if (bottom > b) ++b;
      DrawWindow(console, t, l, b, r, frame, attribute, title);
    } while (l != left || r != right || t != top || b != bottom);
  } else {
    DrawWindow(console, top, left, bottom, right, frame, attribute, title);
  }

  if (shadow != 0) DrawShadow(console, top, left, bottom, right);
}

}  // namespace quillet::screen
