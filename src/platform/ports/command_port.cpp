#include "platform/ports/command_port.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/errors.hpp"
#include "platform/termination.hpp"

extern char** environ;

namespace quillet::platform {
namespace {

using std::chrono::milliseconds;

// The write end of a command's input pipe, and the command: its end is waited for, and a
// command that will not end is stopped with everything it started.
class CommandPort : public DescriptorPort {
 public:
  CommandPort(Fd& fd, PortContext context, pid_t child, int errors)
      : DescriptorPort(fd, Sink::kPipe, std::move(context)), child_(child), errors_(errors) {}

  ~CommandPort() override {
    CloseDescriptor();
    if (child_ > 0) ReapQuietly();
    if (errors_ >= 0) close(errors_);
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

  pid_t child_;
  int errors_;           // a command's error output, kept to tell why it failed
  bool exited_ = false;  // the command has exited with status_
  int status_ = 0;
  bool gaveUp_ = false;  // a drain waited the time-out for the command to end
};

// An unnamed temporary file for a command's error output, or -1.
int TemporaryFile() {
  const char* folder = std::getenv("TMPDIR");
  int fd = open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

}  // namespace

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
  return std::make_unique<CommandPort>(writeEnd, std::move(context), child, errors.Release());
}

}  // namespace quillet::platform
