#include "printer/calibration_sheets.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace quillet::printer {
namespace {

// Columns across a landscape side at 10 characters an inch that every paper holds.
constexpr int kWidth = 96;

// Block letters, five cells wide and seven high, for the words the sheets spell.
struct Letter {
  char c;
  std::array<std::string_view, 7> rows;
};
constexpr Letter kLetters[] = {
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'C', {" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {' ', {"     ", "     ", "     ", "     ", "     ", "     ", "     "}},
};

// The fourteen lines of a word in block letters: each cell of a letter two columns and two
// lines of full blocks (code 219) or blanks, a cell apart, the whole centred.
std::vector<std::string> BlockLines(std::string_view word) {
  std::vector<std::string> lines(7);
  for (char c : word) {
    for (const Letter& letter : kLetters) {
      if (letter.c != c) continue;
      for (std::size_t row = 0; row < 7; ++row) {
        for (char cell : letter.rows[row]) lines[row] += cell == '#' ? "\xdb\xdb" : "  ";
        lines[row] += "  ";
      }
    }
  }
  std::vector<std::string> tall;
  for (std::string& line : lines) {
    const std::size_t pad = line.size() < kWidth ? (kWidth - line.size()) / 2 : 0;
    line.insert(0, pad, ' ');
    tall.push_back(line);
    tall.push_back(line);
  }
  return tall;
}

std::string Centred(std::string_view text) {
  const std::size_t pad = text.size() < kWidth ? (kWidth - text.size()) / 2 : 0;
  return std::string(pad, ' ') + std::string(text);
}

// One landscape side of 40 lines: the top edge named on the first, the bottom edge on the last,
// the left and right edges on the middle one, the big word, and what the sheet is for.
std::string Side(std::string_view top, std::string_view word, std::string_view note,
                 std::string_view bottom) {
  std::vector<std::string> lines(40);
  lines[0] = Centred(top);
  lines[3] = Centred(note);
  const std::vector<std::string> big = BlockLines(word);
  for (std::size_t i = 0; i < big.size(); ++i) lines[8 + i] = big[i];
  const std::string left = "<<<< LEFT EDGE", right = "RIGHT EDGE >>>>";
  lines[26] = left + std::string(kWidth - left.size() - right.size(), ' ') + right;
  lines[39] = Centred(bottom);
  std::string side;
  for (const std::string& line : lines) side += line + "\r\n";
  return side + "\f";
}

// A reset, landscape, the PC character set and a fixed font of 10 characters an inch at six
// lines an inch: the printer's own defaults but for the orientation and the characters.
constexpr std::string_view kSetup =
    "\x1b"
    "E\x1b&l1O\x1b(10U\x1b(s0p10h12v0s0b3T\x1b&l6D";

}  // namespace

std::string CalibrationFronts() {
  std::string job(kSetup);
  for (const char* n : {"1", "2"}) {
    job += Side("^^^^ TOP EDGE ^^^^", std::string("SHEET ") + n,
                std::string("Quillet's calibration: the front of sheet ") + n +
                    " of 2. Keep the sheets in the order they came out.",
                "vvvv BOTTOM EDGE vvvv");
  }
  return job +
         "\x1b"
         "E";
}

std::string CalibrationBacks() {
  std::string job(kSetup);
  for (const char* n : {"1", "2"}) {
    job += Side(
        "^^^^ TOP EDGE OF THE BACK ^^^^", std::string("BACK ") + n,
        std::string("The back of sheet ") + n + ": it belongs behind the front SHEET " + n + ".",
        "vvvv BOTTOM EDGE OF THE BACK vvvv");
  }
  return job +
         "\x1b"
         "E";
}

}  // namespace quillet::printer
