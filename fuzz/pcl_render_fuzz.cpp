// The PCL renderer on any bytes: no crash, pages within their limits, every glyph on a face
// of its page at a finite place, and the same pages and report whether the stream comes whole
// or in pieces.
//
// Input: one byte choosing the paper, one byte choosing the piece size, then the stream.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "render/interpreter.hpp"
#include "render/render.hpp"

namespace quillet::fuzz {
namespace {

using namespace quillet::render;

// Checks each page and keeps a digest of all of them.
class CheckingSink : public PageSink {
 public:
  void Take(const Page& page) override {
    ++pages;
    FUZZ_CHECK(page.number == pages, std::to_string(page.number));
    FUZZ_CHECK(page.glyphs.size() <= kMaxGlyphsPerPage, std::to_string(page.glyphs.size()));
    FUZZ_CHECK(page.rules.size() <= kMaxRulesPerPage, std::to_string(page.rules.size()));
    for (const Glyph& g : page.glyphs) {
      FUZZ_CHECK(g.face < page.faces.size(), std::to_string(g.face));
      FUZZ_CHECK(std::isfinite(g.x) && std::isfinite(g.y), "glyph position");
      digest = digest * 31 + g.code + static_cast<std::uint64_t>(g.line) * 7 +
               static_cast<std::uint64_t>(g.column) * 13;
    }
    for (const Rule& r : page.rules) {
      FUZZ_CHECK(r.width > 0 && r.height > 0, "rule size");
    }
    digest = digest * 17 + page.glyphs.size() + static_cast<std::uint64_t>(page.end);
  }
  int pages = 0;
  std::uint64_t digest = 0;
};

struct Outcome {
  int pages;
  std::uint64_t digest;
  std::string report;
};

Outcome Run(std::string_view stream, PaperSize paper, std::size_t piece) {
  CheckingSink sink;
  Interpreter interpreter(paper, sink);
  for (std::size_t i = 0; i < stream.size(); i += piece) {
    interpreter.Feed(stream.substr(i, piece));
  }
  interpreter.Finish();
  const Report& r = interpreter.report();
  FUZZ_CHECK(r.pages == sink.pages, std::to_string(r.pages));
  FUZZ_CHECK(r.notes.size() <= kMaxNotes, std::to_string(r.notes.size()));
  return {sink.pages, sink.digest, FormatReport(r)};
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet::fuzz;
  Bytes in(data, size);
  const quillet::render::PaperSize paper = static_cast<quillet::render::PaperSize>(in.Pick(3));
  const std::size_t piece = 1 + static_cast<std::size_t>(in.Take());
  const std::string_view stream = in.Rest();
  const Outcome whole = Run(stream, paper, stream.size() + 1);
  const Outcome pieces = Run(stream, paper, piece);
  FUZZ_CHECK(whole.pages == pieces.pages && whole.digest == pieces.digest,
             std::to_string(whole.pages) + " / " + std::to_string(pieces.pages));
  FUZZ_CHECK(whole.report == pieces.report, whole.report + " / " + pieces.report);
  return 0;
}
