// The real ports of the real program: a serial line on a pseudo-terminal, a TCP connection, a
// command's pipe, and the errors of a full device, a missing device and a malformed value.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "e2e/e2e_support.hpp"
#include "render/render.hpp"
#include "support/cups_scheduler.hpp"

namespace quillet::e2e {
namespace {

using testing::LoopbackListener;

class PortsE2E : public QuilletE2E {
 protected:
  // Prints the job case with LPT1 (or the given port) led to `value`; the job runs to its end.
  void PrintCase(const std::string& name, const std::string& variable, const std::string& value,
                 std::chrono::milliseconds timeout = 5s) {
    CopyCase(name);
    Start({"document.txt"}, {{variable, value}});
    WaitForMenu();
    tmux_->SendKeys({"B"});
    ExpectExitZero(timeout);
  }
};

// Reads everything the program writes to the slave side of a pseudo-terminal pair, and the
// slave's line settings as they stand when the first bytes come.
class PtyReader {
 public:
  PtyReader() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = ptsname(master_);
    thread_ = std::thread([this] { Read(); });
  }
  ~PtyReader() {
    Stop();
    if (master_ >= 0) close(master_);
  }
  const std::string& slave() const { return slave_; }
  // Ends the reading once what is left has been taken; then received() and settings() hold.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& received() const { return received_; }
  const std::optional<termios>& settings() const { return settings_; }

 private:
  void Read() {
    for (;;) {
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        if (!settings_) {
          termios t{};
          if (tcgetattr(master_, &t) == 0) settings_ = t;  // a master shows its slave's settings
        }
        received_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Nothing to read (EAGAIN), or no slave open (EIO): before the program opens the port,
      // and after it has closed it.
      if (stop_) return;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && (p.revents & POLLHUP)) {
        std::this_thread::sleep_for(10ms);
      }
    }
  }

  int master_ = -1;
  std::string slave_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string received_;
  std::optional<termios> settings_;
};

TEST_F(PortsE2E, SerialJobGoesOutRawAt9600Baud) {
  PtyReader pty;
  ASSERT_FALSE(pty.slave().empty()) << "no pseudo-terminal";
  // One page: a serial job waits 5 ticks after every page line, 18 seconds a page.
  PrintCase("serial-com1-one-page", "QUILLET_COM1", pty.slave(), 30s);
  pty.Stop();
  const std::string want = Expected("serial-com1-one-page");
  EXPECT_TRUE(pty.received() == want) << FirstDifference(pty.received(), want);

  ASSERT_TRUE(pty.settings().has_value());
  const termios& t = *pty.settings();
  // A fresh pseudo-terminal runs at 38400 with OPOST, IXON and without CLOCAL, so these show
  // what the program set. It always has CS8 and no parity, whatever it is told.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & IXON, 0u);
}

TEST_F(PortsE2E, TcpListenerReceivesTheWholeJob) {
  int port = 0;
  const int listener = LoopbackListener(1, port);
  ASSERT_GE(listener, 0);

  std::string received;
  std::thread server([&] {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) return;
    int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    for (;;) {
      pollfd q{connection, POLLIN, 0};
      if (poll(&q, 1, 10'000) <= 0) break;
      char buffer[4096];
      ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    close(connection);
  });
  PrintCase("portrait-single-sided", "QUILLET_LPT1", "tcp://127.0.0.1:" + std::to_string(port));
  server.join();
  close(listener);
  const std::string want = Expected("portrait-single-sided");
  EXPECT_TRUE(received == want) << FirstDifference(received, want);
}

TEST_F(PortsE2E, CommandReceivesTheWholeJob) {
  const std::string out = (notes_.path() / "piped.prn").string();
  PrintCase("landscape-single-sided", "QUILLET_LPT1", "|cat > '" + out + "'");
  const std::string got = TempDir::ReadFile(out);
  const std::string want = Expected("landscape-single-sided");
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

// Each error ends the run with its number as the exit status and one line on stderr that names
// the port, where it leads and why it failed.
TEST_F(PortsE2E, PortErrorsShowTheirNumberAndEndTheRun) {
  struct Case {
    std::string value;
    int number;
    std::string line;  // standard error
  } cases[] = {
      {"/dev/quillet-nonexistent", 68,  // no such device, and none is made under /dev
       "quillet: error 68, device unavailable: LPT1 (QUILLET_LPT1=/dev/quillet-nonexistent): No "
       "such file or directory"},
      {"tcp://127.0.0.1:0", 64,  // a malformed value
       "quillet: error 64, bad file name: LPT1 (QUILLET_LPT1=tcp://127.0.0.1:0)"},
      // A command that fails: its own message is shown.
      {"|echo 'lp: The printer or class does not exist.' >&2; exit 3", 57,
       "quillet: error 57, device I/O error: LPT1 (QUILLET_LPT1=|echo 'lp: The printer or class "
       "does not exist.' >&2; exit 3): the command"},
      {"|quillet-no-such-command -d laser", 57, "quillet-no-such-command: not found"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Permission is refused even to root here; elsewhere the case is left out.
  if (int fd = open("/sys/kernel/notes", O_WRONLY); fd < 0 && errno == EACCES) {
    all.push_back({"/sys/kernel/notes", 70,
                   "quillet: error 70, permission denied: LPT1 (QUILLET_LPT1=/sys/kernel/notes): "
                   "Permission denied"});
  } else if (fd >= 0) {
    close(fd);
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.value);
    CopyCase("portrait-single-sided");
    Start({"document.txt"}, {{"QUILLET_LPT1", c.value}});
    WaitForMenu();
    tmux_->SendKeys({"B"});
    auto screen = WaitForStyledText("Error encountered.");
    ASSERT_TRUE(screen.has_value()) << tmux_->Text();
    const std::string want = ErrorMessage(c.number);
    EXPECT_EQ(TextAt(*screen, 14, 10, static_cast<int>(want.size())), want);
    ExpectExit(c.number);
    const std::string line = Stderr();
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(tmux_->Text().find("Document printed."), std::string::npos);
    tmux_.reset();
    fs::remove(dir_.path() / "document.txt");
    fs::remove(dir_.path() / "document.qlt");
  }
  EXPECT_FALSE(fs::exists("/dev/quillet-nonexistent"));
}

// A booklet on a spooler's port is two jobs: side one's, ended with the reset and finished
// before the prompt, and side two's, which opens with the set-up string of its own.
class SpooledBooklet : public PortsE2E {
 protected:
  static constexpr const char* kCase = "booklet-eight-pages";
  static constexpr std::size_t kSetupLength = 38;  // the landscape set-up string on Letter

  // Prints the booklet with LPT1 led to `value`; `atPrompt` runs while the prompt shows.
  void PrintBooklet(const std::string& value, const std::function<void()>& atPrompt,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    CopyCase(kCase);
    env.emplace_back("QUILLET_LPT1", value);
    Start({"document.txt"}, env);
    WaitForMenu();
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Press any key to continue", 30s)) << tmux_->Text();
    atPrompt();
    tmux_->SendKeys({"x"});
    ExpectExitZero(30s);
  }
  // The two jobs together are the one stream of any other port.
  static void ExpectSides(const std::string& one, const std::string& two) {
    const std::string want = Expected(kCase);
    ASSERT_TRUE(
        one.ends_with("\x1b"
                      "E"));
    ASSERT_GT(two.size(), kSetupLength);
    EXPECT_EQ(two.substr(0, kSetupLength), want.substr(0, kSetupLength));
    const std::string joined = one.substr(0, one.size() - 2) + two.substr(kSetupLength);
    EXPECT_TRUE(joined == want) << FirstDifference(joined, want);
  }
};

TEST_F(SpooledBooklet, ACommandRunsOncePerSideAndSideOneEndsBeforeThePrompt) {
  const fs::path jobs = notes_.path() / "jobs";
  fs::create_directory(jobs);
  // Each run writes a hidden file and names it sideN.prn when its input has ended.
  const std::string command = "|d='" + jobs.string() +
                              "'; n=$(ls \"$d\" | wc -l); cat > \"$d/.part$n\" && "
                              "mv \"$d/.part$n\" \"$d/side$n.prn\"";
  std::string one;
  PrintBooklet(command, [&] {
    EXPECT_TRUE(fs::exists(jobs / "side0.prn")) << "side one's command has not finished";
    EXPECT_FALSE(fs::exists(jobs / "side1.prn"));
    one = TempDir::ReadFile(jobs / "side0.prn");
  });
  EXPECT_EQ(std::distance(fs::directory_iterator(jobs), fs::directory_iterator()), 2);
  EXPECT_EQ(TempDir::ReadFile(jobs / "side0.prn"), one);
  ExpectSides(one, TempDir::ReadFile(jobs / "side1.prn"));
}

// Side two of a booklet of letters is a spooler's job of its own: it starts from the printer's
// defaults, so it brings the job's fonts again before its set-up string.
TEST_F(SpooledBooklet, SideTwosJobBringsTheFontsAgain) {
  const fs::path jobs = notes_.path() / "jobs";
  fs::create_directory(jobs);
  const std::string command = "|d='" + jobs.string() +
                              "'; n=$(ls \"$d\" | wc -l); cat > \"$d/.part$n\" && "
                              "mv \"$d/.part$n\" \"$d/side$n.prn\"";
  CopyCase(kCase);
  {
    // The booklet's pages, a line of Russian on each.
    std::string document;
    for (int page = 1; page <= 8; ++page) {
      document += "\xd0\xa1\xd1\x82\xd1\x80\xd0\xb0\xd0\xbd\xd0\xb8\xd1\x86\xd0\xb0 " +
                  std::to_string(page) + "\f\r\n";
    }
    std::ofstream(dir_.path() / "document.txt", std::ios::binary | std::ios::trunc) << document;
  }
  Start({"document.txt"}, {{"QUILLET_LPT1", command}});
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue", 30s)) << tmux_->Text();
  tmux_->SendKeys({"x"});
  ExpectExitZero(30s);
  const std::string one = TempDir::ReadFile(jobs / "side0.prn");
  const std::string two = TempDir::ReadFile(jobs / "side1.prn");
  ASSERT_TRUE(one.starts_with("\x1b*c100D"));
  const std::size_t fonts = one.find("\x1b&l1O");
  ASSERT_NE(fonts, std::string::npos);
  // The same fonts open side two's job, then its set-up string.
  EXPECT_TRUE(two.starts_with(one.substr(0, fonts) + "\x1b&l1O"));
  EXPECT_NE(two.find("\x1b)100X\x0e"), std::string::npos);
}

// A network printer that drops a connection idle for three seconds: the turn-paper wait
// outlasts that, and side two comes on a connection of its own.
TEST_F(SpooledBooklet, ANetworkPrinterGetsAConnectionPerSide) {
  int port = 0;
  const int listener = LoopbackListener(4, port);
  ASSERT_GE(listener, 0);
  std::vector<std::string> connections;
  std::atomic<bool> done{false};
  std::thread server([&] {
    while (!done) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      std::string got;
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 3000) <= 0) break;  // idle: hang up
        char buffer[4096];
        ssize_t n = read(c, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      close(c);
      connections.push_back(got);
    }
  });
  PrintBooklet("tcp://127.0.0.1:" + std::to_string(port), [] {});
  done = true;
  server.join();
  close(listener);
  ASSERT_EQ(connections.size(), 2u);
  ExpectSides(connections[0], connections[1]);
}

// --- CUPS -------------------------------------------------------------------------------------

using testing::LoopbackPrinter;
using testing::TestScheduler;

// A scheduler of the test's own with the queue OFFICE, raw, leading to a loopback printer.
class CupsE2E : public SpooledBooklet {
 protected:
  void SetUp() override {
    SpooledBooklet::SetUp();
    if (IsSkipped()) return;
    if (!scheduler_.ok()) GTEST_SKIP() << scheduler_.why();
    ASSERT_TRUE(printer_.ok());
    ASSERT_TRUE(scheduler_.AddQueue("OFFICE", printer_.Device())) << scheduler_.Log();
  }
  std::vector<std::pair<std::string, std::string>> Env(
      std::vector<std::pair<std::string, std::string>> more = {}) const {
    std::vector<std::pair<std::string, std::string>> env = scheduler_.ClientEnvironment();
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  // For the next run in the same test.
  void EmptyFolder() {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
  }
  // Starts the case with LPT1 led to `value` and begins printing.
  void Begin(const std::string& name, const std::string& value) {
    CopyCase(name);
    Start({"document.txt"}, Env({{"QUILLET_LPT1", value}}));
    WaitForMenu();
    tmux_->SendKeys({"B"});
  }

  TestScheduler scheduler_;
  LoopbackPrinter printer_;
};

TEST_F(CupsE2E, ABookletIsAJobPerSideNamedForItAndSideOneIsPrintedBeforeThePrompt) {
  PrintBooklet(
      "cups:OFFICE",
      [&] { EXPECT_EQ(printer_.WaitForJobs(1, 0ms).size(), 1u) << "side one is not printed yet"; },
      Env());
  std::vector<LoopbackPrinter::Job> jobs = printer_.WaitForJobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  ExpectSides(jobs[0].bytes, jobs[1].bytes);
  EXPECT_EQ(scheduler_.JobNames("OFFICE"),
            (std::vector<std::string>{"DOCUMENT.TXT (side 1 of 2)", "DOCUMENT.TXT (side 2 of 2)"}));
}

TEST_F(CupsE2E, AStoppedQueueHoldsThePromptAndShowsWhyUntilItIsEnabled) {
  ASSERT_EQ(scheduler_.Run("cupsdisable -r 'Out of toner' OFFICE"), 0);
  Begin(kCase, "cups:OFFICE");
  ASSERT_TRUE(tmux_->WaitForText("OFFICE is stopped: Out of toner", 20s)) << tmux_->Text();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tmux_->Text().find("Turn paper over"), std::string::npos) << tmux_->Text();
  ASSERT_EQ(scheduler_.Run("cupsenable OFFICE"), 0);
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue", 30s)) << tmux_->Text();
  EXPECT_EQ(printer_.WaitForJobs(1, 0ms).size(), 1u);
  tmux_->SendKeys({"x"});
  ExpectExitZero(30s);
  EXPECT_EQ(printer_.WaitForJobs(2).size(), 2u);
}

TEST_F(CupsE2E, AJobCancelledByOthersEndsTheRunWith57AndTheReason) {
  ASSERT_EQ(scheduler_.Run("cupsdisable OFFICE"), 0);
  Begin(kCase, "cups:OFFICE");
  ASSERT_TRUE(tmux_->WaitForText("OFFICE is stopped", 20s)) << tmux_->Text();
  ASSERT_EQ(scheduler_.Run("cancel -a OFFICE"), 0);
  ExpectExit(57, 20s);
  EXPECT_NE(Stderr().find("quillet: error 57, device I/O error: LPT1 (QUILLET_LPT1=cups:OFFICE): "
                          "job "),
            std::string::npos)
      << Stderr();
  EXPECT_NE(Stderr().find(" was cancelled: "), std::string::npos) << Stderr();
}

// A key stops the job while the scheduler holds it, and SIGTERM ends the run there: either way
// the job is cancelled and nothing reaches the printer.
TEST_F(CupsE2E, AKeyOrASignalWhileTheQueueHoldsTheJobCancelsIt) {
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "a key");
    EmptyFolder();
    ASSERT_EQ(scheduler_.Run("cupsdisable OFFICE"), 0);
    Begin(kCase, "cups:OFFICE");
    ASSERT_TRUE(tmux_->WaitForText("OFFICE is stopped", 20s)) << tmux_->Text();
    if (signal) {
      // The program is the only child of the pane's shell.
      const std::string shell = std::to_string(tmux_->Pid());
      int program = 0;
      std::ifstream("/proc/" + shell + "/task/" + shell + "/children") >> program;
      ASSERT_GT(program, 0);
      kill(program, SIGTERM);
    } else {
      tmux_->SendKeys({"x"});
    }
    // A job the key cancelled was not printed, and its status says so.
    ExpectExit(signal ? 128 + SIGTERM : 80, 5s);
    if (!signal) {
      EXPECT_NE(Stderr().find("error 80, stopped by the user"), std::string::npos) << Stderr();
    }
    EXPECT_TRUE(scheduler_.JobNames("OFFICE", true).empty());
    ASSERT_EQ(scheduler_.Run("cupsenable OFFICE"), 0);
    EXPECT_TRUE(printer_.WaitForJobs(1, 1s).empty());
  }
}

TEST_F(CupsE2E, PdfGoesToADestinationThatTakesNoPclOrWhenAskedFor) {
  Begin("portrait-single-sided", "cups:OFFICE?pdf");
  ExpectExitZero(30s);
  std::vector<LoopbackPrinter::Job> jobs = printer_.WaitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].bytes.starts_with("%PDF-")) << jobs[0].bytes.substr(0, 40);
  EXPECT_EQ(scheduler_.JobNames("OFFICE"), std::vector<std::string>{"DOCUMENT.TXT"});
}

// A destination whose printer has a duplexer gets a booklet in signatures as one job, each
// sheet's front and back in turn, folding as the manual job's sheets do.
TEST_F(CupsE2E, ADuplexDestinationGetsTheSignaturesInOneJob) {
  CopyCase("signatures-forty-pages-of-four");
  Start({"document.txt"}, Env({{"QUILLET_LPT1", "cups:OFFICE"}, {"QUILLET_LPT1_DUPLEX", "yes"}}));
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ExpectExitZero(30s);
  std::vector<LoopbackPrinter::Job> jobs = printer_.WaitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  const render::Report report = render::CheckStream(jobs[0].bytes, render::PaperSize::kLetter);
  EXPECT_EQ(report.pages, 20);
  EXPECT_EQ(report.backs, 10);
  EXPECT_EQ(render::SignaturesOf(report), (std::vector<int>{4, 4, 2}));
}

// cups: and LPT1 left to its devices, none of which exists, both reach the default destination.
TEST_F(CupsE2E, TheDefaultDestinationTakesCupsColonAndLpt1WithoutADevice) {
  ASSERT_EQ(scheduler_.Run("lpadmin -d OFFICE"), 0);
  Begin("portrait-single-sided", "cups:");
  ExpectExitZero(20s);
  ASSERT_EQ(printer_.WaitForJobs(1).size(), 1u);
  EXPECT_EQ(printer_.WaitForJobs(1)[0].bytes, Expected("portrait-single-sided"));
  if (fs::exists("/dev/usb/lp0") || fs::exists("/dev/lp0")) return;
  EmptyFolder();
  CopyCase("portrait-single-sided");
  Start({"document.txt"}, Env());
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ExpectExitZero(20s);
  ASSERT_EQ(printer_.WaitForJobs(2).size(), 2u);
  EXPECT_EQ(printer_.WaitForJobs(2)[1].bytes, Expected("portrait-single-sided"));
}

TEST_F(CupsE2E, NoSchedulerOrNoSuchDestinationIs68WithTheHint) {
  struct Case {
    std::string server, value, message;
  };
  const Case cases[] = {
      {scheduler_.Server(), "cups:NOPE",
       "quillet: error 68, device unavailable: LPT1 (QUILLET_LPT1=cups:NOPE): no CUPS "
       "destination named NOPE; lpstat -e lists the destinations\n"},
      {"127.0.0.1:1", "cups:OFFICE",
       "quillet: error 68, device unavailable: LPT1 (QUILLET_LPT1=cups:OFFICE): no print "
       "scheduler answers at 127.0.0.1:1; lpstat -e lists the destinations\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EmptyFolder();
    CopyCase("portrait-single-sided");
    Start({"document.txt"}, Env({{"CUPS_SERVER", c.server}, {"QUILLET_LPT1", c.value}}));
    WaitForMenu();
    tmux_->SendKeys({"B"});
    ExpectExit(68, 10s);
    EXPECT_TRUE(Stderr().starts_with(c.message)) << Stderr();
    EXPECT_NE(Stderr().find("; lpstat -e lists the destinations"), std::string::npos) << Stderr();
  }
}

// --- The ports file ---------------------------------------------------------------------------

TEST_F(PortsE2E, ThePortsFileLeadsAPortAVariableOverridesItAndABadLineIsRefused) {
  const fs::path config = notes_.path() / "config";
  fs::create_directories(config / "quillet");
  const std::string fromFile = (notes_.path() / "file.prn").string();
  std::ofstream(config / "quillet" / "ports.conf") << "# the office\nLPT1 = " << fromFile << "\n";
  CopyCase("portrait-single-sided");
  Start({"document.txt"}, {{"XDG_CONFIG_HOME", config.string()}});
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ExpectExitZero();
  EXPECT_EQ(TempDir::ReadFile(fromFile), Expected("portrait-single-sided"));

  Start({"document.txt"}, {{"XDG_CONFIG_HOME", config.string()}, {"QUILLET_LPT1", Capture()}});
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ExpectExitZero();
  EXPECT_EQ(TempDir::ReadFile(Capture()), Expected("portrait-single-sided"));

  std::ofstream(config / "quillet" / "ports.conf", std::ios::app) << "COM3 = /dev/ttyS2\n";
  Start({"document.txt"}, {{"XDG_CONFIG_HOME", config.string()}, {"QUILLET_LPT1", Capture()}});
  ExpectExit(2);
  EXPECT_EQ(Stderr(), "quillet: " + (config / "quillet" / "ports.conf").string() +
                          ":3: unknown port \"COM3\" (LPT1, LPT2, COM1 or COM2)\n");
}

TEST_F(PortsE2E, DashDashPortsSaysWhereEachPortLeadsAndWhy) {
  const fs::path config = notes_.path() / "config";
  fs::create_directories(config / "quillet");
  std::ofstream(config / "quillet" / "ports.conf") << "\nCOM2 = tcp://printer\n";
  Start({"--ports"}, {{"XDG_CONFIG_HOME", config.string()}, {"QUILLET_LPT2", "|lp -o raw"}});
  ExpectExitZero();
  const std::string shown = tmux_->Text();
  EXPECT_NE(shown.find("Ports file: " + (config / "quillet" / "ports.conf").string()),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("LPT2  |lp -o raw  (QUILLET_LPT2)"), std::string::npos) << shown;
  EXPECT_NE(
      shown.find("COM2  tcp://printer  (" + (config / "quillet" / "ports.conf").string() + ":2)"),
      std::string::npos)
      << shown;
  EXPECT_NE(shown.find("COM1  /dev/ttyS0  (the device"), std::string::npos) << shown;
}

}  // namespace
}  // namespace quillet::e2e
