// The console: colours, print position and the print rules every screen of the program uses,
// on top of the adapter's video memory. The print position is the hardware cursor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quillet::screen {

class Console {
 public:
  Console(platform::Video& video, platform::Display& display, platform::Keyboard& keyboard,
          platform::Clock& clock)
      : video_(video), display_(display), keyboard_(keyboard), clock_(clock) {}
  explicit Console(const platform::Platform& p)
      : Console(p.video, p.display, p.keyboard, p.clock) {}

  // Later printing uses foreground AND 15, plus background x 16, plus 128 (blink) when the
  // foreground is 16 or more.
  void Color(int foreground, int background);
  int attribute() const { return attribute_; }
  void SetAttribute(int attribute) { attribute_ = attribute & 0xFF; }

  // Sets the print position and hides the cursor.
  void Locate(int row, int col);
  // Moves the print position without touching the cursor's visibility.
  void MoveTo(int row, int col);
  int row() const { return video_.cursor.row; }
  int col() const { return pendingWrap_ ? platform::kCols + 1 : video_.cursor.col; }

  // Prints at the print position in the current attribute, then a line end when asked. Each row
  // is laid out as platform/text_row.hpp says (a tab writes blanks up to the next column 8k + 1,
  // every other byte takes one cell with its own code); text past column 80 goes on at column 1
  // of the next row; a line end after a text that filled column 80 moves down one row only.
  // Printing below row 25 scrolls the screen up.
  void Print(std::string_view text, bool lineEnd = true);
  // A number as the program prints it: a blank (or minus), the digits, a blank.
  void PrintNumber(long value, bool lineEnd = true);
  static std::string FormatNumber(long value);
  // Appends what FormatNumber gives.
  static void AppendNumber(std::string& out, long value);
  // Blanks the screen in the current attribute; the print position goes to row 1, column 1.
  void Cls();
  // The character code of a cell of the displayed page.
  int ScreenChar(int row, int col) const;
  void Beep() { display_.Bell(); }

  // Waits for a key (drawing the screen first).
  int WaitKey();
  // The waiting key, if any.
  std::optional<int> PollKey();
  // Whether a key is waiting; it stays waiting for the next PollKey or WaitKey.
  bool KeyWaiting();
  // Forgets the keys typed ahead: the next key is one pressed from now on.
  void DiscardTypeAhead() { keyboard_.DiscardTypeAhead(); }
  // Tells the keyboard which question of the options form comes next ("" when it has ended).
  void Question(std::string_view name) { keyboard_.Question(name); }

  // Direct writes to video memory go through here so the display hears of them.
  void Touched() { display_.Touch(); }
  void Present() { display_.Present(); }

  platform::Video& video() { return video_; }
  const platform::Video& video() const { return video_; }
  platform::Clock& clock() { return clock_; }

 private:
  void NewLine();

  platform::Video& video_;
  platform::Display& display_;
  platform::Keyboard& keyboard_;
  platform::Clock& clock_;
  int attribute_ = 7;
  bool pendingWrap_ = false;    // the last print filled column 80
  std::optional<int> heldKey_;  // seen by KeyWaiting, not yet taken
};

}  // namespace quillet::screen
