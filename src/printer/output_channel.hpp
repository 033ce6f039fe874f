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

// How many device time-outs in a row of writes are retried before error 24 is raised; the count
// lives in PrinterState::TimeoutRetries and only the set-up and the turn-paper prompt reset it.
inline constexpr int kTimeoutRetryLimit = 7;

class OutputChannel {
 public:
  // Opens the channel. Throws TrappedError 68 when the device names none of the four ports
  // (nothing is written anywhere), or the port's own error when it cannot be opened.
  OutputChannel(platform::PortOpener& ports, PrinterState& state, std::string_view OutputDevice);
  ~OutputChannel();  // closes without reporting; call Close() to hear of failures
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;

  // A text without a line end, and a text followed by a line end (CR LF). Every carriage return
  // sent is followed by a line feed.
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  // Blanks up to column n (after a line end when the count is already past it).
  void TabTo(int n);
  // Bytes straight to the port after everything written before them: not counted as columns.
  void SendRaw(std::string_view bytes);
  // Everything written so far reaches the port. A serial channel also flushes at each line end.
  void Flush();
  // Flushes and closes the port; a no-op when already closed. Writing afterwards raises 52.
  void Close();

  bool open() const { return port_ != nullptr; }
  int column() const;
  bool serial() const { return serial_; }

 private:
  int& Column();
  int Width() const;
  void Put(char c);
  void LineEnd();
  void Send(std::string_view bytes);
  void FlushBuffer();
  void RequireOpen() const;

  std::unique_ptr<platform::Port> port_;
  PrinterState& state_;
  platform::PortId id_;
  bool serial_;
  int serialColumn_ = 0;  // a serial port's count starts afresh at each open
  std::string buffer_;
};

}  // namespace quillet::printer
