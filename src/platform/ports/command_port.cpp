#include "platform/ports/command_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
  CommandPort(Fd& fd, PortContext context, pid_t child, std::unique_ptr<ErrorTail> errors)
      : DescriptorPort(fd, Sink::kPipe, std::move(context)),
        child_(child),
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
      kill(-child_, SIGTERM);
      for (int i = 0; i < 20 && !exited; ++i) {
        const pid_t r = waitpid(child_, nullptr, WNOHANG);
        exited = r == child_ || (r < 0 && errno != EINTR);
        if (!exited) poll(nullptr, 0, 10);
      }
      kill(-child_, SIGKILL);
      if (!exited) {
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
    child_ = -1;
  }

  pid_t child_;
  std::unique_ptr<ErrorTail> errors_;  // the end of its error output, to tell why it failed
  bool exited_ = false;                // the command has exited with status_
  int status_ = 0;
  bool gaveUp_ = false;  // a drain waited the time-out for the command to end
};

}  // namespace

std::unique_ptr<Port> OpenCommand(const std::string& command, PortContext context) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail(errno, Sink::kPipe);
  Fd readEnd(ends[0]), writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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
  if (errorWrite.get() >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorWrite.get(), 2);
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
  errorWrite.Reset();
  if (rc != 0) Fail(rc, Sink::kPipe);
  readEnd.Reset();
  // Only our end is non-blocking; the command reads its input the ordinary way.
  fcntl(writeEnd.get(), F_SETFL, fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK);
  context.spooled = true;
  return std::make_unique<CommandPort>(writeEnd, std::move(context), child, std::move(errors));
}

}  // namespace quillet::platform
