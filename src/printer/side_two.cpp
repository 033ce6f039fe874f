#include "printer/side_two.hpp"

namespace quillet::printer {

std::string TurnedSetup(const PrinterState& state, const platform::Backs& backs) {
  if (!backs.turned) return {};
  std::string setup = state.SetupString;
  // Orientation 1 (landscape) becomes 3, 0 (portrait) becomes 2: the same page a half turn
  // round on the sheet.
  for (const auto& [from, to] : {std::pair{"&l1O", "&l3O"}, std::pair{"&l0O", "&l2O"}}) {
    if (const std::size_t at = setup.find(from); at != std::string::npos) {
      setup.replace(at, 4, to);
      break;
    }
  }
  return setup + state.MarginString;
}

std::string TurnOverAdvice(bool landscape, const platform::Backs& backs) {
  return std::string("Over its ") + (landscape ? "long" : "short") +
         " edge, not reversed; side two starts at " +
         (backs.reversed ? "the last sheet." : "sheet 1.");
}

}  // namespace quillet::printer
