#include "platform/ports/descriptor_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/errors.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {

using std::chrono::milliseconds;

int PortErrorNumber(int e, Sink sink) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EBUSY:
    case ECONNREFUSED:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
      return err::kDeviceUnavailable;
    case EACCES:
    case EPERM:
    case EROFS:
      return err::kPermissionDenied;
    case ENOSPC:
      return sink == Sink::kFile ? err::kDiskFull : err::kOutOfPaper;
    case EDQUOT:
    case EFBIG:
      return err::kDiskFull;
    case EIO:
      return err::kDeviceFault;
    case EISDIR:
      return err::kPathFileAccess;
    case EMFILE:
    case ENFILE:
      return err::kTooManyFiles;
    case ENAMETOOLONG:
    case ELOOP:
      return err::kBadFileName;
    default:  // EPIPE, ECONNRESET, ETIMEDOUT on a connection, and everything unforeseen
      return err::kDeviceIo;
  }
}

void Fail(int e, Sink sink) {
  throw TrappedError(PortErrorNumber(e, sink), std::strerror(e));
}

int MillisecondsUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void Nap(milliseconds time) {
  if (poll(nullptr, 0, static_cast<int>(time.count())) < 0 && errno == EINTR) ThrowIfTerminated();
}

std::string PortName(const std::string& where) {
  return where.substr(0, where.find(" ("));
}

std::string WaitLength(milliseconds time) {
  const long long seconds = std::max<long long>(1, (time.count() + 500) / 1000);
  if (seconds % 60 == 0) {
    return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

bool PatientNap(const PortOpener* opener, milliseconds time) {
  const auto end = SteadyClock::now() + time;
  for (;;) {
    ThrowIfTerminated();
    if (opener != nullptr && !opener->WaitingGoesOn()) return false;
    const int left = MillisecondsUntil(end);
    if (left <= 0) return true;
    Nap(milliseconds(std::min(left, static_cast<int>(kWaitSlice.count()))));
  }
}

void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

namespace {

// Blocks SIGPIPE in this thread while a pipe is written, so that a reader that has gone away
// gives EPIPE instead of ending the program, and takes the signal back before unblocking.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~SigpipeHold() {
    if (sawBrokenPipe_ && !wasPending_) {
      timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  void SawBrokenPipe() { sawBrokenPipe_ = true; }

 private:
  sigset_t pipe_, saved_;
  bool wasPending_ = false, sawBrokenPipe_ = false;
};

}  // namespace

DescriptorPort::DescriptorPort(Fd& fd, Sink sink, PortContext context)
    : fd_(fd.Release()), sink_(sink), timeout_(context.timeout), context_(std::move(context)) {}

DescriptorPort::~DescriptorPort() {
  if (fd_ >= 0) close(fd_);
}

std::size_t DescriptorPort::Write(std::string_view bytes) {
  // After SIGTERM or SIGHUP nothing more goes out: the run is ending, perhaps at a stalled
  // printer.
  ThrowIfTerminated();
  if (fd_ < 0) throw TrappedError(err::kBadFileNameOrNumber);
  std::optional<SigpipeHold> hold;
  if (sink_ == Sink::kPipe) hold.emplace();
  std::size_t done = 0;
  auto lastProgress = SteadyClock::now();
  bool refused = false;  // the device said it could take bytes and then took none
  while (done < bytes.size()) {
    const char* data = bytes.data() + done;
    std::size_t n = bytes.size() - done;
    ssize_t r = sink_ == Sink::kSocket ? send(fd_, data, n, MSG_NOSIGNAL) : write(fd_, data, n);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      lastProgress = SteadyClock::now();
      refused = false;
      if (waitingSince_) PrinterBack();
      continue;
    }
    int e = r < 0 ? errno : EAGAIN;
    if (e == EINTR) {
      ThrowIfTerminated();
      continue;
    }
    if (e != EAGAIN && e != EWOULDBLOCK) {
      if (hold && e == EPIPE) hold->SawBrokenPipe();
      if (e == EPIPE) BrokenPipe();
      if (!WaitForPrinter(e)) {
        PrinterBack();
        return done;
      }
      lastProgress = SteadyClock::now();
      continue;
    }
    if (!WaitWritable(lastProgress + timeout_, refused)) return done;
    refused = true;
  }
  return done;
}

int DescriptorPort::CloseDescriptor(int e) {
  if (fd_ >= 0) {
    if (close(fd_) != 0 && errno != EINTR && e == 0) e = errno;
    fd_ = -1;
  }
  return e;
}

void DescriptorPort::Close() {
  if (int e = CloseDescriptor(); e != 0) FailHere(e);
}

SteadyClock::time_point DescriptorPort::StopDeadline() {
  return SteadyClock::now() + (PendingTermination() != 0 ? milliseconds(0) : kStopAllowance);
}

bool DescriptorPort::TryLast(std::string_view last, SteadyClock::time_point deadline) noexcept {
  if (fd_ < 0) return false;
  if (sink_ == Sink::kDevice && isatty(fd_)) tcflush(fd_, TCOFLUSH);
  std::optional<SigpipeHold> hold;
  if (sink_ == Sink::kPipe) hold.emplace();
  while (!last.empty()) {
    if (PendingTermination() != 0) return false;
    const ssize_t r = sink_ == Sink::kSocket ? send(fd_, last.data(), last.size(), MSG_NOSIGNAL)
                                             : write(fd_, last.data(), last.size());
    if (r > 0) {
      last.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      if (hold && errno == EPIPE) hold->SawBrokenPipe();
      return false;
    }
    const int left = MillisecondsUntil(deadline);
    if (left <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, std::min(left, static_cast<int>(kWaitSlice.count())));
  }
  return true;
}

void DescriptorPort::Abort(std::string_view last) noexcept {
  if (PendingTermination() == 0 && !last.empty()) TryLast(last, StopDeadline());
  CloseDescriptor();
}

bool DescriptorPort::WaitForPrinter(int e) {
  // A printer device says ENOSPC when out of paper, EIO when offline or in error; a terminal's
  // EIO is a line that has gone.
  const bool waits = sink_ == Sink::kDevice && (e == ENOSPC || (e == EIO && !isatty(fd_)));
  if (!waits) FailHere(e);
  const milliseconds bound = kPrinterWaitTimeouts * timeout_;
  const auto now = SteadyClock::now();
  if (!waitingSince_ || e != waitingOn_) {
    // Said when the wait begins, and again when the printer's reason changes.
    if (!waitingSince_) waitingSince_ = now;
    waitingOn_ = e;
    if (context_.opener != nullptr) {
      context_.opener->ShowWaiting(PortName(context_.where) +
                                   (e == ENOSPC ? " is out of paper" : " is offline or in error") +
                                   ": waiting for it, up to " + WaitLength(bound));
    }
  } else if (now - *waitingSince_ >= bound) {
    PrinterBack();
    throw TrappedError(PortErrorNumber(e, sink_), context_.where + ": " + std::strerror(e) +
                                                      "; waited " + WaitLength(bound) +
                                                      " for the printer");
  }
  // Tried again each second, or sooner at the end of the bound.
  const milliseconds left =
      std::chrono::ceil<milliseconds>(*waitingSince_ + bound - SteadyClock::now());
  return PatientNap(context_.opener, std::clamp(left, milliseconds(0), milliseconds(1000)));
}

void DescriptorPort::PrinterBack() {
  waitingSince_.reset();
  if (context_.opener != nullptr) context_.opener->ShowWaiting("");
}

void DescriptorPort::FailHere(int e) const {
  throw TrappedError(PortErrorNumber(e, sink_), context_.where + ": " + std::strerror(e));
}

bool DescriptorPort::WaitingGoesOn() const {
  return context_.opener == nullptr || context_.opener->WaitingGoesOn();
}

// Waits until the port may take bytes again; false when the deadline passes first or the wait
// hook gives the wait up. A device whose driver cannot be polled reports ready at once, so after
// a refusal the wait backs off.
bool DescriptorPort::WaitWritable(SteadyClock::time_point deadline, bool backOff) {
  if (!WaitingGoesOn()) return false;
  if (backOff) Nap(std::min(milliseconds(10), milliseconds(MillisecondsUntil(deadline))));
  for (;;) {
    ThrowIfTerminated();
    int left = MillisecondsUntil(deadline);
    if (left <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    int r = poll(&p, 1, std::min(left, static_cast<int>(kWaitSlice.count())));
    if (r > 0) return true;
    if (r < 0) {
      if (errno != EINTR) FailHere(errno);
      ThrowIfTerminated();
    }
    if (r == 0 && !WaitingGoesOn()) return false;
  }
}

std::unique_ptr<Port> OpenGivenDescriptor(int fd, PortContext context) {
  Fd copy(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  struct stat st {};
  if (copy.get() < 0 || fstat(copy.get(), &st) != 0) {
    const int e = errno;
    throw TrappedError(PortErrorNumber(e, Sink::kPipe), context.where + ": " + std::strerror(e));
  }
  const int flags = fcntl(copy.get(), F_GETFL);
  if (flags >= 0) fcntl(copy.get(), F_SETFL, flags | O_NONBLOCK);
  return std::make_unique<DescriptorPort>(copy, S_ISREG(st.st_mode) ? Sink::kFile : Sink::kPipe,
                                          std::move(context));
}

}  // namespace quillet::platform
