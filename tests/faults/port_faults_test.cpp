// A printer port that fails in the middle of a job, on the real program: the port is a FIFO whose
// reader goes away, pauses past the device time-out, or stops for good.
#include <gtest/gtest.h>

#include "faults/real_program.hpp"

namespace quillet::testing {
namespace {

// A one-page portrait job of 17012 bytes, more than the FIFO holds.
const char kJob[] = "portrait-single-sided";

class PortFaults : public RealProgramTest {
 protected:
  // Starts the job on a FIFO printer with the plan and begins printing.
  void PrintTo(FifoPrinter::Plan plan) {
    PutDocument(JobCaseFile(kJob, "document.txt"), JobCaseFile(kJob, "settings.qlt"));
    printer_ = std::make_unique<FifoPrinter>(dir_.path() / "lpt1", plan);
    Start((dir_.path() / "lpt1").string());
    tmux_->SendKeys({"B"});
  }
  std::string Expected() const { return JobCaseFile(kJob, "printer.expected"); }

  std::unique_ptr<FifoPrinter> printer_;
};

TEST_F(PortFaults, ReaderThatGoesAwayGives57AndNoSuccess) {
  PrintTo({.first = 5000, .then = FifoPrinter::Plan::kClose});
  Watch w = WatchUntilExit(20s);
  ExpectCleanEnd(w, 57);
  EXPECT_EQ(w.Errors(), std::set<int>{57}) << w.seen;
  EXPECT_FALSE(w.Saw("Document printed.")) << "a failed job was reported as printed";
  printer_->Stop();
  EXPECT_EQ(printer_->Received(), Expected().substr(0, 5000));
}

TEST_F(PortFaults, PauseLongerThanOneTimeOutIsRetriedSilently) {
  PrintTo({.first = 2000, .pause = 12s});
  Watch w = WatchUntilExit(40s);
  ExpectCleanEnd(w);
  EXPECT_TRUE(w.Saw("Document printed.")) << w.seen;
  EXPECT_FALSE(w.Saw("Error")) << w.seen;
  printer_->Stop();
  const std::string got = printer_->Received();
  EXPECT_EQ(got.size(), Expected().size());
  EXPECT_TRUE(got == Expected()) << "the printer got other bytes than a clean run's";
}

// Eight time-outs of ten seconds each: about 80 s of real time.
TEST_F(PortFaults, PrinterThatNeverResumesGives24AtTheEighthTimeOut) {
  PrintTo({.first = 2000, .then = FifoPrinter::Plan::kStall});
  const std::string error = "Error encountered.  Error number";
  Watch w = WatchUntilExit(150s, {error});
  ExpectCleanEnd(w, 24);
  EXPECT_EQ(w.Errors(), std::set<int>{24}) << w.seen;
  EXPECT_EQ(Stderr(), "quillet: error 24, device timeout: LPT1 (QUILLET_LPT1=" +
                          (dir_.path() / "lpt1").string() +
                          "): the printer took no byte for 10 seconds, 8 times\n");
  EXPECT_FALSE(w.Saw("Document printed."));
  ASSERT_TRUE(w.firstSeen.contains(error));
  ASSERT_TRUE(printer_->StoppedAt().has_value());
  const double seconds =
      std::chrono::duration<double>(w.firstSeen[error] - *printer_->StoppedAt()).count();
  // Seven silent time-outs take 70 s, the eighth is reported at 80 s.
  EXPECT_GT(seconds, 78.0);
  EXPECT_LT(seconds, 88.0);
  printer_->Stop();
  const std::string got = printer_->Received();
  EXPECT_EQ(got, Expected().substr(0, got.size())) << "no byte twice, none lost";
}

}  // namespace
}  // namespace quillet::testing
