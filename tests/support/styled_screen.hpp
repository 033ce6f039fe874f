// tmux's styled capture (text with SGR colour sequences) read back into cells with their look.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace quillet::testing {

// The look of one cell: terminal colour numbers (0-15, -1 the terminal's default), bold, blink.
struct Style {
  int fg = -1, bg = -1;
  bool bold = false, blink = false;
  bool operator==(const Style&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Style& s) {
  return os << "fg " << s.fg << " bg " << s.bg << (s.bold ? " bold" : "")
            << (s.blink ? " blink" : "");
}

struct Cell {
  std::string text;  // one UTF-8 character
  Style style;
};

// One styled row split into cells. tmux carries the style over from row to row, so `st` comes
// in with the style at the end of the row above and leaves with the style at the end of this one.
inline std::vector<Cell> StyledCells(const std::string& row, Style& st) {
  std::vector<Cell> cells;
  for (std::size_t i = 0; i < row.size();) {
    if (row[i] == '\033' && i + 1 < row.size() && row[i + 1] == '[') {
      const std::size_t end = row.find('m', i);
      if (end == std::string::npos) break;
      std::vector<int> p;
      std::stringstream ss(row.substr(i + 2, end - i - 2));
      for (std::string n; std::getline(ss, n, ';');) p.push_back(n.empty() ? 0 : std::stoi(n));
      if (p.empty()) p.push_back(0);
      for (std::size_t k = 0; k < p.size(); ++k) {
        const int c = p[k];
        if (c == 0) st = Style{};
        if (c == 1) st.bold = true;
        if (c == 22) st.bold = false;
        if (c == 5) st.blink = true;
        if (c == 25) st.blink = false;
        if (c >= 30 && c <= 37) st.fg = c - 30;
        if (c == 39) st.fg = -1;
        if (c >= 40 && c <= 47) st.bg = c - 40;
        if (c == 49) st.bg = -1;
        if (c >= 90 && c <= 97) st.fg = c - 90 + 8;
        if (c >= 100 && c <= 107) st.bg = c - 100 + 8;
        if ((c == 38 || c == 48) && k + 2 < p.size() && p[k + 1] == 5) {
          (c == 38 ? st.fg : st.bg) = p[k + 2];
          k += 2;
        }
      }
      i = end + 1;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(row[i]);
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    cells.push_back({row.substr(i, len), st});
    i += len;
  }
  return cells;
}

// The whole styled capture, row by row.
inline std::vector<std::vector<Cell>> ParseStyled(const std::vector<std::string>& rows) {
  std::vector<std::vector<Cell>> screen;
  Style st;
  for (const std::string& row : rows) screen.push_back(StyledCells(row, st));
  return screen;
}

}  // namespace quillet::testing
