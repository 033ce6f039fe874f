#include "platform/ports/cups_library.hpp"

#include <mutex>

#include "platform/shared_library.hpp"

namespace quillet::platform {
namespace {

struct Loaded {
  CupsLibrary calls;
  std::string failure;  // empty when every call was found
};

Loaded Load() {
  Loaded loaded;
  SharedLibrary cups("libcups.so.2");
#define QUILLET_CUPS_FIND(name) cups.Find(loaded.calls.name, #name);
  QUILLET_CUPS_CALLS(QUILLET_CUPS_FIND)
#undef QUILLET_CUPS_FIND
  loaded.failure = cups.failure();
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
