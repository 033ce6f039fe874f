#include "platform/monotonic_clock.hpp"

#include <cerrno>
#include <ctime>

#include "platform/termination.hpp"

namespace quillet::platform {
namespace {

// A tick is 65536 / 1,193,180 s = 3,276,800,000,000 / 59,659 ns exactly.
constexpr std::uint64_t kTicksPerBlock = 59'659;
constexpr std::uint64_t kNanosecondsPerBlock = 3'276'800'000'000;

std::uint64_t MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

// Split into whole blocks so that the products stay within 64 bits.
std::uint64_t MonotonicClock::TicksIn(std::uint64_t ns) {
  return ns / kNanosecondsPerBlock * kTicksPerBlock +
         ns % kNanosecondsPerBlock * kTicksPerBlock / kNanosecondsPerBlock;
}

std::uint64_t MonotonicClock::NanosecondsUntil(std::uint64_t ticks) {
  std::uint64_t rest = ticks % kTicksPerBlock * kNanosecondsPerBlock;
  return ticks / kTicksPerBlock * kNanosecondsPerBlock +
         (rest + kTicksPerBlock - 1) / kTicksPerBlock;
}

MonotonicClock::MonotonicClock() : origin_(MonotonicNow()) {}

std::uint64_t MonotonicClock::Ticks() {
  return TicksIn(MonotonicNow() - origin_);
}

void MonotonicClock::SleepUntil(std::uint64_t target) {
  const std::uint64_t wake = origin_ + NanosecondsUntil(target);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(wake / 1'000'000'000u);
  ts.tv_nsec = static_cast<long>(wake % 1'000'000'000u);
  while (true) {
    ThrowIfTerminated();
    if (Ticks() >= target) return;
    int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    if (rc != 0 && rc != EINTR) return;  // cannot happen with a valid absolute time
  }
}

}  // namespace quillet::platform
