// What every kind of host port shares: a port that writes to a file descriptor without blocking,
// the map from errno to the program's error numbers, and the bounded waits that keep calling the
// opener's wait hook. The kinds (device_port, command_port, network_port) build on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ports/port.hpp"

namespace quillet::platform {

using SteadyClock = std::chrono::steady_clock;

// How a port's bytes are written and how its errors read.
enum class Sink {
  kFile,    // a regular file: a full disk is 61
  kDevice,  // a character device or terminal: ENOSPC is the printer out of paper
  kPipe,    // a FIFO or a command's pipe: SIGPIPE is held off while writing
  kSocket,  // a TCP connection: written with MSG_NOSIGNAL, shut down gently
};

// Maps an errno value met by a port to the program's error number.
int PortErrorNumber(int e, Sink sink);

// Throws the error number for errno e with the system's reason, for the line left on stderr.
[[noreturn]] void Fail(int e, Sink sink);

// The longest a port waits without calling the wait hook.
inline constexpr std::chrono::milliseconds kWaitSlice{100};

// The milliseconds left until deadline, never below 0.
int MillisecondsUntil(SteadyClock::time_point deadline);

// Sleeps for a short while; a termination signal ends the sleep by throwing.
void Nap(std::chrono::milliseconds time);

// The port's name in a where text: "LPT1" of "LPT1 (QUILLET_LPT1=/dev/usb/lp0)".
std::string PortName(const std::string& where);

// "5 minutes", "4 seconds": how long a wait on the printer lasts at most.
std::string WaitLength(std::chrono::milliseconds time);

// Waits `time` in slices, calling the wait hook between them: false when the hook gives the
// wait up; a termination signal throws.
bool PatientNap(const PortOpener* opener, std::chrono::milliseconds time);

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);

 private:
  int fd_;
};

// How a port was reached, for its errors and its waits.
struct PortContext {
  const PortOpener* opener = nullptr;  // whose wait hook keeps the screen current
  std::string where;                   // "LPT1 (QUILLET_LPT1=|lp -d laser -o raw)"
  std::chrono::milliseconds timeout{0};
  bool spooled = false;  // a command or a network printer
};

// A port over a file descriptor opened non-blocking: a file, a device, a FIFO. Writes wait for
// the descriptor to take bytes, up to the time-out since the last progress.
class DescriptorPort : public Port {
 public:
  DescriptorPort(Fd& fd, Sink sink, PortContext context);
  ~DescriptorPort() override;

  bool Spooled() const override { return context_.spooled; }
  std::string Where() const override { return context_.where; }
  std::size_t Write(std::string_view bytes) override;
  void Close() override;
  void Abort(std::string_view last) noexcept override;

  // How long a stopped job's last bytes (and a command's end) may take before the port is let
  // go; none at all once a termination signal is noted.
  static constexpr std::chrono::milliseconds kStopAllowance{700};
  static SteadyClock::time_point StopDeadline();

 protected:
  // One short try at the last bytes of a stopped job (the printer reset): true when the
  // descriptor took them all before the deadline. A serial line's queued output is thrown away
  // first; what a FIFO or a device already holds stays there.
  bool TryLast(std::string_view last, SteadyClock::time_point deadline) noexcept;
  // A write met EPIPE: a kind of port that can tell more about why throws here.
  virtual void BrokenPipe() {}
  // A write met errno e: when the printer says it is out of paper or offline, waits a second
  // for it (saying so at the first) and returns true to try again, or false when a key gave the
  // wait up; after kPrinterWaitTimeouts time-outs of waiting, or for any other error, throws.
  bool WaitForPrinter(int e);
  // The printer takes bytes again: a wait on it is over.
  void PrinterBack();
  [[noreturn]] void FailHere(int e) const;
  // Calls the opener's wait hook; true when the wait may go on.
  bool WaitingGoesOn() const;
  // Closes the descriptor if open; returns e, or the close's errno when e is 0.
  int CloseDescriptor(int e = 0);

  int fd_;
  Sink sink_;
  std::chrono::milliseconds timeout_;
  PortContext context_;

 private:
  bool WaitWritable(SteadyClock::time_point deadline, bool backOff);
  std::optional<SteadyClock::time_point> waitingSince_;  // the printer said it cannot print
  int waitingOn_ = 0;                                    // the errno it said that with
};

// A port over a descriptor the process was given, such as a print filter's standard output:
// a duplicate of it, made non-blocking, so that each open and close of the port leaves the
// descriptor itself open. A regular file is written as a file, anything else as a pipe (a
// reader gone is EPIPE, never SIGPIPE). Throws TrappedError when it cannot be duplicated.
std::unique_ptr<Port> OpenGivenDescriptor(int fd, PortContext context);

}  // namespace quillet::platform
