#include "printer/borders.hpp"

namespace quillet::printer {
namespace {

// The corner, edge and side characters of a framed border set.
struct FrameSet {
  unsigned char topLeft, top, topRight, side, bottomLeft, bottom, bottomRight;
};

const FrameSet* FrameFor(int code) {
  static constexpr FrameSet kDouble{201, 205, 187, 186, 200, 205, 188};
  static constexpr FrameSet kDoubleTop{213, 205, 184, 179, 212, 205, 190};
  static constexpr FrameSet kDoubleSide{214, 196, 183, 186, 211, 196, 189};
  static constexpr FrameSet kBlock{219, 223, 219, 219, 219, 220, 219};
  switch (code) {
    case 201:
      return &kDouble;
    case 213:
      return &kDoubleTop;
    case 214:
      return &kDoubleSide;
    case 219:
      return &kBlock;
    default:
      return nullptr;
  }
}

std::string Edge(unsigned char left, unsigned char middle, unsigned char right, int width) {
  std::string s(1, static_cast<char>(left));
  s.append(static_cast<std::size_t>(width), static_cast<char>(middle));
  s.push_back(static_cast<char>(right));
  return s;
}

}  // namespace

void BuildBorders(const settings::Settings& settings, Borders& borders) {
  borders.BorderWidth = settings.Portrait() ? 78 : 82;
  const int w = borders.BorderWidth;
  if (const FrameSet* f = FrameFor(settings.BorderCode)) {
    borders.TopBorder = Edge(f->topLeft, f->top, f->topRight, w);
    borders.SideBorder = std::string(1, static_cast<char>(f->side));
    borders.BottomBorder = Edge(f->bottomLeft, f->bottom, f->bottomRight, w);
    return;
  }
  // Any other code repeats its one character on all four sides.
  const char c = static_cast<char>(settings.BorderCode & 0xFF);
  borders.TopBorder = std::string(static_cast<std::size_t>(w + 2), c);
  borders.SideBorder = std::string(1, c);
  borders.BottomBorder = borders.TopBorder;
}

}  // namespace quillet::printer
