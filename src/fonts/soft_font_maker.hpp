// Makes a PCL bitmap soft font of the PC-8 set at 300 dots per inch from any font the system has:
// FreeType draws each character, fontconfig finds a font by its name (both loaded by name when
// first wanted: font_libraries.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::fonts {

inline constexpr int kFontDotsPerInch = 300;
inline constexpr double kMinPoints = 4;
inline constexpr double kMaxPoints = 144;

// Why a font cannot be made: the font is not found or not readable, a size is out of range, or
// FreeType or fontconfig cannot be loaded.
class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A font file on disk and the face in it.
struct FontSource {
  std::string path;
  int index = 0;
};

// FONT as a file when one of that name exists (or the name holds a "/"), else as a fontconfig
// name such as "DejaVu Serif" or "DejaVu Serif:bold". A name whose family the system does not
// have is refused rather than silently replaced by another family.
FontSource FindFont(std::string_view font, bool bold);

struct MakeRequest {
  std::string font;  // a file or a fontconfig name
  double points = 12;
  bool landscape = false;
  bool bold = false;
};

struct MadeFont {
  std::string bytes;  // the header and the characters, ready to be sent to the printer
  FontSource source;
  std::string family, style;
  bool proportional = false;
  bool syntheticBold = false;  // the face is not bold itself; its outlines were thickened
  int baseline = 0, cellWidth = 0, cellHeight = 0;  // dots
  int pitchQuarterDots = 0, heightQuarterDots = 0;
  int characters = 0;                 // codes that have a character in the font
  int compressedCharacters = 0;       // of them, those sent as run-length rows (class 2)
  std::vector<std::uint8_t> missing;  // printable codes the face has no glyph for
};

// Throws FontError.
MadeFont MakeSoftFont(const MakeRequest& request);

// The installed family a soft font's name field names: the field holds a made font's family,
// cut at 16 characters, each character beyond ASCII a "?". Nothing when no family fits.
std::optional<std::string> FamilyOfFontName(std::string_view field);

// Fonts for the characters of a document that the printer's own font lacks: each holds the
// blank and the characters given it, at the codes given, drawn from one face set so that every
// character is one column of the body (pitchDots wide) at the body's height, or, proportional,
// each as wide as the face makes it.
struct ExtraFont {
  int id = 0;                                                 // the soft-font ID it is sent under
  std::vector<std::pair<std::uint8_t, char32_t>> characters;  // code, character
};
struct ExtraFontsRequest {
  // The face, and the one taken when the system has no such family.
  std::string font = "DejaVu Sans Mono";
  std::string fallback = "monospace";
  std::vector<ExtraFont> fonts;
  double pitchDots = 30;
  double points = 12;
  bool landscape = false;
  // Each character as wide as the face draws it at that size (the blank as the face's own),
  // for the letters among a proportional font's; pitchDots is then not used.
  bool proportional = false;
};
struct MadeExtraFonts {
  // For each font: ESC * c # D, the header and the characters, ready for the printer.
  std::string bytes;
  FontSource source;
  double widthPoints = 0;  // the size across the face was set to, for the body's pitch
  // Characters neither the face nor any other installed face has a glyph for: their codes
  // hold the face's "?".
  std::vector<char32_t> missing;
};
// Throws FontError.
MadeExtraFonts MakeExtraFonts(const ExtraFontsRequest& request);

// The codes a PC-8 font prints: all but 0, 7 to 15 and 27.
bool IsPrintableCode(int code);

}  // namespace quillet::fonts
