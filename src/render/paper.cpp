#include "render/paper.hpp"

#include <cmath>
#include <string>

namespace quillet::render {

std::optional<PaperSize> ParsePaper(std::string_view name) {
  return platform::PaperSizeOf(name);
}

const char* PaperName(PaperSize paper) {
  for (const auto& [size, text] : platform::kPaperNames) {
    if (size == paper) return text.data();
  }
  return "Letter";
}

PageGeometry GeometryFor(PaperSize paper, bool landscape) {
  // Sheet sizes and the logical page across them, as PCL printers define them.
  struct Entry {
    double shortSide, longSide;
    double portraitLeft, portraitWidth, landscapeLeft, landscapeWidth;
  };
  static constexpr Entry kLetter{2550, 3300, 75, 2400, 60, 3180};
  static constexpr Entry kLegal{2550, 4200, 75, 2400, 60, 4080};
  static constexpr Entry kA4{2480, 3508, 71, 2338, 59, 3389};
  const Entry& e = paper == PaperSize::kA4 ? kA4 : paper == PaperSize::kLegal ? kLegal : kLetter;
  PageGeometry g;
  if (landscape) {
    g.width = e.longSide;
    g.height = e.shortSide;
    g.logicalLeft = e.landscapeLeft;
    g.logicalWidth = e.landscapeWidth;
  } else {
    g.width = e.shortSide;
    g.height = e.longSide;
    g.logicalLeft = e.portraitLeft;
    g.logicalWidth = e.portraitWidth;
  }
  g.logicalLength = g.height;
  return g;
}

}  // namespace quillet::render
