// The real display and keyboard: shows page 0 of the Video on the terminal through ncursesw and
// reads the terminal's key bytes itself (decoded by KeyDecoder). Drawing is lazy: Present()
// draws, Touch() at most about 30 times a second. The terminal is given back as it was found by
// the destructor and, for fatal signals, by handlers that restore it and re-raise the signal.
// Only one Terminal may exist at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/terminal/display.hpp"
#include "platform/terminal/keyboard.hpp"
#include "platform/terminal/video.hpp"

namespace quillet::platform {

// The terminal's colour number (ANSI order: 1 red, 4 blue) for a PC colour 0-15.
int TerminalColour(int pcColour);

// What the hardware cursor looks like: its scan lines against the adapter's cell height (8 lines
// on colour, 14 on monochrome). A cursor that starts below the cell, or ends above its start,
// shows nothing.
enum class CursorShape { kHidden, kUnderline, kLowerThird, kLowerHalf, kTwoThirds, kBlock };
CursorShape ShapeOf(const Cursor& cursor, bool monochrome);

class Terminal : public Display, public Keyboard {
 public:
  struct Options {
    int inputFd = 0;
    int outputFd = 1;
    std::string term;                             // terminal type; empty: $TERM
    std::chrono::milliseconds escDelay{50};       // a lone Esc counts after this quiet time
    std::chrono::milliseconds frameInterval{33};  // least time between two Touch() draws
    std::chrono::milliseconds pollInterval{2};    // least time between two PollKey() reads
    // At the end, write the last screen onto the normal screen (unless it is blank), so that
    // what the program showed last stays in view after it has ended.
    bool leaveLastScreen = false;
  };

  // Takes over the terminal (raw keys, no echo, the alternate screen). Throws
  // std::runtime_error when input or output is not a terminal or its type is unknown.
  explicit Terminal(const Video& video);
  Terminal(const Video& video, Options options);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Throws Terminated for a noted SIGTERM or SIGHUP.
  void Touch() override;
  void Present() override;
  void Bell() override;
  // Both throw Terminated for a noted SIGTERM or SIGHUP, and when the terminal has gone.
  int WaitKey() override;
  std::optional<int> PollKey() override;
  void DiscardTypeAhead() override;

  // How many times the screen has been drawn (for tests of the frame rate).
  long draws() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quillet::platform
