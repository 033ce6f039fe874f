// FreeType and fontconfig are loaded by name when a font is first made: the programs start
// without them, and a library that cannot be loaded, or lacks a call, is a font error that
// names it.
#include "fonts/font_libraries.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "fonts/soft_font_maker.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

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

// The output and exit status of a shell command line.
int Shell(const std::string& command, std::string& output) {
  output.clear();
  return testing::RunCommand(command + " 2>&1", &output);
}

// On a system without FreeType or without fontconfig the programs run: a job prints its
// letters beyond the PC set as stand-ins, counted, and says why no font was made; the font
// command refuses with the reason. Neither crashes.
TEST(FontLibraries, WithoutTheLibraryAJobPrintsStandInsAndSaysWhy) {
  const struct {
    const char* soname;
    const char* says;
  } cases[] = {
      {kFreeTypeSoname, "FreeType cannot be used: /nonexistent/libfreetype.so.6: cannot open"},
      {kFontconfigSoname,
       "fontconfig cannot be used: /nonexistent/libfontconfig.so.1: cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    quillet::testing::TempDir dir;
    dir.Write("doc.txt", "\xd0\xa1\xd1\x82\xd1\x80\xd0\xb0\xd0\xbd\xd0\xb8\xd1\x86\xd0\xb0 1\r\n");
    const std::string without =
        "cd '" + dir.str() + "' && env -u PRINTER HOME=. XDG_CONFIG_HOME=. " +
        "PAPERSIZE=letter ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 " + "LD_PRELOAD='" +
        QUILLET_MISSING_LIBRARY_SHIM + "' QUILLET_SHIM_MISSING=" + c.soname + " ";
    std::string said;
    EXPECT_EQ(
        Shell(without + "QUILLET_LPT1=out.prn '" + QUILLET_BINARY + "' --print doc.txt </dev/null",
              said),
        0)
        << said;
    EXPECT_NE(said.find("no font could be made for the letters the printer lacks: " +
                        std::string(c.says)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("quillet: 8 characters had no glyph in any installed font"),
              std::string::npos)
        << said;
    const std::string printed = dir.Read("out.prn");
    EXPECT_EQ(printed.find("\x1b*c100D"), std::string::npos) << "no font was sent";
    EXPECT_NE(printed.find("???????? 1"), std::string::npos);

    EXPECT_EQ(Shell(without + "'" + QUILLET_FONT_BINARY + "' 'DejaVu Serif' 12 x.sfp", said), 2);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

// The shared objects the dynamic loader maps for a program before it runs (what ldd lists).
std::string LoadedAtStart(const std::string& program) {
  return testing::CommandOutput("LD_TRACE_LOADED_OBJECTS=1 '" + program + "'");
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
