// Framed windows with an optional title, shadow and growing effect.
#pragma once

#include <string_view>

#include "screen/console.hpp"

namespace quillet::screen {

// Draws the window whose inside is rows top..bottom, columns left..right. Corrects style to 0
// when outside 0-4, sets grow to 0 on return, and shadow to 0 when it cannot be drawn.
void WINDMAKE(Console& console, int top, int left, int bottom, int right, int& style,
              int foreground, int background, int& grow, int& shadow, std::string_view title);

}  // namespace quillet::screen
