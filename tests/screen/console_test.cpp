#include "screen/console.hpp"

#include <climits>
#include <random>
#include <string>

#include "platform/text_row.hpp"
#include "screen/screen_fixture.hpp"

namespace quillet::screen {
namespace {

using testing::ScreenTest;

class ConsolePrint : public ScreenTest {};

TEST_F(ConsolePrint, TextPastColumn80GoesOnInTheNextRow) {
  console.Locate(3, 76);
  console.Print("ABCDEFG", false);
  EXPECT_EQ(Row(3, 76, 80), "ABCDE");
  EXPECT_EQ(Row(4, 1, 2), "FG");
  EXPECT_EQ(console.row(), 4);
  EXPECT_EQ(console.col(), 3);
}

TEST_F(ConsolePrint, LineEndAfterAFullRowMovesDownOneRowOnly) {
  console.Locate(3, 1);
  console.Print(std::string(80, 'x'));
  EXPECT_EQ(console.row(), 4);
  EXPECT_EQ(console.col(), 1);

  // Without the line end the next text starts the next row too.
  console.Locate(6, 71);
  console.Print("0123456789", false);
  console.Print("y");
  EXPECT_EQ(Row(7, 1, 1), "y");
  EXPECT_EQ(console.row(), 8);
}

TEST_F(ConsolePrint, TabWritesBlanksUpToTheNextColumn8kPlus1) {
  struct Case {
    int startCol;
    int endRow, endCol;  // where the character after the tab lands
  };
  const Case cases[] = {
      {1, 5, 9},   {8, 5, 9},  {9, 5, 17}, {12, 5, 17},
      {72, 5, 73}, {73, 6, 1}, {75, 6, 1}, {80, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startCol);
    FillPattern();
    console.Color(7, 1);
    console.Locate(5, c.startCol);
    console.Print("\tZ", false);
    EXPECT_EQ(video().ch(c.endRow, c.endCol), 'Z');
    // The tab's cells are blanks in the current attribute, from the start column on.
    const int lastBlank = c.endRow == 5 ? c.endCol - 1 : 80;
    EXPECT_EQ(Row(5, c.startCol, lastBlank), std::string(lastBlank - c.startCol + 1, ' '));
    EXPECT_EQ(video().attr(5, lastBlank), 0x17);
    if (c.startCol > 1) {
      EXPECT_NE(video().ch(5, c.startCol - 1), ' ');
    }
  }
}

TEST_F(ConsolePrint, TabThatFillsTheRowCountsAsAFullRowForTheLineEnd) {
  console.Locate(5, 75);
  console.Print("\t");
  EXPECT_EQ(console.row(), 6);
  EXPECT_EQ(console.col(), 1);
}

TEST_F(ConsolePrint, PrintingBelowRow25ScrollsTheScreenUp) {
  FillPattern();
  const std::string row2 = Row(2), row25 = Row(25);
  console.Color(14, 1);
  console.Locate(25, 1);
  console.Print("last");
  EXPECT_EQ(Row(1), row2);
  EXPECT_EQ(Row(24, 1, 4), "last");
  EXPECT_EQ(Row(24, 5), row25.substr(4));
  EXPECT_EQ(Row(25), std::string(80, ' '));
  EXPECT_EQ(video().attr(25, 80), 0x1E);
  EXPECT_EQ(console.row(), 25);

  // A text running past the last cell goes on in a fresh bottom row.
  console.Locate(25, 79);
  console.Print("abc", false);
  EXPECT_EQ(Row(24, 79, 80), "ab");
  EXPECT_EQ(Row(25, 1, 2), "c ");
}

TEST_F(ConsolePrint, EveryByteTakesItsCellWithTheAttributeAndNothingBeyond) {
  // Runs of every length near the four-cell steps, at odd and even columns, with high bytes.
  for (int length : {1, 3, 4, 5, 7, 8, 9, 31, 79}) {
    for (int col : {1, 2, 6}) {
      console.Color(7, 0);
      console.Cls();
      std::string text;
      for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(i % 2 ? 0xFF - i : 33 + i));
      console.Color(14, 5);
      console.Locate(4, col);
      console.Print(text, false);
      for (int i = 0; i < length; ++i) {
        const int row = 4 + (col - 1 + i) / 80, c = 1 + (col - 1 + i) % 80;
        ASSERT_EQ(video().ch(row, c), static_cast<std::uint8_t>(text[i])) << length << "@" << col;
        ASSERT_EQ(video().attr(row, c), 0x5E) << length << "@" << col;
      }
      const int next = col + length;
      EXPECT_EQ(video().attr(4 + (next - 1) / 80, 1 + (next - 1) % 80), 0x07);
      if (col > 1) {
        EXPECT_EQ(video().attr(4, col - 1), 0x07);
      }
    }
  }
}

// The console and the page splitter share one layout rule: whatever a line is, the row the
// console draws holds the page line, and the next row what the line draws past column 80.
TEST_F(ConsolePrint, EachRowDrawnIsTheTextLaidOutAsAPageLine) {
  std::mt19937 random(23);
  const std::string alphabet("ab \t\t\x07\x0C\x1B\xFF\x00", 10);
  std::string line, rest;
  for (int n = 0; n < 500; ++n) {
    std::string text;
    const int length = static_cast<int>(random() % 170);
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    console.Color(7, 0);
    console.Cls();
    console.Locate(1, 1);
    console.Print(text);
    platform::LayOutLine(text, line);
    ASSERT_EQ(Row(1), line) << n;
    const platform::RowLayout first = platform::LayOutRow(text, 1, [](int, std::string_view) {});
    platform::LayOutLine(std::string_view(text).substr(first.used), rest);
    ASSERT_EQ(Row(2), rest) << n;
  }
}

TEST_F(ConsolePrint, NumbersTakeALeadingSignPlaceAndATrailingBlank) {
  EXPECT_EQ(Console::FormatNumber(0), " 0 ");
  EXPECT_EQ(Console::FormatNumber(35), " 35 ");
  EXPECT_EQ(Console::FormatNumber(-7), "-7 ");
  EXPECT_EQ(Console::FormatNumber(LONG_MIN), "-9223372036854775808 ");
  console.Locate(2, 10);
  console.PrintNumber(12, false);
  EXPECT_EQ(Row(2, 10, 13), " 12 ");
  EXPECT_EQ(console.col(), 14);
}

TEST_F(ConsolePrint, ColoursMakeTheAttributeWithBlinkFromForeground16) {
  struct Case {
    int fg, bg, attribute;
  };
  const Case cases[] = {{7, 0, 0x07},  {3, 1, 0x13},  {20, 0, 0x84},
                        {20, 1, 0x94}, {15, 9, 0x1F}, {31, 7, 0xFF}};
  for (const Case& c : cases) {
    console.Color(c.fg, c.bg);
    EXPECT_EQ(console.attribute(), c.attribute) << c.fg << " on " << c.bg;
  }
  console.Color(20, 0);
  console.Locate(1, 1);
  console.Print("!", false);
  EXPECT_EQ(video().attr(1, 1), 0x84);
}

TEST_F(ConsolePrint, ClsBlanksInTheCurrentColourAndLocateHidesTheCursor) {
  FillPattern();
  video().cursor.visible = true;
  console.Color(11, 4);
  console.Locate(9, 9);
  EXPECT_FALSE(video().cursor.visible);
  console.Cls();
  for (int r = 1; r <= 25; ++r) {
    ASSERT_EQ(Row(r), std::string(80, ' '));
    ASSERT_EQ(video().attr(r, 1 + r * 3), 0x4B);
  }
  EXPECT_EQ(console.row(), 1);
  EXPECT_EQ(console.col(), 1);
  EXPECT_EQ(console.ScreenChar(0, 1), 0);
  EXPECT_EQ(console.ScreenChar(25, 81), 0);
}

}  // namespace
}  // namespace quillet::screen
