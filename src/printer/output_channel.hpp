// The byte stream to the printer port that OutputDevice names: line ends, the column count with
// its automatic line end on parallel ports, the tab rule, buffering, and the device time-out
// retries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ports.hpp"
#include "printer/printer_state.hpp"

namespace quillet::printer {

// The port a device text names, by its first five characters compared without regard to case
// ("LPT1:", "lpt2:", "COM1:9600,..."); nothing for any other text.
std::optional<platform::PortId> PortOf(std::string_view OutputDevice);

class OutputChannel {
 public:
  // Opens the channel. Throws TrappedError 68 when the device names none of the four ports
  // (nothing is written anywhere), or the port's own error when it cannot be opened.
  OutputChannel(platform::PortOpener& ports, PrinterState& state, std::string_view OutputDevice);
  ~OutputChannel();  // closes without reporting; call Close() to hear of failures

  // A text without a line end, and a text followed by a line end (CR LF).
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  // Blanks up to column n (after a line end when the count is already past it).
  void TabTo(int n);
  // Bytes straight to the port after everything written before them: not counted as columns.
  void SendRaw(std::string_view bytes);
  // Everything written so far reaches the port. A serial channel also flushes at each line end.
  void Flush();
  void Close();

  int column() const;
  bool serial() const;
};

}  // namespace quillet::printer
