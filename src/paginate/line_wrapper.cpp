#include "paginate/line_wrapper.hpp"

#include <algorithm>
#include <cstddef>

namespace quillet::paginate {
namespace {

constexpr int kCells = 80;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void WrapLine(std::string_view text, std::vector<std::string>& rows) {
  rows.clear();
  std::size_t i = 0;
  for (bool first = true;; first = false) {
    std::string& row = rows.emplace_back(kCells, ' ');
    int column = 1;
    if (!first) row[column++ - 1] = kContinuationMark;
    // Where the row may break: the last blank starting in its last columns.
    std::size_t breakAt = std::string_view::npos;
    int breakColumn = 0;
    while (i < text.size() && column <= kCells) {
      const char c = text[i];
      if (IsBlank(c) && column > kCells - kBreakColumns) {
        breakAt = i;
        breakColumn = column;
      }
      if (c == '\t') {
        column = std::min(column + 8 - (column - 1) % 8, kCells + 1);
      } else {
        row[column - 1] = c;
        ++column;
      }
      ++i;
    }
    const std::size_t rest = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                          [](char c) { return !IsBlank(c); }) -
                             text.begin();
    if (rest == text.size()) return;
    // A blank just past the row is a break as good as one on it.
    if (IsBlank(text[i])) {
      breakAt = i;
      breakColumn = kCells + 1;
    }
    if (breakAt != std::string_view::npos) {
      std::fill(row.begin() + breakColumn - 1, row.end(), ' ');
      i = breakAt;
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
  }
}

}  // namespace quillet::paginate
