// Rendering a printer capture: the stream is read a chunk at a time and its pages handed to a
// sink (a PDF, PNG files, or nothing when only the report is wanted).
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "render/page.hpp"
#include "render/paper.hpp"

namespace quillet::render {

// Takes every page and keeps nothing.
class NullSink : public PageSink {
 public:
  void Take(const Page&) override {}
};

// Reads the stream to its end; pages past maxPages (0: no limit) are counted, not handed to the
// sink. Throws std::runtime_error when the sink fails.
Report RenderStream(std::istream& in, PaperSize paper, PageSink& sink, int maxPages = 0);

// The report of a stream held in memory, as it prints on the given paper.
Report CheckStream(std::string_view bytes, PaperSize paper);

}  // namespace quillet::render
