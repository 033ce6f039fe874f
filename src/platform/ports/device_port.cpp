#include "platform/ports/device_port.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {
namespace {

using std::chrono::milliseconds;

bool IsFifo(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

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
      context.opener->WaitingGoesOn();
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
  if (serial && isatty(fd.get())) ApplySerial(fd.get(), *serial);
  return std::make_unique<DescriptorPort>(fd, sink, context);
}

}  // namespace quillet::platform
