// Keys as the PC keyboard delivers them: an ordinary key is its character code (1-255), an
// extended key the negative of its scan code (Up is -72, F1 is -59).
#pragma once

#include <optional>
#include <string_view>

namespace quillet::platform {

namespace key {
inline constexpr int kCtrlA = 1;
inline constexpr int kBell = 7;  // Ctrl+G
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kCtrlEnter = 10;
inline constexpr int kEnter = 13;
inline constexpr int kEsc = 27;
inline constexpr int kCtrlBackspace = 127;
inline constexpr int kShiftTab = -15;
inline constexpr int kF1 = -59;  // F1..F10: -59..-68
inline constexpr int kHome = -71;
inline constexpr int kUp = -72;
inline constexpr int kPgUp = -73;
inline constexpr int kLeft = -75;
inline constexpr int kRight = -77;
inline constexpr int kEnd = -79;
inline constexpr int kDown = -80;
inline constexpr int kPgDn = -81;
inline constexpr int kIns = -82;
inline constexpr int kDel = -83;
inline constexpr int kShiftF1 = -84;  // Shift+F1..F10: -84..-93
inline constexpr int kCtrlF1 = -94;   // Ctrl+F1..F10: -94..-103
inline constexpr int kAltF1 = -104;   // Alt+F1..F10: -104..-113
inline constexpr int kCtrlLeft = -115;
inline constexpr int kCtrlRight = -116;
inline constexpr int kCtrlEnd = -117;
inline constexpr int kCtrlPgDn = -118;
inline constexpr int kCtrlHome = -119;
inline constexpr int kCtrlPgUp = -132;
inline constexpr int kF11 = -133;       // F11, F12: -133, -134
inline constexpr int kShiftF11 = -135;  // Shift+F11, Shift+F12: -135, -136
inline constexpr int kCtrlF11 = -137;   // Ctrl+F11, Ctrl+F12: -137, -138
inline constexpr int kAltF11 = -139;    // Alt+F11, Alt+F12: -139, -140
inline constexpr int kCtrlUp = -141;
inline constexpr int kCtrlDown = -145;
inline constexpr int kCtrlIns = -146;
inline constexpr int kCtrlDel = -147;
inline constexpr int kCtrlTab = -148;
inline constexpr int kAltHome = -151;
inline constexpr int kAltUp = -152;
inline constexpr int kAltPgUp = -153;
inline constexpr int kAltLeft = -155;
inline constexpr int kAltRight = -157;
inline constexpr int kAltEnd = -159;
inline constexpr int kAltDown = -160;
inline constexpr int kAltPgDn = -161;
inline constexpr int kAltIns = -162;
inline constexpr int kAltDel = -163;
}  // namespace key

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Blocks until a key is pressed.
  virtual int WaitKey() = 0;
  // The waiting key, if any, without waiting.
  virtual std::optional<int> PollKey() = 0;
  // Drops the keys typed so far and not yet taken, so that only a key pressed from now on
  // answers a question.
  virtual void DiscardTypeAhead() {}
  // The options form is about to ask the question of this name (settings/settings_table.hpp);
  // an empty name: the form has ended. A keyboard that answers by question (the scripted one)
  // listens; a real one has nothing to do.
  virtual void Question(std::string_view name) { (void)name; }
};

}  // namespace quillet::platform
