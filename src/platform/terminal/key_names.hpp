// The names of the keys, one table read both ways: a key script's <Up> and <CtrlF5> become codes,
// and a code becomes its name again where a test or a message shows a key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// The code of a named key ("Up", "Enter", "Space", "CtrlF5" ...); nothing for a name not known.
std::optional<int> KeyCode(std::string_view name);

// The name of a key: its name when it has one, the character of a printable ASCII key, else its
// code as a number (the form a key script's <N> takes).
std::string KeyName(int code);

// Keys by name, separated by blanks: "Esc x Enter".
std::string KeyNames(const std::vector<int>& codes);

}  // namespace quillet::platform
