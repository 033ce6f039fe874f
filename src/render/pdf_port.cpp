#include "render/pdf_port.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/errors.hpp"
#include "render/cairo_writer.hpp"
#include "render/interpreter.hpp"

namespace quillet::render {

struct PdfPorts::Capture {
  std::FILE* file = nullptr;  // the run's bytes; removed by the system when closed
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

class PdfPort : public platform::Port {
 public:
  PdfPort(std::string path, std::shared_ptr<PdfPorts::Capture> capture, PaperSize paper)
      : path_(std::move(path)), capture_(std::move(capture)), paper_(paper) {}

  std::size_t Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), capture_->file) != bytes.size()) {
      throw TrappedError(err::kDiskFull);
    }
    return bytes.size();
  }

  // Renders everything captured in the run beside the PDF, then puts it in the PDF's place.
  void Close() override {
    std::FILE* f = capture_->file;
    if (std::fflush(f) != 0) throw TrappedError(err::kDiskFull);
    const std::string part = path_ + ".part";
    try {
      PdfWriter pdf(part);
      Interpreter interpreter(paper_, pdf);
      const long size = std::ftell(f);
      interpreter.LimitPages(static_cast<int>(
          std::min<long>(kBasePageAllowance + std::max(0L, size) / kCaptureBytesPerPage,
                         std::numeric_limits<int>::max())));
      std::rewind(f);
      std::vector<char> chunk(64 * 1024);
      for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) break;
        interpreter.Feed(std::string_view(chunk.data(), n));
      }
      if (std::ferror(f) != 0) throw TrappedError(err::kDeviceIo);
      interpreter.Finish();
      if (interpreter.report().undrawn > 0) throw TrappedError(err::kOverflow);
    } catch (const TrappedError&) {
      std::remove(part.c_str());
      std::fseek(f, 0, SEEK_END);
      throw;
    } catch (const std::runtime_error&) {  // the PDF could not be written
      std::remove(part.c_str());
      std::fseek(f, 0, SEEK_END);
      throw TrappedError(err::kPathFileAccess);
    }
    std::fseek(f, 0, SEEK_END);
    if (std::rename(part.c_str(), path_.c_str()) != 0) {
      std::remove(part.c_str());
      throw TrappedError(err::kPathFileAccess);
    }
  }

 private:
  std::string path_;
  std::shared_ptr<PdfPorts::Capture> capture_;
  PaperSize paper_;
};

}  // namespace

PdfPorts::~PdfPorts() = default;

std::unique_ptr<platform::Port> PdfPorts::Open(const std::string& path, bool fresh) {
  std::shared_ptr<Capture>& capture = captures_[path];
  if (fresh || !capture) {
    capture = std::make_shared<Capture>();
    capture->file = std::tmpfile();
    if (capture->file == nullptr) throw TrappedError(err::kPathFileAccess);
  }
  return std::make_unique<PdfPort>(path, capture, paper_);
}

}  // namespace quillet::render
