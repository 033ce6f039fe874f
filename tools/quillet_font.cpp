// quillet-font: makes the soft-font file that the cover sheets are printed with, from any font
// the system has.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fonts/soft_font_maker.hpp"
#include "platform/errors.hpp"
#include "platform/replacement_file.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The system's fontconfig loses a few bytes of its own while it reads its configuration files.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace {

constexpr char kUsage[] =
    "Usage: quillet-font FONT POINTS OUT.sfp [--landscape] [--bold]\n"
    "Makes a PCL bitmap soft font of the PC-8 character set at 300 dots per inch, for the\n"
    "cover sheets. FONT is a font file or a fontconfig name (\"DejaVu Serif\"; fc-list : family\n"
    "lists them); POINTS is the size, 4 to 144. --landscape makes the font for landscape cover\n"
    "sheets (orientation L), --bold the bold face (thickened when the family has none).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParsePoints(const std::string& text, double& points) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  points = std::strtod(text.c_str(), &end);
  return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(points);
}

// Whether two paths name the same file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fonts = quillet::fonts;
  std::string positional[3];
  int count = 0;
  fonts::MakeRequest request;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--landscape") {
      request.landscape = true;
    } else if (a == "--bold") {
      request.bold = true;
    } else if (a.starts_with("--") || count == 3) {
      return Usage();
    } else {
      positional[count++] = std::string(a);
    }
  }
  if (count != 3) return Usage();
  request.font = positional[0];
  if (!ParsePoints(positional[1], request.points)) {
    std::fprintf(stderr, "quillet-font: %s is not a size in points\n", positional[1].c_str());
    return 2;
  }
  const std::string& out = positional[2];
  try {
    const fonts::MadeFont made = fonts::MakeSoftFont(request);
    if (SameFile(out, made.source.path)) {
      std::fprintf(stderr,
                   "quillet-font: cannot write %s: it is the font the soft font is made from\n",
                   out.c_str());
      return 2;
    }
    // A new file beside OUT, renamed into its place: a failed run leaves no half font behind,
    // and nothing planted at OUT or beside it is written through.
    try {
      quillet::platform::ReplacementFile file(out);
      file.Write(made.bytes);
      file.Commit();
    } catch (const quillet::TrappedError& e) {
      std::fprintf(stderr, "quillet-font: cannot write %s\n", e.detail().c_str());
      return 2;
    }
    char spacing[40] = "proportional";
    if (!made.proportional) {
      std::snprintf(spacing, sizeof spacing, "%.2f characters an inch",
                    1200.0 / made.pitchQuarterDots);
    }
    std::printf("%s: %s %s%s (%s), %g points, %s, %s, %d characters, %zu bytes\n", out.c_str(),
                made.family.c_str(), made.style.c_str(),
                made.syntheticBold ? ", thickened to bold" : "", made.source.path.c_str(),
                request.points, request.landscape ? "landscape" : "portrait", spacing,
                made.characters, made.bytes.size());
    std::printf(
        "cell %d x %d dots, baseline %d dots from its top; %d of the characters compressed\n",
        made.cellWidth, made.cellHeight, made.baseline, made.compressedCharacters);
    if (!made.missing.empty()) {
      std::string codes;
      for (std::uint8_t c : made.missing) codes += " " + std::to_string(c);
      std::printf("not in the font, left out (they print nothing):%s\n", codes.c_str());
    }
  } catch (const fonts::FontError& e) {
    std::fprintf(stderr, "quillet-font: %s\n", e.what());
    return 2;
  }
  return 0;
}
