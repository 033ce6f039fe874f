// The printer records of a run: set-up and reset strings, job counters, the parallel ports'
// line widths and column counts (which belong to the port and survive closing the channel), and
// the page border strings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillet::printer {

struct PortLine {
  int width = 80;
  int column = 0;
};

struct Borders {
  int BorderWidth = 0;
  std::string TopBorder;
  std::string SideBorder;
  std::string BottomBorder;
};

struct PrinterState {
  std::string SetupString;
  // Top margin and text length for the paper, sent right after SetupString without counting as
  // columns; empty on Letter, whose default text area holds a sheet side exactly.
  std::string MarginString;
  std::string ResetString;
  // The soft fonts made for the characters of the document the printer's font lacks, each
  // under its ID (platform/extra_characters.hpp); empty when the document needs none. Sent
  // with the set-up string once a job (FontsSent), and at the start of each spooler's job.
  std::string FontString;
  bool FontsSent = false;
  // The character spacing of the body as a command (ESC & k # H), sent after each shift to a
  // job font and back: a shift may set the spacing to the font's own, and the body's is kept.
  std::string ShiftSpacing;
  // The page files hold such characters (as stand-ins when FontString is empty).
  bool ExtraCells = false;
  std::int16_t CopiesDone = 0;
  std::int16_t TimeoutRetries = 0;
  // While sheet sides print, a key pressed while the port waits gives the wait up (KeysMayStop);
  // StoppedByKey then says that it did, and the channel drops what is not yet handed over.
  bool KeysMayStop = false;
  bool StoppedByKey = false;
  std::array<PortLine, 2> parallel;  // LPT1, LPT2
  // The columns a header or footer longer than its place was cut to, 0 while none was.
  int HeaderCutAt = 0;
  int FooterCutAt = 0;
  Borders borders;
};

}  // namespace quillet::printer
