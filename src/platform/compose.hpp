// Letters followed by a combining mark, made the one precomposed letter Unicode has for them.
#pragma once

namespace quillet::platform {

inline bool IsCombiningMark(char32_t u) {
  return u >= 0x0300 && u <= 0x036F;
}

// The precomposed letter of base and mark (e and U+0301 give U+00E9), 0 when Unicode has none.
char32_t Compose(char32_t base, char32_t mark);

}  // namespace quillet::platform
