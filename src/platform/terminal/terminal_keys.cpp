// The terminal's keys: the bytes read as they come, decoded into PC keys, the lone Esc told by
// its quiet time, and waits that a signal or the terminal's going ends.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/terminal/terminal_state.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {

using terminal_internal::NowNs;
using terminal_internal::Ns;
using terminal_internal::resizePending;

void Terminal::State::ReadAvailable() {
  char buffer[256];
  ssize_t n = read(options.inputFd, buffer, sizeof buffer);
  if (n > 0) {
    decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    lastByte = NowNs();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input or a read error: the terminal has gone, as with a hang-up.
  NoteTermination(SIGHUP);
  ThrowIfTerminated();
}

void Terminal::State::TimeOutEscIfDue() {
  if (decoder.Waiting() && NowNs() - lastByte >= Ns(options.escDelay)) decoder.Timeout();
}

int Terminal::WaitKey() {
  State& s = *s_;
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGTERM);
  sigaddset(&wake, SIGHUP);
  sigaddset(&wake, SIGINT);
  sigaddset(&wake, SIGQUIT);
  sigaddset(&wake, SIGWINCH);
  while (true) {
    s.TimeOutEscIfDue();
    if (std::optional<int> k = s.decoder.Next()) return *k;
    ThrowIfTerminated();
    if (resizePending) s.Draw();
    timespec limit{};
    bool bounded = false;
    if (s.decoder.Waiting()) {
      const std::uint64_t elapsed = NowNs() - s.lastByte;
      if (elapsed >= Ns(s.options.escDelay)) continue;
      const std::uint64_t left = Ns(s.options.escDelay) - elapsed;
      limit.tv_sec = static_cast<time_t>(left / 1'000'000'000u);
      limit.tv_nsec = static_cast<long>(left % 1'000'000'000u);
      bounded = true;
    }
    // The signals stay blocked from the check to the wait, so none can slip in between.
    sigset_t old;
    sigprocmask(SIG_BLOCK, &wake, &old);
    if (PendingTermination() != 0 || resizePending) {
      sigprocmask(SIG_SETMASK, &old, nullptr);
      continue;
    }
    pollfd fd{s.options.inputFd, POLLIN, 0};
    int r = ppoll(&fd, 1, bounded ? &limit : nullptr, &old);
    int error = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (r < 0) {
      if (error == EINTR || error == EAGAIN) continue;
      throw TrappedError(err::kDeviceIo);
    }
    if (r > 0) s.ReadAvailable();
  }
}

std::optional<int> Terminal::PollKey() {
  State& s = *s_;
  if (std::optional<int> k = s.decoder.Next()) return k;
  ThrowIfTerminated();
  if (resizePending) s.Draw();
  // Asked for after every line printed: the coarse clock is read without asking the hardware,
  // and its few milliseconds of grain are far below what a key press needs.
  const std::uint64_t now = NowNs(CLOCK_MONOTONIC_COARSE);
  if (now - s.lastPoll < Ns(s.options.pollInterval)) return std::nullopt;
  s.lastPoll = now;
  pollfd fd{s.options.inputFd, POLLIN, 0};
  if (poll(&fd, 1, 0) > 0) s.ReadAvailable();
  s.TimeOutEscIfDue();
  return s.decoder.Next();
}

void Terminal::DiscardTypeAhead() {
  State& s = *s_;
  pollfd fd{s.options.inputFd, POLLIN, 0};
  for (int reads = 0; reads < 64 && poll(&fd, 1, 0) > 0; ++reads) s.ReadAvailable();
  s.decoder.Timeout();
  while (s.decoder.Next()) {
  }
}

}  // namespace quillet::platform
