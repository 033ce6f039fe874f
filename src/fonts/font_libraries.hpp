// FreeType and fontconfig, loaded by name when a font is first made or looked up: a run whose
// document the PC set covers, and `quillet --version`, load neither, nor the libraries they
// need. Their headers give the types alone.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

// Every call the font maker makes, by library.
#define QUILLET_FREETYPE_CALLS(X) \
  X(FT_Done_Face)                 \
  X(FT_Done_FreeType)             \
  X(FT_Get_Char_Index)            \
  X(FT_Get_Sfnt_Table)            \
  X(FT_GlyphSlot_Embolden)        \
  X(FT_Init_FreeType)             \
  X(FT_Load_Glyph)                \
  X(FT_MulFix)                    \
  X(FT_New_Face)                  \
  X(FT_Render_Glyph)              \
  X(FT_Select_Charmap)            \
  X(FT_Set_Char_Size)
#define QUILLET_FONTCONFIG_CALLS(X) \
  X(FcCharSetAddChar)               \
  X(FcCharSetCreate)                \
  X(FcCharSetDestroy)               \
  X(FcCharSetHasChar)               \
  X(FcConfigSubstitute)             \
  X(FcDefaultSubstitute)            \
  X(FcFontList)                     \
  X(FcFontMatch)                    \
  X(FcFontSetDestroy)               \
  X(FcInit)                         \
  X(FcNameParse)                    \
  X(FcObjectSetAdd)                 \
  X(FcObjectSetCreate)              \
  X(FcObjectSetDestroy)             \
  X(FcPatternAddBool)               \
  X(FcPatternAddCharSet)            \
  X(FcPatternAddInteger)            \
  X(FcPatternCreate)                \
  X(FcPatternDel)                   \
  X(FcPatternDestroy)               \
  X(FcPatternGetCharSet)            \
  X(FcPatternGetInteger)            \
  X(FcPatternGetString)

namespace quillet::fonts {

inline constexpr const char* kFreeTypeSoname = "libfreetype.so.6";
inline constexpr const char* kFontconfigSoname = "libfontconfig.so.1";

struct FreeTypeCalls {
#define QUILLET_FONT_POINTER(name) decltype(&::name) name = nullptr;
  QUILLET_FREETYPE_CALLS(QUILLET_FONT_POINTER)
};
struct FontconfigCalls {
  QUILLET_FONTCONFIG_CALLS(QUILLET_FONT_POINTER)
#undef QUILLET_FONT_POINTER
};

// The calls from the library of that name. Throws FontError naming the library, and what the
// system's loader says of it, when it cannot be opened or lacks one of the calls.
FreeTypeCalls LoadFreeType(const char* soname);
FontconfigCalls LoadFontconfig(const char* soname);

// The system's library, loaded at the first call and kept for the run. Throws FontError, at
// that call and every later one, when it cannot be.
const FreeTypeCalls& FreeType();
const FontconfigCalls& Fontconfig();

}  // namespace quillet::fonts
