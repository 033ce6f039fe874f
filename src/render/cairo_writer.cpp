#include "render/cairo_writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/cp437.hpp"
#include "platform/errors.hpp"
#include "platform/replacement_file.hpp"
#include "platform/scratch_file.hpp"
#include "platform/utf8.hpp"
#include "render/drawing_libraries.hpp"
#include "render/page_pool.hpp"
#include "render/paper.hpp"
#include "render/pdf_merge.hpp"
#include "render/soft_font.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The system's fontconfig loses a few bytes of its own while it reads its configuration files;
// the leak checker is told so, and keeps watching everything else.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace quillet::render {
namespace {

constexpr double kPointsPerDot = 72.0 / kDotsPerInch;

// cairo, fontconfig and libpng; every writer loads them when it is made (where they cannot be
// loaded, every writer's making throws).
const DrawingLibraries& Cairo() {
  static const DrawingLibraries& libraries = LoadDrawingLibraries();
  return libraries;
}

// Control codes print as their PC-8 symbols (in the PC-8 set, or with display functions on).
char32_t UnicodeOf(std::uint8_t code, const std::string& symbolSet) {
  if (code < 32) return platform::Cp437ToUnicode(code);
  if (symbolSet == "0N") return code;
  if (code < 128 && symbolSet != "10U") return code;
  return platform::Cp437ToUnicode(code);
}

// Box-drawing, block and shade characters are stretched to fill their cell.
bool FillsCell(char32_t u) {
  return u >= 0x2500 && u <= 0x259F;
}

std::string Utf8(char32_t u) {
  std::string s;
  platform::AppendUtf8(s, u);
  return s;
}

cairo_font_face_t* FindFace(const char* name) {
  FcPattern* pattern = Cairo().FcNameParse(reinterpret_cast<const FcChar8*>(name));
  if (pattern == nullptr)
    throw std::runtime_error("fontconfig cannot read the name " + std::string(name));
  Cairo().FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  Cairo().FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = Cairo().FcFontMatch(nullptr, pattern, &result);
  Cairo().FcPatternDestroy(pattern);
  if (match == nullptr)
    throw std::runtime_error("fontconfig finds no font for " + std::string(name));
  cairo_font_face_t* face = Cairo().cairo_ft_font_face_create_for_pattern(match);
  Cairo().FcPatternDestroy(match);
  if (Cairo().cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cairo cannot use the font for " + std::string(name));
  }
  return face;
}

}  // namespace

// Draws pages onto any cairo context whose user units are dots.
class Drawer {
 public:
  Drawer() : regular_(FindFace("DejaVu Sans Mono")), bold_(FindFace("DejaVu Sans Mono:bold")) {
    cairo_font_options_t* options = Cairo().cairo_font_options_create();
    Cairo().cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    Cairo().cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    options_ = options;
    cairo_matrix_t m, identity;
    Cairo().cairo_matrix_init_scale(&m, 1000, 1000);
    Cairo().cairo_matrix_init_identity(&identity);
    cairo_scaled_font_t* probe =
        Cairo().cairo_scaled_font_create(regular_, &m, &identity, options_);
    cairo_font_extents_t fe;
    Cairo().cairo_scaled_font_extents(probe, &fe);
    cairo_text_extents_t te;
    Cairo().cairo_scaled_font_text_extents(probe, "M", &te);
    ascent_ = fe.ascent / 1000;
    descent_ = fe.descent / 1000;
    advance_ = te.x_advance / 1000;
    Cairo().cairo_scaled_font_destroy(probe);
    if (advance_ <= 0 || ascent_ + descent_ <= 0)
      throw std::runtime_error("the face has no metrics");
  }
  ~Drawer() {
    for (auto& [key, font] : fonts_) Cairo().cairo_scaled_font_destroy(font.scaled);
    Cairo().cairo_font_face_destroy(regular_);
    Cairo().cairo_font_face_destroy(bold_);
    Cairo().cairo_font_options_destroy(options_);
  }
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;

  void Draw(cairo_t* cr, const Page& page) {
    // Nothing prints in the sheet's unprintable border; a glyph partly in it is cut there.
    Cairo().cairo_save(cr);
    // A page of the reverse orientation stands a half turn round on its sheet.
    if (page.turned) {
      Cairo().cairo_translate(cr, page.width, page.height);
      Cairo().cairo_rotate(cr, M_PI);
    }
    Cairo().cairo_rectangle(cr, kUnprintableDots, kUnprintableDots,
                            page.width - 2 * kUnprintableDots, page.height - 2 * kUnprintableDots);
    Cairo().cairo_clip(cr);
    Cairo().cairo_set_source_rgb(cr, 0, 0, 0);
    for (const Rule& r : page.rules) Cairo().cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    Cairo().cairo_fill(cr);

    // Built-in glyphs go out in runs of one scaled font.
    std::map<std::tuple<std::uint16_t, bool>, std::vector<cairo_glyph_t>> runs;
    for (const Glyph& g : page.glyphs) {
      const Face& face = page.faces[g.face];
      if (face.soft) {
        DrawSoftGlyph(cr, face, g);
        continue;
      }
      const char32_t u = UnicodeOf(g.code, face.symbolSet);
      const bool fill = FillsCell(u);
      Scaled& font = FontFor(face, fill);
      const long index = font.Index(g.code, u);
      if (index < 0) continue;
      double y = g.y;
      if (fill) y = g.y - 0.75 * face.lineHeight + ascent_ * font.yScale;
      runs[{g.face, fill}].push_back(cairo_glyph_t{static_cast<unsigned long>(index), g.x, y});
    }
    for (auto& [key, glyphs] : runs) {
      const Face& face = page.faces[std::get<0>(key)];
      Cairo().cairo_set_scaled_font(cr, FontFor(face, std::get<1>(key)).scaled);
      Cairo().cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    }
    Cairo().cairo_restore(cr);
    masks_.clear();
  }

 private:
  struct Scaled {
    cairo_scaled_font_t* scaled = nullptr;
    double yScale = 1;
    std::array<long, 256> index{};
    std::array<bool, 256> known{};

    long Index(std::uint8_t code, char32_t u) {
      if (known[code]) return index[code];
      known[code] = true;
      index[code] = -1;
      const std::string text = Utf8(u);
      cairo_glyph_t* glyphs = nullptr;
      int count = 0;
      if (Cairo().cairo_scaled_font_text_to_glyphs(scaled, 0, 0, text.c_str(), -1, &glyphs, &count,
                                                   nullptr, nullptr,
                                                   nullptr) == CAIRO_STATUS_SUCCESS &&
          count == 1) {
        index[code] = static_cast<long>(glyphs[0].index);
      }
      Cairo().cairo_glyph_free(glyphs);
      return index[code];
    }
  };

  Scaled& FontFor(const Face& face, bool fill) {
    const bool bold = face.weight > 0;
    const double xScale = face.cellWidth / advance_;
    const double yScale =
        fill ? face.lineHeight / (ascent_ + descent_) : face.heightPoints / kPointsPerDot;
    const auto key = std::make_tuple(xScale, yScale, bold);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    cairo_matrix_t m, identity;
    Cairo().cairo_matrix_init_scale(&m, xScale, yScale);
    Cairo().cairo_matrix_init_identity(&identity);
    Scaled s;
    s.scaled = Cairo().cairo_scaled_font_create(bold ? bold_ : regular_, &m, &identity, options_);
    s.yScale = yScale;
    return fonts_.emplace(key, s).first->second;
  }

  void DrawSoftGlyph(cairo_t* cr, const Face& face, const Glyph& g) {
    const SoftGlyph* sg = face.font ? face.font->Find(g.code) : nullptr;
    if (sg == nullptr) return;
    const auto key = std::make_pair(face.font.get(), g.code);
    // A landscape font's raster holds each character turned a quarter left, its offsets in
    // the same turned frame: turned back, it stands upright on the page as read.
    const bool turned = face.font->landscape;
    auto it = masks_.find(key);
    if (it == masks_.end()) {
      const int w = turned ? sg->height : sg->width, h = turned ? sg->width : sg->height;
      cairo_surface_t* s = Cairo().cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      Cairo().cairo_surface_flush(s);
      unsigned char* data = Cairo().cairo_image_surface_get_data(s);
      const int stride = Cairo().cairo_image_surface_get_stride(s);
      const std::size_t rowBytes = static_cast<std::size_t>((sg->width + 7) / 8);
      for (int r = 0; data != nullptr && r < sg->height; ++r) {
        for (int c = 0; c < sg->width; ++c) {
          const std::uint8_t byte =
              sg->rows[static_cast<std::size_t>(r) * rowBytes + static_cast<std::size_t>(c / 8)];
          if ((byte & (0x80 >> (c % 8))) == 0) continue;
          const int x = turned ? sg->height - 1 - r : c, y = turned ? c : r;
          data[y * stride + x] = 255;
        }
      }
      Cairo().cairo_surface_mark_dirty(s);
      it = masks_
               .emplace(key, std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>(
                                 s, Cairo().cairo_surface_destroy))
               .first;
    }
    if (turned) {
      Cairo().cairo_mask_surface(cr, it->second.get(), g.x + sg->topOffset - (sg->height - 1),
                                 g.y + sg->leftOffset);
    } else {
      Cairo().cairo_mask_surface(cr, it->second.get(), g.x + sg->leftOffset, g.y - sg->topOffset);
    }
  }

  cairo_font_face_t* regular_;
  cairo_font_face_t* bold_;
  cairo_font_options_t* options_ = nullptr;
  double ascent_ = 0, descent_ = 0, advance_ = 0;  // per unit of em
  std::map<std::tuple<double, double, bool>, Scaled> fonts_;
  std::map<std::pair<const SoftFont*, std::uint8_t>,
           std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>>
      masks_;
};

namespace {

// Workers making their drawers ask fontconfig one at a time.
std::mutex& FaceLookup() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<Drawer> MakeDrawer() {
  std::lock_guard<std::mutex> lock(FaceLookup());
  return std::make_unique<Drawer>();
}

int WorkersFor(int asked) {
  return asked > 0 ? asked : PagePool::MachineWorkers();
}

cairo_status_t ToFile(void* file, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(file)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

// Whether the PDFs this cairo writes can be joined: two of a page each are, once, before any
// share is drawn. A cairo that writes its objects compressed into streams is left to write
// the whole PDF on one thread.
bool SharesJoin() {
  static const bool join = [] {
    std::FILE* parts[2] = {platform::OpenScratchFile(), platform::OpenScratchFile()};
    bool joined = parts[0] != nullptr && parts[1] != nullptr;
    for (std::FILE* f : parts) {
      if (f == nullptr) continue;
      cairo_surface_t* s = Cairo().cairo_pdf_surface_create_for_stream(&ToFile, f, 100, 100);
      cairo_t* cr = Cairo().cairo_create(s);
      Cairo().cairo_rectangle(cr, 10, 10, 10, 10);
      Cairo().cairo_fill(cr);
      Cairo().cairo_show_page(cr);
      Cairo().cairo_destroy(cr);
      Cairo().cairo_surface_finish(s);
      joined = joined && Cairo().cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
      Cairo().cairo_surface_destroy(s);
    }
    if (joined) {
      try {
        std::string out;
        MergePdfParts({{parts[0], {1}}, {parts[1], {0}}}, 2,
                      [&out](std::string_view bytes) { out += bytes; });
        joined = out.find("/Count 2") != std::string::npos;
      } catch (const std::exception&) {
        joined = false;
      }
    }
    for (std::FILE* f : parts) {
      if (f != nullptr) std::fclose(f);
    }
    return joined;
  }();
  return join;
}

// A few sides wait for a worker beside those being drawn.
std::size_t QueueFor(int workers) {
  return static_cast<std::size_t>(std::max(2, workers));
}

}  // namespace

// One cairo PDF surface and what draws on it: the whole PDF, or one worker's share of it in a
// scratch file.
struct PdfWriter::Part {
  std::unique_ptr<Drawer> drawer;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::FILE* scratch = nullptr;
  int scratchErrno = 0;            // the first failure writing the scratch file
  std::vector<std::size_t> pages;  // the document's index of each page drawn here

  ~Part() {
    if (cr != nullptr) Cairo().cairo_destroy(cr);
    if (surface != nullptr) Cairo().cairo_surface_destroy(surface);
    if (scratch != nullptr) std::fclose(scratch);
  }

  // Takes a PDF surface cairo just made (for the PDF called name) and a context to draw on it.
  void Take(cairo_surface_t* made, const std::string& name) {
    if (Cairo().cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
      Cairo().cairo_surface_destroy(made);
      throw std::runtime_error("cannot write " + name);
    }
    surface = made;
    Cairo().cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "quillet-render");
    cr = Cairo().cairo_create(surface);
  }

  void Draw(const Page& page) {
    Cairo().cairo_pdf_surface_set_size(surface, page.width * kPointsPerDot,
                                       page.height * kPointsPerDot);
    Cairo().cairo_save(cr);
    Cairo().cairo_scale(cr, kPointsPerDot, kPointsPerDot);
    drawer->Draw(cr, page);
    Cairo().cairo_restore(cr);
    Cairo().cairo_show_page(cr);
  }

  // Ends the surface; its status, and the scratch file's failure, are raised.
  void Finish(const std::string& name) {
    Cairo().cairo_destroy(cr);
    cr = nullptr;
    Cairo().cairo_surface_finish(surface);
    const cairo_status_t status = Cairo().cairo_surface_status(surface);
    Cairo().cairo_surface_destroy(surface);
    surface = nullptr;
    if (scratch != nullptr && scratchErrno == 0 && std::fflush(scratch) != 0) scratchErrno = errno;
    RaiseScratchFailure(name);
    if (status != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error("writing " + name +
                               " failed: " + Cairo().cairo_status_to_string(status));
    }
  }

  void RaiseScratchFailure(const std::string& name) const {
    if (scratchErrno == 0) return;
    const std::string why = name + ": its scratch file: " + std::strerror(scratchErrno);
    if (scratchErrno == ENOSPC) throw TrappedError(err::kDiskFull, why);
    throw TrappedError(err::kDeviceIo, why);
  }
};

namespace {

// Cairo's write callback: a failure of the sink is kept, never thrown through cairo.
cairo_status_t WriteToSink(void* writer, const unsigned char* data, unsigned int length) {
  const bool taken = static_cast<PdfWriter*>(writer)->Put(
      std::string_view(reinterpret_cast<const char*>(data), length));
  return taken ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

cairo_status_t WriteToScratch(void* part, const unsigned char* data, unsigned int length) {
  auto* p = static_cast<PdfWriter::Part*>(part);
  if (p->scratchErrno != 0) return CAIRO_STATUS_WRITE_ERROR;
  if (std::fwrite(data, 1, length, p->scratch) != length) {
    p->scratchErrno = errno != 0 ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

PdfWriter::PdfWriter(const std::string& path, int workers) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) throw std::runtime_error("cannot write " + path);
  sink_ = [this](std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      throw std::runtime_error("writing " + path_ + " failed: " + std::strerror(errno));
    }
  };
  Start(workers);
}

PdfWriter::PdfWriter(Sink sink, std::string name, int workers)
    : path_(std::move(name)), sink_(std::move(sink)) {
  Start(workers);
}

void PdfWriter::Start(int workers) {
  workers = WorkersFor(workers);
  if (workers == 1 || !SharesJoin()) {
    direct_ = std::make_unique<Part>();
    direct_->drawer = MakeDrawer();
    direct_->Take(Cairo().cairo_pdf_surface_create_for_stream(&WriteToSink, this, 612, 792), path_);
    return;
  }
  // The face is looked up here, so that a missing one fails before any page.
  MakeDrawer();
  shares_.resize(static_cast<std::size_t>(workers));
  pool_ = std::make_unique<PagePool>(
      workers, QueueFor(workers),
      [this](int worker, std::size_t index, const Page& page) { DrawShare(worker, index, page); });
}

bool PdfWriter::Put(std::string_view bytes) noexcept {
  if (sinkFailure_) return false;
  try {
    sink_(bytes);
  } catch (...) {
    sinkFailure_ = std::current_exception();
    return false;
  }
  return true;
}

PdfWriter::~PdfWriter() {
  pool_.reset();
  shares_.clear();
  direct_.reset();
  if (file_ != nullptr) std::fclose(file_);
}

void PdfWriter::DrawShare(int worker, std::size_t index, const Page& page) {
  std::unique_ptr<Part>& part = shares_[static_cast<std::size_t>(worker)];
  if (!part) {
    auto made = std::make_unique<Part>();
    made->drawer = MakeDrawer();
    made->scratch = platform::OpenScratchFile();
    if (made->scratch == nullptr) {
      throw TrappedError(errno == ENOSPC ? err::kDiskFull : err::kPathFileAccess,
                         path_ + ": a scratch file: " + std::strerror(errno));
    }
    made->Take(Cairo().cairo_pdf_surface_create_for_stream(&WriteToScratch, made.get(), 612, 792),
               path_);
    part = std::move(made);
  }
  part->Draw(page);
  part->RaiseScratchFailure(path_);
  part->pages.push_back(index);
}

void PdfWriter::Take(const Page& page) {
  ++pages_;
  if (direct_) {
    direct_->Draw(page);
    return;
  }
  pool_->Take(page);
}

void PdfWriter::FinishParts() {
  pool_->Finish();
  std::vector<PdfPart> parts;
  for (const std::unique_ptr<Part>& part : shares_) {
    if (!part) continue;
    part->Finish(path_);
    parts.push_back(PdfPart{part->scratch, part->pages});
  }
  if (parts.empty()) {  // no page: an empty PDF, as cairo makes one
    direct_ = std::make_unique<Part>();
    direct_->Take(Cairo().cairo_pdf_surface_create_for_stream(&WriteToSink, this, 612, 792), path_);
    return;
  }
  MergePdfParts(parts, pages_, [this](std::string_view bytes) {
    if (!Put(bytes)) std::rethrow_exception(sinkFailure_);
  });
}

void PdfWriter::Finish() {
  if (pool_) FinishParts();
  if (direct_) {
    std::unique_ptr<Part> part = std::move(direct_);
    part->Finish(path_);  // a failure of the sink is raised before the status it caused
  }
  if (sinkFailure_) std::rethrow_exception(sinkFailure_);
  if (file_ != nullptr) {
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) {
      throw std::runtime_error("writing " + path_ + " failed: " + std::strerror(errno));
    }
  }
}

namespace {

struct PngJob {
  png_structp writer;
  png_infop info;
  std::string* out;
  const unsigned char* ink;
  int width, height, stride;
  bool bilevel;
  unsigned char* line;  // a row's room
};

// libpng's bytes, gathered for the file.
void AppendPng(png_structp writer, png_bytep data, std::size_t length) {
  auto* out = static_cast<std::string*>(Cairo().png_get_io_ptr(writer));
  out->append(reinterpret_cast<const char*>(data), length);
}

void FlushPng(png_structp) {}

// The libpng calls, which leave by longjmp on a failure.
[[gnu::noinline]] void EncodeRows(const PngJob& job) {
  const DrawingLibraries& png = Cairo();
  png.png_set_write_fn(job.writer, job.out, &AppendPng, &FlushPng);
  png.png_set_IHDR(job.writer, job.info, static_cast<png_uint_32>(job.width),
                   static_cast<png_uint_32>(job.height), job.bilevel ? 1 : 8, PNG_COLOR_TYPE_GRAY,
                   PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png.png_set_compression_level(job.writer, 1);
  png.png_set_filter(job.writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png.png_write_info(job.writer, job.info);
  for (int y = 0; y < job.height; ++y) {
    const unsigned char* row = job.ink + static_cast<std::ptrdiff_t>(y) * job.stride;
    if (job.bilevel) {
      std::memset(job.line, 0, static_cast<std::size_t>((job.width + 7) / 8));
      for (int x = 0; x < job.width; ++x) {
        if (row[x] == 0) job.line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
      }
    } else {
      for (int x = 0; x < job.width; ++x) job.line[x] = static_cast<unsigned char>(255 - row[x]);
    }
    png.png_write_row(job.writer, job.line);
  }
  png.png_write_end(job.writer, job.info);
}

// Arms libpng's jump and encodes; false when libpng gave up.
bool Encode(const PngJob& job) {
  if (setjmp(*Cairo().png_set_longjmp_fn(job.writer, std::longjmp, sizeof(std::jmp_buf))) != 0) {
    return false;
  }
  EncodeRows(job);
  return true;
}

// The ink a page left in an A8 surface (0 none, 255 full) written as a PNG: one bit a pixel
// where every pixel is ink or none, else 8-bit grey; black on white either way. The fastest
// compression level: the files are previews, and deflating a page at the default level takes
// several times as long as drawing it, into `out`. False when libpng gave up.
bool WriteGreyPng(std::string& out, const unsigned char* ink, int width, int height, int stride) {
  bool bilevel = true;
  for (int y = 0; y < height && bilevel; ++y) {
    const unsigned char* row = ink + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (row[x] != 0 && row[x] != 255) {
        bilevel = false;
        break;
      }
    }
  }
  const DrawingLibraries& png = Cairo();
  png_structp writer =
      png.png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = writer != nullptr ? png.png_create_info_struct(writer) : nullptr;
  if (info == nullptr) {
    png.png_destroy_write_struct(&writer, nullptr);
    return false;
  }
  std::vector<unsigned char> line(static_cast<std::size_t>(width));
  const bool encoded =
      Encode({writer, info, &out, ink, width, height, stride, bilevel, line.data()});
  png.png_destroy_write_struct(&writer, &info);
  return encoded;
}

}  // namespace

PngWriter::PngWriter(const std::string& path, double dotsPerInch, int workers)
    : base_(path), dpi_(dotsPerInch) {
  if (base_.size() > 4 && base_.compare(base_.size() - 4, 4, ".png") == 0) {
    base_.resize(base_.size() - 4);
  }
  workers = WorkersFor(workers);
  drawers_.resize(static_cast<std::size_t>(workers));
  drawers_[0] = MakeDrawer();  // a missing face fails here, before any page
  pool_ = std::make_unique<PagePool>(
      workers, QueueFor(workers),
      [this](int worker, std::size_t, const Page& page) { Write(worker, page); });
}

PngWriter::~PngWriter() {
  pool_.reset();
}

std::string PngWriter::PathOf(int page) const {
  return base_ + "-" + std::to_string(page) + ".png";
}

void PngWriter::Take(const Page& page) {
  pool_->Take(page);
}

void PngWriter::Finish() {
  pool_->Finish();
}

void PngWriter::Write(int worker, const Page& page) {
  std::unique_ptr<Drawer>& drawer = drawers_[static_cast<std::size_t>(worker)];
  if (!drawer) drawer = MakeDrawer();
  const double scale = dpi_ / kDotsPerInch;
  const int w = static_cast<int>(std::lround(page.width * scale));
  const int h = static_cast<int>(std::lround(page.height * scale));
  // The ink alone: the paper is what has none.
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> s(
      Cairo().cairo_image_surface_create(CAIRO_FORMAT_A8, w, h), Cairo().cairo_surface_destroy);
  cairo_t* cr = Cairo().cairo_create(s.get());
  Cairo().cairo_scale(cr, scale, scale);
  drawer->Draw(cr, page);
  Cairo().cairo_destroy(cr);
  Cairo().cairo_surface_flush(s.get());
  const cairo_status_t status = Cairo().cairo_surface_status(s.get());
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("drawing page " + std::to_string(page.number) +
                             " failed: " + Cairo().cairo_status_to_string(status));
  }
  // Each page's file is new, beside its name, and renamed into place: nothing planted under
  // the name is written through.
  const std::string path = PathOf(page.number);
  std::string png;
  if (!WriteGreyPng(png, Cairo().cairo_image_surface_get_data(s.get()), w, h,
                    Cairo().cairo_image_surface_get_stride(s.get()))) {
    throw std::runtime_error("writing " + path + " failed: the PNG could not be encoded");
  }
  platform::ReplacementFile file(path);
  file.Write(png);
  file.Commit();
  ++written_;
}

}  // namespace quillet::render
