// One print job per print path, run by the real program with real keys and its real clock, the
// first parallel port led to a capture file; the capture must equal the job case's bytes.
#include <gtest/gtest.h>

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
