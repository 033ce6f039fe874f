/*
 * Fills tables of function pointers by looking names up in a shared library. FreeType() and
 * Fontconfig() each keep one result in their own statics through LoadOnce, while calling a loader
 * directly bypasses that and looks everything up again.
 */
#include "fonts/font_libraries.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "fonts/soft_font_maker.hpp"
#include "platform/shared_library.hpp"

namespace quillet::fonts {
namespace {

// The first load's calls, or why there are none.
template <class Calls>
struct Loaded {
  Calls calls;
  std::optional<FontError> failure;
};

template <class Calls, class Load>
const Calls& LoadOnce(std::once_flag& once, Loaded<Calls>& loaded, Load load) {
  std::call_once(once, [&] {
    // A FontError must not leave this lambda: call_once would then count the call as not done, and
    // the next caller would load again. Any other exception does leave it, and so is retried.
    try {
      loaded.calls = load();
    } catch (const FontError& e) {
      loaded.failure = e;
    }
  });
  if (loaded.failure) throw *loaded.failure;
  return loaded.calls;
}

void Check(const platform::SharedLibrary& library, const char* name) {
  if (!library.failure().empty()) {
    throw FontError(std::string(name) + " cannot be used: " + library.failure());
  }
}

}  // namespace

FreeTypeCalls LoadFreeType(const char* soname) {
  FreeTypeCalls calls;
  platform::SharedLibrary library(soname);
// FT_Load_Glyph, say, becomes library.Find(calls.FT_Load_Glyph, "FT_Load_Glyph"); so both loaders
// must name their locals calls and library.
#define QUILLET_FONT_FIND(name) library.Find(calls.name, #name);
  QUILLET_FREETYPE_CALLS(QUILLET_FONT_FIND)
  Check(library, "FreeType");
  return calls;
}

FontconfigCalls LoadFontconfig(const char* soname) {
  FontconfigCalls calls;
  platform::SharedLibrary library(soname);
  QUILLET_FONTCONFIG_CALLS(QUILLET_FONT_FIND)
#undef QUILLET_FONT_FIND
  Check(library, "fontconfig");
  return calls;
}

const FreeTypeCalls& FreeType() {
  static std::once_flag once;
  static Loaded<FreeTypeCalls> loaded;
  return LoadOnce(once, loaded, [] { return LoadFreeType(kFreeTypeSoname); });
}

const FontconfigCalls& Fontconfig() {
  static std::once_flag once;
  static Loaded<FontconfigCalls> loaded;
  return LoadOnce(once, loaded, [] { return LoadFontconfig(kFontconfigSoname); });
}

}  // namespace quillet::fonts
