// The PC character set (code page 437) and its Unicode look. Used by the terminal view to show
// the cells and by the document reader to turn UTF-8 text into the PC set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// How code c looks: 1-31 and 127 their PC glyphs, 0 a blank, 255 a no-break space.
char32_t Cp437ToUnicode(std::uint8_t c);

// The PC code of a Unicode character: ASCII as itself, the set's letters, signs, box, block and
// shade characters by their codes; nothing for a character the set lacks.
std::optional<std::uint8_t> UnicodeToCp437(char32_t u);

// What prints for a Unicode character: its PC code, else a readable stand-in for the typographic
// characters the set lacks (dashes "-", curly quotes, "...", "EUR", odd spaces a blank), else "?".
std::string Cp437Text(char32_t u);

// A whole text: valid UTF-8 holding a character beyond ASCII is turned into the PC set as
// Cp437Text does; anything else is taken byte for byte.
std::string Utf8ToCp437(std::string_view text);

}  // namespace quillet::platform
