// FIELDEDIT driven by any key stream over any field: the text keeps its length, the edit ends
// at the first active exit key with that key's index, the cursor stays on the field's position
// table with the shape of the current mode, the field shows the text, nothing outside the field
// changes, and the cursor comes back as it was.
//
// Input: the field and the cursor before the call (MakeField takes sixteen bytes or more), then
// two bytes per key.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/scripted.hpp"
#include "platform/terminal/keyboard.hpp"
#include "platform/terminal/video.hpp"
#include "screen/console.hpp"
#include "screen/fieldedit.hpp"

namespace quillet::fuzz {
namespace {

namespace key = platform::key;
using platform::kCols;
using platform::kRows;

// The exit keys in the order of their result index.
std::vector<int> ExitKeyTable() {
  std::vector<int> keys = {key::kEsc,      key::kEnter, key::kCtrlEnter, key::kTab,
                           key::kShiftTab, key::kUp,    key::kDown,      key::kPgUp,
                           key::kPgDn,     key::kBell,  key::kCtrlA};
  for (int first : {key::kF1, key::kShiftF1, key::kCtrlF1, key::kAltF1}) {
    for (int i = 0; i < 10; ++i) keys.push_back(first - i);
  }
  return keys;
}

// Keys worth reaching often: the editing keys, the exit keys and a few characters.
constexpr int kInteresting[] = {key::kIns,
                                key::kDel,
                                key::kBackspace,
                                key::kLeft,
                                key::kRight,
                                key::kHome,
                                key::kEnd,
                                key::kCtrlHome,
                                key::kCtrlEnd,
                                key::kCtrlBackspace,
                                key::kEsc,
                                key::kEnter,
                                key::kCtrlEnter,
                                key::kTab,
                                key::kShiftTab,
                                key::kUp,
                                key::kDown,
                                key::kPgUp,
                                key::kPgDn,
                                key::kBell,
                                key::kCtrlA,
                                key::kF1,
                                key::kF1 - 9,
                                key::kShiftF1,
                                key::kAltF1 - 9,
                                ' ',
                                'a',
                                'Y',
                                '5',
                                'x'};

struct Field {
  std::string text, tmpl, allowed;
  int row, column, colour, exitCount;
  bool monochrome;
  platform::Cursor cursor;  // before the call
};

Field MakeField(Bytes& in) {
  Field f;
  const int length = 1 + in.Pick(49);
  const int kind = in.Pick(8);
  const std::uint8_t blanksByte = in.Take();
  int blanks = length;
  if (kind == 6 && length > 1) blanks = 1 + blanksByte % (length - 1);  // fewer than the text
  if (kind == 7) blanks = std::min(49, length + 1 + blanksByte % 4);    // more than the text
  f.tmpl.assign(static_cast<std::size_t>(blanks), ' ');
  const std::uint8_t fixedByte = in.Take();
  const int fixed = kind == 5 ? 1 + fixedByte % 3 : kind >= 6 ? fixedByte % 3 : 0;
  for (int i = 0; i < fixed; ++i) {
    const std::uint8_t where = in.Take();
    const std::uint8_t c = in.Take();
    f.tmpl.insert(f.tmpl.begin() + where % (f.tmpl.size() + 1),
                  static_cast<char>(c == ' ' ? '/' : c));
  }
  const int fill = in.Pick(4);
  for (int i = 0; i < length; ++i) {
    switch (fill) {
      case 0:
        f.text.push_back(' ');
        break;
      case 1:
        f.text.push_back(static_cast<char>('a' + i % 26));
        break;
      case 2:
        f.text.push_back(i < length / 2 ? static_cast<char>('A' + i % 26) : ' ');
        break;
      default:
        f.text.push_back(static_cast<char>(in.Take()));
    }
  }
  switch (in.Pick(6)) {
    case 0:
      for (int c = 32; c <= 126; ++c) f.allowed.push_back(static_cast<char>(c));
      break;
    case 1:
      f.allowed = "0123456789";
      break;
    case 2:
      f.allowed = "YN";
      break;
    case 3:
      f.allowed = " ABCDEFGHIJKLMNOPQRSTUVWXYZ";
      break;
    case 4:
      f.allowed = "x";
      break;
    default:
      break;  // nothing may be typed
  }
  f.exitCount = in.Pick(53) - 2;
  f.row = 1 + in.Pick(kRows);
  f.column = 1 + in.Pick(kCols);
  f.colour = in.Take();
  f.monochrome = in.Take() & 1;
  f.cursor.row = 1 + in.Pick(kRows);
  f.cursor.col = 1 + in.Pick(kCols);
  f.cursor.startLine = in.Pick(16);
  f.cursor.endLine = in.Pick(16);
  f.cursor.visible = in.Take() & 1;
  return f;
}

int KeyOf(std::uint8_t kind, std::uint8_t value) {
  switch (kind % 4) {
    case 0:
    case 1:
      return value;  // an ordinary key
    case 2:
      return -static_cast<int>(value);  // an extended key
    default:
      return kInteresting[value % std::size(kInteresting)];
  }
}

// Where each cursor index stands, as offsets from the field's column.
std::vector<int> PositionTable(const Field& f) {
  std::vector<int> table;
  for (std::size_t k = 0; k < f.tmpl.size(); ++k) {
    if (f.tmpl[k] == ' ') table.push_back(static_cast<int>(k));
  }
  table.push_back(static_cast<int>(f.tmpl.size()));
  while (table.size() < f.text.size() + 1) table.push_back(table.back() + 1);
  return table;
}

// Hands out the keys and, at every key read, checks the cursor and the field on the screen.
class WatchingKeyboard : public platform::Keyboard {
 public:
  WatchingKeyboard(const Field& field, const std::string& text, const platform::Video& video,
                   std::vector<int> keys)
      : field_(field),
        text_(text),
        video_(video),
        keys_(std::move(keys)),
        table_(PositionTable(field)),
        attribute_(static_cast<std::uint8_t>(
            ((field.colour & 15) * 16 + (field.colour & 240) / 16) & 127)) {}

  int WaitKey() override {
    CheckScreen();
    FUZZ_CHECK(next_ < keys_.size(), std::string("the edit read past its last key"));
    const int code = keys_[next_++];
    if (code == key::kIns) insert_ = !insert_;
    return code;
  }
  std::optional<int> PollKey() override { Fail(__FILE__, __LINE__, "FIELDEDIT polled", ""); }
  std::size_t read() const { return next_; }

 private:
  static bool OnScreen(int row, int col) {
    return row >= 1 && row <= kRows && col >= 1 && col <= kCols;
  }

  void CheckScreen() const {
    FUZZ_CHECK(text_.size() == field_.text.size(), "text length " + std::to_string(text_.size()));
    const platform::Cursor& c = video_.cursor;
    FUZZ_CHECK(c.visible, std::string("cursor hidden during the edit"));
    const int start = field_.monochrome ? (insert_ ? 9 : 11) : (insert_ ? 4 : 6);
    const int end = field_.monochrome ? 12 : 7;
    FUZZ_CHECK(c.startLine == start && c.endLine == end,
               "shape " + std::to_string(c.startLine) + "-" + std::to_string(c.endLine));
    FUZZ_CHECK(c.row == field_.row, "cursor row " + std::to_string(c.row));
    bool onTable = false;
    for (int offset : table_) {
      onTable = onTable || c.col == std::clamp(field_.column + offset, 1, kCols);
    }
    FUZZ_CHECK(onTable, "cursor column " + std::to_string(c.col) + " off the field at " +
                            std::to_string(field_.column));
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const int col = field_.column + table_[i];
      if (!OnScreen(field_.row, col)) continue;
      FUZZ_CHECK(video_.ch(field_.row, col) == static_cast<std::uint8_t>(text_[i]),
                 "character " + std::to_string(i) + " not shown");
    }
    for (std::size_t k = 0; k < field_.tmpl.size(); ++k) {
      const int col = field_.column + static_cast<int>(k);
      if (!OnScreen(field_.row, col)) continue;
      FUZZ_CHECK(video_.attr(field_.row, col) == attribute_,
                 "template cell " + std::to_string(k) + " not in the field attribute");
      if (field_.tmpl[k] != ' ') {
        FUZZ_CHECK(video_.ch(field_.row, col) == static_cast<std::uint8_t>(field_.tmpl[k]),
                   "fixed character " + std::to_string(k) + " lost");
      }
    }
  }

  const Field& field_;
  const std::string& text_;
  const platform::Video& video_;
  std::vector<int> keys_;
  std::size_t next_ = 0;
  std::vector<int> table_;
  std::uint8_t attribute_;
  bool insert_ = false;
};

void Run(Bytes& in) {
  const Field field = MakeField(in);
  std::vector<int> keys;
  while (in.left() >= 2) {
    const std::uint8_t kind = in.Take();
    keys.push_back(KeyOf(kind, in.Take()));
  }
  keys.push_back(key::kEnter);  // so that every call ends

  static const platform::Video kScreen = [] {
    platform::Video v;
    for (int page = 0; page < platform::kPages; ++page) {
      for (std::size_t i = 0; i < v.pages[page].size(); ++i) {
        v.pages[page][i] = static_cast<std::uint8_t>(i * 13 + page * 5 + 1);
      }
    }
    return v;
  }();
  platform::Video video = kScreen;
  video.monochrome = field.monochrome;
  video.cursor = field.cursor;
  const platform::Video before = video;

  std::string text = field.text;
  WatchingKeyboard keyboard(field, text, video, keys);
  platform::ScriptedDisplay display(&video);
  platform::VirtualClock clock;
  screen::Console console(video, display, keyboard, clock);
  const int result = screen::FIELDEDIT(console, field.allowed, text, field.tmpl, field.row,
                                       field.column, field.colour, 0, field.exitCount);

  FUZZ_CHECK(text.size() == field.text.size(), "text length " + std::to_string(text.size()));
  static const std::vector<int> kExitKeys = ExitKeyTable();
  const int active = field.exitCount <= 0 || field.exitCount >= 50 ? 51 : field.exitCount + 1;
  FUZZ_CHECK(result >= 0 && result < active, "result " + std::to_string(result));
  FUZZ_CHECK(keyboard.read() >= 1 && keys[keyboard.read() - 1] == kExitKeys[result],
             "result " + std::to_string(result) + " is not the key that ended the edit");
  for (std::size_t k = 0; k + 1 < keyboard.read(); ++k) {
    for (int e = 0; e < active; ++e) {
      FUZZ_CHECK(keys[k] != kExitKeys[e], "exit key " + std::to_string(keys[k]) + " passed over");
    }
  }
  FUZZ_CHECK(video.cursor.row == before.cursor.row && video.cursor.col == before.cursor.col &&
                 video.cursor.startLine == before.cursor.startLine &&
                 video.cursor.endLine == before.cursor.endLine &&
                 video.cursor.visible == before.cursor.visible,
             std::string("cursor not given back"));
  FUZZ_CHECK(video.monochrome == before.monochrome, std::string("adapter changed"));

  // Only the field's cells on its row may differ: the template's width and the text's columns.
  // They are put back as they were, and then the whole screen must match.
  const std::vector<int> table = PositionTable(field);
  const int span =
      std::max<int>(static_cast<int>(field.tmpl.size()), table[field.text.size() - 1] + 1);
  platform::Video outside = video;
  const int first = field.column, last = std::min(kCols, field.column + span - 1);
  if (first <= last) {
    const int at = platform::Video::offset(field.row, first);
    const int bytes = (last - first + 1) * 2;
    std::copy_n(before.pages[0].begin() + at, bytes, outside.pages[0].begin() + at);
  }
  for (int page = 0; page < platform::kPages; ++page) {
    FUZZ_CHECK(outside.pages[page] == before.pages[page],
               "a cell outside the field changed on page " + std::to_string(page));
  }
  // Text characters standing behind the template keep the attribute their cells had.
  for (int col = field.column + static_cast<int>(field.tmpl.size());
       col < field.column + span && col <= kCols; ++col) {
    FUZZ_CHECK(video.attr(field.row, col) == before.attr(field.row, col),
               "attribute behind the template changed at column " + std::to_string(col));
  }
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::fuzz::Bytes in(data, size);
  quillet::fuzz::Run(in);
  return 0;
}
