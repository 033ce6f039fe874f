// The printer set-up of a print job: borders, set-up and reset strings, port widths, counters.
#pragma once

#include <string>
#include <string_view>

#include "platform/paper.hpp"
#include "printer/output_channel.hpp"
#include "printer/printer_state.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// paper: the paper in the printer. On A4 and Legal, MarginString places a sheet side (72
// landscape or 71 portrait lines) in the middle of the page; on Letter it stays empty.
void PrinterSetup(const settings::Settings& settings, PrinterState& state,
                  platform::PaperSize paper = platform::PaperSize::kLetter);

// The body text's character width in dots and its height in points, as SetupString selects
// them: 16.66 characters an inch at 8.5 points in landscape, 10 at 8 in portrait.
inline double BodyPitchDots(bool landscape) {
  return landscape ? 300 / 16.66 : 30;
}
inline double BodyPoints(bool landscape) {
  return landscape ? 8.5 : 8;
}

// The duplex command of a one-pass double-sided job: short-edge binding for a landscape
// booklet (the fold runs across the sheet), long-edge binding for portrait pages.
std::string DuplexCommand(bool landscape);

// Sends SetupString (its printable bytes count as columns) and then MarginString (which does
// not: it prints nothing, so the printed positions stay as the column count says). duplex: the
// duplex command, sent first and not counted either, so the header lines fall where they do on
// a printer without a duplexer. The job's own fonts (FontString) go before SetupString the
// first time, and not again while the printer keeps them.
void WriteSetupString(OutputChannel& out, PrinterState& state, std::string_view duplex = {});

}  // namespace quillet::printer
