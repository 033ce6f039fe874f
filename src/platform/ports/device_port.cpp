#include "platform/ports/device_port.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/errors.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {
namespace {

using std::chrono::milliseconds;

bool IsFifo(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A terminal device (a serial line): the bytes a write took may still sit in the line's output
// queue, so the job is the printer's only when that queue is empty.
class LinePort : public DescriptorPort {
 public:
  LinePort(Fd& fd, PortContext context) : DescriptorPort(fd, Sink::kDevice, std::move(context)) {}

  // Waits until the line has sent its whole output queue; false after the time-out without the
  // queue shrinking (a printer that holds the line paused, a line that never sends), or when
  // the wait hook gives the wait up.
  bool Drain(bool) override {
    if (fd_ < 0) return true;
    auto lastProgress = SteadyClock::now();
    int queued = Unsent();
    while (queued > 0) {
      ThrowIfTerminated();
      if (SteadyClock::now() - lastProgress >= timeout_) return false;
      if (!WaitingGoesOn()) return false;
      Nap(std::min(milliseconds(50), milliseconds(MillisecondsUntil(lastProgress + timeout_))));
      const int now = Unsent();
      if (now < queued) lastProgress = SteadyClock::now();
      queued = now;
    }
    return true;
  }

  // A line that still holds part of the job when it closes has not printed it: the rest is
  // thrown away (the close would otherwise wait on it) and the close fails.
  void Close() override {
    const int queued = fd_ >= 0 ? Unsent() : 0;
    if (queued > 0) {
      tcflush(fd_, TCOFLUSH);
      CloseDescriptor();
      throw TrappedError(err::kDeviceTimeout, context_.where + ": the line did not send " +
                                                  std::to_string(queued) + " bytes of the job");
    }
    DescriptorPort::Close();
  }

 private:
  // The bytes in the line's output queue; 0 where the line keeps no count.
  int Unsent() const {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
  }
};

}  // namespace

std::string DefaultPortPath(PortId id, const std::function<bool(const std::string&)>& exists) {
  switch (id) {
    case PortId::kLpt1:
      return exists("/dev/usb/lp0") ? "/dev/usb/lp0" : "/dev/lp0";
    case PortId::kLpt2:
      return exists("/dev/usb/lp1") ? "/dev/usb/lp1" : "/dev/lp1";
    case PortId::kCom1:
      return "/dev/ttyS0";
    case PortId::kCom2:
      return "/dev/ttyS1";
  }
  return "/dev/null";
}

std::unique_ptr<Port> OpenPath(const std::string& path, bool create, bool truncate,
                               const std::optional<SerialSettings>& serial,
                               const PortContext& context) {
  int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (create) flags |= O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0);
  auto deadline = SteadyClock::now() + context.timeout;
  Fd fd;
  for (;;) {
    fd.Reset(open(path.c_str(), flags, 0666));
    if (fd.get() >= 0) break;
    int e = errno;
    if (e == EINTR) {
      ThrowIfTerminated();
      continue;
    }
    if (e == ENXIO && IsFifo(path)) {
      ThrowIfTerminated();
      int left = MillisecondsUntil(deadline);
      if (left <= 0) throw TrappedError(err::kDeviceTimeout, "the FIFO has no reader");
      if (!context.opener->WaitingGoesOn()) {
        throw TrappedError(err::kDeviceTimeout, "the FIFO has no reader; the wait was given up");
      }
      Nap(milliseconds(std::min(left, 20)));
      continue;
    }
    struct stat st;
    bool device = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    Fail(e, device ? Sink::kDevice : Sink::kFile);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) Fail(errno, Sink::kDevice);
  Sink sink = S_ISREG(st.st_mode)    ? Sink::kFile
              : S_ISFIFO(st.st_mode) ? Sink::kPipe
              : S_ISSOCK(st.st_mode) ? Sink::kSocket
                                     : Sink::kDevice;
  if (sink == Sink::kDevice && isatty(fd.get())) {
    if (serial) ApplySerial(fd.get(), *serial);
    return std::make_unique<LinePort>(fd, context);
  }
  return std::make_unique<DescriptorPort>(fd, sink, context);
}

}  // namespace quillet::platform
