// Reading the scripted screen back in tests: rows as PC bytes, and a whole page as a dump of
// characters (shown in their Unicode look) followed by attributes in hexadecimal.
#pragma once

#include <cstdio>
#include <string>

#include "platform/cp437.hpp"
#include "platform/terminal/video.hpp"
#include "platform/utf8.hpp"

namespace quillet::testing {

// Columns from..to of a row of a page image, as PC bytes.
inline std::string RowText(const platform::Video::Page& page, int row, int from = 1,
                           int to = platform::kCols) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(page[platform::Video::offset(row, c)]);
  return s;
}
inline std::string RowText(const platform::Video& v, int row, int from = 1,
                           int to = platform::kCols) {
  return RowText(v.pages[0], row, from, to);
}

using platform::AppendUtf8;

// 25 lines of characters, a blank line, then 25 lines of attributes (two hex digits a cell).
inline std::string DumpPage(const platform::Video::Page& page) {
  std::string out;
  for (int r = 1; r <= platform::kRows; ++r) {
    for (int c = 1; c <= platform::kCols; ++c) {
      AppendUtf8(out, platform::Cp437ToUnicode(page[platform::Video::offset(r, c)]));
    }
    out += '\n';
  }
  out += '\n';
  for (int r = 1; r <= platform::kRows; ++r) {
    for (int c = 1; c <= platform::kCols; ++c) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02X", page[platform::Video::offset(r, c) + 1]);
      out += buf;
    }
    out += '\n';
  }
  return out;
}

}  // namespace quillet::testing
