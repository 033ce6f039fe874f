// The PC timer tick: 65536 / 1,193,180 s (about 54.9 ms, 18.2 a second).
#pragma once

#include <cstdint>

namespace quillet::platform {

inline constexpr double kTickSeconds = 65536.0 / 1193180.0;

class Clock {
 public:
  virtual ~Clock() = default;
  // Ticks since an arbitrary start; never wraps in practice.
  virtual std::uint64_t Ticks() = 0;
  // Sleeps until Ticks() >= target (returns at once when it already is).
  virtual void SleepUntil(std::uint64_t target) = 0;
};

}  // namespace quillet::platform
