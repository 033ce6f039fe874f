// The screen and keys of a run printed from a script: nothing is shown and no key is ever
// pressed; the one question such a run may have, whether the stack of paper has been turned
// over, is asked on the controlling terminal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/display.hpp"
#include "platform/terminal/keyboard.hpp"

namespace quillet::platform {

// Draws nothing and has no keys. A noted signal ends the run at the next draw or key look, as on
// the full screen.
class Unattended : public Display, public Keyboard {
 public:
  void Touch() override;
  void Present() override;
  void Bell() override {}
  // Nothing waits for a key when printing from a script; should anything ask, Esc answers it
  // (no, do not go on).
  int WaitKey() override;
  std::optional<int> PollKey() override;
};

// Whether standard error is a terminal: progress is then one line drawn again in place.
bool StandardErrorIsTerminal();

// The process's controlling terminal, opened for one question at a time.
class ControllingTerminal {
 public:
  // Nothing when the process has no controlling terminal.
  static std::unique_ptr<ControllingTerminal> Open(const char* path = "/dev/tty");
  ~ControllingTerminal();
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  // Writes the question and reads the answer line: true for Enter (a line that does not begin
  // with q or Q), false for q and for the terminal's end of input. Throws Terminated for a
  // signal noted while it waits (noticed within a tenth of a second).
  bool AskToGoOn(std::string_view question);
  // Writes the question and reads the answer line, without its line end; nothing for the
  // terminal's end of input. Throws Terminated as AskToGoOn does.
  std::optional<std::string> AskLine(std::string_view question);
  // Writes a text; false when the terminal has gone.
  bool Say(std::string_view text);

 private:
  explicit ControllingTerminal(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace quillet::platform
