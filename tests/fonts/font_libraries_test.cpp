// FreeType and fontconfig are loaded by name when a font is first made: the programs start
// without them, and a library that cannot be loaded, or lacks a call, is a font error that
// names it.
#include "fonts/font_libraries.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fonts/soft_font_maker.hpp"

namespace quillet::fonts {
namespace {

template <class Load>
std::string FailureOf(Load load) {
  try {
    load();
  } catch (const FontError& e) {
    return e.what();
  }
  return "";
}

TEST(FontLibraries, ALibraryThatCannotBeUsedIsAFontErrorNamingIt) {
  const struct {
    std::string failure;
    const char* says;
  } cases[] = {
      {FailureOf([] { LoadFreeType("libfreetype.so.0"); }),
       "FreeType cannot be used: libfreetype.so.0: cannot open shared object file"},
      {FailureOf([] { LoadFontconfig("libfontconfig.so.0"); }),
       "fontconfig cannot be used: libfontconfig.so.0: cannot open shared object file"},
      // A library of that name, but not the one wanted: the first call it lacks is named.
      {FailureOf([] { LoadFreeType("libm.so.6"); }),
       "FreeType cannot be used: libm.so.6 has no FT_Done_Face"},
      {FailureOf([] { LoadFontconfig(kFreeTypeSoname); }),
       "fontconfig cannot be used: libfreetype.so.6 has no FcCharSetAddChar"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.substr(0, std::string(c.says).size()), c.says) << c.failure;
  }
}

TEST(FontLibraries, TheSystemsLibrariesHaveEveryCall) {
  const FreeTypeCalls& ft = FreeType();
  const FontconfigCalls& fc = Fontconfig();
#define QUILLET_EXPECT_FOUND(name) EXPECT_NE(reinterpret_cast<void*>(ft.name), nullptr) << #name;
  QUILLET_FREETYPE_CALLS(QUILLET_EXPECT_FOUND)
#undef QUILLET_EXPECT_FOUND
#define QUILLET_EXPECT_FOUND(name) EXPECT_NE(reinterpret_cast<void*>(fc.name), nullptr) << #name;
  QUILLET_FONTCONFIG_CALLS(QUILLET_EXPECT_FOUND)
#undef QUILLET_EXPECT_FOUND
  EXPECT_EQ(&FreeType(), &ft) << "loaded once for the run";
}

// The shared objects the dynamic loader maps for a program before it runs (what ldd lists).
std::string LoadedAtStart(const std::string& program) {
  std::string out;
  if (std::FILE* p = popen(("LD_TRACE_LOADED_OBJECTS=1 '" + program + "'").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// None of the libraries loaded by name, nor any they bring, is loaded at start: FreeType and
// fontconfig when a font is made, cairo and libpng when a page is drawn, libcups when a port
// leads to CUPS.
TEST(FontLibraries, TheProgramsStartWithoutTheLibrariesLoadedByName) {
  for (const char* program :
       {QUILLET_BINARY, QUILLET_FONT_BINARY, QUILLET_RENDER_BINARY, QUILLET_CUPS_BINARY}) {
    const std::string loaded = LoadedAtStart(program);
    ASSERT_NE(loaded.find("libc.so"), std::string::npos) << program << ":\n" << loaded;
    for (const char* library : {"libfreetype", "libfontconfig", "libcairo", "libpng", "libcups"}) {
      EXPECT_EQ(loaded.find(library), std::string::npos)
          << program << " loads " << library << " at start:\n"
          << loaded;
    }
  }
}

}  // namespace
}  // namespace quillet::fonts
