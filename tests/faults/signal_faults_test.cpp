// SIGTERM and SIGHUP on the real program at the menu, while it builds the pages of a large
// document and while it waits on a slow printer: it ends by that signal, soon, with the terminal
// as it found it and no page files left.
#include <signal.h>

#include <fstream>

#include "faults/real_program.hpp"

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

  // Runs the program from a shell that records the terminal settings before and after it.
  void StartInShell(const std::string& lpt1) {
    const std::string script =
        "stty -a > before.txt; sh -c 'echo $$ > quillet.pid; exec \"$0\" \"$@\"' '" +
        std::string(QUILLET_BINARY) +
        "' document.txt; echo \"ended $?\"; stty -a > after.txt; echo AFTER; exec sleep 60";
    Start(lpt1, {"sh", "-c", script});
  }
  int ProgramPid() const { return std::stoi(TempDir::ReadFile(Folder() / "quillet.pid")); }
};

TEST_F(SignalFaults, EndsByTheSignalAtEveryStage) {
  struct Case {
    Stage stage;
    int signal;
  };
  const Case cases[] = {
      {Stage::kMenu, SIGTERM},      {Stage::kMenu, SIGHUP},      {Stage::kPagination, SIGTERM},
      {Stage::kPagination, SIGHUP}, {Stage::kPrinting, SIGTERM}, {Stage::kPrinting, SIGHUP},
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

}  // namespace
}  // namespace quillet::testing
