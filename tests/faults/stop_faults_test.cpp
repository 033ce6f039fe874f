// The ways out of a job on the real program: a signal while a command holds the port, a key on
// a printer that stalls or reads slowly, and the end of a job, which is called printed only once
// every port has been closed and has said that it took the job.
#include <signal.h>

#include "faults/fault_fixture.hpp"

namespace quillet::testing {
namespace {

// Portrait, single-sided, no border: one page of the document a sheet side.
const char kPortrait[] = " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\n \r\n \r\n";

// About 80 bytes a line.
std::string Lines(int count) {
  std::string line = "The ways out of a job must work however the printer behaves, line ";
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 80);
  for (int i = 0; i < count; ++i) {
    std::string l = line + std::to_string(i);
    l.resize(78, '.');
    text += l + "\r\n";
  }
  return text;
}

class StopFaults : public RealProgramTest {
 protected:
  // Whether any process of the command's process group (its pid in cmd.pid) is left.
  bool CommandGroupLives() const {
    const std::string pid = TempDir::ReadFile(Folder() / "cmd.pid");
    if (pid.empty()) return false;
    return kill(-std::stoi(pid), 0) == 0;
  }
  // The time from now until the shell reports that the program ended.
  std::chrono::milliseconds TimeUntilEnded(std::chrono::milliseconds timeout) {
    const auto from = Clock::now();
    tmux_->WaitForText("ended ", timeout);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
  }
};

// A signal while a command holds the port: one that reads nothing, one that has read the whole
// job and does not exit, and side two of a booklet: the run ends by the signal within a second
// and takes the command's whole process group with it.
TEST_F(StopFaults, ASignalWithACommandPortEndsTheRunAndTheCommand) {
  struct Case {
    const char* name;
    std::string command;
    std::string settings;
    int signal;
    const char* ready;  // a file the command makes once it holds the port as the case needs
  };
  const std::string booklet = " 255 \r\nL\r\nLPT1:\r\nD\r\nN\r\n \r\n \r\nY\r\n \r\n \r\n";
  const std::string sideTwoStalls =
      "|echo $$ >cmd.pid; if [ -e side1 ]; then exec sleep 30; else touch side1; exec cat "
      ">/dev/null; fi";
  const Case cases[] = {
      {"a command that reads nothing, Ctrl+C", "|echo $$ >cmd.pid; exec sleep 30", kPortrait,
       SIGINT, "cmd.pid"},
      {"a command that reads nothing, SIGTERM", "|echo $$ >cmd.pid; exec sleep 30", kPortrait,
       SIGTERM, "cmd.pid"},
      {"a command that reads nothing, SIGHUP", "|echo $$ >cmd.pid; exec sleep 30", kPortrait,
       SIGHUP, "cmd.pid"},
      {"a command that does not exit, SIGTERM",
       "|echo $$ >cmd.pid; cat >/dev/null; touch read; exec sleep 300", kPortrait, SIGTERM, "read"},
      {"side two of a booklet, Ctrl+C", sideTwoStalls, booklet, SIGINT, "cmd.pid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Folder() / "cmd.pid");
    std::filesystem::remove(Folder() / "side1");
    std::filesystem::remove(Folder() / "read");
    PutDocument(Lines(4000), c.settings);  // 320 KB, far more than a pipe holds
    StartInShell(c.command, "trap : INT; ");
    tmux_->SendKeys({"B"});
    if (c.settings == booklet) {
      ASSERT_TRUE(tmux_->WaitForText("Press any key to continue", 30s)) << tmux_->Text();
      tmux_->SendKeys({"x"});
      ASSERT_TRUE(tmux_->WaitForText("Printing side two", 10s)) << tmux_->Text();
    }
    for (auto end = Clock::now() + 20s;
         !std::filesystem::exists(Folder() / c.ready) && Clock::now() < end;) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(std::filesystem::exists(Folder() / c.ready)) << tmux_->Text();
    std::this_thread::sleep_for(1500ms);  // the port waits on the command
    ASSERT_TRUE(CommandGroupLives());
    if (c.signal == SIGINT) {
      tmux_->SendKeys({"C-c"});
    } else {
      ASSERT_EQ(kill(ProgramPid(), c.signal), 0);
    }
    const auto took = TimeUntilEnded(15s);
    EXPECT_LT(took, 1500ms) << "from the signal to the end";
    std::cout << c.name << ": " << took.count() << " ms from the signal to the end\n";
    ExpectEndedBy(c.signal);
    EXPECT_EQ(Stderr().find("terminate called"), std::string::npos) << Stderr();
    // The group is signalled before the run ends; its processes may take a moment to go.
    for (auto end = Clock::now() + 10s; CommandGroupLives() && Clock::now() < end;) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(CommandGroupLives()) << "the command outlived the run";
    tmux_.reset();
  }
}

// A key on a printer that takes nothing more (a FIFO whose reader stalls, a network printer
// that accepts and never reads): the job stops at once and the run ends in good order.
TEST_F(StopFaults, AKeyStopsAStalledPrinterAtOnce) {
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "a network printer" : "a FIFO");
    std::unique_ptr<FifoPrinter> fifo;
    std::unique_ptr<TcpPrinter> tcp;
    std::string lpt1;
    if (network) {
      tcp = std::make_unique<TcpPrinter>(TcpPrinter::Plan{.read = false, .receiveBuffer = 4096});
      lpt1 = tcp->Url();
    } else {
      std::filesystem::remove(Folder() / "lpt1");
      lpt1 = (Folder() / "lpt1").string();
      fifo = std::make_unique<FifoPrinter>(
          lpt1, FifoPrinter::Plan{.first = 6000, .then = FifoPrinter::Plan::kStall});
    }
    PutDocument(Lines(4000), kPortrait);
    Start(lpt1);
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Any key aborts!", 20s)) << tmux_->Text();
    std::this_thread::sleep_for(2s);  // the printer has stalled the port
    tmux_->SendKeys({"x"});
    const auto gone = TimeUntilGone("Any key aborts!", 5s);
    ASSERT_TRUE(gone.has_value()) << "the key did not stop the job";
    EXPECT_LT(*gone, 1200ms);
    const auto keyed = Clock::now() - *gone;
    ASSERT_TRUE(tmux_->WaitForText("Error number  80", 5s)) << tmux_->Text();
    std::cout << "on " << (network ? "an unread TCP printer" : "a stalled FIFO") << ": "
              << gone->count() << " ms from the key to the stop shown, "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - keyed).count()
              << " ms to the end of the job\n";
    Watch w = WatchUntilExit(10s);
    // Stopped before all of it was printed: error 80, on the screen and on stderr.
    ExpectCleanEnd(w, 80);
    EXPECT_EQ(w.Errors(), std::set<int>{80}) << w.seen;
    EXPECT_TRUE(
        Stderr().starts_with("quillet: error 80, stopped by the user: not all of "
                             "\"document.txt\" was printed: a key stopped the job"))
        << Stderr();
    tmux_.reset();
  }
}

// A key on a slow network printer stops the job at once, and a connection that is dropped
// sends nothing of what still waited in it. What reaches the printer is counted from the stop
// shown, not from the key sent: the printer reads on while the key is on its way, for as long
// as a busy machine takes to deliver it.
TEST_F(StopFaults, AKeyOnASlowNetworkPrinterSendsNothingMore) {
  TcpPrinter printer({.bytesPerSecond = 200'000, .receiveBuffer = 65536});
  PutDocument(Lines(26'000), kPortrait);  // 2 MB
  Start(printer.Url());
  tmux_->SendKeys({"B"});
  for (auto end = Clock::now() + 30s; printer.ReceivedSize() < 400'000 && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(printer.ReceivedSize(), 400'000u);
  tmux_->SendKeys({"x"});
  const auto gone = TimeUntilGone("Any key aborts!", 20s);
  ASSERT_TRUE(gone.has_value());
  EXPECT_LT(*gone, 1200ms);
  const std::size_t atStop = printer.ReceivedSize();
  printer.ReadFromNowOn();
  Watch w = WatchUntilExit(20s);
  ExpectCleanEnd(w, 80);
  std::this_thread::sleep_for(300ms);
  printer.Stop();
  EXPECT_LT(printer.ReceivedSize() - atStop, 400'000u)
      << "what waited in the connection still reached the printer";
  std::cout << "a slow network printer: " << gone->count() << " ms from the key to the stop, "
            << printer.ReceivedSize() - atStop << " bytes after the stop\n";
}

// Printed means handed over: a command that fails is never called printed, and a command that
// does not end keeps the screen saying what it waits for until a key stops it.
TEST_F(StopFaults, AJobIsCalledPrintedOnlyOnceTheCommandHasExited) {
  {
    SCOPED_TRACE("a failing command");
    PutDocument(Lines(10), kPortrait);
    Start("|cat >/dev/null; echo 'no such queue' >&2; exit 3");
    tmux_->SendKeys({"B"});
    Watch w = WatchUntilExit(20s);
    ExpectCleanEnd(w, 57);
    EXPECT_FALSE(w.Saw("Document printed.")) << w.seen;
    EXPECT_NE(Stderr().find("exit status 3: no such queue"), std::string::npos) << Stderr();
    tmux_.reset();
  }
  {
    SCOPED_TRACE("a command that does not end");
    PutDocument(Lines(10), kPortrait);
    Start("|echo $$ >cmd.pid; exec sleep 300");
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Waiting for the printer", 10s)) << tmux_->Text();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(tmux_->Text().find("Document printed."), std::string::npos) << tmux_->Text();
    tmux_->SendKeys({"x"});
    const auto gone = TimeUntilGone("Waiting for the printer", 5s);
    ASSERT_TRUE(gone.has_value());
    EXPECT_LT(*gone, 1200ms);
    Watch w = WatchUntilExit(10s);
    // The command was given up: the job is not called printed.
    ExpectCleanEnd(w, 80);
    EXPECT_FALSE(w.Saw("Document printed.")) << w.seen;
    EXPECT_NE(Stderr().find("a key gave up the wait for the printer to take the job"),
              std::string::npos)
        << Stderr();
    EXPECT_FALSE(CommandGroupLives());
    tmux_.reset();
  }
}

// A network printer that drops a connection idle for 1.5 s still gets the whole of each side of
// a booklet, its reset included; and a PDF is there when the job is called printed.
TEST_F(StopFaults, EveryPortIsClosedBeforeTheJobIsCalledPrinted) {
  const std::string booklet = " 255 \r\nL\r\nLPT1:\r\nD\r\nN\r\n \r\n \r\nY\r\n \r\n \r\n";
  {
    SCOPED_TRACE("a network printer that drops idle connections");
    TcpPrinter printer({.dropIdle = 1500ms});
    PutDocument(Lines(300), booklet);
    Start(printer.Url());
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Press any key to continue", 30s)) << tmux_->Text();
    tmux_->SendKeys({"x"});
    Watch w = WatchUntilExit(30s);
    ExpectCleanEnd(w);
    EXPECT_TRUE(w.Saw("Document printed.")) << w.seen;
    printer.Stop();
    const std::vector<std::string> jobs = printer.Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    for (const std::string& job : jobs)
      EXPECT_TRUE(
          job.ends_with("\x1b"
                        "E"))
          << job.size();
    tmux_.reset();
  }
  {
    SCOPED_TRACE("a PDF");
    PutDocument(Lines(300), kPortrait);
    const std::filesystem::path pdf = Folder() / "out.pdf";
    Start(pdf.string());
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Document printed.", 30s)) << tmux_->Text();
    ASSERT_TRUE(std::filesystem::exists(pdf)) << "called printed before the PDF was written";
    EXPECT_TRUE(TempDir::ReadFile(pdf).starts_with("%PDF"));
    Watch w = WatchUntilExit(10s);
    ExpectCleanEnd(w);
  }
}

}  // namespace
}  // namespace quillet::testing
