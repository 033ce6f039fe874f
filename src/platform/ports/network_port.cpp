#include "platform/ports/network_port.hpp"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {
namespace {

using std::chrono::milliseconds;

// A TCP connection to a printer: drained until the peer has acknowledged every byte, and shut
// down gently so that the close does not reset what was sent.
class SocketPort : public DescriptorPort {
 public:
  SocketPort(Fd& fd, PortContext context) : DescriptorPort(fd, Sink::kSocket, std::move(context)) {}
  // A connection dropped without Close() is reset.
  ~SocketPort() override { Abort({}); }

  bool Drain(bool) override { return DrainSocket(); }

  // The reset is tried only when the printer has everything before it; a connection that
  // still holds bytes, or whose reset was not acknowledged in time, is reset, so that nothing
  // still queued reaches the printer.
  void Abort(std::string_view last) noexcept override {
    if (fd_ < 0) return;
    const auto deadline = StopDeadline();
    bool delivered = false;
    try {
      delivered = PendingTermination() == 0 && !last.empty() && Unacknowledged() == 0 &&
                  TryLast(last, deadline);
      while (delivered && Unacknowledged() > 0) {
        if (PendingTermination() != 0 || MillisecondsUntil(deadline) <= 0) delivered = false;
        if (delivered) poll(nullptr, 0, 10);
      }
    } catch (const TrappedError&) {
      delivered = false;
    }
    if (!delivered) {
      const linger reset{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    CloseDescriptor();
  }

  void Close() override {
    int e = fd_ >= 0 ? FinishConnection() : 0;
    if ((e = CloseDescriptor(e)) != 0) FailHere(e);
  }

 private:
  // Waits until the peer has acknowledged every byte sent (the socket's queue of unsent and
  // unacknowledged bytes is empty); false after the time-out without the queue shrinking.
  bool DrainSocket() {
    auto lastProgress = SteadyClock::now();
    int queued = Unacknowledged();
    while (queued > 0) {
      // A connection the peer has reset keeps its count; what is queued will never go.
      int e = 0;
      socklen_t size = sizeof e;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &e, &size) == 0 && e != 0) FailHere(e);
      tcp_info info{};
      size = sizeof info;
      if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
          info.tcpi_state == TCP_CLOSE) {
        FailHere(ECONNRESET);
      }
      ThrowIfTerminated();
      if (SteadyClock::now() - lastProgress >= timeout_) return false;
      // A key gives the wait up.
      if (!WaitingGoesOn()) return false;
      Nap(milliseconds(50));
      const int now = Unacknowledged();
      if (now < queued) lastProgress = SteadyClock::now();
      queued = now;
    }
    int e = 0;
    socklen_t size = sizeof e;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &e, &size) == 0 && e != 0) FailHere(e);
    return true;
  }

  int Unacknowledged() {
    int queued = 0;
    if (ioctl(fd_, SIOCOUTQ, &queued) != 0) FailHere(errno);
    return queued;
  }

  // Ends the sending side and waits a moment for the peer to close its side, reading what it
  // says, so that the close does not reset the connection. The bytes themselves have been
  // acknowledged by then (Drain). Returns an errno value or 0.
  int FinishConnection() {
    if (shutdown(fd_, SHUT_WR) != 0) return errno;
    auto deadline = SteadyClock::now() + std::min(timeout_, milliseconds(1000));
    char discard[4096];
    for (;;) {
      ssize_t r = recv(fd_, discard, sizeof discard, 0);
      if (r == 0) return 0;
      if (r > 0) continue;  // a printer may answer with status text; nobody reads it
      if (errno == EINTR) {
        ThrowIfTerminated();
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      ThrowIfTerminated();
      int left = MillisecondsUntil(deadline);
      if (left <= 0) return 0;  // the peer keeps the line open; the bytes are handed over
      WaitingGoesOn();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, std::min(left, static_cast<int>(kWaitSlice.count()))) < 0 && errno == EINTR) {
        ThrowIfTerminated();
      }
    }
  }
};

// Connects to a host, trying each of its addresses for up to the time-out. Returns 0, an errno
// value, or ETIMEDOUT when the address gave no answer in time.
int Connect(int fd, const addrinfo& address, milliseconds timeout, const PortOpener& opener) {
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (errno == EINTR) ThrowIfTerminated();
  auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    ThrowIfTerminated();
    int left = MillisecondsUntil(deadline);
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, std::min(left, static_cast<int>(kWaitSlice.count())));
    if (r < 0) {
      if (errno != EINTR) return errno;
      ThrowIfTerminated();
      continue;
    }
    if (r == 0) {
      if (!opener.WaitingGoesOn()) return ECANCELED;
      continue;
    }
    int e = 0;
    socklen_t size = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &size) != 0) return errno;
    return e;
  }
}

}  // namespace

std::unique_ptr<Port> OpenTcp(const PortTarget& target, PortContext context) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(target.host.c_str(), target.service.c_str(), &hints, &found);
  if (rc == EAI_SYSTEM) Fail(errno, Sink::kSocket);
  if (rc != 0) throw TrappedError(err::kDeviceUnavailable, gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);

  // A printer that refuses the connection (busy with another job) or cannot be reached is tried
  // again, after 1 second, then 2, 4 ... up to 30 between tries, for kPrinterWaitTimeouts
  // time-outs in all.
  const milliseconds bound = kPrinterWaitTimeouts * context.timeout;
  const auto start = SteadyClock::now();
  milliseconds pause{1000};
  bool waiting = false;
  auto done = [&] {
    if (waiting && context.opener != nullptr) context.opener->ShowWaiting("");
    waiting = false;
  };
  for (;;) {
    int lastError = ECONNREFUSED;
    bool timedOut = false;
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
      Fd fd(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
      if (fd.get() < 0) {
        lastError = errno;
        continue;
      }
      int e = Connect(fd.get(), *a, context.timeout, *context.opener);
      if (e == 0) {
        done();
        context.spooled = true;
        return std::make_unique<SocketPort>(fd, std::move(context));
      }
      if (e == ECANCELED) {
        done();
        throw TrappedError(err::kDeviceUnavailable, "the wait for the printer was given up");
      }
      if (e == ETIMEDOUT) {
        timedOut = true;
      } else {
        lastError = e;
      }
    }
    const bool again = !timedOut && (lastError == ECONNREFUSED || lastError == EHOSTUNREACH ||
                                     lastError == ENETUNREACH);
    const milliseconds left = std::chrono::ceil<milliseconds>(start + bound - SteadyClock::now());
    if (!again || left <= milliseconds(0)) {
      done();
      if (timedOut) throw TrappedError(err::kDeviceTimeout, "no answer from the host");
      if (again) {
        throw TrappedError(
            PortErrorNumber(lastError, Sink::kSocket),
            std::string(std::strerror(lastError)) + "; tried for " + WaitLength(bound));
      }
      Fail(lastError, Sink::kSocket);
    }
    if (!waiting && context.opener != nullptr) {
      context.opener->ShowWaiting(
          PortName(context.where) + ": the printer at " + target.host + ":" + target.service +
          (lastError == ECONNREFUSED ? " refuses the connection" : " cannot be reached") +
          ": trying again, up to " + WaitLength(bound));
    }
    waiting = true;
    if (!PatientNap(context.opener, std::min(pause, left))) {
      done();
      throw TrappedError(err::kDeviceUnavailable, std::string(std::strerror(lastError)) +
                                                      "; the wait for the printer was given up");
    }
    pause = std::min(pause * 2, milliseconds(30000));
  }
}

}  // namespace quillet::platform
