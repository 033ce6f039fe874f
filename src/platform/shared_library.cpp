#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace quillet::platform {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* e = ::dlerror();
    failure_ = e != nullptr ? e : soname_ + " could not be loaded";
  }
}

void* SharedLibrary::Symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr && failure_.empty()) failure_ = soname_ + " has no " + name;
  return symbol;
}

}  // namespace quillet::platform
