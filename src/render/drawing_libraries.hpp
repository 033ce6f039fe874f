// cairo, fontconfig and libpng, loaded by name when a page is first drawn: the program, which
// draws only for a port that leads to a PDF, does not load them and the libraries they need at
// start.
#pragma once

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <string>

// Every call the drawing makes, by library.
#define QUILLET_CAIRO_CALLS(X)             \
  X(cairo_clip)                            \
  X(cairo_create)                          \
  X(cairo_destroy)                         \
  X(cairo_fill)                            \
  X(cairo_font_face_destroy)               \
  X(cairo_font_face_status)                \
  X(cairo_font_options_create)             \
  X(cairo_font_options_destroy)            \
  X(cairo_font_options_set_hint_metrics)   \
  X(cairo_font_options_set_hint_style)     \
  X(cairo_ft_font_face_create_for_pattern) \
  X(cairo_glyph_free)                      \
  X(cairo_image_surface_create)            \
  X(cairo_image_surface_get_data)          \
  X(cairo_image_surface_get_stride)        \
  X(cairo_mask_surface)                    \
  X(cairo_matrix_init_identity)            \
  X(cairo_matrix_init_scale)               \
  X(cairo_paint)                           \
  X(cairo_pdf_surface_create)              \
  X(cairo_pdf_surface_create_for_stream)   \
  X(cairo_pdf_surface_set_metadata)        \
  X(cairo_pdf_surface_set_size)            \
  X(cairo_rectangle)                       \
  X(cairo_restore)                         \
  X(cairo_rotate)                          \
  X(cairo_save)                            \
  X(cairo_scale)                           \
  X(cairo_scaled_font_create)              \
  X(cairo_scaled_font_destroy)             \
  X(cairo_scaled_font_extents)             \
  X(cairo_scaled_font_text_extents)        \
  X(cairo_scaled_font_text_to_glyphs)      \
  X(cairo_set_scaled_font)                 \
  X(cairo_set_source_rgb)                  \
  X(cairo_show_glyphs)                     \
  X(cairo_show_page)                       \
  X(cairo_status_to_string)                \
  X(cairo_surface_destroy)                 \
  X(cairo_surface_finish)                  \
  X(cairo_surface_flush)                   \
  X(cairo_surface_mark_dirty)              \
  X(cairo_surface_status)                  \
  X(cairo_translate)
#define QUILLET_FONTCONFIG_CALLS(X) \
  X(FcConfigSubstitute)             \
  X(FcDefaultSubstitute)            \
  X(FcFontMatch)                    \
  X(FcNameParse)                    \
  X(FcPatternDestroy)
#define QUILLET_PNG_CALLS(X)   \
  X(png_create_info_struct)    \
  X(png_create_write_struct)   \
  X(png_destroy_write_struct)  \
  X(png_get_io_ptr)            \
  X(png_set_IHDR)              \
  X(png_set_compression_level) \
  X(png_set_filter)            \
  X(png_set_longjmp_fn)        \
  X(png_set_write_fn)          \
  X(png_write_end)             \
  X(png_write_info)            \
  X(png_write_row)

namespace quillet::render {

struct DrawingLibraries {
#define QUILLET_DRAWING_POINTER(name) decltype(&::name) name = nullptr;
  QUILLET_CAIRO_CALLS(QUILLET_DRAWING_POINTER)
  QUILLET_FONTCONFIG_CALLS(QUILLET_DRAWING_POINTER)
  QUILLET_PNG_CALLS(QUILLET_DRAWING_POINTER)
#undef QUILLET_DRAWING_POINTER
};

// The libraries, loaded once for the run. Throws std::runtime_error with the loader's reason
// when they cannot be.
const DrawingLibraries& LoadDrawingLibraries();

}  // namespace quillet::render
