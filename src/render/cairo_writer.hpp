// Draws pages with cairo: into one PDF (a page per sheet side) or into PNG files (one per page).
// The built-in face is DejaVu Sans Mono, found through fontconfig, stretched to the cell of the
// pitch and height in effect; box-drawing and block characters fill their whole cell so that
// borders join. Downloaded fonts are drawn from their own bitmaps.
//
// Pages are drawn on worker threads, as many as the machine runs at once, a few sides waiting
// at most. cairo's PDF surface draws on one thread, so each worker draws its pages into a PDF
// of its own in a scratch file, and Finish() joins them into one in the document's order
// (render/pdf_merge.*). A PNG is greyscale, or one bit a pixel where nothing is grey, and
// compressed for speed.
#pragma once

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/page.hpp"

namespace quillet::render {

class Drawer;
class PagePool;

class PdfWriter : public PageSink {
 public:
  // Where the PDF's bytes go, in order; it throws to report a failure, which Finish() raises.
  using Sink = std::function<void(std::string_view bytes)>;

  // workers: how many threads draw the pages; 0 for as many as the machine runs at once.
  // Throws std::runtime_error when the file cannot be made or the face is not found.
  explicit PdfWriter(const std::string& path, int workers = 0);
  // The PDF goes to the sink; `name` names it in messages.
  PdfWriter(Sink sink, std::string name, int workers = 0);
  // Stops the workers; a PDF not finished is left incomplete. Never throws.
  ~PdfWriter() override;
  // Throws a worker's failure: TrappedError 61 for a full disk under its scratch file,
  // std::runtime_error for anything else.
  void Take(const Page& page) override;
  void Finish() override;
  // Bytes to the sink: false after a failure, which is kept for Finish().
  bool Put(std::string_view bytes) noexcept;

  struct Part;

 private:
  void Start(int workers);
  void DrawShare(int worker, std::size_t index, const Page& page);
  void FinishParts();

  std::string path_;
  Sink sink_;
  std::FILE* file_ = nullptr;  // the PDF, when made by path
  std::exception_ptr sinkFailure_;
  std::size_t pages_ = 0;
  std::unique_ptr<Part> direct_;               // one worker: drawn straight into the PDF
  std::vector<std::unique_ptr<Part>> shares_;  // more: a part each, joined by Finish()
  std::unique_ptr<PagePool> pool_;
};

class PngWriter : public PageSink {
 public:
  // Page n goes to base-n.png, where path is base.png. workers: as for PdfWriter.
  PngWriter(const std::string& path, double dotsPerInch, int workers = 0);
  // Stops the workers: pages taken but not yet drawn are not written. Never throws.
  ~PngWriter() override;
  // Throws a worker's failure (a file that cannot be written).
  void Take(const Page& page) override;
  // Waits until every page taken is written.
  void Finish() override;
  int written() const { return written_; }
  std::string PathOf(int page) const;

 private:
  void Write(int worker, const Page& page);

  std::string base_;
  double dpi_;
  std::vector<std::unique_ptr<Drawer>> drawers_;  // by worker
  std::atomic<int> written_ = 0;
  std::unique_ptr<PagePool> pool_;
};

}  // namespace quillet::render
