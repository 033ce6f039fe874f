#include "platform/ports/command_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "platform/termination.hpp"

extern char** environ;

namespace quillet::platform {
namespace {

using std::chrono::milliseconds;

// The last few kilobytes a command writes on its error output, read on a quiet thread so that
// the command never waits on it, and so that output without end costs no more than that.
class ErrorTail {
 public:
  static constexpr std::size_t kKept = 4096;

  // Takes the read end of the command's error pipe; throws std::system_error without a thread.
  explicit ErrorTail(Fd& readEnd) : fd_(readEnd.Release()) {
    try {
      thread_ = StartQuietThread([this] { Read(); });
    } catch (...) {
      close(fd_);
      throw;
    }
  }
  ~ErrorTail() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  ErrorTail(const ErrorTail&) = delete;
  ErrorTail& operator=(const ErrorTail&) = delete;

  // What was kept, once the command has closed its error output or after `wait` at most.
  std::string Text(milliseconds wait) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, wait, [this] { return done_; });
    return kept_;
  }

 private:
  void Read() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        done_ = true;
        ended_.notify_all();
        return;
      }
      kept_.append(buffer, static_cast<std::size_t>(n));
      if (kept_.size() > 2 * kKept) kept_.erase(0, kept_.size() - kKept);
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::string kept_;
  std::thread thread_;
};

// The write end of a command's input pipe, and the command: its end is waited for, and a
// command that will not end is stopped with everything it started.
class CommandPort : public DescriptorPort {
 public:
  // child: the guardian that the command's end is waited on; group: the command's process
  // group, or minus the guardian's pid when it has none (only the guardian is then ended).
  CommandPort(Fd& fd, PortContext context, pid_t child, pid_t group,
              std::unique_ptr<ErrorTail> errors)
      : DescriptorPort(fd, Sink::kPipe, std::move(context)),
        child_(child),
        group_(group),
        errors_(std::move(errors)) {}

  // A port dropped without Close() lets its command go at once.
  ~CommandPort() override { Abort({}); }

  // The reset gets its short try and the input ends; a command that has not exited by the end
  // of that allowance is ended with everything it started. After a signal its whole process
  // group goes at once.
  void Abort(std::string_view last) noexcept override {
    const auto deadline = StopDeadline();
    const bool ending = PendingTermination() != 0;
    if (!ending && !last.empty()) TryLast(last, deadline);
    CloseDescriptor();
    if (child_ > 0) EndChild(deadline, ending);
  }

  bool Drain(bool last) override {
    if (last && child_ > 0) return AwaitChild();
    return true;
  }

  void Close() override {
    int e = CloseDescriptor();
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

 protected:
  // A command that stopped reading: its exit status and its own message tell why.
  void BrokenPipe() override {
    if (child_ <= 0) return;
    if (AwaitChild() && exited_) {
      exited_ = false;
      throw TrappedError(err::kDeviceIo,
                         context_.where + ": the command stopped reading; " + HowCommandEnded());
    }
    FailHere(EPIPE);
  }

 private:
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
      ThrowIfTerminated();
      if (SteadyClock::now() >= deadline) {
        gaveUp_ = true;
        return false;
      }
      // A key gives the wait up; the command is then let go, not waited out.
      if (!WaitingGoesOn()) return false;
      Nap(milliseconds(50));
    }
  }

  // Ends a command that would not end, with everything it started.
  void EndCommand() {
    kill(-group_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(child_, nullptr, WNOHANG) == 0; ++i) Nap(milliseconds(20));
    kill(-group_, SIGKILL);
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
    if (!errors_) return how;
    // The command has exited; its error output ends with it, unless something it started
    // keeps it open.
    std::string text = errors_->Text(milliseconds(300));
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

  // Lets a command go: its input has ended; it may exit by itself until the deadline, then it
  // is ended with everything it started. wholeGroup: its process group is ended in any case.
  void EndChild(SteadyClock::time_point deadline, bool wholeGroup) noexcept {
    bool exited = false;
    for (;;) {
      const pid_t r = waitpid(child_, nullptr, WNOHANG);
      if (r == child_ || (r < 0 && errno != EINTR)) {
        exited = true;
        break;
      }
      if (SteadyClock::now() >= deadline) break;
      poll(nullptr, 0, 10);
    }
    if (!exited || wholeGroup) {
      kill(-group_, SIGTERM);
      for (int i = 0; i < 20 && !exited; ++i) {
        const pid_t r = waitpid(child_, nullptr, WNOHANG);
        exited = r == child_ || (r < 0 && errno != EINTR);
        if (!exited) poll(nullptr, 0, 10);
      }
      kill(-group_, SIGKILL);
      if (!exited) {
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
    child_ = -1;
  }

  pid_t child_;
  pid_t group_;
  std::unique_ptr<ErrorTail> errors_;  // the end of its error output, to tell why it failed
  bool exited_ = false;                // the command has exited with status_
  int status_ = 0;
  bool gaveUp_ = false;  // a drain waited the time-out for the command to end
};

// The command's guardian, in the child of the fork: it starts /bin/sh as the leader of a process
// group of its own (so that a command left hanging can be ended with all its children), joins
// that group, tells the program the group on `told`, ends as the shell ends (by the same status
// or signal), and ends the whole group when the program dies (the parent-death signal), even
// by SIGKILL. Only calls that are safe after a fork.
[[noreturn]] void Guard(pid_t parent, int input, int errors, int told, char* const argv[]) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  constexpr int kParentDied = SIGUSR1;
  signal(kParentDied, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, kParentDied);
  if (getppid() != parent) _exit(127);
  // The command's input, output and error output, the group's note, then nothing else of the
  // program.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (input != 0) dup2(input, 0);
  fcntl(0, F_SETFD, 0);
  dup2(null, 1);
  dup2(errors >= 0 ? errors : null, 2);
  dup2(told, 3);
  close_range(4, ~0U, 0);
  const pid_t shell = fork();
  if (shell == 0) {
    setpgid(0, 0);
    close(3);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD}) {
      signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/bin/sh", argv, environ);
    _exit(127);
  }
  pid_t group = -1;
  if (shell > 0) {
    setpgid(shell, shell);  // whichever of the two comes first makes the group
    if (setpgid(0, shell) == 0) group = shell;
  }
  if (write(3, &group, sizeof group) < 0) group = -1;
  close(3);
  // The guardian holds none of the command's ends: a command that stops reading is seen.
  const int quiet = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) dup2(quiet, fd);
  if (shell < 0) _exit(127);
  for (;;) {
    siginfo_t info;
    const int got = sigwaitinfo(&all, &info);
    if (got == kParentDied) {
      if (group > 0) kill(-group, SIGKILL);
      kill(shell, SIGKILL);
      _exit(128 + SIGKILL);
    }
    // A signal to the whole group (the program ending the command) reaches the shell too;
    // the guardian waits for the shell.
    int status = 0;
    if (got == SIGCHLD && waitpid(shell, &status, WNOHANG) == shell) {
      if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
      const int by = WTERMSIG(status);
      signal(by, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, by);
      sigprocmask(SIG_UNBLOCK, &one, nullptr);
      kill(getpid(), by);
      _exit(128 + by);
    }
  }
}

}  // namespace

std::unique_ptr<Port> OpenCommand(const std::string& command, PortContext context) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail(errno, Sink::kPipe);
  Fd readEnd(ends[0]), writeEnd(ends[1]);

  // The error output goes to a pipe whose last few kilobytes a thread keeps; without a pipe
  // or a thread it is discarded.
  std::unique_ptr<ErrorTail> errors;
  Fd errorWrite;
  int errorEnds[2];
  if (pipe2(errorEnds, O_CLOEXEC) == 0) {
    Fd errorRead(errorEnds[0]);
    errorWrite.Reset(errorEnds[1]);
    try {
      errors = std::make_unique<ErrorTail>(errorRead);
    } catch (const std::system_error&) {
      errorWrite.Reset();
    }
  }

  std::string shell = "sh", dashC = "-c", line = command;
  char* argv[] = {shell.data(), dashC.data(), line.data(), nullptr};
  int notes[2];
  if (pipe2(notes, O_CLOEXEC) != 0) Fail(errno, Sink::kPipe);
  Fd noteRead(notes[0]), noteWrite(notes[1]);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) Guard(parent, readEnd.get(), errorWrite.get(), noteWrite.get(), argv);
  const int forkError = errno;
  errorWrite.Reset();
  noteWrite.Reset();
  if (child < 0) Fail(forkError, Sink::kPipe);
  // The command's process group, once the guardian has made it and joined it (at once); a
  // guardian that could not make it leaves only itself to end.
  pid_t group = -1;
  ssize_t got;
  while ((got = read(noteRead.get(), &group, sizeof group)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof group) || group <= 0) group = -child;
  readEnd.Reset();
  // Only our end is non-blocking; the command reads its input the ordinary way.
  fcntl(writeEnd.get(), F_SETFL, fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK);
  context.spooled = true;
  return std::make_unique<CommandPort>(writeEnd, std::move(context), child, group,
                                       std::move(errors));
}

}  // namespace quillet::platform
