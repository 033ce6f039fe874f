// quillet --print, the real program, at printers that wait or never answer: a command port that
// must not outlive the program, a printer out of paper, a network printer that refuses the
// connection, a CUPS scheduler that accepts and never answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "e2e/e2e_support.hpp"
#include "faults/fault_fixture.hpp"
#include "support/cups_scheduler.hpp"

namespace quillet::e2e {
namespace {

using testing::Clock;

// Whether a process of the group still runs (a zombie waiting for its reaper does not).
bool GroupRuns(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 &&
        pgrp == group && state != 'Z' && state != 'X') {
      return true;
    }
  }
  return false;
}

// A detached run of quillet --print (a session of its own, standard input closed), its
// standard error in a file, started by fork so that a test can signal it.
class WaitingRun : public ::testing::Test {
 protected:
  ~WaitingRun() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void AddCase(const std::string& name, const std::string& as) {
    fs::copy_file(JobCaseFolder(name) / "document.txt", dir_.path() / (as + ".txt"));
    const fs::path settings = JobCaseFolder(name) / "settings.qlt";
    if (fs::exists(settings)) fs::copy_file(settings, dir_.path() / (as + ".qlt"));
  }

  // Starts quillet --print --port PORT DOCUMENT with the environment added.
  void Start(const std::string& port, const std::string& document,
             std::vector<std::string> env = {}) {
    env.insert(env.end(), {"PAPERSIZE=letter", "XDG_CONFIG_HOME=" + notes_.str()});
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("CUPS_SERVER="); })) {
      env.push_back("CUPS_SERVER=127.0.0.1:1");
    }
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = QUILLET_BINARY, print = "--print", dashPort = "--port", target = port,
                name = document, folder = dir_.str(), err = StderrFile();
    char* argv[] = {binary.data(), print.data(), dashPort.data(),
                    target.data(), name.data(),  nullptr};
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      close(0);
      const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) dup2(out, 2);
      if (chdir(folder.c_str()) != 0) _exit(100);
      execve(binary.c_str(), argv, envp.data());
      _exit(101);
    }
  }

  // Waits until the run ends (true) or the time passes; status_ holds how it ended.
  bool Ends(std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    for (;;) {
      const pid_t r = waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return true;
      }
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  int ExitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

  // Waits until what the run wrote on its standard error holds the text.
  bool SaysOnStderr(const std::string& text, std::chrono::milliseconds within) const {
    for (const auto end = Clock::now() + within; Clock::now() < end;) {
      if (Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return Stderr().find(text) != std::string::npos;
  }

  std::string StderrFile() const { return (notes_.path() / "stderr").string(); }
  std::string Stderr() const { return testing::TempDir::ReadFile(StderrFile()); }

  testing::TempDir dir_;    // the documents
  testing::TempDir notes_;  // standard error, the configuration folder
  pid_t pid_ = -1;
  int status_ = 0;
};

// A command port's whole process group ends with the program, even when the program is killed
// outright: nothing of the job prints after it.
TEST_F(WaitingRun, ACommandPortEndsWhenTheProgramIsKilled) {
  AddCase("portrait-single-sided", "job");
  const fs::path pid = dir_.path() / "cmd.pid", out = dir_.path() / "late.prn";
  Start("|echo $$ >cmd.pid; sleep 30; cat >late.prn", "job.txt");
  for (const auto end = Clock::now() + 10s; !fs::exists(pid) && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(pid)) << Stderr();
  std::string text;
  for (const auto end = Clock::now() + 2s; !text.ends_with('\n') && Clock::now() < end;) {
    text = testing::TempDir::ReadFile(pid);
  }
  const pid_t group = std::stoi(text);
  ASSERT_TRUE(GroupRuns(group)) << "the command's group is not there";
  ASSERT_EQ(kill(pid_, SIGKILL), 0);
  ASSERT_TRUE(Ends(5s));
  const auto killed = Clock::now();
  while (GroupRuns(group) && Clock::now() < killed + 5s) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(GroupRuns(group)) << "the command outlived the program";
  EXPECT_LT(Clock::now() - killed, 1s);
  EXPECT_FALSE(fs::exists(out));
  kill(-group, SIGKILL);
}

// A scheduler that takes the connection and never answers: libcups' own lookup would wait on it
// for minutes and then call the destination missing.
class SilentScheduler : public WaitingRun {
 protected:
  void SetUp() override {
    listener_ = testing::LoopbackListener(16, port_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    for (int fd : taken_) close(fd);
    close(listener_);
  }
  std::string Server() const { return "CUPS_SERVER=127.0.0.1:" + std::to_string(port_); }
  // Waits for the program's connection and takes it, saying nothing.
  bool Connected(std::chrono::milliseconds within) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    taken_.push_back(accept(listener_, nullptr, nullptr));
    return taken_.back() >= 0;
  }
  int listener_ = -1, port_ = 0;
  std::vector<int> taken_;
};

TEST_F(SilentScheduler, ASignalEndsTheWaitWithinASecond) {
  AddCase("portrait-single-sided", "job");
  Start("cups:OFFICE", "job.txt", {Server()});
  ASSERT_TRUE(Connected(10s)) << Stderr();
  std::this_thread::sleep_for(200ms);  // the question is on its way
  const auto sent = Clock::now();
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(Ends(5s));
  EXPECT_LT(Clock::now() - sent, 1s);
  EXPECT_TRUE(WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM) << status_;
}

// Slow: waits out the device time-out (10 s).
TEST_F(SilentScheduler, AtTheTimeOutTheRunSaysTheSchedulerDidNotAnswer) {
  AddCase("portrait-single-sided", "job");
  const auto start = Clock::now();
  Start("cups:OFFICE", "job.txt", {Server()});
  ASSERT_TRUE(Ends(20s)) << "still waiting: " << Stderr();
  EXPECT_LT(Clock::now() - start, 13s);
  EXPECT_EQ(ExitStatus(), 68) << Stderr();
  EXPECT_NE(Stderr().find("the print scheduler at 127.0.0.1:" + std::to_string(port_) +
                          " took the connection but did not answer in 10 seconds"),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(Stderr().find("no CUPS destination"), std::string::npos) << Stderr();
}

}  // namespace
}  // namespace quillet::e2e
