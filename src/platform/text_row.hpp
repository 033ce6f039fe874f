// How a text is laid out on a row of 80 cells: the console prints every text by this rule, and
// the page splitter makes each page line by it, so a page line holds what the screen shows of
// the line and no other code has a rule of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quillet::platform {

inline constexpr int kRowCells = 80;

struct RowLayout {
  std::size_t used;  // bytes of the text placed on the row
  int column;        // the column after the last cell written; kRowCells + 1 when the row is full
};

namespace text_row_detail {

// How many bytes come before the first tab. Most texts are short (a line number, a word): they
// are looked through here rather than by a call.
inline std::size_t TabFree(const char* text, std::size_t n) {
  if (n >= 32) {
    const void* tab = std::memchr(text, '\t', n);
    return tab != nullptr ? static_cast<std::size_t>(static_cast<const char*>(tab) - text) : n;
  }
  std::size_t k = 0;
  while (k < n && text[k] != '\t') ++k;
  return k;
}

inline constexpr std::string_view kEightBlanks = "        ";

}  // namespace text_row_detail

// Lays text out on one row from column (1 to 80) on, until the text or the row ends: a tab
// writes blanks up to the next column 8k + 1, or to the row's end; every other byte takes one
// cell with its own code, a control character included (the PC character set has a sign for
// each). put(column, cells) receives each run of cells in order, a tab's as blanks.
template <typename Put>
RowLayout LayOutRow(std::string_view text, int column, Put&& put) {
  std::size_t i = 0;
  while (i < text.size() && column <= kRowCells) {
    const std::size_t room = static_cast<std::size_t>(kRowCells - column + 1);
    if (text[i] == '\t') {
      const std::size_t blanks = std::min<std::size_t>(8 - (column - 1) % 8, room);
      put(column, text_row_detail::kEightBlanks.substr(0, blanks));
      column += static_cast<int>(blanks);
      ++i;
      continue;
    }
    const std::size_t span = std::min(text.size() - i, room);
    const std::size_t run = text_row_detail::TabFree(text.data() + i, span);
    put(column, text.substr(i, run));
    column += static_cast<int>(run);
    i += run;
  }
  return {i, column};
}

// The first row of text laid out from column 1, blank to its end: 80 cells into cells.
inline void LayOutLine(std::string_view text, std::string& cells) {
  cells.assign(kRowCells, ' ');
  LayOutRow(text, 1, [&cells](int column, std::string_view run) {
    std::memcpy(cells.data() + column - 1, run.data(), run.size());
  });
}

}  // namespace quillet::platform
