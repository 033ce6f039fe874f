// Helpers for the renderer's tests: a sink that keeps every page, the text of a page line as
// columns, and the set-up strings a job stream opens with.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "render/interpreter.hpp"

namespace quillet::render::testing {

inline const std::string kEsc = "\x1b";
inline const std::string kLandscapeSetup =
    kEsc + "&l1O" + kEsc + "(10U" + kEsc + "(s0p16.66h8.5v0s0b0T" + kEsc + "&l5.0C";
inline const std::string kPortraitSetup =
    kEsc + "&l0O" + kEsc + "(10U" + kEsc + "(s0p10h8v0s0b0T" + kEsc + "&l6.7C";

class Collector : public PageSink {
 public:
  void Take(const Page& page) override { pages.push_back(page); }
  std::vector<Page> pages;
};

struct Rendered {
  std::vector<Page> pages;
  Report report;
};

inline Rendered Render(const std::string& bytes, PaperSize paper = PaperSize::kLetter) {
  Collector sink;
  Interpreter interpreter(paper, sink);
  interpreter.Feed(bytes);
  interpreter.Finish();
  return {std::move(sink.pages), interpreter.report()};
}

// The characters on one line of a page by column, blanks where nothing stands; trailing
// blanks dropped.
inline std::string LineText(const Page& page, int line) {
  std::map<int, char> at;
  for (const Glyph& g : page.glyphs) {
    if (g.line == line) at[g.column] = static_cast<char>(g.code);
  }
  std::string s;
  for (const auto& [column, c] : at) {
    if (column >= 1) {
      s.resize(static_cast<std::size_t>(column - 1), ' ');
      s.push_back(c);
    }
  }
  return s;
}

inline const Glyph* GlyphAt(const Page& page, int line, int column) {
  for (const Glyph& g : page.glyphs) {
    if (g.line == line && g.column == column) return &g;
  }
  return nullptr;
}

}  // namespace quillet::render::testing
