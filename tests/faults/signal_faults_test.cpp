// SIGTERM, SIGHUP, SIGINT and SIGQUIT (and Ctrl+C typed) on the real program at the menu, while
// it builds the pages of a large or endless document and while it waits on a slow printer: it
// ends by that signal, soon, with the terminal as it found it and no page files left.
#include <signal.h>

#include <fstream>

#include "faults/fault_fixture.hpp"

namespace quillet::testing {
namespace {

enum class Stage { kMenu, kPagination, kPrinting };

class SignalFaults : public RealProgramTest {
 protected:
  // A document of `lines` lines of 78 characters.
  static std::string Document(int lines) {
    std::string line = "Signals end the run in good order, whatever the program is doing just now.";
    line.resize(78, '.');
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 80);
    for (int i = 0; i < lines; ++i) text += line + "\r\n";
    return text;
  }

  // The memory the program holds now, in kB.
  long ResidentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(ProgramPid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }
};

TEST_F(SignalFaults, EndsByTheSignalAtEveryStage) {
  struct Case {
    Stage stage;
    int signal;
  };
  const Case cases[] = {
      {Stage::kMenu, SIGTERM},       {Stage::kMenu, SIGHUP},       {Stage::kPagination, SIGTERM},
      {Stage::kPagination, SIGHUP},  {Stage::kPrinting, SIGTERM},  {Stage::kPrinting, SIGHUP},
      {Stage::kMenu, SIGINT},        {Stage::kPagination, SIGINT}, {Stage::kPrinting, SIGINT},
      {Stage::kPagination, SIGQUIT},
  };
  const std::string large = Document(500'000);  // 40 MB: building its pages takes seconds
  const std::string job = Document(3'000);      // 46 pages: more than the channel buffers
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage == Stage::kMenu         ? "at the menu"
                             : c.stage == Stage::kPagination ? "during pagination"
                                                             : "during printing") +
                 ", signal " + std::to_string(c.signal));
    const std::filesystem::path capture = Folder() / "out.prn";
    std::filesystem::remove(capture);
    std::unique_ptr<FifoPrinter> printer;
    std::string lpt1 = capture.string();
    if (c.stage == Stage::kPrinting) {
      std::filesystem::remove(Folder() / "lpt1");
      lpt1 = (Folder() / "lpt1").string();
      printer = std::make_unique<FifoPrinter>(
          lpt1, FifoPrinter::Plan{.chunk = 512, .interval = std::chrono::milliseconds(20)});
    }
    PutDocument(c.stage == Stage::kPagination ? large : job);
    StartInShell(lpt1);
    if (c.stage == Stage::kPagination) {
      tmux_->SendKeys({"B"});
      ASSERT_TRUE(tmux_->WaitForText("Building page", 10s)) << tmux_->Text();
    } else if (c.stage == Stage::kPrinting) {
      tmux_->SendKeys({"B"});
      ASSERT_TRUE(tmux_->WaitForText("Printing single side", 10s)) << tmux_->Text();
      for (auto end = Clock::now() + 10s; printer->ReceivedSize() == 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_GT(printer->ReceivedSize(), 0u);
    }
    const auto sent = Clock::now();
    ASSERT_EQ(kill(ProgramPid(), c.signal), 0);
    ASSERT_TRUE(tmux_->WaitForText("AFTER", 15s)) << tmux_->Text();
    EXPECT_LT(Clock::now() - sent, 5s) << "the program took long to end";
    const std::string screen = tmux_->Text();
    EXPECT_NE(screen.find("ended " + std::to_string(128 + c.signal)), std::string::npos) << screen;
    EXPECT_EQ(TempDir::ReadFile(Folder() / "after.txt"),
              TempDir::ReadFile(Folder() / "before.txt"));
    EXPECT_EQ(PageFilesIn(Folder()), std::vector<std::string>{});
    if (c.stage == Stage::kPagination) {
      EXPECT_FALSE(std::filesystem::exists(capture)) << "printing began after the signal";
    }
    tmux_.reset();
    if (printer) {
      printer->Stop();
      // What the printer took is the start of the job as it would have been printed.
      EXPECT_GT(printer->ReceivedSize(), 0u);
    }
  }
}

TEST_F(SignalFaults, CtrlCEndsTheRunAsSigint) {
  const std::string large = Document(500'000);
  for (Stage stage : {Stage::kMenu, Stage::kPagination}) {
    for (bool inForm : {false, true}) {
      if (stage == Stage::kPagination && inForm) continue;
      SCOPED_TRACE(stage == Stage::kMenu ? (inForm ? "in the options form" : "at the menu")
                                         : "during pagination");
      PutDocument(stage == Stage::kMenu ? Document(10) : large);
      // Ctrl+C reaches the whole foreground group: the shell around the program lives on.
      StartInShell((Folder() / "out.prn").string(), "trap : INT; ");
      if (inForm) {
        tmux_->SendKeys({"C"});
        ASSERT_TRUE(tmux_->WaitForText("Please select a graphics border", 10s)) << tmux_->Text();
      } else if (stage == Stage::kPagination) {
        tmux_->SendKeys({"B"});
        ASSERT_TRUE(tmux_->WaitForText("Building page", 10s)) << tmux_->Text();
      }
      tmux_->SendKeys({"C-c"});
      ExpectEndedBy(SIGINT);
      tmux_.reset();
    }
  }
}

TEST_F(SignalFaults, ADocumentLineWithoutEndStillEndsBySignal) {
  std::filesystem::create_symlink("/dev/zero", Folder() / "document.txt");
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    StartInShell((Folder() / "out.prn").string());
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Building page", 10s)) << tmux_->Text();
    std::this_thread::sleep_for(500ms);  // deep in the endless first line
    const auto sent = Clock::now();
    ASSERT_EQ(kill(ProgramPid(), signal), 0);
    ASSERT_TRUE(tmux_->WaitForText("ended", 5s)) << tmux_->Text();
    EXPECT_LT(Clock::now() - sent, 1s);
    ExpectEndedBy(signal);
    tmux_.reset();
  }
}

TEST_F(SignalFaults, ACoverSheetWithoutEndStreamsInBoundedMemoryAndAKeyStopsIt) {
  PutDocument(Document(10),
              " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\n/dev/zero\r\nfont.sfp\r\n");
  WriteFile(Folder() / "font.sfp", "soft font");
  const std::string lpt1 = (Folder() / "lpt1").string();
  FifoPrinter printer(lpt1, FifoPrinter::Plan{.chunk = 4096});
  StartInShell(lpt1);
  tmux_->SendKeys({"B"});
  // Twice the memory allowed has streamed, however long a busy machine takes to stream it.
  for (auto end = Clock::now() + 150s;
       printer.ReceivedSize() < (64u << 20) && Clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(printer.ReceivedSize(), 64u << 20) << "the cover sheet does not stream";
  EXPECT_LT(ResidentKilobytes(), 32 * 1024);
  tmux_->SendKeys({"x"});
  // The key stops the sheet and the port is let go; back at the menu, Q ends the run as ever.
  for (auto end = Clock::now() + 30s; !printer.WriterGone() && Clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(printer.WriterGone()) << "the key did not stop the cover sheet\n" << tmux_->Text();
  tmux_->SendKeys({"q"});
  ASSERT_TRUE(tmux_->WaitForText("ended 0", 10s)) << tmux_->Text();
  EXPECT_EQ(PageFilesIn(Folder()), std::vector<std::string>{});
  tmux_.reset();
  printer.Stop();
  const std::string got = printer.Received();
  EXPECT_EQ(got.substr(got.size() - 2),
            "\x1b"
            "E");
}

}  // namespace
}  // namespace quillet::testing
