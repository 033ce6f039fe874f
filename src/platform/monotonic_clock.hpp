// The real PC timer tick (65536 / 1,193,180 s), counted on the system's monotonic clock from the
// moment the clock is made. Sleeps block in the kernel and end early only for a pending
// termination (see termination.hpp).
#pragma once

#include <cstdint>

#include "platform/clock.hpp"

namespace quillet::platform {

class MonotonicClock : public Clock {
 public:
  MonotonicClock();
  std::uint64_t Ticks() override;
  // Throws Terminated when SIGTERM or SIGHUP is noted before or during the sleep.
  void SleepUntil(std::uint64_t target) override;

  // Conversions between nanoseconds and whole ticks (rounded down, and up for the way back).
  static std::uint64_t TicksIn(std::uint64_t nanoseconds);
  static std::uint64_t NanosecondsUntil(std::uint64_t ticks);

 private:
  std::uint64_t origin_;  // CLOCK_MONOTONIC nanoseconds at construction
};

}  // namespace quillet::platform
