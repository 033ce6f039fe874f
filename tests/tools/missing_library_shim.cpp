// Preloaded into the real program by a test: a system without the shared library named by
// QUILLET_SHIM_MISSING (a soname such as libfreetype.so.6). Opening it by that name fails as
// the loader fails for a library that is not installed; every other open goes to the system's
// dlopen.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const Open system = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  const char* missing = std::getenv("QUILLET_SHIM_MISSING");
  if (file != nullptr && missing != nullptr && std::strcmp(file, missing) == 0) {
    // A path that names no file: the loader's own failure, and its message.
    return system(("/nonexistent/" + std::string(file)).c_str(), mode);
  }
  return system(file, mode);
}
