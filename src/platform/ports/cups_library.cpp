#include "platform/ports/cups_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace quillet::platform {
namespace {

constexpr const char* kSoname = "libcups.so.2";

struct Loaded {
  CupsLibrary calls;
  std::string failure;  // empty when every call was found
};

Loaded Load() {
  Loaded loaded;
  // Kept for the whole run: libcups keeps state of its own (the server, the user).
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = ::dlerror();
    loaded.failure = e != nullptr ? e : std::string(kSoname) + " could not be loaded";
    return loaded;
  }
#define QUILLET_CUPS_FIND(name)                                                    \
  loaded.calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (loaded.calls.name == nullptr && loaded.failure.empty()) {                    \
    loaded.failure = std::string(kSoname) + " has no " #name;                      \
  }
  QUILLET_CUPS_CALLS(QUILLET_CUPS_FIND)
#undef QUILLET_CUPS_FIND
  return loaded;
}

}  // namespace

const CupsLibrary* LoadCupsLibrary(std::string* why) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.failure.empty()) {
    if (why != nullptr) *why = "the CUPS client library cannot be used: " + loaded.failure;
    return nullptr;
  }
  return &loaded.calls;
}

}  // namespace quillet::platform
