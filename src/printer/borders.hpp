// The frame strings of a printed page, from the border code and the orientation.
#pragma once

#include "printer/printer_state.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

void BuildBorders(const settings::Settings& settings, Borders& borders);

}  // namespace quillet::printer
