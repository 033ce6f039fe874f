#include "render/drawing_libraries.hpp"

#include <mutex>
#include <stdexcept>

#include "platform/shared_library.hpp"

namespace quillet::render {
namespace {

struct Loaded {
  DrawingLibraries calls;
  std::string failure;  // empty when every call was found
};

Loaded Load() {
  Loaded loaded;
  platform::SharedLibrary cairo("libcairo.so.2");
  platform::SharedLibrary fontconfig("libfontconfig.so.1");
  platform::SharedLibrary png("libpng16.so.16");
#define QUILLET_CAIRO_FIND(name) cairo.Find(loaded.calls.name, #name);
#define QUILLET_FONTCONFIG_FIND(name) fontconfig.Find(loaded.calls.name, #name);
#define QUILLET_PNG_FIND(name) png.Find(loaded.calls.name, #name);
  QUILLET_CAIRO_CALLS(QUILLET_CAIRO_FIND)
  QUILLET_FONTCONFIG_CALLS(QUILLET_FONTCONFIG_FIND)
  QUILLET_PNG_CALLS(QUILLET_PNG_FIND)
#undef QUILLET_PNG_FIND
#undef QUILLET_FONTCONFIG_FIND
#undef QUILLET_CAIRO_FIND
  loaded.failure = !cairo.failure().empty()        ? cairo.failure()
                   : !fontconfig.failure().empty() ? fontconfig.failure()
                                                   : png.failure();
  return loaded;
}

}  // namespace

const DrawingLibraries& LoadDrawingLibraries() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.failure.empty()) {
    throw std::runtime_error("cairo, fontconfig and libpng cannot be used: " + loaded.failure);
  }
  return loaded.calls;
}

}  // namespace quillet::render
