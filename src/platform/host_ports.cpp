#include "platform/host_ports.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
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
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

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

// The system's reason goes with the number, for the line left on stderr.
[[noreturn]] void Fail(int e, Sink sink) {
  throw TrappedError(PortErrorNumber(e, sink), std::strerror(e));
}

// The longest a port waits without calling the wait hook.
constexpr milliseconds kWaitSlice{100};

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

// How a port was reached, for its errors and its waits.
struct PortContext {
  const PortOpener* opener = nullptr;  // whose wait hook keeps the screen current
  std::string where;                   // "LPT1 (QUILLET_LPT1=|lp -d laser -o raw)"
  milliseconds timeout{0};
  bool spooled = false;  // a command or a network printer
};

class HostPort : public Port {
 public:
  HostPort(Fd& fd, Sink sink, PortContext context, pid_t child = -1, int errors = -1)
      : fd_(fd.Release()),
        sink_(sink),
        timeout_(context.timeout),
        child_(child),
        context_(std::move(context)),
        errors_(errors) {}

  ~HostPort() override {
    if (fd_ >= 0) close(fd_);
    if (child_ > 0) ReapQuietly();
    if (errors_ >= 0) close(errors_);
  }

  bool Spooled() const override { return context_.spooled; }
  std::string Where() const override { return context_.where; }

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
        if (e == EPIPE && child_ > 0) FailCommand();
        FailHere(e);
      }
      if (!WaitWritable(lastProgress + timeout_, refused)) return done;
      refused = true;
    }
    return done;
  }

  bool Drain(bool last) override {
    if (sink_ == Sink::kSocket) return DrainSocket();
    if (last && child_ > 0) return AwaitChild();
    return true;
  }

  void Close() override {
    int e = 0;
    if (fd_ >= 0) {
      if (sink_ == Sink::kSocket) e = FinishConnection();
      if (close(fd_) != 0 && errno != EINTR && e == 0) e = errno;
      fd_ = -1;
    }
    // A command is given the time-out to end, unless a drain has already waited it out.
    if (child_ > 0 && !gaveUp_) AwaitChild();
    if (child_ > 0) {
      EndCommand();
      throw TrappedError(err::kDeviceTimeout,
                         context_.where + ": the command did not end in time and was stopped");
    }
    if (exited_ && (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0)) {
      exited_ = false;
      throw TrappedError(err::kDeviceIo, context_.where + ": " + HowCommandEnded());
    }
    if (e != 0) FailHere(e);
  }

 private:
  // A command that stopped reading: its exit status and its own message tell why.
  [[noreturn]] void FailCommand() {
    if (AwaitChild() && exited_) {
      exited_ = false;
      throw TrappedError(err::kDeviceIo,
                         context_.where + ": the command stopped reading; " + HowCommandEnded());
    }
    FailHere(EPIPE);
  }

  [[noreturn]] void FailHere(int e) {
    throw TrappedError(PortErrorNumber(e, sink_), context_.where + ": " + std::strerror(e));
  }

  bool WaitingGoesOn() const {
    return context_.opener == nullptr || context_.opener->WaitingGoesOn();
  }

  // Waits until the port may take bytes again; false when the deadline passes first or the wait
  // hook gives the wait up. A device whose driver cannot be polled reports ready at once, so
  // after a refusal the wait backs off.
  bool WaitWritable(SteadyClock::time_point deadline, bool backOff) {
    if (!WaitingGoesOn()) return false;
    if (backOff) Nap(std::min(milliseconds(10), milliseconds(MillisecondsUntil(deadline))));
    for (;;) {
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
      if (SteadyClock::now() - lastProgress >= timeout_) return false;
      WaitingGoesOn();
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

  // Ends the command's input and waits for it to exit; false when the time-out passes first.
  bool AwaitChild() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    auto deadline = SteadyClock::now() + timeout_;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(child_, &status, WNOHANG);
      if (r == child_ || (r < 0 && errno != EINTR)) {
        status_ = r == child_ ? status : -1;
        exited_ = true;
        child_ = -1;
        return true;
      }
      if (r < 0) ThrowIfTerminated();
      if (SteadyClock::now() >= deadline) {
        gaveUp_ = true;
        return false;
      }
      WaitingGoesOn();
      Nap(milliseconds(50));
    }
  }

  // Ends a command that would not end, with everything it started.
  void EndCommand() {
    kill(-child_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(child_, nullptr, WNOHANG) == 0; ++i) Nap(milliseconds(20));
    kill(-child_, SIGKILL);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
  }

  // "exit status 1: lp: The printer or class does not exist.": the status and the last line
  // the command wrote on its error output.
  std::string HowCommandEnded() const {
    std::string how =
        status_ == -1 ? "the command was lost"
        : WIFSIGNALED(status_)
            ? "the command was ended by signal " + std::to_string(WTERMSIG(status_))
        : WEXITSTATUS(status_) == 0
            ? std::string("the command ended without reading all of the job")
            : "the command failed with exit status " + std::to_string(WEXITSTATUS(status_));
    if (errors_ < 0) return how;
    char tail[512];
    off_t size = lseek(errors_, 0, SEEK_END);
    off_t from = std::max<off_t>(0, size - static_cast<off_t>(sizeof tail));
    ssize_t n = size > 0 ? pread(errors_, tail, sizeof tail, from) : 0;
    std::string text(tail, static_cast<std::size_t>(std::max<ssize_t>(0, n)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    std::size_t line = text.find_last_of('\n');
    if (line != std::string::npos) text.erase(0, line + 1);
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    return text.empty() ? how : how + ": " + text;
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
      int left = MillisecondsUntil(deadline);
      if (left <= 0) return 0;  // the peer keeps the line open; the bytes are handed over
      WaitingGoesOn();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, std::min(left, static_cast<int>(kWaitSlice.count()))) < 0 && errno == EINTR) {
        ThrowIfTerminated();
      }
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
  PortContext context_;
  int errors_;           // a command's error output, kept to tell why it failed
  bool exited_ = false;  // the command has exited with status_
  int status_ = 0;
  bool gaveUp_ = false;  // a drain waited the time-out for the command to end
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
  return std::make_unique<HostPort>(fd, sink, context);
}

// An unnamed temporary file for a command's error output, or -1.
int TemporaryFile() {
  const char* folder = std::getenv("TMPDIR");
  int fd = open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Starts /bin/sh -c command with its input from a pipe, its output discarded (the screen
// belongs to the program) and its error output kept, to tell why it failed.
std::unique_ptr<Port> OpenCommand(const std::string& command, PortContext context) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail(errno, Sink::kPipe);
  Fd readEnd(ends[0]), writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Fd errors(TemporaryFile());
  if (errors.get() >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errors.get(), 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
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
  context.spooled = true;
  return std::make_unique<HostPort>(writeEnd, Sink::kPipe, std::move(context), child,
                                    errors.Release());
}

// Connects to a host, trying each of its addresses for up to the time-out. Returns 0, an errno
// value, or ETIMEDOUT when the address gave no answer in time.
int Connect(int fd, const addrinfo& address, milliseconds timeout, const PortOpener& opener) {
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (errno == EINTR) ThrowIfTerminated();
  auto deadline = SteadyClock::now() + timeout;
  for (;;) {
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
      opener.WaitingGoesOn();
      continue;
    }
    int e = 0;
    socklen_t size = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &size) != 0) return errno;
    return e;
  }
}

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
      context.spooled = true;
      return std::make_unique<HostPort>(fd, Sink::kSocket, std::move(context));
    }
    if (e == ETIMEDOUT) {
      timedOut = true;
    } else {
      lastError = e;
    }
  }
  if (timedOut) throw TrappedError(err::kDeviceTimeout, "no answer from the host");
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
  bool more = false;  // options now holds the fields after the stop bits
  for (std::string_view& field : fields) {
    std::size_t comma = options.find(',');
    field = Trim(options.substr(0, comma));
    more = comma != std::string_view::npos;
    if (!more) break;
    options.remove_prefix(comma + 1);
  }
  // Of the channel's own options only "lf" matters here: a line feed after each carriage return.
  while (more) {
    std::size_t comma = options.find(',');
    std::string_view field = Trim(options.substr(0, comma));
    if (field.size() == 2 && std::tolower(static_cast<unsigned char>(field[0])) == 'l' &&
        std::tolower(static_cast<unsigned char>(field[1])) == 'f') {
      s.lineFeeds = true;
    }
    more = comma != std::string_view::npos;
    options.remove_prefix(more ? comma + 1 : options.size());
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

namespace {

// A hint for an error that the user can mend: where to lead a missing port, which group a
// refused device belongs to.
std::string HintFor(int number, const char* variable, const std::string& path, bool redirected) {
  if (number == err::kDeviceUnavailable && !redirected) {
    return std::string("; set ") + variable +
           " to the printer's device, |command or tcp://host:port";
  }
  if (number == err::kPermissionDenied && !path.empty()) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      const group* g = getgrgid(st.st_gid);
      if (g != nullptr && g->gr_name != nullptr) {
        return std::string("; the device belongs to group ") + g->gr_name +
               ": add the user to it (adduser $USER " + g->gr_name + ") and log in again";
      }
    }
  }
  return {};
}

// A serial port opened without the "lf" option: the line feed that follows each carriage return
// of the channel's line ends is not sent.
class WithoutLineFeeds : public Port {
 public:
  explicit WithoutLineFeeds(std::unique_ptr<Port> port) : port_(std::move(port)) {}

  std::size_t Write(std::string_view bytes) override {
    std::string kept;
    std::vector<std::size_t> from;  // the input offset after each kept byte
    kept.reserve(bytes.size());
    from.reserve(bytes.size());
    bool afterCr = afterCr_;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\n' && afterCr) {
        afterCr = false;
        if (!from.empty()) from.back() = i + 1;
        continue;
      }
      afterCr = c == '\r';
      kept.push_back(c);
      from.push_back(i + 1);
    }
    const std::size_t took = kept.empty() ? 0 : port_->Write(kept);
    const std::size_t consumed = kept.empty() ? bytes.size() : took == 0 ? 0 : from[took - 1];
    // What was taken decides whether the next byte follows a carriage return.
    if (consumed > 0) afterCr_ = bytes[consumed - 1] == '\r';
    return consumed;
  }
  bool Drain(bool last) override { return port_->Drain(last); }
  void Close() override { port_->Close(); }
  bool Spooled() const override { return port_->Spooled(); }
  std::string Where() const override { return port_->Where(); }

 private:
  std::unique_ptr<Port> port_;
  bool afterCr_ = false;
};

}  // namespace

void HostPorts::Protect(std::string canonicalPath) {
  struct stat st;
  protected_.reset();
  if (!canonicalPath.empty() && stat(canonicalPath.c_str(), &st) == 0) {
    protected_ = std::make_pair(st.st_dev, st.st_ino);
  }
}

std::unique_ptr<Port> HostPorts::Open(PortId id, std::string_view options) {
  static constexpr const char* kVariables[] = {"QUILLET_LPT1", "QUILLET_LPT2", "QUILLET_COM1",
                                               "QUILLET_COM2"};
  static constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};
  const int index = static_cast<int>(id);
  // Whatever has been drawn is on the screen before the open may wait.
  WaitingGoesOn();
  std::optional<std::string> value;
  if (environment_) value = environment_(kVariables[index]);
  const bool redirected = value && !value->empty();
  const std::string path = redirected ? *value : DefaultPortPath(id, PathExists);
  PortContext context{this,
                      std::string(kNames[index]) + " (" +
                          (redirected ? std::string(kVariables[index]) + "=" : "") + path + ")",
                      timeout_, false};

  std::unique_ptr<Port> port;
  std::optional<SerialSettings> serial;
  try {
    if (IsSerial(id)) serial = ParseSerialOptions(options);
    if (!redirected) {
      port = OpenPath(path, false, false, serial, context);
    } else {
      PortTarget target = ParsePortTarget(*value);
      switch (target.kind) {
        case PortTarget::Kind::kPath: {
          // The printer stream must never overwrite the document.
          struct stat st;
          if (protected_ && stat(target.path.c_str(), &st) == 0 &&
              std::make_pair(st.st_dev, st.st_ino) == *protected_) {
            throw TrappedError(err::kFileAlreadyOpen);
          }
          if (pdf_ && target.path.ends_with(".pdf")) {
            port = pdf_(target.path, !opened_[index]);
            break;
          }
          // Under /dev a missing device stays missing rather than becoming a file.
          bool create = !target.path.starts_with("/dev/");
          port = OpenPath(target.path, create, !opened_[index], serial, context);
          break;
        }
        case PortTarget::Kind::kCommand:
          port = OpenCommand(target.path, context);
          break;
        case PortTarget::Kind::kTcp:
          port = OpenTcp(target, context);
          break;
      }
    }
  } catch (const TrappedError& e) {
    std::string why = e.detail().empty() ? std::string() : ": " + e.detail();
    throw TrappedError(e.number(),
                       context.where + why +
                           HintFor(e.number(), kVariables[index],
                                   redirected && (*value)[0] == '|' ? "" : path, redirected));
  }
  opened_[index] = true;
  if (serial && !serial->lineFeeds) return std::make_unique<WithoutLineFeeds>(std::move(port));
  return port;
}

}  // namespace quillet::platform
