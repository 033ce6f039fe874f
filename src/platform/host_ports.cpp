#include "platform/host_ports.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/errors.hpp"
#include "platform/termination.hpp"

extern char** environ;

namespace quillet::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How a port's bytes are written and how its errors read.
enum class Sink {
  kFile,    // a regular file: a full disk is 61
  kDevice,  // a character device or terminal: ENOSPC is the printer out of paper
  kPipe,    // a FIFO or a command's pipe: SIGPIPE is held off while writing
  kSocket,  // a TCP connection: written with MSG_NOSIGNAL, shut down gently
};

// Maps an errno value met by a port to the program's error number.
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

[[noreturn]] void Fail(int e, Sink sink) {
  throw TrappedError(PortErrorNumber(e, sink));
}

int MillisecondsUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Sleeps for a short while; a termination signal ends the sleep by throwing.
void Nap(milliseconds time) {
  if (poll(nullptr, 0, static_cast<int>(time.count())) < 0 && errno == EINTR) ThrowIfTerminated();
}

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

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

class HostPort : public Port {
 public:
  HostPort(Fd& fd, Sink sink, milliseconds timeout, pid_t child = -1)
      : fd_(fd.Release()), sink_(sink), timeout_(timeout), child_(child) {}

  ~HostPort() override {
    if (fd_ >= 0) close(fd_);
    if (child_ > 0) ReapQuietly();
  }

  std::size_t Write(std::string_view bytes) override {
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
        continue;
      }
      int e = r < 0 ? errno : EAGAIN;
      if (e == EINTR) {
        ThrowIfTerminated();
        continue;
      }
      if (e != EAGAIN && e != EWOULDBLOCK) {
        if (hold && e == EPIPE) hold->SawBrokenPipe();
        Fail(e, sink_);
      }
      if (!WaitWritable(lastProgress + timeout_, refused)) return done;
      refused = true;
    }
    return done;
  }

  void Close() override {
    int e = 0;
    if (fd_ >= 0) {
      if (sink_ == Sink::kSocket) e = FinishConnection();
      if (close(fd_) != 0 && errno != EINTR && e == 0) e = errno;
      fd_ = -1;
    }
    if (child_ > 0) {
      int status = 0;
      while (waitpid(child_, &status, 0) < 0) {
        if (errno != EINTR) {
          status = -1;
          break;
        }
        ThrowIfTerminated();
      }
      child_ = -1;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw TrappedError(err::kDeviceIo);
    }
    if (e != 0) Fail(e, sink_);
  }

 private:
  // Waits until the port may take bytes again; false when the deadline passes first. A device
  // whose driver cannot be polled reports ready at once, so after a refusal the wait backs off.
  bool WaitWritable(SteadyClock::time_point deadline, bool backOff) {
    if (backOff) Nap(std::min(milliseconds(10), milliseconds(MillisecondsUntil(deadline))));
    for (;;) {
      int left = MillisecondsUntil(deadline);
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      int r = poll(&p, 1, left);
      if (r > 0) return true;
      if (r < 0) {
        if (errno != EINTR) Fail(errno, sink_);
        ThrowIfTerminated();
      }
    }
  }

  // Ends the sending side and waits, up to the time-out, for the peer to close its side, so
  // that every byte has been taken when Close returns. Returns an errno value or 0.
  int FinishConnection() {
    if (shutdown(fd_, SHUT_WR) != 0) return errno;
    auto deadline = SteadyClock::now() + timeout_;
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
      int left = MillisecondsUntil(deadline);
      if (left <= 0) return 0;  // the peer keeps the line open; the bytes are handed over
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) < 0 && errno == EINTR) ThrowIfTerminated();
    }
  }

  // For a port dropped without Close: give the command the time-out to end, then kill its
  // process group.
  void ReapQuietly() {
    auto deadline = SteadyClock::now() + timeout_;
    while (waitpid(child_, nullptr, WNOHANG) == 0) {
      if (SteadyClock::now() >= deadline) {
        kill(-child_, SIGKILL);
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      timespec pause{0, 5'000'000};
      nanosleep(&pause, nullptr);
    }
    child_ = -1;
  }

  int fd_;
  Sink sink_;
  milliseconds timeout_;
  pid_t child_;
};

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsFifo(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

speed_t SpeedFor(int baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

// Sets a serial line: raw output, the options' speed and framing, no modem lines, no flow
// control.
void ApplySerial(int fd, const SerialSettings& s) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) Fail(errno, Sink::kDevice);
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
  if (s.parity != 'n') t.c_cflag |= PARENB;
  if (s.parity == 'o') t.c_cflag |= PARODD;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  cfsetispeed(&t, SpeedFor(s.baud));
  cfsetospeed(&t, SpeedFor(s.baud));
  if (tcsetattr(fd, TCSANOW, &t) != 0) Fail(errno, Sink::kDevice);
}

// Opens a device, FIFO or file. create: a missing file is made (and emptied when truncate).
// A FIFO without a reader is tried again until the time-out.
std::unique_ptr<Port> OpenPath(const std::string& path, bool create, bool truncate,
                               const std::optional<SerialSettings>& serial, milliseconds timeout) {
  int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (create) flags |= O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0);
  auto deadline = SteadyClock::now() + timeout;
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
      int left = MillisecondsUntil(deadline);
      if (left <= 0) throw TrappedError(err::kDeviceTimeout);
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
  return std::make_unique<HostPort>(fd, sink, timeout);
}

// Starts /bin/sh -c command with its input from a pipe and its output and errors discarded (the
// screen belongs to the program).
std::unique_ptr<Port> OpenCommand(const std::string& command, milliseconds timeout) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail(errno, Sink::kPipe);
  Fd readEnd(ends[0]), writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Its own process group, so that a command left hanging can be ended with all its children.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::string shell = "sh", dashC = "-c", line = command;
  char* argv[] = {shell.data(), dashC.data(), line.data(), nullptr};
  pid_t child = -1;
  int rc = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) Fail(rc, Sink::kPipe);
  readEnd.Reset();
  // Only our end is non-blocking; the command reads its input the ordinary way.
  fcntl(writeEnd.get(), F_SETFL, fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK);
  return std::make_unique<HostPort>(writeEnd, Sink::kPipe, timeout, child);
}

// Connects to a host, trying each of its addresses for up to the time-out. Returns 0, an errno
// value, or ETIMEDOUT when the address gave no answer in time.
int Connect(int fd, const addrinfo& address, milliseconds timeout) {
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (errno == EINTR) ThrowIfTerminated();
  auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    int left = MillisecondsUntil(deadline);
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, left);
    if (r < 0) {
      if (errno != EINTR) return errno;
      ThrowIfTerminated();
      continue;
    }
    if (r == 0) continue;
    int e = 0;
    socklen_t size = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &size) != 0) return errno;
    return e;
  }
}

std::unique_ptr<Port> OpenTcp(const PortTarget& target, milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(target.host.c_str(), target.service.c_str(), &hints, &found);
  if (rc == EAI_SYSTEM) Fail(errno, Sink::kSocket);
  if (rc != 0) throw TrappedError(err::kDeviceUnavailable);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);

  int lastError = ECONNREFUSED;
  bool timedOut = false;
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    Fd fd(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) {
      lastError = errno;
      continue;
    }
    int e = Connect(fd.get(), *a, timeout);
    if (e == 0) return std::make_unique<HostPort>(fd, Sink::kSocket, timeout);
    if (e == ETIMEDOUT) {
      timedOut = true;
    } else {
      lastError = e;
    }
  }
  if (timedOut) throw TrappedError(err::kDeviceTimeout);
  Fail(lastError, Sink::kSocket);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A whole field of decimal digits, or nothing.
std::optional<int> Number(std::string_view s) {
  int value = 0;
  if (s.empty() || s.size() > 9) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.front() == '-') return std::nullopt;
  return value;
}

[[noreturn]] void BadName() {
  throw TrappedError(err::kBadFileName);
}

}  // namespace

PortTarget ParsePortTarget(std::string_view value) {
  PortTarget t;
  if (value.starts_with('|')) {
    t.kind = PortTarget::Kind::kCommand;
    t.path = std::string(value.substr(1));
    if (Trim(t.path).empty()) BadName();
    return t;
  }
  constexpr std::string_view kScheme = "tcp://";
  if (value.size() >= kScheme.size() &&
      std::equal(kScheme.begin(), kScheme.end(), value.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    t.kind = PortTarget::Kind::kTcp;
    std::string_view rest = value.substr(kScheme.size());
    std::string_view host, port = "9100";
    if (rest.starts_with('[')) {
      std::size_t close = rest.find(']');
      if (close == std::string_view::npos) BadName();
      host = rest.substr(1, close - 1);
      std::string_view after = rest.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') BadName();
        port = after.substr(1);
      }
    } else {
      std::size_t colon = rest.rfind(':');
      host = rest.substr(0, colon);
      if (colon != std::string_view::npos) port = rest.substr(colon + 1);
      if (host.find(':') != std::string_view::npos) BadName();  // an IPv6 address needs [ ]
    }
    std::optional<int> number = Number(port);
    if (host.empty() || !number || *number < 1 || *number > 65535) BadName();
    t.host = std::string(host);
    t.service = std::to_string(*number);
    return t;
  }
  t.path = std::string(value);
  return t;
}

SerialSettings ParseSerialOptions(std::string_view options) {
  SerialSettings s;
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    std::size_t comma = options.find(',');
    field = Trim(options.substr(0, comma));
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  if (!fields[0].empty()) {
    std::optional<int> baud = Number(fields[0]);
    if (!baud || SpeedFor(*baud) == B0) BadName();
    s.baud = *baud;
  }
  if (!fields[1].empty()) {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(fields[1].front())));
    if (fields[1].size() != 1 || (p != 'n' && p != 'e' && p != 'o')) BadName();
    s.parity = p;
  }
  if (!fields[2].empty()) {
    std::optional<int> bits = Number(fields[2]);
    if (!bits || *bits < 5 || *bits > 8) BadName();
    s.dataBits = *bits;
  }
  if (!fields[3].empty()) {
    std::optional<int> stop = Number(fields[3]);
    if (!stop || (*stop != 1 && *stop != 2)) BadName();
    s.stopBits = *stop;
  }
  return s;
}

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

HostPorts::HostPorts(Environment environment, std::chrono::milliseconds timeout)
    : environment_(std::move(environment)), timeout_(timeout) {}

HostPorts::Environment HostPorts::ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::unique_ptr<Port> HostPorts::Open(PortId id, std::string_view options) {
  static constexpr const char* kVariables[] = {"QUILLET_LPT1", "QUILLET_LPT2", "QUILLET_COM1",
                                               "QUILLET_COM2"};
  const int index = static_cast<int>(id);
  std::optional<SerialSettings> serial;
  if (IsSerial(id)) serial = ParseSerialOptions(options);
  std::optional<std::string> value;
  if (environment_) value = environment_(kVariables[index]);

  std::unique_ptr<Port> port;
  if (!value || value->empty()) {
    port = OpenPath(DefaultPortPath(id, PathExists), false, false, serial, timeout_);
  } else {
    PortTarget target = ParsePortTarget(*value);
    switch (target.kind) {
      case PortTarget::Kind::kPath: {
        if (pdf_ && target.path.ends_with(".pdf")) {
          port = pdf_(target.path, !opened_[index]);
          break;
        }
        // Under /dev a missing device stays missing rather than becoming a file.
        bool create = !target.path.starts_with("/dev/");
        port = OpenPath(target.path, create, !opened_[index], serial, timeout_);
        break;
      }
      case PortTarget::Kind::kCommand:
        port = OpenCommand(target.path, timeout_);
        break;
      case PortTarget::Kind::kTcp:
        port = OpenTcp(target, timeout_);
        break;
    }
  }
  opened_[index] = true;
  return port;
}

}  // namespace quillet::platform
