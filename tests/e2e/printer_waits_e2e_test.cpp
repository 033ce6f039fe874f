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
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "e2e/e2e_support.hpp"
#include "faults/fault_fixture.hpp"
#include "support/command_output.hpp"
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

// Out of paper (the device says ENOSPC: /dev/full always does): --print says it waits, on a line
// of its own, and a signal ends the wait within a second.
TEST_F(WaitingRun, APrinterOutOfPaperIsWaitedForAndASignalEndsTheWait) {
  AddCase("portrait-single-sided", "job");
  Start("/dev/full", "job.txt");
  ASSERT_TRUE(SaysOnStderr("job.txt: LPT1 is out of paper: waiting for it, up to 5 minutes\n", 10s))
      << Stderr();
  const auto sent = Clock::now();
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(Ends(5s));
  EXPECT_LT(Clock::now() - sent, 1s);
  EXPECT_TRUE(WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM) << status_;
  EXPECT_TRUE(testing::PageFilesIn(dir_.path()).empty());
}

// A capture file on a full disk is 61 at once, not a printer out of paper. The full disk is a
// tmpfs of one page in a mount namespace of the run's own; without one the case is left out.
TEST_F(WaitingRun, AFileOnAFullDiskIs61) {
  AddCase("portrait-single-sided", "job");
  const fs::path disk = notes_.path() / "disk";
  fs::create_directory(disk);
  const std::string command =
      "cd '" + dir_.str() + "' && unshare -rm sh -c \"mount -t tmpfs -o size=4k none '" +
      disk.string() + "' || exit 99; env PAPERSIZE=letter CUPS_SERVER=127.0.0.1:1 '" +
      QUILLET_BINARY + "' --print --port '" + (disk / "capture.prn").string() +
      "' job.txt\" <&- 2>'" + StderrFile() + "'";
  const auto start = Clock::now();
  const int w = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(w));
  if (WEXITSTATUS(w) == 99 || WEXITSTATUS(w) == 1)
    GTEST_SKIP() << "no mount namespace: " << Stderr();
  EXPECT_EQ(WEXITSTATUS(w), 61) << Stderr();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_NE(Stderr().find("error 61, disk full"), std::string::npos) << Stderr();
  EXPECT_EQ(Stderr().find("waiting"), std::string::npos) << Stderr();
}

// A network printer that refuses the connection (busy with another job) is tried again while
// --print says so; once it listens it gets the whole job.
TEST_F(WaitingRun, ARefusingNetworkPrinterGetsTheJobWhenItIsFree) {
  AddCase("portrait-single-sided", "job");
  int port = 0;
  const int fd = testing::LoopbackBound(port);
  ASSERT_GE(fd, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  Start("tcp://" + at, "job.txt");
  ASSERT_TRUE(SaysOnStderr("job.txt: LPT1: the printer at " + at +
                               " refuses the connection: trying again, up to 5 minutes\n",
                           10s))
      << Stderr();
  ASSERT_EQ(listen(fd, 4), 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "no second try";
  const int taken = accept(fd, nullptr, nullptr);
  ASSERT_GE(taken, 0);
  std::string received;
  char buffer[65536];
  for (ssize_t n; (n = read(taken, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(taken);
  close(fd);
  ASSERT_TRUE(Ends(10s));
  EXPECT_EQ(ExitStatus(), 0) << Stderr();
  const std::string want =
      testing::TempDir::ReadFile(JobCaseFolder("portrait-single-sided") / "printer.expected");
  EXPECT_TRUE(received == want) << testing::FirstDifference(received, want);
}

// A serial line (any terminal) is the printer's only when its output queue has emptied. The
// line here is a pseudo-terminal whose queue the preloaded shim reports full until released.
class LineQueue : public WaitingRun {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    line_ = ptsname(master_);
  }
  void TearDown() override { close(master_); }
  void StartHeld() {
    AddCase("portrait-single-sided", "job");
    Start(line_, "job.txt",
          {"LD_PRELOAD=" + std::string(QUILLET_LINE_QUEUE_SHIM),
           "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
           "QUILLET_SHIM_RELEASE=" + (notes_.path() / "release").string(),
           "QUILLET_SHIM_ASKED=" + (notes_.path() / "asked").string()});
  }
  bool Asked(std::chrono::milliseconds within) const {
    for (const auto end = Clock::now() + within; Clock::now() < end;) {
      if (fs::exists(notes_.path() / "asked")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int master_ = -1;
  std::string line_;
};

TEST_F(LineQueue, TheJobIsPrintedOnlyOnceTheLineHasSentIt) {
  StartHeld();
  ASSERT_TRUE(Asked(10s)) << "the line's queue was never looked at: " << Stderr();
  EXPECT_EQ(waitpid(pid_, &status_, WNOHANG), 0) << "ended with the queue full: " << Stderr();
  std::ofstream(notes_.path() / "release") << "";
  ASSERT_TRUE(Ends(5s));
  EXPECT_EQ(ExitStatus(), 0) << Stderr();
}

// Slow: waits out eight device time-outs (80 s).
TEST_F(LineQueue, ALineWhoseQueueNeverEmptiesEndsIn24) {
  StartHeld();
  ASSERT_TRUE(Ends(100s)) << Stderr();
  EXPECT_EQ(ExitStatus(), 24) << Stderr();
  EXPECT_NE(Stderr().find("error 24, device timeout"), std::string::npos) << Stderr();
}

// On the full screen the wait shows on the status line, and a key stops the job within a second.
class WaitingScreen : public testing::RealProgramTest {};

TEST_F(WaitingScreen, TheStatusLineShowsAPrinterOutOfPaperAndAKeyStopsTheJob) {
  PutDocument(testing::JobCaseFile("portrait-single-sided", "document.txt"),
              testing::JobCaseFile("portrait-single-sided", "settings.qlt"));
  Start("/dev/full");
  tmux_->SendKeys({"B"});
  const std::string waiting = "LPT1 is out of paper: waiting for it, up to 5 minutes";
  ASSERT_TRUE(tmux_->WaitForText(waiting, 10s)) << tmux_->Text();
  tmux_->SendKeys({"x"});
  const std::optional<std::chrono::milliseconds> gone = TimeUntilGone(waiting, 5s);
  ASSERT_TRUE(gone.has_value()) << tmux_->Text();
  EXPECT_LT(*gone, 1s);
  const Watch w = WatchUntilExit(10s);
  ASSERT_TRUE(w.exit.has_value()) << tmux_->Text();
  EXPECT_FALSE(w.Errors().contains(27)) << w.seen;
}

// Before anything is sent: a network printer that refuses the connection is tried again for
// minutes, and a key gives the wait up within a second, the job stopped by the user.
TEST_F(WaitingScreen, AKeyGivesUpTheWaitForARefusingNetworkPrinter) {
  // Bound, not listening: every connection is refused.
  int port = 0;
  const int fd = testing::LoopbackBound(port);
  ASSERT_GE(fd, 0);
  PutDocument(testing::JobCaseFile("portrait-single-sided", "document.txt"),
              testing::JobCaseFile("portrait-single-sided", "settings.qlt"));
  Start("tcp://127.0.0.1:" + std::to_string(port));
  tmux_->SendKeys({"B"});
  const std::string waiting = "refuses the connection";
  ASSERT_TRUE(tmux_->WaitForText(waiting, 10s)) << tmux_->Text();
  tmux_->SendKeys({"x"});
  const std::optional<std::chrono::milliseconds> gone = TimeUntilGone(waiting, 5s);
  ASSERT_TRUE(gone.has_value()) << tmux_->Text();
  EXPECT_LT(*gone, 1s);
  const Watch w = WatchUntilExit(10s);
  close(fd);
  ExpectCleanEnd(w, 80);
  EXPECT_TRUE(w.Errors().contains(80)) << w.seen;
  EXPECT_NE(Stderr().find("error 80, stopped by the user: not all of \"document.txt\" was "
                          "printed: a key gave up the wait for the printer"),
            std::string::npos)
      << Stderr();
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

// --ports says which paper each port's rendered jobs are made for: a CUPS destination's own
// default, unless PAPERSIZE chooses; the system's for every other port.
TEST(PortsPaper, DashDashPortsSaysTheDestinationsPaper) {
  testing::TestScheduler scheduler;
  if (!scheduler.ok()) GTEST_SKIP() << scheduler.why();
  testing::LoopbackPrinter printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(scheduler.AddQueue("OFFICE", printer.Device())) << scheduler.Log();
  std::string out;
  ASSERT_EQ(scheduler.Run("lpadmin -p OFFICE -o media-default=iso_a4_210x297mm", &out), 0) << out;
  testing::TempDir notes;
  const fs::path conf = notes.path() / "papersize";
  std::ofstream(conf) << "letter\n";
  std::string env = "env -u PAPERSIZE PAPERCONF='" + conf.string() + "' XDG_CONFIG_HOME='" +
                    notes.str() + "' QUILLET_LPT1=cups:OFFICE QUILLET_LPT2=/dev/null";
  for (const auto& [name, value] : scheduler.ClientEnvironment()) {
    env += " " + name + "='" + value + "'";
  }
  auto ports = [&](const std::string& more) {
    return testing::CommandOutput(env + more + " '" + QUILLET_BINARY + "' --ports");
  };
  std::string shown = ports("");
  EXPECT_NE(shown.find("LPT1  cups:OFFICE  (QUILLET_LPT1)  paper: A4, the destination's default  "
                       "duplexer: none  backs: in-order\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("LPT2  /dev/null  (QUILLET_LPT2)  paper: Letter, the system's  duplexer: "
                       "none  backs: in-order\n"),
            std::string::npos)
      << shown;
  // Each port's duplexer, and who declares it.
  shown = ports(" QUILLET_LPT2_DUPLEX=yes");
  EXPECT_NE(
      shown.find("LPT2  /dev/null  (QUILLET_LPT2)  paper: Letter, the system's  duplexer: yes "
                 "(QUILLET_LPT2_DUPLEX)  backs: in-order\n"),
      std::string::npos)
      << shown;
  shown = ports(" PAPERSIZE=legal");
  EXPECT_NE(shown.find("LPT1  cups:OFFICE  (QUILLET_LPT1)  paper: Legal, the system's  duplexer: "
                       "none  backs: in-order\n"),
            std::string::npos)
      << shown;

  // And the job rendered for it is made for that paper.
  fs::copy_file(JobCaseFolder("portrait-single-sided") / "document.txt", notes.path() / "job.txt");
  const int w = std::system(("cd '" + notes.str() + "' && " + env + " '" + QUILLET_BINARY +
                             "' --print --port 'cups:OFFICE?pdf' job.txt 2>/dev/null <&-")
                                .c_str());
  EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 0) << w;
  const std::vector<testing::LoopbackPrinter::Job> jobs = printer.WaitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].bytes.find("/MediaBox [ 0 0 595."), std::string::npos)
      << jobs[0].bytes.substr(0, 600);
}

// --print says once what a stopped queue waits for, and gives the job up after --queue-wait:
// cancelled at the scheduler, error 24, nothing printed later when the queue is enabled.
TEST(StoppedQueue, PrintSaysWhyOnceAndGivesUpAfterTheQueueWait) {
  testing::TestScheduler scheduler;
  if (!scheduler.ok()) GTEST_SKIP() << scheduler.why();
  testing::LoopbackPrinter printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(scheduler.AddQueue("OFFICE", printer.Device())) << scheduler.Log();
  ASSERT_EQ(scheduler.Run("cupsdisable -r 'Out of toner' OFFICE"), 0);
  testing::TempDir notes;
  std::string env = "env XDG_CONFIG_HOME='" + notes.str() + "'";
  for (const auto& [name, value] : scheduler.ClientEnvironment()) {
    env += " " + name + "='" + value + "'";
  }
  fs::copy_file(JobCaseFolder("portrait-single-sided") / "document.txt", notes.path() / "job.txt");
  const std::string err = (notes.path() / "stderr").string();
  const auto start = std::chrono::steady_clock::now();
  const int w =
      std::system(("cd '" + notes.str() + "' && " + env + " '" + QUILLET_BINARY +
                   "' --print --queue-wait 2 --port 'cups:OFFICE?pcl' job.txt 2>'" + err + "' <&-")
                      .c_str());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  const std::string said = testing::TempDir::ReadFile(err);
  EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 24) << w << said;
  const std::string why = "job.txt: OFFICE is stopped: Out of toner\n";
  const std::size_t at = said.find(why);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(why, at + 1), std::string::npos) << said;
  EXPECT_NE(said.find("quillet: error 24, "), std::string::npos) << said;
  EXPECT_NE(said.find("OFFICE is stopped: Out of toner for 2 seconds; job "), std::string::npos)
      << said;
  EXPECT_NE(said.find(" was cancelled"), std::string::npos) << said;
  ASSERT_EQ(scheduler.Run("cupsenable OFFICE"), 0);
  EXPECT_EQ(printer.WaitForJobs(1, 1s).size(), 0u);

  // A bound the option cannot take is refused before anything is printed.
  const int bad = std::system(("cd '" + notes.str() + "' && " + env + " '" + QUILLET_BINARY +
                               "' --print --queue-wait 0 job.txt 2>/dev/null <&-")
                                  .c_str());
  EXPECT_TRUE(WIFEXITED(bad) && WEXITSTATUS(bad) == 2) << bad;
}

}  // namespace
}  // namespace quillet::e2e
