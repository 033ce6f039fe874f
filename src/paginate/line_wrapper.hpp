// Long lines wrapped: a document line laid out on as many page lines of 80 cells as it needs,
// each continuation marked in its first column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet::paginate {

// Stands in column 1 of every page line that continues the line before it: the PC set's right
// guillemet, a sign every printer of the set prints (the arrows of the set sit among the control
// codes, and its small bullet is what a document's own bullets become).
inline constexpr char kContinuationMark = '\xAF';
// A row breaks at a blank only within its last columns; with none there it is cut at column 80.
inline constexpr int kBreakColumns = 20;

// Lays out text (PC characters, tabs not yet expanded) on rows of 80 cells: the first from
// column 1, each continuation from column 2 behind the mark. A tab reaches the next column
// 8k + 1 of its row, or the row's end. A row the rest of the line runs past ends before the
// last blank (or tab) that starts in its last kBreakColumns columns or just past them; the
// blanks at the break are left out, so the continuation starts with the next character that is
// not a blank. Blanks alone never make a continuation. rows receives at least one row.
// extras: the text holds characters of the job's fonts, three bytes that take one cell
// (platform/extra_characters.hpp); a row never splits one.
void WrapLine(std::string_view text, std::vector<std::string>& rows, bool extras = false);

}  // namespace quillet::paginate
