#include "screen/fieldedit.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/terminal/keyboard.hpp"

namespace quillet::screen {
namespace {

using platform::kCols;
using platform::kRows;
namespace key = platform::key;

// The keys that may end an edit, in the order of their result index: eleven single keys, then
// F1-F10 plain, with Shift, with Ctrl and with Alt. An exit count n makes entries 0 to n active.
constexpr int kExitKeyCount = 51;
constexpr std::array<int, kExitKeyCount> kExitKeys = [] {
  std::array<int, kExitKeyCount> keys{key::kEsc,      key::kEnter, key::kCtrlEnter, key::kTab,
                                      key::kShiftTab, key::kUp,    key::kDown,      key::kPgUp,
                                      key::kPgDn,     key::kBell,  key::kCtrlA};
  const int firstOfTen[] = {key::kF1, key::kShiftF1, key::kCtrlF1, key::kAltF1};
  int k = 11;
  for (int first : firstOfTen) {
    for (int i = 0; i < 10; ++i) keys[k++] = first - i;
  }
  return keys;
}();

// Scan lines of the cursor: overwrite, insert, and the shape shown while the field is redrawn.
struct Shape {
  int start, end;
};
constexpr Shape kColourOverwrite{6, 7}, kColourInsert{4, 7};
constexpr Shape kMonoOverwrite{11, 12}, kMonoInsert{9, 12};
constexpr Shape kRedrawing{11, 12};

// One call's editing state. The text's characters live in the caller's string; this adds the
// cursor index, the mode and where each index stands on the row.
class FieldEditor {
 public:
  FieldEditor(Console& console, std::string_view allowed, std::string& text, std::string_view tmpl,
              int row, int column, int colour, int exitCount, bool typingReplaces)
      : console_(console),
        video_(console.video()),
        allowed_(allowed),
        text_(text),
        tmpl_(tmpl),
        length_(static_cast<long>(text.size())),
        row_(row),
        column_(column),
        monochrome_(video_.monochrome),
        typingReplaces_(typingReplaces),
        activeExitKeys_(exitCount <= 0 || exitCount >= kExitKeyCount - 1 ? kExitKeyCount
                                                                         : exitCount + 1) {
    // Every blank of the template holds one text character; the entry behind them is the
    // template's end, and a text longer than the template goes on one column at a time.
    for (std::size_t k = 0; k < tmpl.size(); ++k) {
      if (tmpl[k] == ' ') offsets_.push_back(static_cast<long>(k));
    }
    offsets_.push_back(static_cast<long>(tmpl.size()));
    while (static_cast<long>(offsets_.size()) < length_ + 1) {
      offsets_.push_back(offsets_.back() + 1);
    }
    const int c = colour & 0xFF;
    fieldAttribute_ = static_cast<std::uint8_t>(((c & 15) * 16 + (c & 240) / 16) & 127);
  }

  // Draws the field, then edits until an active exit key; returns that key's index.
  int Run() {
    for (std::size_t k = 0; k < tmpl_.size(); ++k) {
      const long col = column_ + static_cast<long>(k);
      if (OnScreen(col)) {
        video_.ch(row_, static_cast<int>(col)) = ' ';
        video_.attr(row_, static_cast<int>(col)) = fieldAttribute_;
      }
    }
    video_.cursor.visible = true;
    SetModeShape();
    for (std::size_t k = 0; k < tmpl_.size(); ++k) {
      PutCode(column_ + static_cast<long>(k), static_cast<unsigned char>(tmpl_[k]));
    }
    index_ = 0;
    Redraw();

    for (;;) {
      PlaceCursor();
      const int code = console_.WaitKey();
      const bool first = std::exchange(firstKey_, false);
      switch (code) {
        case key::kIns:
          insert_ = !insert_;
          SetModeShape();
          break;
        case key::kDel:
          if (index_ < length_) DeleteAt(index_);
          break;
        case key::kBackspace:
          if (index_ > 0) DeleteAt(--index_);
          break;
        case key::kLeft:
          if (index_ > 0) {
            --index_;
          } else {
            console_.Beep();
          }
          break;
        case key::kRight:
          if (index_ < length_) {
            ++index_;
          } else {
            console_.Beep();
          }
          break;
        case key::kHome:
          index_ = 0;
          break;
        case key::kEnd: {
          const auto last = text_.find_last_not_of(' ');
          index_ = last == std::string::npos ? 0 : static_cast<long>(last) + 1;
          break;
        }
        case key::kCtrlHome:
          Blank(0, length_);
          index_ = 0;
          Redraw();
          break;
        case key::kCtrlEnd:
          Blank(index_, length_);
          Redraw();
          break;
        case key::kCtrlBackspace:
          Blank(0, std::min(index_ + 1, length_));
          Redraw();
          break;
        default: {
          for (int k = 0; k < activeExitKeys_; ++k) {
            if (kExitKeys[k] == code) return k;
          }
          if (code >= 32 && code <= 126 &&
              allowed_.find(static_cast<char>(code)) != std::string_view::npos &&
              index_ < length_) {
            if (first && typingReplaces_) {
              Blank(0, length_);
              Redraw();
            }
            Enter(static_cast<char>(code));
          } else {
            console_.Beep();
          }
        }
      }
    }
  }

 private:
  bool OnScreen(long col) const { return row_ >= 1 && row_ <= kRows && col >= 1 && col <= kCols; }

  // Writes a character code into a cell of the field's row; the cell keeps its attribute.
  // Cells off the screen are not written.
  void PutCode(long col, unsigned char c) {
    if (!OnScreen(col)) return;
    video_.ch(row_, static_cast<int>(col)) = c;
    console_.Touched();
  }
  void DrawChar(long i) { PutCode(column_ + offsets_[i], static_cast<unsigned char>(text_[i])); }

  void SetShape(Shape s) {
    video_.cursor.startLine = s.start;
    video_.cursor.endLine = s.end;
  }
  void SetModeShape() {
    if (monochrome_) {
      SetShape(insert_ ? kMonoInsert : kMonoOverwrite);
    } else {
      SetShape(insert_ ? kColourInsert : kColourOverwrite);
    }
  }
  // The cursor stands on the cell of the current index; past the screen's edge it waits at the
  // last cell of the row.
  void PlaceCursor() {
    video_.cursor.row = std::clamp(row_, 1, kRows);
    video_.cursor.col = static_cast<int>(std::clamp<long>(column_ + offsets_[index_], 1, kCols));
  }

  void Redraw() {
    SetShape(kRedrawing);
    for (long i = 0; i < length_; ++i) DrawChar(i);
    PlaceCursor();
    SetModeShape();
  }

  void Enter(char c) {
    if (insert_) {
      if (text_[length_ - 1] != ' ') {
        console_.Beep();
        return;
      }
      std::copy_backward(text_.begin() + index_, text_.end() - 1, text_.end());
      text_[index_] = ' ';
      Redraw();
    }
    text_[index_] = c;
    DrawChar(index_);
    ++index_;
  }

  void DeleteAt(long i) {
    std::copy(text_.begin() + i + 1, text_.end(), text_.begin() + i);
    text_[length_ - 1] = ' ';
    Redraw();
  }

  void Blank(long from, long to) {
    for (long i = from; i < to; ++i) text_[i] = ' ';
  }

  Console& console_;
  platform::Video& video_;
  std::string_view allowed_;
  std::string& text_;
  std::string_view tmpl_;
  const long length_;
  const int row_;
  const long column_;
  const bool monochrome_;
  const bool typingReplaces_;
  const int activeExitKeys_;
  std::vector<long> offsets_;
  std::uint8_t fieldAttribute_ = 0;
  long index_ = 0;
  bool insert_ = false;
  bool firstKey_ = true;
};

// Gives the cursor back as the caller had it, however the edit ends.
class CursorKeeper {
 public:
  explicit CursorKeeper(platform::Video& video) : video_(video), saved_(video.cursor) {}
  ~CursorKeeper() { video_.cursor = saved_; }
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;

 private:
  platform::Video& video_;
  platform::Cursor saved_;
};

}  // namespace

int FIELDEDIT(Console& console, std::string_view allowed, std::string& text, std::string_view tmpl,
              int row, int column, int colour, int page, int exitCount, bool typingReplaces) {
  // The field is always edited where the user can see it: on the displayed page.
  (void)page;
  FieldEditor editor(console, allowed, text, tmpl, row, column, colour, exitCount, typingReplaces);
  int result;
  {
    CursorKeeper keeper(console.video());
    result = editor.Run();
  }
  console.Touched();
  return result;
}

}  // namespace quillet::screen
