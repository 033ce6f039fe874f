// A system library opened by name when it is first wanted, kept open for the whole run (the
// libraries loaded so keep state of their own), and its calls looked up one by one. The first
// failure, to open it or to find a call, is kept to be reported.
#pragma once

#include <string>

namespace quillet::platform {

class SharedLibrary {
 public:
  explicit SharedLibrary(const char* soname);

  // Sets call to the library's function of that name; leaves it null and notes the failure
  // when there is none (or the library did not open).
  template <class Function>
  void Find(Function*& call, const char* name) {
    call = reinterpret_cast<Function*>(Symbol(name));
  }
  // Empty when the library opened and every call looked up was found.
  const std::string& failure() const { return failure_; }

 private:
  void* Symbol(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace quillet::platform
