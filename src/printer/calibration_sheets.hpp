// The two sheets `quillet --calibrate` prints to learn how the printer on a port takes the backs
// of a job turned over by hand: landscape sides, as a booklet's, that say in large letters which
// sheet they are (and on the backs, whose back), with every edge named, in the printer's own
// fixed font (block letters of the PC character set, which any PCL printer draws).
#pragma once

#include <string>

namespace quillet::printer {

// The fronts of sheets 1 and 2, in that order: a whole job (reset, set-up, two pages, reset).
std::string CalibrationFronts();
// The backs of sheets 1 and 2, in that order, printed as today's side two is (in side one's
// order, not turned): where they land tells how the printer takes side two.
std::string CalibrationBacks();

}  // namespace quillet::printer
