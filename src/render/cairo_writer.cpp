#include "render/cairo_writer.hpp"

#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/cp437.hpp"
#include "platform/files/replacement_file.hpp"
#include "render/drawing_libraries.hpp"
#include "render/paper.hpp"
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

// cairo and fontconfig; every writer loads them when it is made (where they cannot be loaded,
// every writer's making throws).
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
  if (u < 0x80) {
    s.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (u >> 6)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xE0 | (u >> 12)));
    s.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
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

struct PdfWriter::Surface {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;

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
};

PdfWriter::PdfWriter(const std::string& path)
    : path_(path), drawer_(std::make_unique<Drawer>()), surface_(std::make_unique<Surface>()) {
  surface_->Take(Cairo().cairo_pdf_surface_create(path.c_str(), 612, 792), path);
}

namespace {

// Cairo's write callback: a failure of the sink is kept, never thrown through cairo.
cairo_status_t WriteToSink(void* writer, const unsigned char* data, unsigned int length) {
  const bool taken = static_cast<PdfWriter*>(writer)->Put(
      std::string_view(reinterpret_cast<const char*>(data), length));
  return taken ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

PdfWriter::PdfWriter(Sink sink, std::string name)
    : path_(std::move(name)),
      sink_(std::move(sink)),
      drawer_(std::make_unique<Drawer>()),
      surface_(std::make_unique<Surface>()) {
  surface_->Take(Cairo().cairo_pdf_surface_create_for_stream(&WriteToSink, this, 612, 792), path_);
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
  if (surface_->cr != nullptr) Cairo().cairo_destroy(surface_->cr);
  if (surface_->surface != nullptr) Cairo().cairo_surface_destroy(surface_->surface);
}

void PdfWriter::Take(const Page& page) {
  Cairo().cairo_pdf_surface_set_size(surface_->surface, page.width * kPointsPerDot,
                                     page.height * kPointsPerDot);
  cairo_t* cr = surface_->cr;
  Cairo().cairo_save(cr);
  Cairo().cairo_scale(cr, kPointsPerDot, kPointsPerDot);
  drawer_->Draw(cr, page);
  Cairo().cairo_restore(cr);
  Cairo().cairo_show_page(cr);
}

void PdfWriter::Finish() {
  Cairo().cairo_destroy(surface_->cr);
  surface_->cr = nullptr;
  Cairo().cairo_surface_finish(surface_->surface);
  const cairo_status_t status = Cairo().cairo_surface_status(surface_->surface);
  Cairo().cairo_surface_destroy(surface_->surface);
  surface_->surface = nullptr;
  if (sinkFailure_) std::rethrow_exception(sinkFailure_);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("writing " + path_ +
                             " failed: " + Cairo().cairo_status_to_string(status));
  }
}

PngWriter::PngWriter(const std::string& path, double dotsPerInch)
    : base_(path), dpi_(dotsPerInch), drawer_(std::make_unique<Drawer>()) {
  if (base_.size() > 4 && base_.compare(base_.size() - 4, 4, ".png") == 0) {
    base_.resize(base_.size() - 4);
  }
}

PngWriter::~PngWriter() = default;

std::string PngWriter::PathOf(int page) const {
  return base_ + "-" + std::to_string(page) + ".png";
}

namespace {

// Where cairo's PNG bytes go: a file of its own, and the first failure of its writes.
struct PngOut {
  platform::ReplacementFile& file;
  std::exception_ptr failure;
};

cairo_status_t WritePng(void* closure, const unsigned char* data, unsigned int length) {
  PngOut& out = *static_cast<PngOut*>(closure);
  try {
    out.file.Write(std::string_view(reinterpret_cast<const char*>(data), length));
  } catch (...) {
    out.failure = std::current_exception();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void PngWriter::Take(const Page& page) {
  // Each page's file is new, beside its name, and renamed into place: nothing planted under
  // the name is written through.
  const std::string path = PathOf(page.number);
  platform::ReplacementFile file(path);
  const double scale = dpi_ / kDotsPerInch;
  const int w = static_cast<int>(std::lround(page.width * scale));
  const int h = static_cast<int>(std::lround(page.height * scale));
  cairo_surface_t* s = Cairo().cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = Cairo().cairo_create(s);
  Cairo().cairo_set_source_rgb(cr, 1, 1, 1);
  Cairo().cairo_paint(cr);
  Cairo().cairo_scale(cr, scale, scale);
  drawer_->Draw(cr, page);
  Cairo().cairo_destroy(cr);
  PngOut out{file, nullptr};
  const cairo_status_t status = Cairo().cairo_surface_write_to_png_stream(s, &WritePng, &out);
  Cairo().cairo_surface_destroy(s);
  if (out.failure) std::rethrow_exception(out.failure);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("writing " + path +
                             " failed: " + Cairo().cairo_status_to_string(status));
  }
  file.Commit();
  ++written_;
}

}  // namespace quillet::render
