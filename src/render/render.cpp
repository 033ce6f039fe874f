#include "render/render.hpp"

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
    case PageEnd::kStreamEnd:
      return "the end of the stream";
  }
  return "?";
}

}  // namespace

std::string FormatReport(const Report& r) {
  std::string s = r.paper + ": " + std::to_string(r.pages) + (r.pages == 1 ? " page" : " pages");
  s += r.clipped == 0 ? ", nothing clipped" : ", " + std::to_string(r.clipped) + " clipped";
  s += r.spilled == 0 ? ", nothing spilled" : ", " + std::to_string(r.spilled) + " spilled";
  s += "\n";
  for (const PageReport& p : r.problems) {
    s += "page " + std::to_string(p.number) + " (ended by " + EndName(p.end) + "):";
    if (p.spilled) {
      s += " spilled: its last line held text when the text length ran out, so the text goes "
           "on onto page " +
           std::to_string(p.number + 1) + ";";
    }
    if (p.clipped > 0) {
      s += " " + std::to_string(p.clipped) + " clipped, at";
      for (std::size_t i = 0; i < p.clips.size(); ++i) s += (i ? "; " : " ") + p.clips[i];
      if (static_cast<int>(p.clips.size()) < p.clipped) s += " ...";
    }
    s += "\n";
  }
  for (const std::string& n : r.notes) s += "note: " + n + "\n";
  return s;
}

Report RenderStream(std::istream& in, PaperSize paper, PageSink& sink) {
  Interpreter interpreter(paper, sink);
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
