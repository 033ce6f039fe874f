// Where two byte streams part, with some context, instead of two huge strings in a failure.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace quillet::testing {

inline std::string FirstDifference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto show = [i](const std::string& s) {
    std::string out;
    for (std::size_t k = i > 40 ? i - 40 : 0; k < std::min(s.size(), i + 40); ++k) {
      const unsigned char c = static_cast<unsigned char>(s[k]);
      if (c >= 32 && c < 127) {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      }
    }
    return out;
  };
  return "first difference at byte " + std::to_string(i) + " (got " + std::to_string(got.size()) +
         " bytes, want " + std::to_string(want.size()) + ")\n got: " + show(got) +
         "\nwant: " + show(want);
}

}  // namespace quillet::testing
