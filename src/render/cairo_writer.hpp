// Draws pages with cairo: into one PDF (a page per sheet side) or into PNG files (one per page).
// The built-in face is DejaVu Sans Mono, found through fontconfig, stretched to the cell of the
// pitch and height in effect; box-drawing and block characters fill their whole cell so that
// borders join. Downloaded fonts are drawn from their own bitmaps.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "render/page.hpp"

namespace quillet::render {

class Drawer;

class PdfWriter : public PageSink {
 public:
  // Where the PDF's bytes go, in order; it throws to report a failure, which Finish() raises.
  using Sink = std::function<void(std::string_view bytes)>;

  // Throws std::runtime_error when the file cannot be made or the face is not found.
  explicit PdfWriter(const std::string& path);
  // The PDF goes to the sink; `name` names it in messages.
  PdfWriter(Sink sink, std::string name);
  ~PdfWriter() override;
  void Take(const Page& page) override;
  void Finish() override;
  // Cairo's bytes to the sink: false after a failure, which is kept for Finish().
  bool Put(std::string_view bytes) noexcept;

 private:
  std::string path_;
  Sink sink_;
  std::exception_ptr sinkFailure_;
  std::unique_ptr<Drawer> drawer_;
  struct Surface;
  std::unique_ptr<Surface> surface_;
};

class PngWriter : public PageSink {
 public:
  // Page n goes to base-n.png, where path is base.png.
  PngWriter(const std::string& path, double dotsPerInch);
  ~PngWriter() override;
  void Take(const Page& page) override;
  int written() const { return written_; }
  std::string PathOf(int page) const;

 private:
  std::string base_;
  double dpi_;
  std::unique_ptr<Drawer> drawer_;
  int written_ = 0;
};

}  // namespace quillet::render
