// One print job per print path, run by the real program with real keys and its real clock, the
// first parallel port led to a capture file; the capture must equal the job case's bytes.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/e2e_support.hpp"

namespace quillet::e2e {
namespace {

struct JobRun {
  const char* name;  // the job case
  bool turnPaper;    // a key is pressed at the turn-paper prompt
};

void PrintTo(const JobRun& job, std::ostream* os) {
  *os << job.name;
}

class PrintJobE2E : public QuilletE2E, public ::testing::WithParamInterface<JobRun> {};

TEST_P(PrintJobE2E, CaptureHoldsTheCasesBytes) {
  const JobRun& job = GetParam();
  StartCase(job.name);
  WaitForMenu();
  tmux_->SendKeys({"B"});
  if (job.turnPaper) {
    // The prompt comes after side one and a wait of 5 or 8 seconds.
    ASSERT_TRUE(tmux_->WaitForText("Press any key to continue or -Q- to quit.", 12s))
        << tmux_->Text();
    EXPECT_TRUE(tmux_->Text().find("Turn paper over and place back in sheet feeder.") !=
                std::string::npos);
    tmux_->SendKeys({"x"});
  }
  EXPECT_TRUE(tmux_->WaitForText("Document printed.")) << tmux_->Text();
  ExpectExitZero();
  EXPECT_TRUE(tmux_->Text().find_first_not_of('\n') == std::string::npos)
      << "the screen is cleared at the end:\n"
      << tmux_->Text();

  const std::string got = TempDir::ReadFile(Capture());
  const std::string want = Expected(job.name);
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".qpg") << "page file left behind: " << entry.path();
  }
}

TEST_F(QuilletE2E, AKeyTypedDuringTheWaitDoesNotAnswerTheTurnPaperPrompt) {
  StartCase("booklet-five-pages");
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ASSERT_TRUE(tmux_->WaitForText("Printing side one")) << tmux_->Text();
  // The key goes once side one is out (the first half of the job's line ends: the sheet sides
  // are alike), so it comes in the 8-second wait before the prompt, however slowly the machine
  // got there.
  const std::string want = Expected("booklet-five-pages");
  auto lineEnds = [](const std::string& bytes) {
    std::size_t n = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
         at = bytes.find("\r\n", at + 2)) {
      ++n;
    }
    return n;
  };
  const std::size_t sideOneLines = lineEnds(want) / 2;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       lineEnds(TempDir::ReadFile(Capture())) < sideOneLines &&
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(lineEnds(TempDir::ReadFile(Capture())), sideOneLines) << tmux_->Text();
  tmux_->SendKeys({"x"});
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue or -Q- to quit.", 12s))
      << tmux_->Text();
  const std::size_t sideOne = TempDir::ReadFile(Capture()).size();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tmux_->Text().find("Document printed."), std::string::npos) << tmux_->Text();
  EXPECT_EQ(TempDir::ReadFile(Capture()).size(), sideOne) << "side two went out unasked";
  tmux_->SendKeys({"x"});
  EXPECT_TRUE(tmux_->WaitForText("Document printed.")) << tmux_->Text();
  ExpectExitZero();
  EXPECT_TRUE(TempDir::ReadFile(Capture()) == want);
}

INSTANTIATE_TEST_SUITE_P(Paths, PrintJobE2E,
                         ::testing::Values(JobRun{"booklet-five-pages", true},
                                           JobRun{"landscape-single-sided", false},
                                           JobRun{"portrait-single-sided", false},
                                           JobRun{"portrait-double-sided", true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quillet::e2e
