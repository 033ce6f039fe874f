#include "fonts/soft_font_maker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "fonts/font_libraries.hpp"
#include "platform/cp437.hpp"

namespace quillet::fonts {
namespace {

// PC-8 as the font header names it: 10U, that is 10 * 32 + ('U' - 64).
constexpr unsigned kPc8SymbolSet = 10 * 32 + ('U' - 64);
// A font whose codes 0 to 255 print, but for 0, 7 to 15 and 27.
constexpr std::uint8_t kFontTypePc8 = 2;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kDescriptorSize = 16;  // the 14 bytes of the descriptor and its 2 lead bytes
// One ESC ( s # W block carries at most this many bytes.
constexpr std::size_t kMaxBlock = 32767;

struct LibraryCloser {
  decltype(&::FT_Done_FreeType) done;
  void operator()(FT_Library l) const { done(l); }
};
struct FaceCloser {
  decltype(&::FT_Done_Face) done;
  void operator()(FT_Face f) const { done(f); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryCloser>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;
struct PatternCloser {
  decltype(&::FcPatternDestroy) destroy;
  void operator()(FcPattern* p) const { destroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternCloser>;

// FreeType started, and a face of a font file opened with it; nullptr when FreeType cannot
// read the file.
Library StartFreeType(const FreeTypeCalls& ft) {
  FT_Library raw = nullptr;
  if (ft.FT_Init_FreeType(&raw) != 0) throw FontError("FreeType cannot be started");
  return Library(raw, LibraryCloser{ft.FT_Done_FreeType});
}
Face OpenFace(const FreeTypeCalls& ft, FT_Library library, const char* path, int index) {
  FT_Face raw = nullptr;
  const bool opened = ft.FT_New_Face(library, path, index, &raw) == 0;
  return Face(opened ? raw : nullptr, FaceCloser{ft.FT_Done_Face});
}

// One character as it stands upright: a raster of rows, high bit leftmost, placed from the
// cursor on the baseline.
struct Bitmap {
  int width = 0, height = 0;
  int left = 0, top = 0;  // dots from the cursor to the left edge, from the baseline up to the top
  std::vector<std::uint8_t> rows;

  std::size_t Stride() const { return static_cast<std::size_t>((width + 7) / 8); }
  bool Dot(int x, int y) const {
    return (rows[static_cast<std::size_t>(y) * Stride() + static_cast<std::size_t>(x / 8)] &
            (0x80 >> (x % 8))) != 0;
  }
  void Set(int x, int y) {
    rows[static_cast<std::size_t>(y) * Stride() + static_cast<std::size_t>(x / 8)] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  static Bitmap Blank(int w, int h) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.rows.assign(b.Stride() * static_cast<std::size_t>(h), 0);
    return b;
  }
};

struct Character {
  std::uint8_t code = 0;
  Bitmap upright;
  int advance = 0;  // quarter dots
  bool blank = false;
};

// The cell every character of a font fits in, in dots from its reference point: above it (the
// baseline), below, left and right; at least one dot high and as wide as the pitch (quarter
// dots).
struct CellBox {
  int top = 1, bottom = 0, left = 0, right = 1;
};
CellBox CellOf(const std::vector<Character>& chars, int pitch) {
  CellBox box;
  box.right = std::max(1, (pitch + 3) / 4);
  for (const Character& c : chars) {
    if (c.blank) continue;
    box.top = std::max(box.top, c.upright.top);
    box.bottom = std::max(box.bottom, c.upright.height - c.upright.top);
    box.left = std::min(box.left, c.upright.left);
    box.right = std::max(box.right, c.upright.left + c.upright.width);
  }
  return box;
}

void PutU16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>((v >> 8) & 0xFF);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
void PutS16(std::string& s, std::size_t at, int v) {
  PutU16(s, at, static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))));
}
unsigned ClampU16(double v) {
  return static_cast<unsigned>(std::clamp(std::lround(v), 0L, 65535L));
}
char SignedByte(long v) {
  return static_cast<char>(static_cast<std::int8_t>(std::clamp(v, -128L, 127L)));
}

// A value in quarter dots, split into the 16-bit field and its extension in 1/256 of a quarter.
std::pair<unsigned, unsigned> QuarterDots(double quarters) {
  double whole = std::floor(quarters);
  long fraction = std::lround((quarters - whole) * 256);
  if (fraction == 256) {
    whole += 1;
    fraction = 0;
  }
  return {ClampU16(whole), static_cast<unsigned>(fraction)};
}

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// A turned-left copy for a landscape font: the raster's rows run down the character from its
// right edge, so that the printer, turning it back, sets it upright across the landscape page.
Bitmap TurnLeft(const Bitmap& up) {
  Bitmap t = Bitmap::Blank(up.height, up.width);
  for (int r = 0; r < t.height; ++r) {
    for (int c = 0; c < t.width; ++c) {
      if (up.Dot(up.width - 1 - r, c)) t.Set(c, r);
    }
  }
  // Offsets in the turned frame: left is down the landscape page from the baseline, top is
  // along the line from the cursor to the character's right edge.
  t.left = -up.top;
  t.top = up.left + up.width - 1;
  return t;
}

// Class 2 rows: a repeat count, then white and black runs in turn, each row filling the width.
std::optional<std::string> Compress(const Bitmap& b, std::size_t limit) {
  std::string out;
  auto runs = [&](int y) {
    std::string row;
    bool black = false;
    int x = 0;
    while (x < b.width) {
      int n = 0;
      while (x + n < b.width && b.Dot(x + n, y) == black) ++n;
      x += n;
      // A run longer than a byte: 255 of it, none of the other colour, then the rest.
      for (; n > 255; n -= 255) {
        row.push_back(static_cast<char>(255));
        row.push_back(0);
      }
      row.push_back(static_cast<char>(n));
      black = !black;
    }
    return row;
  };
  for (int y = 0; y < b.height;) {
    const std::string row = runs(y);
    int repeat = 0;
    while (y + 1 + repeat < b.height && repeat < 255 && runs(y + 1 + repeat) == row) ++repeat;
    out.push_back(static_cast<char>(repeat));
    out += row;
    if (out.size() > limit) return std::nullopt;
    y += repeat + 1;
  }
  return out;
}

// The character's block: its code, then the descriptor and its raster, compressed when that is
// smaller. Even at the largest size a character's raster is far below what one block holds.
std::string CharacterBlock(const Character& ch, bool landscape, bool& compressed) {
  const Bitmap raster = landscape ? TurnLeft(ch.upright) : ch.upright;
  std::string d(kDescriptorSize, '\0');
  d[0] = 4;  // a bitmap character
  d[1] = 0;  // not a continuation
  d[2] = static_cast<char>(kDescriptorSize - 2);
  d[4] = landscape ? 1 : 0;
  PutS16(d, 6, raster.left);
  PutS16(d, 8, raster.top);
  PutU16(d, 10, static_cast<unsigned>(raster.width));
  PutU16(d, 12, static_cast<unsigned>(raster.height));
  PutS16(d, 14, ch.advance);
  const std::string plain(raster.rows.begin(), raster.rows.end());
  const std::optional<std::string> packed = Compress(raster, plain.size() - 1);
  compressed = packed.has_value();
  d[3] = compressed ? 2 : 1;
  const std::string data = d + (compressed ? *packed : plain);
  if (data.size() > kMaxBlock) {
    throw FontError("character " + std::to_string(ch.code) + " is too big for one block");
  }
  return "\x1b*c" + std::to_string(ch.code) + "E\x1b(s" + std::to_string(data.size()) + "W" + data;
}

std::string FontName(std::string_view family) {
  std::string name;
  for (char c : family) {
    if (name.size() == 16) break;
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 && u < 0xC0) continue;  // the rest of a UTF-8 character, already marked
    name.push_back(u >= 32 && u < 127 ? c : '?');
  }
  name.resize(16, ' ');
  return name;
}

Bitmap FromSlot(FT_GlyphSlot slot) {
  const FT_Bitmap& bm = slot->bitmap;
  Bitmap b = Bitmap::Blank(static_cast<int>(bm.width), static_cast<int>(bm.rows));
  b.left = slot->bitmap_left;
  b.top = slot->bitmap_top;
  const int pitch = bm.pitch;
  for (int y = 0; y < b.height; ++y) {
    const unsigned char* src = bm.buffer + (pitch >= 0 ? y * pitch : (b.height - 1 - y) * -pitch);
    for (int x = 0; x < b.width; ++x) {
      if ((src[x / 8] & (0x80 >> (x % 8))) != 0) b.Set(x, y);
    }
  }
  return b;
}

bool HasDots(const Bitmap& b) {
  return std::any_of(b.rows.begin(), b.rows.end(), [](std::uint8_t v) { return v != 0; });
}

// A character of a job font from face f: its glyph rendered one bit a dot, advancing one
// column (pitch, in quarter dots) whatever the face says, or (pitch 0) as far as the face says;
// a glyph without a dot is a blank. False when the face has no glyph for it or FreeType cannot
// render it.
bool LoadColumnGlyph(const FreeTypeCalls& ft, FT_Face f, char32_t u, int pitch, Character& ch) {
  const FT_UInt glyph = ft.FT_Get_Char_Index(f, u);
  if (glyph == 0 || ft.FT_Load_Glyph(f, glyph, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0 ||
      ft.FT_Render_Glyph(f->glyph, FT_RENDER_MODE_MONO) != 0 ||
      f->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
    return false;
  }
  ch.upright = FromSlot(f->glyph);
  ch.advance = pitch > 0 ? pitch
                         : static_cast<int>(std::lround(
                               static_cast<double>(f->glyph->linearHoriAdvance) * 4 / 65536.0));
  ch.blank = !HasDots(ch.upright);
  if (ch.blank) ch.upright = Bitmap::Blank(1, 1);
  return true;
}

}  // namespace

bool IsPrintableCode(int code) {
  return code > 0 && code < 256 && !(code >= 7 && code <= 15) && code != 27;
}

FontSource FindFont(std::string_view font, bool bold) {
  const std::string name(font);
  if (name.empty()) throw FontError("no font was named");
  std::error_code ec;
  if (std::filesystem::is_regular_file(name, ec) || name.find('/') != std::string::npos) {
    if (!std::filesystem::is_regular_file(name, ec)) {
      throw FontError("there is no font file " + name);
    }
    return {name, 0};
  }
  const FontconfigCalls& fc = Fontconfig();
  if (fc.FcInit() == FcFalse) throw FontError("fontconfig cannot be started");
  FcPattern* pattern = fc.FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  if (pattern == nullptr) throw FontError("fontconfig cannot read the name " + name);
  if (bold) {
    fc.FcPatternDel(pattern, FC_WEIGHT);
    fc.FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  }
  std::string wanted;
  FcChar8* family = nullptr;
  if (fc.FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
    wanted = reinterpret_cast<const char*>(family);
  }
  fc.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  fc.FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc.FcFontMatch(nullptr, pattern, &result);
  fc.FcPatternDestroy(pattern);
  if (match == nullptr) throw FontError("fontconfig finds no font for " + name);
  const Pattern hold(match, PatternCloser{fc.FcPatternDestroy});
  FcChar8* file = nullptr;
  if (fc.FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
    throw FontError("fontconfig gives no file for " + name);
  }
  // fontconfig always offers some font; one of another family is not the font asked for,
  // unless a generic family was asked for, which stands for whatever the system sets it to.
  static const char* const kGeneric[] = {"serif", "sans-serif", "sans",    "monospace",
                                         "mono",  "system-ui",  "cursive", "fantasy"};
  std::string offered;
  bool same = wanted.empty() || std::any_of(std::begin(kGeneric), std::end(kGeneric),
                                            [&](const char* g) { return Lower(wanted) == g; });
  for (int i = 0; !same && fc.FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch;
       ++i) {
    const std::string f = reinterpret_cast<const char*>(family);
    if (offered.empty()) offered = f;
    same = Lower(f) == Lower(wanted);
  }
  if (!same) {
    throw FontError("the system has no font " + wanted + " (the nearest is " + offered +
                    "; fc-list : family lists them)");
  }
  int index = 0;
  fc.FcPatternGetInteger(match, FC_INDEX, 0, &index);
  return {reinterpret_cast<const char*>(file), index};
}

MadeFont MakeSoftFont(const MakeRequest& request) {
  if (!std::isfinite(request.points) || request.points < kMinPoints ||
      request.points > kMaxPoints) {
    char points[32];
    std::snprintf(points, sizeof points, "%g", request.points);
    throw FontError("a size of " + std::string(points) + " points is outside " +
                    std::to_string(static_cast<int>(kMinPoints)) + " to " +
                    std::to_string(static_cast<int>(kMaxPoints)));
  }
  MadeFont made;
  made.source = FindFont(request.font, request.bold);

  const FreeTypeCalls& ft = FreeType();
  const Library library = StartFreeType(ft);
  const Face face = OpenFace(ft, library.get(), made.source.path.c_str(), made.source.index);
  if (face == nullptr) throw FontError(made.source.path + " is not a font FreeType can read");
  if (!FT_IS_SCALABLE(face.get())) {
    throw FontError(made.source.path + " holds only bitmaps, no outlines to draw at any size");
  }
  if (ft.FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) != 0) {
    throw FontError(made.source.path + " has no Unicode character map");
  }
  const FT_F26Dot6 size = static_cast<FT_F26Dot6>(std::lround(request.points * 64));
  if (ft.FT_Set_Char_Size(face.get(), 0, size, kFontDotsPerInch, kFontDotsPerInch) != 0) {
    throw FontError(made.source.path + " cannot be set at " + std::to_string(request.points) +
                    " points");
  }
  made.family = face->family_name != nullptr ? face->family_name : "";
  made.style = face->style_name != nullptr ? face->style_name : "";
  const bool faceBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  made.syntheticBold = request.bold && !faceBold;
  // What thickening adds to each advance, as FreeType's emboldening does it (26.6 dots).
  const FT_Pos emboldenWidth =
      made.syntheticBold ? ft.FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24 : 0;

  auto load = [&](FT_UInt index, Character& ch) {
    if (ft.FT_Load_Glyph(face.get(), index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) {
      return false;
    }
    FT_GlyphSlot slot = face->glyph;
    if (made.syntheticBold) ft.FT_GlyphSlot_Embolden(slot);
    if (ft.FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0 ||
        slot->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
      return false;
    }
    ch.upright = FromSlot(slot);
    ch.advance =
        static_cast<int>(std::lround(static_cast<double>(slot->linearHoriAdvance) * 4 / 65536.0 +
                                     static_cast<double>(emboldenWidth) / 16.0));
    return true;
  };

  const FT_UInt spaceIndex = ft.FT_Get_Char_Index(face.get(), U' ');
  Character space;
  space.code = ' ';
  if (spaceIndex == 0 || !load(spaceIndex, space)) {
    throw FontError(made.source.path + " has no space character");
  }

  std::vector<Character> chars;
  for (int code = 1; code < 256; ++code) {
    if (!IsPrintableCode(code)) continue;
    Character ch;
    ch.code = static_cast<std::uint8_t>(code);
    const char32_t u = code == ' ' ? U' ' : platform::Cp437ToUnicode(ch.code);
    const FT_UInt index = ft.FT_Get_Char_Index(face.get(), u);
    if (index == 0 || !load(index, ch)) {
      if (u != U'\u00A0') {
        made.missing.push_back(ch.code);
        continue;
      }
      ch.advance = space.advance;  // a no-break space the face lacks is as wide as a space
    }
    ch.blank = !HasDots(ch.upright);
    if (ch.blank) {
      // A character needs a raster of at least one dot; a blank one moves the cursor only.
      ch.upright = Bitmap::Blank(1, 1);
    }
    chars.push_back(std::move(ch));
  }
  if (chars.empty()) throw FontError(made.source.path + " has none of the PC-8 characters");

  // Fixed pitch when the face says so or when every advance is the same.
  const bool allSame = std::all_of(chars.begin(), chars.end(), [&](const Character& c) {
    return c.advance == chars.front().advance;
  });
  made.proportional = !(FT_IS_FIXED_WIDTH(face.get()) || allSame);
  int pitch = space.advance;
  if (!made.proportional) {
    const FT_UInt zero = ft.FT_Get_Char_Index(face.get(), U'0');
    Character probe;
    if (zero != 0 && load(zero, probe)) pitch = probe.advance;
    for (Character& c : chars) c.advance = pitch;
  }
  if (pitch <= 0) throw FontError(made.source.path + " gives its characters no width");

  const auto [top, bottom, left, right] = CellOf(chars, pitch);
  made.baseline = top;
  made.cellHeight = top + bottom;
  made.cellWidth = right - left;
  made.pitchQuarterDots = pitch;

  auto topOf = [&](char32_t u) {
    Character probe;
    const FT_UInt index = ft.FT_Get_Char_Index(face.get(), u);
    return index != 0 && load(index, probe) && HasDots(probe.upright) ? probe.upright.top : 0;
  };
  const double heightDots = request.points * kFontDotsPerInch / 72.0;
  const auto [height, heightExtended] = QuarterDots(heightDots * 4);
  made.heightQuarterDots = static_cast<int>(height);
  double lowercase = 0;
  int lowercaseCount = 0;
  for (const Character& c : chars) {
    if (c.code >= 'a' && c.code <= 'z') {
      lowercase += c.advance;
      ++lowercaseCount;
    }
  }
  const FT_Size_Metrics& m = face->size->metrics;
  const double underline =
      static_cast<double>(ft.FT_MulFix(face->underline_position, m.y_scale)) / 64.0;
  const double underlineThickness =
      static_cast<double>(ft.FT_MulFix(face->underline_thickness, m.y_scale)) / 64.0;
  int weight = made.syntheticBold ? 3 : faceBold ? 3 : 0;
  if (const auto* os2 = static_cast<const TT_OS2*>(ft.FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
      os2 != nullptr && os2->usWeightClass != 0 && !made.syntheticBold) {
    weight = static_cast<int>(std::lround((os2->usWeightClass - 400) / 100.0));
  }

  std::string h(kHeaderSize, '\0');
  PutU16(h, 0, kHeaderSize);
  h[2] = 0;  // a bitmap font
  h[3] = static_cast<char>(kFontTypePc8);
  PutU16(h, 6, static_cast<unsigned>(made.baseline));
  PutU16(h, 8, static_cast<unsigned>(made.cellWidth));
  PutU16(h, 10, static_cast<unsigned>(made.cellHeight));
  h[12] = request.landscape ? 1 : 0;
  h[13] = made.proportional ? 1 : 0;
  PutU16(h, 14, kPc8SymbolSet);
  PutU16(h, 16, static_cast<unsigned>(pitch));
  PutU16(h, 18, height);
  PutU16(h, 20, ClampU16(topOf(U'x') * 4.0));
  h[23] = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 ? 1 : 0;
  h[24] = SignedByte(std::clamp(weight, -7, 7));
  h[28] = 2;  // letter quality
  h[30] = SignedByte(std::lround(underline));
  h[31] = static_cast<char>(std::clamp(std::lround(underlineThickness), 1L, 255L));
  PutU16(h, 32, ClampU16(static_cast<double>(m.height) / 16.0));
  PutU16(h, 34, ClampU16(lowercaseCount > 0 ? lowercase / lowercaseCount : pitch));
  PutU16(h, 36, chars.front().code);
  PutU16(h, 38, chars.back().code);
  h[41] = static_cast<char>(heightExtended);
  PutU16(h, 42, ClampU16(topOf(U'H') / heightDots * 65535));
  h.replace(48, 16, FontName(made.family));

  made.bytes = "\x1b)s" + std::to_string(kHeaderSize) + "W" + h;
  for (const Character& c : chars) {
    bool compressed = false;
    made.bytes += CharacterBlock(c, request.landscape, compressed);
    if (compressed) ++made.compressedCharacters;
  }
  made.characters = static_cast<int>(chars.size());
  return made;
}

std::optional<std::string> FamilyOfFontName(std::string_view field) {
  const std::string wanted = FontName(field);
  if (wanted.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  const FontconfigCalls& fc = Fontconfig();
  if (fc.FcInit() == FcFalse) return std::nullopt;
  FcPattern* pattern = fc.FcPatternCreate();
  FcObjectSet* objects = fc.FcObjectSetCreate();
  if (objects != nullptr && fc.FcObjectSetAdd(objects, FC_FAMILY) == FcFalse) {
    fc.FcObjectSetDestroy(objects);
    objects = nullptr;
  }
  FcFontSet* set =
      pattern != nullptr && objects != nullptr ? fc.FcFontList(nullptr, pattern, objects) : nullptr;
  if (objects != nullptr) fc.FcObjectSetDestroy(objects);
  if (pattern != nullptr) fc.FcPatternDestroy(pattern);
  if (set == nullptr) return std::nullopt;
  std::optional<std::string> found;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    for (int k = 0; fc.FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch;
         ++k) {
      const std::string name = reinterpret_cast<const char*>(family);
      // Of two families that begin alike, the one the name is whole is taken.
      if (FontName(name) == wanted && (!found || name.size() < found->size())) found = name;
    }
  }
  fc.FcFontSetDestroy(set);
  return found;
}

MadeExtraFonts MakeExtraFonts(const ExtraFontsRequest& request) {
  if (!std::isfinite(request.points) || request.points < kMinPoints ||
      request.points > kMaxPoints || !std::isfinite(request.pitchDots) || request.pitchDots < 1 ||
      request.pitchDots > 300) {
    throw FontError("the body's size is outside what a soft font can be made at");
  }
  MadeExtraFonts made;
  try {
    made.source = FindFont(request.font, false);
  } catch (const FontError&) {
    if (request.fallback.empty()) throw;
    made.source = FindFont(request.fallback, false);
  }
  const FreeTypeCalls& ft = FreeType();
  const FontconfigCalls& fc = Fontconfig();
  const Library library = StartFreeType(ft);
  const Face face = OpenFace(ft, library.get(), made.source.path.c_str(), made.source.index);
  if (face == nullptr) throw FontError(made.source.path + " is not a font FreeType can read");
  if (!FT_IS_SCALABLE(face.get()) || ft.FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) != 0) {
    throw FontError(made.source.path + " has no outlines with a Unicode character map");
  }
  const FT_F26Dot6 height = static_cast<FT_F26Dot6>(std::lround(request.points * 64));
  if (ft.FT_Set_Char_Size(face.get(), 0, height, kFontDotsPerInch, kFontDotsPerInch) != 0) {
    throw FontError(made.source.path + " cannot be set at the body's size");
  }
  // The face is narrowed or widened until its characters are one column of the body; a
  // proportional font's keeps its own width.
  const bool proportional = request.proportional;
  made.widthPoints = request.points;
  if (!proportional) {
    const FT_UInt zero = ft.FT_Get_Char_Index(face.get(), U'0');
    if (zero == 0 || ft.FT_Load_Glyph(face.get(), zero, FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->linearHoriAdvance <= 0) {
      throw FontError(made.source.path + " gives its characters no width");
    }
    const double natural = static_cast<double>(face->glyph->linearHoriAdvance) / 65536.0;
    made.widthPoints = request.points * request.pitchDots / natural;
    if (ft.FT_Set_Char_Size(face.get(), static_cast<FT_F26Dot6>(std::lround(made.widthPoints * 64)),
                            height, kFontDotsPerInch, kFontDotsPerInch) != 0) {
      throw FontError(made.source.path + " cannot be set at the body's pitch");
    }
  }
  // Quarter dots a character advances; 0: as far as its face says.
  const int column = proportional ? 0 : static_cast<int>(std::lround(request.pitchDots * 4));
  auto load = [&](char32_t u, Character& ch) {
    return LoadColumnGlyph(ft, face.get(), u, column, ch);
  };
  // The blank: one column, or the face's own space.
  int pitch = column;
  if (proportional) {
    Character space;
    if (!load(U' ', space) || space.advance <= 0) {
      throw FontError(made.source.path + " has no space character");
    }
    pitch = space.advance;
  }
  Character question;
  if (!load(U'?', question)) throw FontError(made.source.path + " has no question mark");

  // A character the face lacks is drawn from another installed face that has it, fontconfig's
  // choice among the monospaced ones first, set at the same height and as wide as the body's
  // column.
  std::map<std::string, Face> others;
  const auto fromAnother = [&](char32_t u, Character& ch) {
    FcPattern* pattern = fc.FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
    if (pattern == nullptr) return false;
    FcCharSet* wanted = fc.FcCharSetCreate();
    fc.FcCharSetAddChar(wanted, u);
    fc.FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    fc.FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    fc.FcCharSetDestroy(wanted);
    fc.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    fc.FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = fc.FcFontMatch(nullptr, pattern, &result);
    fc.FcPatternDestroy(pattern);
    if (match == nullptr) return false;
    const Pattern hold(match, PatternCloser{fc.FcPatternDestroy});
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (fc.FcPatternGetCharSet(match, FC_CHARSET, 0, &has) != FcResultMatch ||
        fc.FcCharSetHasChar(has, u) == FcFalse ||
        fc.FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
      return false;
    }
    fc.FcPatternGetInteger(match, FC_INDEX, 0, &index);
    const std::string key =
        std::string(reinterpret_cast<const char*>(file)) + "#" + std::to_string(index);
    auto it = others.find(key);
    if (it == others.end()) {
      Face other = OpenFace(ft, library.get(), reinterpret_cast<const char*>(file), index);
      if (other == nullptr) return false;
      if (!FT_IS_SCALABLE(other.get()) ||
          ft.FT_Select_Charmap(other.get(), FT_ENCODING_UNICODE) != 0 ||
          ft.FT_Set_Char_Size(other.get(), 0, height, kFontDotsPerInch, kFontDotsPerInch) != 0) {
        return false;
      }
      // Its own figure's width, else six tenths of its size, is made the column's.
      const FT_UInt figure = ft.FT_Get_Char_Index(other.get(), U'0');
      double advance = request.points * kFontDotsPerInch / 72.0 * 0.6;
      if (figure != 0 && ft.FT_Load_Glyph(other.get(), figure, FT_LOAD_NO_BITMAP) == 0 &&
          other->glyph->linearHoriAdvance > 0) {
        advance = static_cast<double>(other->glyph->linearHoriAdvance) / 65536.0;
      }
      const double width = request.points * request.pitchDots / advance;
      if (!proportional &&
          ft.FT_Set_Char_Size(other.get(), static_cast<FT_F26Dot6>(std::lround(width * 64)), height,
                              kFontDotsPerInch, kFontDotsPerInch) != 0) {
        return false;
      }
      it = others.emplace(key, std::move(other)).first;
    }
    return LoadColumnGlyph(ft, it->second.get(), u, column, ch);
  };

  for (const ExtraFont& font : request.fonts) {
    std::vector<Character> chars;
    Character space;
    space.code = ' ';
    space.upright = Bitmap::Blank(1, 1);
    space.advance = pitch;
    space.blank = true;
    chars.push_back(space);
    for (const auto& [code, u] : font.characters) {
      Character ch;
      if (!load(u, ch) && !fromAnother(u, ch)) {
        made.missing.push_back(u);
        ch = question;
      }
      ch.code = code;
      chars.push_back(std::move(ch));
    }
    std::sort(chars.begin(), chars.end(),
              [](const Character& a, const Character& b) { return a.code < b.code; });
    const auto [top, bottom, left, right] = CellOf(chars, pitch);
    const double heightDots = request.points * kFontDotsPerInch / 72.0;
    const auto [heightField, heightExtended] = QuarterDots(heightDots * 4);
    std::string h(kHeaderSize, '\0');
    PutU16(h, 0, kHeaderSize);
    h[2] = 0;  // a bitmap font
    h[3] = 1;  // codes 32-127 and 160-255 print
    PutU16(h, 6, static_cast<unsigned>(top));
    PutU16(h, 8, static_cast<unsigned>(right - left));
    PutU16(h, 10, static_cast<unsigned>(top + bottom));
    h[12] = request.landscape ? 1 : 0;
    h[13] = proportional ? 1 : 0;
    PutU16(h, 14, 0);  // no standard symbol set: the codes are the job's own
    PutU16(h, 16, static_cast<unsigned>(pitch));
    PutU16(h, 18, heightField);
    h[28] = 2;  // letter quality
    h[31] = 1;
    double widths = 0;
    for (const Character& c : chars) widths += c.advance;
    PutU16(h, 34,
           proportional ? ClampU16(widths / static_cast<double>(chars.size()))
                        : static_cast<unsigned>(pitch));
    PutU16(h, 36, chars.front().code);
    PutU16(h, 38, chars.back().code);
    h[41] = static_cast<char>(heightExtended);
    h.replace(48, 16, FontName(face->family_name != nullptr ? face->family_name : ""));
    made.bytes +=
        "\x1b*c" + std::to_string(font.id) + "D\x1b)s" + std::to_string(kHeaderSize) + "W" + h;
    for (const Character& c : chars) {
      bool compressed = false;
      made.bytes += CharacterBlock(c, request.landscape, compressed);
    }
  }
  return made;
}

}  // namespace quillet::fonts
