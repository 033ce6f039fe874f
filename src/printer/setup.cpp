#include "printer/setup.hpp"

#include "printer/borders.hpp"

namespace quillet::printer {
namespace {

// Top margin and text length, in lines of the set-up's own spacing. The printer's default text
// area (the page length less an inch) holds a sheet side exactly only on Letter; these centre
// the sheet side on the page, within a line, clear of the 1/6-inch border. On A4 portrait the
// 80 columns of 10 pitch (8 inches) are wider than the logical page (7.79 inches): a horizontal
// motion of 11.5/120 inch brings them to 7.67 inches, so no column is cut off at the right.
//
// Across the sheet, Letter's logical page puts the 176 columns of a landscape side (10.56 inches
// at 16.66 pitch) and the 80 of a portrait page (8 inches) where they belong; Legal's does so in
// portrait. Elsewhere a left margin brings the side to the middle of the sheet, so the fold runs
// through the gap between the two pages: the margin is one column of a character spacing set for
// the purpose (a margin stays where it was set when the spacing changes), and the spacing is
// then given back, by the pitch in landscape and by the A4 motion in portrait. The columns are
// counted from the logical page, which begins 59 dots (A4 landscape), 71 (A4 portrait) or 60
// (Legal landscape) from the sheet's edge: A4 landscape (3508 dots across) gets 110.4 dots, A4
// portrait (2480) 19, Legal landscape (4200) 455.4.
std::string MarginsFor(platform::PaperSize paper, bool landscape) {
  switch (paper) {
    case platform::PaperSize::kA4:
      return landscape ? "\x1b&l4e72F\x1b&k44.15H\x1b&a1L\x1b(s16.66H"
                       : "\x1b&l6e71F\x1b&k7.6H\x1b&a1L\x1b&k11.5H";
    case platform::PaperSize::kLegal:
      return landscape ? "\x1b&l5e72F\x1b&k182.15H\x1b&a1L\x1b(s16.66H" : "\x1b&l15e71F";
    case platform::PaperSize::kLetter:
      break;
  }
  return {};
}

}  // namespace

std::string DuplexCommand(bool landscape) {
  return landscape ? "\x1b&l2S" : "\x1b&l1S";
}

void WriteSetupString(OutputChannel& out, PrinterState& state, std::string_view duplex) {
  if (!duplex.empty()) out.WriteControl(duplex);
  if (!state.FontString.empty() && !state.FontsSent) {
    out.SendRaw(state.FontString);
    state.FontsSent = true;
  }
  out.Write(state.SetupString);
  // The top margin comes before the text length: setting it resets the text length.
  if (!state.MarginString.empty()) out.WriteControl(state.MarginString);
}

void PrinterSetup(const settings::Settings& settings, PrinterState& state,
                  platform::PaperSize paper) {
  state.CopiesDone = 0;
  BuildBorders(settings, state.borders);
  const bool landscape = settings.Landscape();
  for (PortLine& port : state.parallel) port.width = landscape ? 180 : 90;
  const std::string esc = "\x1b";
  // Orientation, PC-8 symbol set, a fixed-pitch Line Printer font, and the line spacing.
  state.SetupString = esc + (landscape ? "&l1O" : "&l0O") + esc + "(10U";
  state.SetupString += esc + "(s0p" + (landscape ? "16.66h" : "10h") + (landscape ? "8.5v" : "8v") +
                       "0s" + "0b" + "0T";
  state.SetupString += esc + (landscape ? "&l5.0C" : "&l6.7C");
  state.MarginString = MarginsFor(paper, landscape);
  state.ResetString = esc + "E";
  state.FontString.clear();
  state.FontsSent = false;
  state.ExtraCells = false;
  // 1/120 inch: 16.66 characters an inch, 10, or on A4 the motion that narrows the 80 columns.
  state.ShiftSpacing = esc + "&k" +
                       (landscape                           ? "7.2029"
                        : paper == platform::PaperSize::kA4 ? "11.5"
                                                            : "12") +
                       "H";
  state.TimeoutRetries = 0;
}

}  // namespace quillet::printer
