#include "printer/setup.hpp"

#include "printer/borders.hpp"

namespace quillet::printer {

void PrinterSetup(const settings::Settings& settings, PrinterState& state) {
  state.CopiesDone = 0;
  BuildBorders(settings, state.borders);
  const bool landscape = settings.Orientation == "L";
  for (PortLine& port : state.parallel) port.width = landscape ? 180 : 90;
  const std::string esc = "\x1b";
  // Orientation, PC-8 symbol set, a fixed-pitch Line Printer font, and the line spacing.
  state.SetupString = esc + (landscape ? "&l1O" : "&l0O") + esc + "(10U";
  state.SetupString += esc + "(s0p" + (landscape ? "16.66h" : "10h") + (landscape ? "8.5v" : "8v") +
                       "0s" + "0b" + "0T";
  state.SetupString += esc + (landscape ? "&l5.0C" : "&l6.7C");
  state.ResetString = esc + "E";
  state.TimeoutRetries = 0;
}

}  // namespace quillet::printer
