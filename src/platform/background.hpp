// Work beside the main thread. Its threads take no signals, so SIGTERM, SIGHUP and the
// terminal's signals always reach the main thread, whose waits are the ones they must wake.
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace quillet::platform {

// A thread with every signal blocked. Throws std::system_error when none can be started.
std::thread StartQuietThread(std::function<void()> body);

// One piece of work run on a quiet thread (or at once, when no thread can be started). Wait()
// or the destructor waits for it to end; Wait() raises what the work raised.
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
  std::thread thread_;
};

}  // namespace quillet::platform
