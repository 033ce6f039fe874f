// Work beside the main thread. Its threads take no signals, so SIGTERM, SIGHUP and the
// terminal's signals always reach the main thread, whose waits are the ones they must wake.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/termination.hpp"

namespace quillet::platform {

// The processors this process may run on (taskset, a container's share), else the machine's;
// at least 1.
int ProcessorsAvailable();

// A thread with every signal blocked. Throws std::system_error when none can be started.
std::thread StartQuietThread(std::function<void()> body);

// The longest the main thread waits on a worker without looking at the termination flag.
inline constexpr std::chrono::milliseconds kWorkerWaitSlice{100};

// Waits on `changed` until `done` holds, in slices: between them a noted termination signal
// throws Terminated and `between` (keeping the screen current, noting a key) runs.
template <class Done>
void WaitInSlices(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Done done,
                  const std::function<void()>& between = {}) {
  while (!changed.wait_for(lock, kWorkerWaitSlice, done)) {
    ThrowIfTerminated();
    if (between) {
      lock.unlock();
      between();
      lock.lock();
    }
  }
}

// One piece of work run on a quiet thread (or at once, when no thread can be started). Wait()
// or the destructor waits for it to end; Wait() raises what the work raised, and throws
// Terminated when a termination signal is noted while it waits.
class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> work);
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void Wait();

 private:
  std::function<void()> work_;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace quillet::platform
