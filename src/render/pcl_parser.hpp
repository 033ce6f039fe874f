// The PCL escape syntax, read a chunk at a time: text bytes, control codes, two-character
// escapes (ESC E) and parameterized commands (ESC & l 1 O), combined ones (ESC ( s 0p 10h 0T)
// included. A command that carries a byte count has exactly that many bytes passed on as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::render {

// One parameterized command: ESC, the parameterized character ('&', '(', '*' ...), the group
// character ('l', 's', ... or 0 when there is none), the value and the parameter letter in
// upper case.
struct Command {
  char parameterized = 0;
  char group = 0;
  char letter = 0;
  double value = 0;
  bool hasValue = false;
  bool signedValue = false;  // the value carried a + or -: a relative move for positions
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual void Text(std::uint8_t byte) = 0;  // printable bytes and control codes alike
  virtual void Escape(char c) = 0;           // ESC c
  // Returns how many data bytes follow the command; they come through Data, then DataEnd.
  virtual std::size_t Parameterized(const Command& command) = 0;
  virtual void Data(std::string_view bytes) = 0;
  virtual void DataEnd() = 0;
};

class PclParser {
 public:
  explicit PclParser(CommandHandler& handler) : handler_(handler) {}
  void Feed(std::string_view bytes);
  // Display functions: every byte goes to Text, escapes included, until ESC Z has gone there too
  // (then Escape('Z') follows).
  void DisplayFunctions() { display_ = true; }

 private:
  enum class State { kText, kEscape, kGroup, kValue, kData };
  void Byte(std::uint8_t b);
  void StartValue();
  bool ValueByte(std::uint8_t b);
  void EndCommand(std::uint8_t letter);

  CommandHandler& handler_;
  State state_ = State::kText;
  Command command_;
  std::string digits_;  // the value field as read, bounded
  bool combineAfterData_ = false;
  bool display_ = false;
  bool displayEsc_ = false;  // the last byte shown was ESC
  std::size_t dataLeft_ = 0;
};

}  // namespace quillet::render
