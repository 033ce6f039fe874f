// Side two of a double-sided job turned over by hand, as the printer on the port takes it: its
// sheets in the order the turned stack feeds them, each back turned half a turn where the
// printer would put it upside down, and the words that tell the user how to turn the stack.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ports/port.hpp"
#include "printer/printer_state.hpp"

namespace quillet::printer {

// Side two's sheet sides (one copy's, in side one's sheet order) in the order the printer feeds
// the turned stack: reversed when it takes side one's last sheet first. Every copy prints the
// same sheets, so each copy's list reversed puts every back on its own front, copy for copy,
// also when the last sheet's back is a blank page.
template <typename Side>
std::vector<Side> InFeedOrder(std::vector<Side> sides, const platform::Backs& backs) {
  if (backs.reversed) std::reverse(sides.begin(), sides.end());
  return sides;
}

// What side two begins with: the set-up again, in the reverse orientation (landscape 3,
// portrait 2) when the backs are turned, with the margins, which a new orientation resets.
// Empty when the backs are not turned (side two goes on with side one's set-up).
std::string TurnedSetup(const PrinterState& state, const platform::Backs& backs);

// The line beside the turn-paper prompt: over which edge of the paper to turn the stack (the
// long one for a booklet, as the calibration's sheets were turned; the short one for portrait
// pages, whose tops stand on a short edge), that it is not to be reversed, and which sheet side
// two begins with.
std::string TurnOverAdvice(bool landscape, const platform::Backs& backs);

}  // namespace quillet::printer
