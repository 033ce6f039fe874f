#include "render/pdf_port.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/errors.hpp"
#include "platform/replacement_file.hpp"
#include "platform/scratch_file.hpp"
#include "platform/termination.hpp"
#include "render/cairo_writer.hpp"
#include "render/interpreter.hpp"

namespace quillet::render {

struct PdfPorts::Capture {
  std::FILE* file = nullptr;  // the run's bytes; removed by the system when closed
  int pagesRendered = 0;      // of the run's pages, those a per-job close has written
  ~Capture() {
    if (file != nullptr) std::fclose(file);
  }
};

namespace {

// The program's own jobs send a few hundred bytes for every page (every line of a sheet side
// ends in CR LF, and each copy is sent again), so the pages a capture may print grow with it;
// a capture that asks for more (copies of bare form feeds, say) is refused before its PDF grows
// to many times its size.
constexpr long kBasePageAllowance = 10000;
constexpr long kCaptureBytesPerPage = 16;

// The run's bytes could not be kept: a full disk is 61, anything else 75, with the folder.
[[noreturn]] void ScratchFailed() {
  const int e = errno;
  throw TrappedError(e == ENOSPC || e == EDQUOT ? err::kDiskFull : err::kPathFileAccess,
                     "a scratch file in " + platform::ScratchFolder() + ": " + std::strerror(e));
}

// Thrown inside the rendering when the wait hook gives it up.
struct GivenUp {};

// Asks the wait hook at most every 100 ms.
class Watch {
 public:
  explicit Watch(const std::function<bool()>* goOn) : goOn_(goOn) {}
  void Look() {
    if (goOn_ == nullptr || !*goOn_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    if (!(*goOn_)()) throw GivenUp{};
  }

 private:
  const std::function<bool()>* goOn_;
  std::chrono::steady_clock::time_point last_{};
};

// Passes on the pages after the first `skip`, and counts them all.
class LaterPages : public PageSink {
 public:
  LaterPages(PageSink& sink, int skip, Watch& watch) : sink_(sink), skip_(skip), watch_(watch) {}
  void Take(const Page& page) override {
    watch_.Look();
    if (seen_++ >= skip_) sink_.Take(page);
  }
  void Finish() override { sink_.Finish(); }
  int seen() const { return seen_; }

 private:
  PageSink& sink_;
  int skip_;
  Watch& watch_;
  int seen_ = 0;
};

class PdfPort : public platform::Port {
 public:
  PdfPort(std::string path, std::shared_ptr<PdfPorts::Capture> capture, PaperSize paper,
          const std::function<bool()>* goOn, bool perJob = false)
      : path_(std::move(path)),
        capture_(std::move(capture)),
        paper_(paper),
        goOn_(goOn),
        perJob_(perJob) {}

  std::size_t Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), capture_->file) != bytes.size()) {
      throw TrappedError(err::kDiskFull);
    }
    return bytes.size();
  }

  // After a key the PDF shows what was sent; after a signal nothing more is written.
  void Abort(std::string_view last) noexcept override {
    if (platform::PendingTermination() != 0 || givenUp_) return;
    try {
      if (!last.empty()) Write(last);
      Close();
    } catch (...) {
    }
  }

  // Renders everything captured in the run into a new file beside the PDF, then puts it in the
  // PDF's place.
  void Close() override {
    std::FILE* f = capture_->file;
    if (std::fflush(f) != 0) throw TrappedError(err::kDiskFull, path_ + ": the run's capture");
    platform::ReplacementFile file(path_);
    int pages = 0;
    Watch watch(goOn_);
    try {
      PdfWriter pdf([&file](std::string_view bytes) { file.Write(bytes); }, path_);
      LaterPages later(pdf, perJob_ ? capture_->pagesRendered : 0, watch);
      Interpreter interpreter(paper_, later);
      const long size = std::ftell(f);
      interpreter.LimitPages(static_cast<int>(
          std::min<long>(kBasePageAllowance + std::max(0L, size) / kCaptureBytesPerPage,
                         std::numeric_limits<int>::max())));
      std::rewind(f);
      std::vector<char> chunk(64 * 1024);
      for (;;) {
        // A signal ends the run within a few sheet sides; the workers are joined as the
        // writer goes, and no PDF is left.
        platform::ThrowIfTerminated();
        watch.Look();
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) break;
        interpreter.Feed(std::string_view(chunk.data(), n));
      }
      if (std::ferror(f) != 0) throw TrappedError(err::kDeviceIo, path_ + ": the run's capture");
      interpreter.Finish();
      if (interpreter.report().undrawn > 0) throw TrappedError(err::kOverflow);
      pages = later.seen();
    } catch (const GivenUp&) {
      // A key stopped the job while it was rendered: the PDF stays as it was.
      std::fseek(f, 0, SEEK_END);
      givenUp_ = true;
      return;
    } catch (const TrappedError&) {
      std::fseek(f, 0, SEEK_END);
      throw;
    } catch (const platform::Terminated&) {
      std::fseek(f, 0, SEEK_END);
      throw;
    } catch (const std::runtime_error& e) {  // the PDF could not be made
      std::fseek(f, 0, SEEK_END);
      throw TrappedError(err::kPathFileAccess, path_ + ": " + e.what());
    }
    std::fseek(f, 0, SEEK_END);
    if (perJob_) {
      const bool none = pages <= capture_->pagesRendered;
      capture_->pagesRendered = pages;
      if (none) {
        std::remove(path_.c_str());
        return;  // the new file goes with `file`
      }
    }
    file.Commit();
  }

 private:
  std::string path_;
  std::shared_ptr<PdfPorts::Capture> capture_;
  PaperSize paper_;
  const std::function<bool()>* goOn_;
  bool perJob_;
  bool givenUp_ = false;
};

}  // namespace

PdfPorts::~PdfPorts() = default;

std::unique_ptr<platform::Port> PdfPorts::Open(const std::string& path, bool fresh) {
  // Refused before the job rather than after it: the PDF replaces only a regular file.
  platform::ReplacementFile::RequireReplaceable(path);
  std::shared_ptr<Capture>& capture = captures_[path];
  if (fresh || !capture) {
    capture = std::make_shared<Capture>();
    capture->file = platform::OpenScratchFile();
    if (capture->file == nullptr) ScratchFailed();
  }
  return std::make_unique<PdfPort>(path, capture, paper_, &goOn_);
}

std::unique_ptr<platform::Port> PdfPorts::OpenPerJob(const std::string& key, const std::string& pdf,
                                                     bool fresh, std::optional<PaperSize> paper) {
  std::shared_ptr<Capture>& capture = captures_[key];
  if (fresh || !capture) {
    capture = std::make_shared<Capture>();
    capture->file = platform::OpenScratchFile();
    if (capture->file == nullptr) ScratchFailed();
  }
  return std::make_unique<PdfPort>(pdf, capture, paper.value_or(paper_), &goOn_, true);
}

}  // namespace quillet::render
