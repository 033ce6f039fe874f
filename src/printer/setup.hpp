// The printer set-up of a print job: borders, set-up and reset strings, port widths, counters.
#pragma once

#include "printer/printer_state.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

void PrinterSetup(const settings::Settings& settings, PrinterState& state);

}  // namespace quillet::printer
