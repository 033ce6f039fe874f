// What the terminal's three files share: the state behind a Terminal, the frame timer, the
// resize flag the signal handler raises and the clock. terminal.cpp takes the terminal over and
// gives it back, terminal_draw.cpp shows the video memory, terminal_keys.cpp reads the keys.
// Only those three include this.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/background.hpp"
#include "platform/terminal/key_decoder.hpp"
#include "platform/terminal/terminal.hpp"

namespace quillet::platform {
namespace terminal_internal {

// Raised by the SIGWINCH handler; the next draw or key wait takes the new size.
extern volatile std::sig_atomic_t resizePending;

// The signals whose handlers give the terminal back before the process ends.
// SIGINT and SIGQUIT come from the keyboard (Ctrl+C and Ctrl+\: ISIG stays on) or from outside.
// The program's termination handlers, which main installs before it makes the terminal, end the
// run in good order, and the terminal leaves a signal alone that has a handler. Only where none
// has (a terminal made without them, as in tests) do they end the program as the fatal ones do,
// with the terminal given back first.
inline constexpr std::array<int, 7> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                                     SIGABRT, SIGINT, SIGQUIT};

inline std::uint64_t NowNs(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

inline std::uint64_t Ns(std::chrono::milliseconds ms) {
  return static_cast<std::uint64_t>(ms.count()) * 1'000'000u;
}

// Says when the next frame may be drawn, so that Touch(), which runs for every text printed,
// reads no clock: after each draw a quiet thread sleeps out the frame interval and raises a flag.
// Without a thread the flag is worked out from the clock.
class FrameTimer {
 public:
  explicit FrameTimer(std::chrono::milliseconds interval) : interval_(interval) {
    try {
      thread_ = StartQuietThread([this] { Serve(); });
    } catch (const std::system_error&) {
    }
  }
  ~FrameTimer() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;

  bool Due() const {
    if (thread_.joinable()) return due_.load(std::memory_order_relaxed);
    return std::chrono::steady_clock::now() >= deadline_;
  }
  // A frame has been drawn: the next is due one interval from now.
  void Restart() {
    due_.store(false, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + interval_;
    pending_ = true;
    wake_.notify_all();
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!pending_) {
        wake_.wait(lock);
        continue;
      }
      const auto deadline = deadline_;
      if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && deadline == deadline_) {
        pending_ = false;
        due_.store(true, std::memory_order_relaxed);
      }
    }
  }

  const std::chrono::milliseconds interval_;
  std::atomic<bool> due_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point deadline_{};
  bool pending_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace terminal_internal

struct Terminal::State {
  State(const Video& v, Options o)
      : video(v), options(std::move(o)), frames(options.frameInterval) {}

  void Draw();
  void HandleResize();
  void DrawCell(int row, int col, std::uint8_t ch, std::uint8_t attr);
  void DrawNotice();
  void ReadAvailable();
  void TimeOutEscIfDue();
  void WriteLastScreen() const;

  // The steps that take the terminal over, in order, and the one that gives it back.
  std::string CheckTerminal();
  void InstallSignalHandlers();
  void StartCurses(const std::string& term);
  void EnterRawMode();
  void SetUpColours();
  void SetUpGlyphs(bool utf8);
  void SetUpCursorShapes(const std::string& term);
  void SetUpKeys(const std::string& term, bool utf8);
  void ArmRestore();
  void GiveBack(bool lastScreen);

  const Video& video;
  Options options;
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  termios saved{};
  KeyDecoder decoder;
  int colours = 0;  // 0 (none), 8 or 16 usable colours
  std::array<wchar_t, 256> glyphs{};
  std::array<std::uint16_t, kRows * kCols> shown{};  // character and attribute as drawn
  bool fullRedraw = true;
  CursorShape shownShape = CursorShape::kHidden;
  std::array<std::string, 6> shapeCodes;  // escape sequence per CursorShape, empty: none
  std::string shapeReset;
  bool shapeSent = false;
  int rows = 0, cols = 0;
  std::uint64_t lastByte = 0, lastPoll = 0;
  long draws = 0;
  terminal_internal::FrameTimer frames;
  struct sigaction oldWinch {};
  std::array<struct sigaction, terminal_internal::kFatalSignals.size()> oldFatal{};
  std::array<bool, terminal_internal::kFatalSignals.size()> fatalInstalled{};
  bool winchInstalled = false;
  bool rawMode = false;  // the terminal's modes are changed: saved restores them
};

}  // namespace quillet::platform
