#include "paginate/line_wrapper.hpp"

#include <algorithm>
#include <cstddef>

#include "platform/extra_characters.hpp"

namespace quillet::paginate {
namespace {

constexpr int kCells = 80;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The bytes of the cell at text[i]: three for a character of the job's fonts (or the document's
// own shift out) in a line that holds them, else one.
std::size_t CellBytes(std::string_view text, std::size_t i, bool extras) {
  if (extras && (platform::IsExtraCell(text, i) || platform::IsLiteralShiftCell(text, i))) return 3;
  return 1;
}

}  // namespace

void WrapLine(std::string_view text, std::vector<std::string>& rows, bool extras) {
  rows.clear();
  std::size_t i = 0;
  for (bool first = true;; first = false) {
    std::string& row = rows.emplace_back();
    row.reserve(kCells);
    int column = 1;
    if (!first) {
      row.push_back(kContinuationMark);
      ++column;
    }
    // Where the row may break: the last blank starting in its last columns, and the row's bytes
    // before it.
    std::size_t breakAt = std::string_view::npos, breakBytes = 0;
    while (i < text.size() && column <= kCells) {
      const char c = text[i];
      if (IsBlank(c) && column > kCells - kBreakColumns) {
        breakAt = i;
        breakBytes = row.size();
      }
      if (c == '\t') {
        const int to = std::min(column + 8 - (column - 1) % 8, kCells + 1);
        row.append(static_cast<std::size_t>(to - column), ' ');
        column = to;
        ++i;
      } else {
        const std::size_t n = CellBytes(text, i, extras);
        row.append(text.substr(i, n));
        ++column;
        i += n;
      }
    }
    const std::size_t rest = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                          [](char c) { return !IsBlank(c); }) -
                             text.begin();
    if (rest == text.size()) {
      row.append(static_cast<std::size_t>(kCells + 1 - column), ' ');
      return;
    }
    // A blank just past the row is a break as good as one on it.
    if (IsBlank(text[i])) {
      breakAt = i;
      breakBytes = row.size();
    }
    if (breakAt != std::string_view::npos) {
      // The row keeps its cells before the break; blanks fill it to its 80.
      int cells = 0;
      for (std::size_t k = 0; k < breakBytes; k += CellBytes(row, k, extras)) ++cells;
      row.resize(breakBytes);
      row.append(static_cast<std::size_t>(kCells - cells), ' ');
      i = breakAt;
    } else {
      row.append(static_cast<std::size_t>(kCells + 1 - column), ' ');
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
  }
}

}  // namespace quillet::paginate
