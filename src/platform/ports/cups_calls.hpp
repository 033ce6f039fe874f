// What the CUPS port's files share: the client library loaded by name, the waits libcups makes
// on the scheduler (bounded, ended by a signal or a key), and the first question every lookup
// asks, so that a scheduler that takes the connection and never answers is told as such.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/paper.hpp"
#include "platform/ports/cups_library.hpp"
#include "platform/ports/port.hpp"

namespace quillet::platform::cups_calls {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr milliseconds kPollEvery{100};
// A job left behind by a key, a signal or a failure is cancelled within this, so that the run
// ends within a second; a scheduler on this machine or the next answers in milliseconds.
inline constexpr milliseconds kCancelTime{900};
inline constexpr const char* kHint = "; lpstat -e lists the destinations";

// The client library; every entry point of the port has made sure it is loaded.
inline const CupsLibrary& Cups() {
  return *LoadCupsLibrary();
}

// What libcups' waits on the scheduler look at while they block: a signal, a key that stops the
// job, and the deadline of the request under way.
struct Waits {
  const PortOpener* opener = nullptr;
  Clock::time_point deadline;
  std::atomic<bool> stoppedByKey = false;
  bool cancelling = false;  // a job is being cancelled: only the deadline ends the wait
};

// libcups' time-out callback over Waits: 1 to wait on, 0 to give up.
int KeepWaiting(http_t*, void* data);
// Job names go to the scheduler as UTF-8: any byte that does not form it (an overlong form and
// a surrogate included), or is a control code, becomes '?'.
std::string Utf8(std::string_view bytes);
std::string LastError();
// The strings of an attribute, "none" left out, joined by ", ".
std::string Joined(ipp_attribute_t* a);
// The first string of a response's attribute, or nothing.
std::string Text(ipp_t* response, const char* name);
// The paper a destination prints on by default: the user's media option for it, else its
// media-default; nothing for a size the renderer does not know.
std::optional<PaperSize> DefaultPaper(http_t* http, cups_dest_t* dest, cups_dinfo_t* info);
// A connection to the scheduler libcups is set to use; nothing when none answers within the
// time-out. Tried a second at a time, so that a signal is seen between tries.
http_t* ConnectScheduler(milliseconds timeout, Waits* waits);
// The scheduler libcups is set to use: "host:port", or the path of its local socket.
std::string Server();

// While a destination is looked up, a thread that cuts the connection to the scheduler once a
// termination signal is noted, the wait is given up by a key or its deadline passes.
class CutWhenStopped {
 public:
  CutWhenStopped(http_t* http, const Waits& waits);
  ~CutWhenStopped();
  CutWhenStopped(const CutWhenStopped&) = delete;
  CutWhenStopped& operator=(const CutWhenStopped&) = delete;

 private:
  void Watch();

  http_t* http_;
  const Waits& waits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Whether the scheduler answers a question at all before the deadline that `waits` holds.
// Throws TrappedError 68 saying that it did not answer (the connection then closed); a signal
// ends the wait.
void RequireAnswer(http_t* http, milliseconds timeout, Waits* waits);

}  // namespace quillet::platform::cups_calls
