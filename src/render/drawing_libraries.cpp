#include "render/drawing_libraries.hpp"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

namespace quillet::render {
namespace {

struct Loaded {
  DrawingLibraries calls;
  std::string failure;  // empty when every call was found
};

// Kept for the whole run: cairo and fontconfig keep state of their own (caches, fonts).
void* Open(const char* soname, std::string& failure) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && failure.empty()) {
    const char* e = ::dlerror();
    failure = e != nullptr ? e : std::string(soname) + " could not be loaded";
  }
  return handle;
}

Loaded Load() {
  Loaded loaded;
  void* cairo = Open("libcairo.so.2", loaded.failure);
  void* fontconfig = Open("libfontconfig.so.1", loaded.failure);
  if (!loaded.failure.empty()) return loaded;
#define QUILLET_DRAWING_FIND(handle, soname, name)                                 \
  loaded.calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (loaded.calls.name == nullptr && loaded.failure.empty()) {                    \
    loaded.failure = soname " has no " #name;                                      \
  }
#define QUILLET_CAIRO_FIND(name) QUILLET_DRAWING_FIND(cairo, "libcairo.so.2", name)
#define QUILLET_FONTCONFIG_FIND(name) QUILLET_DRAWING_FIND(fontconfig, "libfontconfig.so.1", name)
  QUILLET_CAIRO_CALLS(QUILLET_CAIRO_FIND)
  QUILLET_FONTCONFIG_CALLS(QUILLET_FONTCONFIG_FIND)
#undef QUILLET_FONTCONFIG_FIND
#undef QUILLET_CAIRO_FIND
#undef QUILLET_DRAWING_FIND
  return loaded;
}

}  // namespace

const DrawingLibraries& LoadDrawingLibraries() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.failure.empty()) {
    throw std::runtime_error("cairo and fontconfig cannot be used: " + loaded.failure);
  }
  return loaded.calls;
}

}  // namespace quillet::render
