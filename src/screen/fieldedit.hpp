// The field editor: one fixed-length text field edited in place on the screen.
#pragma once

#include <string>
#include <string_view>

#include "screen/console.hpp"

namespace quillet::screen {

// Edits text (whose length never changes) until an active exit key; returns that key's index in
// the exit-key table (0 Esc, 1 Enter, ...).
int FIELDEDIT(Console& console, std::string_view allowed, std::string& text, std::string_view tmpl,
              int row, int column, int colour, int page, int exitCount);

}  // namespace quillet::screen
