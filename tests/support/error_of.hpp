// The error number an action raises, or 0 when it raises none.
#pragma once

#include <functional>

#include "platform/errors.hpp"

namespace quillet::testing {

inline int ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TrappedError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace quillet::testing
