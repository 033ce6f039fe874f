#include "render/render.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "render/interpreter.hpp"

namespace quillet::render {
namespace {

const char* EndName(PageEnd end) {
  switch (end) {
    case PageEnd::kFormFeed:
      return "a form feed";
    case PageEnd::kTextLength:
      return "the text length";
    case PageEnd::kPageBottom:
      return "the foot of the page";
    case PageEnd::kReset:
      return "a reset";
    case PageEnd::kPageControl:
      return "a page control";
    case PageEnd::kSideSelect:
      return "a choice of side";
    case PageEnd::kStreamEnd:
      return "the end of the stream";
  }
  return "?";
}

}  // namespace

std::vector<int> SignaturesOf(const Report& r) {
  const std::vector<std::pair<int, int>>& n = r.footerNumbers;
  if (n.empty() || n.size() % 2 != 0 || n.size() != static_cast<std::size_t>(r.pages)) return {};
  const std::size_t sheets = n.size() / 2;
  const bool duplex = r.backs > 0;
  auto front = [&](std::size_t k) { return duplex ? n[2 * k] : n[k]; };
  auto back = [&](std::size_t k) { return duplex ? n[2 * k + 1] : n[sheets + k]; };
  std::vector<int> sizes;
  int next = 1;  // the page the next signature opens with
  for (std::size_t k = 0; k < sheets;) {
    const auto [left, right] = front(k);
    if (right != next || left < right || (left - right + 1) % 4 != 0) return {};
    const int count = (left - right + 1) / 4;
    for (int j = 0; j < count; ++j, ++k) {
      // Nested: each sheet inside carries the pages two further in from each end.
      if (k >= sheets || front(k) != std::pair{left - 2 * j, right + 2 * j} ||
          back(k) != std::pair{right + 2 * j + 1, left - 2 * j - 1}) {
        return {};
      }
    }
    sizes.push_back(count);
    next = left + 1;
  }
  return sizes;
}

std::string FormatReport(const Report& r) {
  std::string s = r.paper + ": " + std::to_string(r.pages) + (r.pages == 1 ? " page" : " pages");
  s += r.clipped == 0 ? ", nothing clipped" : ", " + std::to_string(r.clipped) + " clipped";
  s += r.spilled == 0 ? ", nothing spilled" : ", " + std::to_string(r.spilled) + " spilled";
  if (r.runOn > 0) s += ", " + std::to_string(r.runOn) + " run on";
  s += "\n";
  // A booklet whose footers number its pages: how its sheets fold.
  if (const std::vector<int> sizes = SignaturesOf(r); !sizes.empty()) {
    s += std::to_string(sizes.size()) + (sizes.size() == 1 ? " signature of " : " signatures of ");
    const bool alike =
        std::all_of(sizes.begin(), sizes.end(), [&](int c) { return c == sizes[0]; });
    for (std::size_t i = 0; i < (alike ? 1 : sizes.size()); ++i) {
      if (i > 0) s += i + 1 == sizes.size() ? " and " : ", ";
      s += std::to_string(sizes[i]);
    }
    s += alike && sizes[0] == 1 ? " sheet\n" : " sheets\n";
  }
  if (r.backs > 0) {
    s += "backs:";
    for (std::size_t i = 0; i < r.backPages.size(); ++i) {
      s += (i ? ", " : " ") + std::to_string(r.backPages[i]);
    }
    if (static_cast<int>(r.backPages.size()) < r.backs) {
      s += " ... (" + std::to_string(r.backs) + " in all)";
    }
    s += "\n";
  }
  if (r.turned > 0) {
    s += "turned half a turn:";
    for (std::size_t i = 0; i < r.turnedPages.size(); ++i) {
      s += (i ? ", " : " ") + std::to_string(r.turnedPages[i]);
    }
    if (static_cast<int>(r.turnedPages.size()) < r.turned) {
      s += " ... (" + std::to_string(r.turned) + " in all)";
    }
    s += "\n";
  }
  for (const PageReport& p : r.problems) {
    s += "page " + std::to_string(p.number) + (p.back ? " (back, ended by " : " (ended by ") +
         EndName(p.end) + "):";
    if (p.spilled) {
      s += " spilled: its last line held text when the text length ran out, so the text goes "
           "on onto page " +
           std::to_string(p.number + 1) + ";";
    }
    if (p.runOnLine > 0) {
      s += " runs on: begun where page " + std::to_string(p.number - 1) +
           " ran out of lines, its text resumes at line " + std::to_string(p.runOnLine) +
           ", so that page holds the start of the next sheet side;";
    }
    if (p.clipped > 0) {
      s += " " + std::to_string(p.clipped) + " clipped, at";
      for (std::size_t i = 0; i < p.clips.size(); ++i) s += (i ? "; " : " ") + p.clips[i];
      if (static_cast<int>(p.clips.size()) < p.clipped) s += " ...";
    }
    s += "\n";
  }
  if (r.undrawn > 0) {
    s += "note: only the first " + std::to_string(r.pages - r.undrawn) +
         " pages were drawn: " + std::to_string(r.undrawn) + " more are past the page limit\n";
  }
  for (const std::string& n : r.notes) s += "note: " + n + "\n";
  return s;
}

Report RenderStream(std::istream& in, PaperSize paper, PageSink& sink, int maxPages) {
  Interpreter interpreter(paper, sink);
  interpreter.LimitPages(maxPages);
  std::vector<char> chunk(64 * 1024);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    interpreter.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  interpreter.Finish();
  return interpreter.report();
}

Report CheckStream(std::string_view bytes, PaperSize paper) {
  NullSink sink;
  Interpreter interpreter(paper, sink);
  interpreter.Feed(bytes);
  interpreter.Finish();
  return interpreter.report();
}

}  // namespace quillet::render
