#include "support/tmux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillet::testing {
namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

// The environment for tmux: ours, without the variables of any tmux we may be running inside.
std::vector<std::string> TmuxEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    if (v.starts_with("TMUX=") || v.starts_with("TMUX_PANE=")) continue;
    env.emplace_back(v);
  }
  return env;
}

// Runs a program with the given arguments, no input, and collects its output.
Result Run(const std::vector<std::string>& args) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = TmuxEnvironment();
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  Result result;
  if (rc == 0) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Single quotes for the shell that runs pipe-pane's command.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string UniqueSocketName() {
  static std::atomic<int> counter{0};
  return "quillet-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

constexpr auto kPollStep = std::chrono::milliseconds(20);

}  // namespace

bool TmuxSession::Required() {
  const char* value = std::getenv("QUILLET_REQUIRE_TMUX");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

bool TmuxSession::Available() {
  return Run({"tmux", "-V"}).status == 0;
}

TmuxSession::TmuxSession(std::vector<std::string> command)
    : TmuxSession(std::move(command), Options()) {}

TmuxSession::TmuxSession(std::vector<std::string> command, Options options)
    : socket_(UniqueSocketName()) {
  // One invocation, so the options are in force before the command starts and the output log
  // is attached before the command's first byte is read.
  std::vector<std::string> args = {"start-server",
                                   ";",
                                   "set",
                                   "-g",
                                   "remain-on-exit",
                                   "on",
                                   ";",
                                   "set",
                                   "-g",
                                   "status",
                                   "off",
                                   ";",
                                   "set",
                                   "-g",
                                   "default-terminal",
                                   options.term,
                                   ";",
                                   "new-session",
                                   "-d",
                                   "-s",
                                   "main",
                                   "-x",
                                   std::to_string(options.width),
                                   "-y",
                                   std::to_string(options.height)};
  if (!options.workdir.empty()) {
    args.insert(args.end(), {"-c", options.workdir});
  }
  for (const auto& [name, value] : options.env) args.insert(args.end(), {"-e", name + "=" + value});
  args.push_back("--");
  args.insert(args.end(), command.begin(), command.end());
  if (!options.outputLog.empty()) {
    args.insert(args.end(),
                {";", "pipe-pane", "-t", "main", "-o", "cat >> " + Quoted(options.outputLog)});
  }
  try {
    Tmux(args);
    socketPath_ = Format("#{socket_path}");
  } catch (...) {
    Run({"tmux", "-u", "-L", socket_, "-f", "/dev/null", "kill-server"});
    throw;
  }
}

TmuxSession::~TmuxSession() {
  Run({"tmux", "-u", "-L", socket_, "-f", "/dev/null", "kill-server"});
  if (!socketPath_.empty()) unlink(socketPath_.c_str());  // tmux leaves it behind
}

std::string TmuxSession::Tmux(std::vector<std::string> args) const {
  args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", "/dev/null"});
  Result r = Run(args);
  if (r.status != 0) {
    std::string what = "tmux failed (" + std::to_string(r.status) + "):";
    for (std::size_t i = 6; i < args.size(); ++i) what += " " + args[i];
    throw std::runtime_error(what + ": " + r.err);
  }
  return r.out;
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "main"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

void TmuxSession::SendText(std::string_view text) {
  Tmux({"send-keys", "-t", "main", "-l", "--", std::string(text)});
}

void TmuxSession::Resize(int width, int height) {
  Tmux({"resize-window", "-t", "main", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::vector<std::string> TmuxSession::Rows() const {
  return Lines(Tmux({"capture-pane", "-p", "-t", "main"}));
}

std::string TmuxSession::Text() const {
  return Tmux({"capture-pane", "-p", "-t", "main"});
}

std::vector<std::string> TmuxSession::StyledRows() const {
  return Lines(Tmux({"capture-pane", "-p", "-e", "-t", "main"}));
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (Text().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

std::optional<TmuxSession::Exit> TmuxSession::WaitForExit(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::string state = Format("#{pane_dead} #{pane_dead_status} #{pane_dead_signal}");
    if (state.starts_with("1")) {
      Exit e;
      std::size_t status = state.find(' ');
      std::size_t signal = state.find(' ', status + 1);
      std::string s = state.substr(status + 1, signal - status - 1);
      std::string g = state.substr(signal + 1);
      if (!s.empty()) e.status = std::stoi(s);
      if (!g.empty() && g != "\n") e.signal = std::stoi(g);
      return e;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

int TmuxSession::Pid() const {
  return std::stoi(Format("#{pane_pid}"));
}

std::string TmuxSession::Format(std::string_view format) const {
  std::string out = Tmux({"display-message", "-p", "-t", "main", std::string(format)});
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace quillet::testing
