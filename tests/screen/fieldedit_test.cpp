#include "screen/fieldedit.hpp"

#include <functional>
#include <vector>

#include "screen/screen_fixture.hpp"

namespace quillet::screen {
namespace {

using testing::ScreenTest;

// Hands out the scripted keys and notes the cursor as it stood when each key was read.
class WatchedKeyboard : public platform::Keyboard {
 public:
  WatchedKeyboard(platform::ScriptedKeyboard& keys, platform::Video& video)
      : keys_(keys), video_(video) {}
  int WaitKey() override {
    seen.push_back(video_.cursor);
    if (onKey) onKey();
    return keys_.WaitKey();
  }
  std::optional<int> PollKey() override { return keys_.PollKey(); }
  std::vector<platform::Cursor> seen;
  std::function<void()> onKey;

 private:
  platform::ScriptedKeyboard& keys_;
  platform::Video& video_;
};

constexpr int kRow = 5, kCol = 10;
constexpr int kColour = 243;          // shows as 63, bright white on cyan
constexpr std::uint8_t kFill = 0x07;  // what the screen holds around the field

class Fieldedit : public ScreenTest {
 protected:
  Fieldedit()
      : keyboard(machine.keyboard, video()),
        watched(video(), machine.display, keyboard, machine.clock) {
    FillPattern(kFill);
  }

  int Edit(std::string& text, std::string_view tmpl, std::string_view allowed, int exitCount,
           std::string_view keys, int row = kRow, int col = kCol, int colour = kColour) {
    machine.keyboard.AddScript(keys);
    return FIELDEDIT(watched, allowed, text, tmpl, row, col, colour, 0, exitCount);
  }
  // The cursor column when the last key (the exit key) was read.
  int LastColumn() const { return keyboard.seen.back().col; }

  WatchedKeyboard keyboard;
  Console watched;
};

TEST_F(Fieldedit, KeysEditTheTextAndEndWithAnExitKey) {
  struct Case {
    const char* what;
    std::string text, tmpl, allowed;
    int exitCount;
    const char* keys;
    std::string wantText;
    int wantResult, wantColumn, wantBells;
  };
  const Case cases[] = {
      {"typing over, Enter", "abc", "   ", "abc", 1, "b <Enter>", "bbc", 1, kCol + 1, 0},
      {"typing over, Esc", "abc", "   ", "abc", 1, "b <Esc>", "bbc", 0, kCol + 1, 0},
      {"exit keys beyond the count beep", "abc", "   ", "abc", 1,
       "<Tab> <Up> <PgDn> <F1> <CtrlEnter> <CtrlG> <Enter>", "abc", 1, kCol, 6},
      {"Tab with all keys", "abc", "   ", "abc", 0, "<Tab>", "abc", 3, kCol, 0},
      {"Up with all keys", "abc", "   ", "abc", 0, "<Up>", "abc", 5, kCol, 0},
      {"PgDn with all keys", "abc", "   ", "abc", 0, "<PgDn>", "abc", 8, kCol, 0},
      {"F1 with all keys", "abc", "   ", "abc", 0, "<F1>", "abc", 11, kCol, 0},
      {"Ctrl+A with a negative count", "abc", "   ", "abc", -3, "<CtrlA>", "abc", 10, kCol, 0},
      {"Shift+F1", "abc", "   ", "abc", 0, "<ShiftF1>", "abc", 21, kCol, 0},
      {"Ctrl+F10", "abc", "   ", "abc", 0, "<CtrlF10>", "abc", 40, kCol, 0},
      {"Alt+F10 is the last", "abc", "   ", "abc", 50, "<AltF10>", "abc", 50, kCol, 0},
      {"count 49 stops short of Alt+F10", "abc", "   ", "abc", 49, "<AltF10> <AltF9>", "abc", 49,
       kCol, 1},
      {"a count above 50 counts as 50", "abc", "   ", "abc", 75, "<AltF10>", "abc", 50, kCol, 0},
      {"count 3 takes Tab, not Shift+Tab", "abc", "   ", "abc", 3, "<ShiftTab> <Tab>", "abc", 3,
       kCol, 1},
      {"characters outside the set beep", "abc", "   ", "abc", 1,
       "d <Space> <31> <200> <-30> <Enter>", "abc", 1, kCol, 5},
      {"an empty set allows nothing", "abc", "   ", "", 1, "a <Enter>", "abc", 1, kCol, 1},
      {"a full field refuses more", "abc", "   ", "xyz", 1,
       "x y z x <Right> <Del> <Backspace> <Enter>", "xy ", 1, kCol + 2, 2},
      {"cursor behind the field", "abc", "   ", "xyz", 1, "x y z <Enter>", "xyz", 1, kCol + 3, 0},
      {"insert pushes right", "ab ", "   ", "xy", 1, "<Ins> x <Enter>", "xab", 1, kCol + 1, 0},
      {"insert into a full field beeps", "ab ", "   ", "xy", 1, "<Ins> x y <Enter>", "xab", 1,
       kCol + 1, 1},
      {"insert in the middle", "abc ", "    ", "x", 1, "<Right> <Ins> x <Enter>", "axbc", 1,
       kCol + 2, 0},
      {"Ins twice is overwrite again", "abc ", "    ", "x", 1, "<Ins> <Ins> x <Enter>", "xbc ", 1,
       kCol + 1, 0},
      {"End behind the last non-blank", "ab  ", "    ", "a", 1, "<End> <Enter>", "ab  ", 1,
       kCol + 2, 0},
      {"End on blanks", "    ", "    ", "a", 1, "<Right> <End> <Enter>", "    ", 1, kCol, 0},
      {"End on a full text", "abcd", "    ", "a", 1, "<End> <Enter>", "abcd", 1, kCol + 4, 0},
      {"End past inner blanks", " a  ", "    ", "a", 1, "<End> <Enter>", " a  ", 1, kCol + 2, 0},
      {"Home", "abcd", "    ", "a", 1, "<End> <Home> <Enter>", "abcd", 1, kCol, 0},
      {"Left at the start beeps", "abcd", "    ", "a", 1, "<Left> <Right> <Left> <Enter>", "abcd",
       1, kCol, 1},
      {"Right at the end beeps", "ab", "  ", "a", 1, "<Right> <Right> <Right> <Enter>", "ab", 1,
       kCol + 2, 1},
      {"Del closes up", "abcd", "    ", "a", 1, "<Right> <Del> <Enter>", "acd ", 1, kCol + 1, 0},
      {"Backspace closes up", "abcd", "    ", "a", 1, "<End> <Left> <Backspace> <Enter>", "abd ", 1,
       kCol + 2, 0},
      {"Backspace at the start is silent", "abcd", "    ", "a", 1, "<Backspace> <Enter>", "abcd", 1,
       kCol, 0},
      {"Del behind the end is silent", "abcd", "    ", "a", 1, "<End> <Del> <Enter>", "abcd", 1,
       kCol + 4, 0},
      {"Ctrl+Home", "abcd", "    ", "a", 1, "<End> <CtrlHome> <Enter>", "    ", 1, kCol, 0},
      {"Ctrl+End", "abcd", "    ", "a", 1, "<Right> <CtrlEnd> <Enter>", "a   ", 1, kCol + 1, 0},
      {"Ctrl+Backspace to the cursor", "abcd", "    ", "a", 1, "<Right> <CtrlBackspace> <Enter>",
       "  cd", 1, kCol + 1, 0},
      {"Ctrl+Backspace at the end", "abcd", "    ", "a", 1, "<End> <CtrlBackspace> <Enter>", "    ",
       1, kCol + 4, 0},
      {"the slash is skipped", "0101", "  /  ", "0123456789", 1, "<Right> <Right> <Enter>", "0101",
       1, kCol + 3, 0},
      {"typing across the slash", "0101", "  /  ", "0123456789", 1, "3 1 1 2 <Enter>", "3112", 1,
       kCol + 5, 0},
      {"three characters in two blanks", "1  ", "  ", " 1234567890", 1, "9 9 <Right> <Enter>",
       "99 ", 1, kCol + 3, 0},
      {"three characters, End", "123", "  ", " 1234567890", 1, "<End> <Enter>", "123", 1, kCol + 3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.display.bells = 0;
    keyboard.seen.clear();
    std::string text = c.text;
    EXPECT_EQ(Edit(text, c.tmpl, c.allowed, c.exitCount, c.keys), c.wantResult);
    EXPECT_EQ(text, c.wantText);
    EXPECT_EQ(LastColumn(), c.wantColumn);
    EXPECT_EQ(keyboard.seen.back().row, kRow);
    EXPECT_EQ(machine.display.bells, c.wantBells);
    EXPECT_EQ(machine.keyboard.remaining(), 0u);
  }
}

TEST_F(Fieldedit, FieldShowsTemplateAndTextInTheFieldAttribute) {
  const platform::Video before = video();
  std::string text = "0101";
  Edit(text, "  /  ", "0123456789", 1, "7 <Enter>");
  EXPECT_EQ(Row(kRow, kCol, kCol + 4), "71/01");
  for (int col = kCol; col < kCol + 5; ++col) EXPECT_EQ(video().attr(kRow, col), 63);
  for (int col : {kCol - 1, kCol + 5}) {
    EXPECT_EQ(video().ch(kRow, col), before.ch(kRow, col));
    EXPECT_EQ(video().attr(kRow, col), kFill);
  }
}

TEST_F(Fieldedit, FieldAttributeSwapsTheHalvesAndDropsBlink) {
  struct Case {
    int colour, attribute;
  };
  for (const Case& c :
       {Case{243, 63}, Case{0x1E, 0x61}, Case{0x8F, 0x78}, Case{0x17 + 0x300, 0x71}}) {
    std::string text = "a";
    Edit(text, " ", "a", 1, "<Enter>", kRow, kCol, c.colour);
    EXPECT_EQ(video().attr(kRow, kCol), c.attribute) << c.colour;
  }
}

TEST_F(Fieldedit, TextBeyondTheTemplateKeepsTheCellsAttribute) {
  video().attr(kRow, kCol + 2) = 0x4C;
  std::string text = "123";
  Edit(text, "  ", " 1234567890", 1, "<Enter>");
  EXPECT_EQ(Row(kRow, kCol, kCol + 2), "123");
  EXPECT_EQ(video().attr(kRow, kCol), 63);
  EXPECT_EQ(video().attr(kRow, kCol + 1), 63);
  EXPECT_EQ(video().attr(kRow, kCol + 2), 0x4C);
  EXPECT_NE(video().ch(kRow, kCol + 3), ' ');
}

TEST_F(Fieldedit, CursorShapesFollowTheModeAndTheCursorComesBackAfterwards) {
  struct Case {
    bool monochrome;
    int overwriteStart, overwriteEnd, insertStart, insertEnd;
  };
  for (const Case& c : {Case{false, 6, 7, 4, 7}, Case{true, 11, 12, 9, 12}}) {
    SCOPED_TRACE(c.monochrome);
    video().monochrome = c.monochrome;
    video().cursor = {20, 33, 1, 2, false};
    keyboard.seen.clear();
    // The adapter kind is read once per call: a change during the edit does not count.
    keyboard.onKey = [&] { video().monochrome = !c.monochrome; };
    std::string text = "ab ";
    Edit(text, "   ", "x", 1, "<Ins> x <Ins> <Enter>");
    keyboard.onKey = nullptr;
    ASSERT_EQ(keyboard.seen.size(), 4u);
    for (const platform::Cursor& seen : keyboard.seen) EXPECT_TRUE(seen.visible);
    EXPECT_EQ(keyboard.seen[0].startLine, c.overwriteStart);
    EXPECT_EQ(keyboard.seen[0].endLine, c.overwriteEnd);
    EXPECT_EQ(keyboard.seen[1].startLine, c.insertStart);  // after Ins
    EXPECT_EQ(keyboard.seen[1].endLine, c.insertEnd);
    EXPECT_EQ(keyboard.seen[2].startLine, c.insertStart);  // after the redraw of an insertion
    EXPECT_EQ(keyboard.seen[2].endLine, c.insertEnd);
    EXPECT_EQ(keyboard.seen[3].startLine, c.overwriteStart);
    const platform::Cursor& after = video().cursor;
    EXPECT_EQ(after.row, 20);
    EXPECT_EQ(after.col, 33);
    EXPECT_EQ(after.startLine, 1);
    EXPECT_EQ(after.endLine, 2);
    EXPECT_FALSE(after.visible);
  }
}

TEST_F(Fieldedit, LongHeaderKeepsTheCharactersBehindTheField) {
  // A header from a settings file: 40 characters in the 35-cell field at row 15, column 23.
  const std::string allowed =
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-=`~!@#$%^&*()_+[]\\{}|;:',./"
      "<>?";
  std::string header = "Quarterly report of the branch in Leeds!";
  ASSERT_EQ(header.size(), 40u);
  Edit(header, std::string(35, ' '), allowed, 1, "q <End> <Left> ? <Enter>", 15, 23);
  EXPECT_EQ(header, "quarterly report of the branch in Leeds?");
  EXPECT_EQ(Row(15, 23, 62), header);
  EXPECT_EQ(video().attr(15, 57), 63);
  EXPECT_EQ(video().attr(15, 58), kFill);

  // Deleting closes up across the template's end without losing anything but the deleted one.
  Edit(header, std::string(35, ' '), allowed, 1, "<Del> <Enter>", 15, 23);
  EXPECT_EQ(header, "uarterly report of the branch in Leeds? ");
}

TEST_F(Fieldedit, FieldRunningOffTheRowEditsHiddenCharactersAndWritesNothingOutside) {
  const platform::Video before = video();
  std::string text(70, 'a');
  Edit(text, std::string(35, ' '), "abz", 1, "<End> <Left> z <Enter>", 15, 23);
  EXPECT_EQ(text, std::string(69, 'a') + "z");
  EXPECT_EQ(LastColumn(), 80);  // index 70 would stand at column 93
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const bool field = row == 15 && col >= 23;
      ASSERT_EQ(video().ch(row, col), field ? 'a' : before.ch(row, col)) << row << "," << col;
      ASSERT_EQ(video().attr(row, col), field && col < 58 ? 63 : kFill) << row << "," << col;
    }
  }
}

TEST_F(Fieldedit, ArgumentsBeyondTheLimitsStaySafe) {
  struct Case {
    const char* what;
    std::string text, tmpl;
    int row, col;
    const char* keys;
    std::string wantText;
  };
  const Case cases[] = {
      {"empty text and template", "", "", kRow, kCol,
       "a <Del> <Backspace> <Right> <Left> <End> <CtrlBackspace> <CtrlEnd> <CtrlHome> <Ins> a "
       "<Enter>",
       ""},
      {"empty template", "ab", "", kRow, kCol, "<End> <Backspace> x <Enter>", "ax"},
      {"sixty blanks", std::string(60, ' '), std::string(60, ' '), kRow, 1,
       "<End> x <Right> <Right> <Enter>", "x" + std::string(59, ' ')},
      {"row above the screen", "ab", "  ", 0, kCol, "x <Enter>", "xb"},
      {"row below the screen", "ab", "  ", 26, kCol, "x <Enter>", "xb"},
      {"column left of the screen", "abcd", "    ", 1, -1, "x x x <Enter>", "xxxd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillPattern(kFill);
    const platform::Video before = video();
    std::string text = c.text;
    EXPECT_EQ(Edit(text, c.tmpl, "abx", 1, c.keys, c.row, c.col), 1);
    EXPECT_EQ(text, c.wantText);
    const platform::Cursor& seen = keyboard.seen.back();
    EXPECT_TRUE(seen.row >= 1 && seen.row <= 25 && seen.col >= 1 && seen.col <= 80);
    if (c.row < 1 || c.row > 25) {
      EXPECT_EQ(video().pages[0], before.pages[0]);
    }
  }
}

}  // namespace
}  // namespace quillet::screen
