// A printer port that fails in the middle of a job, on the real program: the port is a FIFO whose
// reader goes away, pauses past the device time-out, or stops for good.
#include <gtest/gtest.h>

#include "faults/fault_fixture.hpp"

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

// A printer with no reader yet: whatever pagination drew (its last progress line, the last
// document line on row 21) is on the screen while the port waits.
TEST_F(PortFaults, AFifoWithNoReaderShowsTheLastFrameOfPagination) {
  PutDocument("first line\r\nsecond line\r\nthe last line of the document\r\n",
              JobCaseFile(kJob, "settings.qlt"));
  ASSERT_EQ(mkfifo((dir_.path() / "lpt1").c_str(), 0600), 0);
  Start((dir_.path() / "lpt1").string());
  tmux_->SendKeys({"B"});
  ASSERT_TRUE(tmux_->WaitForText("Building page 1 - Line 3", 1s)) << tmux_->Text();
  EXPECT_TRUE(tmux_->WaitForText("the last line of the document", 1s)) << tmux_->Text();
  EXPECT_EQ(tmux_->Rows()[20].substr(0, 29), "the last line of the document");
}

// A large font going out to a slow printer: the download's screen is there while the port
// waits, and a key stops the copy and leads back to the menu.
TEST_F(PortFaults, ASlowFontDownloadShowsItsScreenAndAKeyStopsIt) {
  std::string settings = JobCaseFile(kJob, "settings.qlt");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = settings.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    lines.push_back(settings.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 10u);
  lines[8] = "cover.txt";
  lines[9] = "font.sfp";
  settings.clear();
  for (const std::string& line : lines) settings += line + "\r\n";
  PutDocument(JobCaseFile(kJob, "document.txt"), settings);
  const std::size_t fontSize = 400000;
  WriteFile(Folder() / "cover.txt", "A cover\r\n");
  WriteFile(Folder() / "font.sfp", std::string(fontSize, 'x'));
  printer_ = std::make_unique<FifoPrinter>(
      dir_.path() / "lpt1",
      FifoPrinter::Plan{.chunk = 512, .interval = std::chrono::milliseconds(20)});
  Start((dir_.path() / "lpt1").string());
  tmux_->SendKeys({"B"});
  ASSERT_TRUE(tmux_->WaitForText("Downloading Font ...", 20s)) << tmux_->Text();
  tmux_->SendKeys({"x"});
  ASSERT_TRUE(tmux_->WaitForText("Begin print", 20s)) << tmux_->Text();
  EXPECT_LT(printer_->ReceivedSize(), fontSize / 2);
  tmux_->SendKeys({"Q"});
  Watch w = WatchUntilExit(10s);
  ExpectCleanEnd(w);
}

// Ten portrait pages, far more than the FIFO and the program's buffer hold.
std::string TenPages() {
  std::string document;
  for (int i = 1; i <= 660; ++i) document += "Line " + std::to_string(i) + " of ten pages\r\n";
  return document;
}

// A slow printer: once the stop shows, it gets what was already in the FIFO, then the resets;
// nothing composed that had to wait for it. The count starts when the stop shows, not when the
// key is sent: how long the key takes to reach the program is the machine's business, and the
// printer reads on meanwhile.
TEST_F(PortFaults, AKeyWithASlowPrinterSendsNothingThatWaitedForIt) {
  PutDocument(TenPages(), JobCaseFile(kJob, "settings.qlt"));
  printer_ = std::make_unique<FifoPrinter>(
      dir_.path() / "lpt1",
      FifoPrinter::Plan{.chunk = 512, .interval = std::chrono::milliseconds(20)});
  Start((dir_.path() / "lpt1").string());
  tmux_->SendKeys({"B"});
  for (auto end = Clock::now() + 30s; printer_->ReceivedSize() < 8000 && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(printer_->ReceivedSize(), 8000u);
  ASSERT_TRUE(tmux_->WaitForText("Any key aborts!", 20s)) << tmux_->Text();
  tmux_->SendKeys({"x"});
  ASSERT_TRUE(TimeUntilGone("Any key aborts!", 30s).has_value()) << tmux_->Text();
  const std::size_t atStop = printer_->ReceivedSize();
  Watch w = WatchUntilExit(20s);
  ExpectCleanEnd(w, 80);
  EXPECT_EQ(w.Errors(), std::set<int>{80}) << w.seen;
  EXPECT_FALSE(w.Saw("Document printed.")) << w.seen;
  printer_->Stop();
  const std::string got = printer_->Received();
  EXPECT_TRUE(
      got.ends_with("\x1b"
                    "E\x1b"
                    "E"));
  // The FIFO holds 4 KB; the resets are 4 bytes.
  EXPECT_LE(got.size() - atStop, 4096u + 4u)
      << "composed lines that waited still reached the printer";
}

// A printer that stalls: a key pressed during the stall stops the job at once, without waiting
// for the printer to come back; the resets get only their short try, and when the printer comes
// back it gets nothing of what waited. The stall is long (20 s) so that a slow machine's key,
// however late, still comes well inside it.
TEST_F(PortFaults, AKeyDuringAStallStopsTheJob) {
  PutDocument(TenPages(), JobCaseFile(kJob, "settings.qlt"));
  printer_ = std::make_unique<FifoPrinter>(dir_.path() / "lpt1",
                                           FifoPrinter::Plan{.first = 6000, .pause = 20s});
  Start((dir_.path() / "lpt1").string());
  tmux_->SendKeys({"B"});
  for (auto end = Clock::now() + 30s; !printer_->StoppedAt() && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(printer_->StoppedAt().has_value());
  std::this_thread::sleep_for(1s);  // the program is blocked on the full FIFO
  tmux_->SendKeys({"x"});
  // A stopped job ends with its own error in place of "Document printed.".
  const std::string printed = "Error number  80";
  Watch w = WatchUntilExit(40s, {printed});
  ExpectCleanEnd(w, 80);
  ASSERT_TRUE(w.firstSeen.contains(printed)) << w.seen;
  const double seconds =
      std::chrono::duration<double>(w.firstSeen[printed] - *printer_->StoppedAt()).count();
  // The key came a second into the stall; the printer is back only after twenty.
  EXPECT_LT(seconds, 10.0);
  printer_->Stop();
  EXPECT_LE(printer_->ReceivedSize(), 6000u + 4096u + 4u)
      << "lines that waited out the stall were printed";
}

}  // namespace
}  // namespace quillet::testing
