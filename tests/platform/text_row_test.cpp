#include "platform/text_row.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet::platform {
namespace {

std::string Blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}

// The page line of a text: tabs to the next column 8k + 1, every other byte its own cell,
// blanks to column 80, nothing past it.
TEST(TextRow, APageLineIsTheFirstRowOfTheTextLaidOut) {
  struct Case {
    const char* name;
    std::string text, line;
  };
  const std::string controls("\x00\x07\x08\x0D\x1A\x1B\x7F\xFF", 8);
  const Case cases[] = {
      {"empty", "", Blanks(80)},
      {"tab at column 1", "\tx", Blanks(8) + "x" + Blanks(71)},
      {"tab after two letters", "ab\tc", "ab" + Blanks(6) + "c" + Blanks(71)},
      {"tab at column 8 and 9", std::string(7, 'a') + "\t\tz",
       std::string(7, 'a') + Blanks(9) + "z" + Blanks(63)},
      {"tab at column 75 fills the row", std::string(74, 'a') + "\tlost",
       std::string(74, 'a') + Blanks(6)},
      {"tab at column 80", std::string(79, 'a') + "\tlost", std::string(79, 'a') + " "},
      {"control characters keep their codes", controls, controls + Blanks(72)},
      {"past column 80 is cut", std::string(80, 'a') + "b", std::string(80, 'a')},
  };
  std::string line;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayOutLine(c.text, line);
    EXPECT_EQ(line, c.line);
  }
}

// Laying a text out from a column stops at the row's end and says how much of it was placed,
// so that the next row goes on from there.
TEST(TextRow, ARowSaysHowFarItGot) {
  std::string cells(80, '.');
  auto put = [&cells](int column, std::string_view run) {
    cells.replace(static_cast<std::size_t>(column - 1), run.size(), run);
  };
  RowLayout laid = LayOutRow("abc\tdef", 76, put);
  EXPECT_EQ(laid.used, 4u);  // the tab filled columns 79 and 80
  EXPECT_EQ(laid.column, 81);
  EXPECT_EQ(cells.substr(75), "abc  ");

  laid = LayOutRow("xy", 10, put);
  EXPECT_EQ(laid.used, 2u);
  EXPECT_EQ(laid.column, 12);
  EXPECT_EQ(cells.substr(8, 5), ".xy..");
}

}  // namespace
}  // namespace quillet::platform
