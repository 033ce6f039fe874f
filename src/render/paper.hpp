// The paper sizes the renderer knows and the logical page a PCL printer lays on each of them.
#pragma once

#include <optional>
#include <string_view>

#include "platform/paper.hpp"

namespace quillet::render {

// The sizes the printer layout knows are the ones the renderer lays out.
using PaperSize = platform::PaperSize;

// "letter", "legal" or "a4", in any case.
std::optional<PaperSize> ParsePaper(std::string_view name);
const char* PaperName(PaperSize paper);

// Dots at 300 per inch.
struct PageGeometry {
  double width = 0, height = 0;  // the sheet side as read in this orientation
  double logicalLeft = 0;        // where the logical page begins across the sheet
  double logicalWidth = 0;
  double logicalLength = 0;  // the logical page runs the full length of the sheet
};

PageGeometry GeometryFor(PaperSize paper, bool landscape);

// The border all round the sheet where no printer can put a dot.
inline constexpr double kUnprintableDots = 50;  // 1/6 inch

}  // namespace quillet::render
