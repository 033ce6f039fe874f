// The field editor: one fixed-length text field edited in place on the screen.
#pragma once

#include <string>
#include <string_view>

#include "screen/console.hpp"

namespace quillet::screen {

// Edits text (whose length never changes) until an active exit key; returns that key's index in
// the exit-key table (0 Esc, 1 Enter, ...). With typingReplaces, a character typed as the very
// first key blanks the whole text before it is entered, so that a value offered in the field is
// typed anew rather than typed over; any other first key edits the text as it stands.
int FIELDEDIT(Console& console, std::string_view allowed, std::string& text, std::string_view tmpl,
              int row, int column, int colour, int page, int exitCount,
              bool typingReplaces = false);

}  // namespace quillet::screen
