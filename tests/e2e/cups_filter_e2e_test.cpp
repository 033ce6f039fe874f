// quillet-cups as a print server runs it: a scheduler of the test's own with the filter in its
// filter folder, booklet queues made from the filter's own PPDs, leading to loopback printers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/render.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "support/command_output.hpp"
#include "support/cups_scheduler.hpp"
#include "support/first_difference.hpp"
#include "support/temp_dir.hpp"

namespace quillet {
namespace {

using testing::LoopbackPrinter;
using testing::TempDir;
using testing::TestScheduler;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#define QUILLET_REQUIRE_SCHEDULER(s) \
  if (!(s).ok()) GTEST_SKIP() << (s).why()

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The output of a shell command, and its exit status.
int Shell(const std::string& command, std::string* output = nullptr) {
  return testing::RunCommand("{ " + command + "; } 2>&1", output);
}

// The filter run alone as the scheduler runs it: the input on standard input, PPD unset
// unless given.
struct FilterRun {
  std::string input, options, environment, redirect;
  std::string error;  // the ERROR: line's words; empty for a job that prints
};

// A report of five pages: an eight-page booklet on two sheets.
std::string Report(int lines = 300) {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    text += "Line " + std::to_string(i) + " of the quarterly report, as typed.\n";
  }
  return text;
}

// The job id lp printed ("request id is booklet-3 (1 file(s))").
int JobId(const std::string& lpOutput) {
  const std::size_t at = lpOutput.find("request id is ");
  const std::size_t space = lpOutput.find(' ', at + 14);
  const std::size_t dash = lpOutput.rfind('-', space);
  if (at == std::string::npos || space == std::string::npos || dash == std::string::npos) return 0;
  return std::atoi(lpOutput.c_str() + dash + 1);
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct Layout {
  const char* option;
  const char* orientation;
  const char* sides;
};
constexpr Layout kLayouts[] = {{"Booklet", "L", "D"},
                               {"TwoUp", "L", "S"},
                               {"Portrait", "P", "S"},
                               {"PortraitDuplex", "P", "D"}};

// What `quillet --print` sends for the same choices to a spooler (a command port: each sheet-side
// pass a job of its own, in side1, side2), on letter paper; *sides: the sheet sides they print. A
// double-sided job without a duplexer is run on a terminal of its own whose user answers the
// turn-over question with Enter.
std::vector<std::string> PrintedByQuillet(const settings::Settings& s, const std::string& text,
                                          bool duplex, int* sides) {
  TempDir dir;
  dir.Write("report.txt", text);
  dir.Write("report.qlt", settings::FormatSettingsFile(s));
  const std::string port = "|n=$(cat " + dir / "n" +
                           " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + dir / "n" +
                           "; cat > " + dir.str() + "/side$n";
  std::string output;
  const std::string run =
      "env -u PRINTER HOME=" + Quoted(dir.str()) + " XDG_CONFIG_HOME=" + Quoted(dir.str()) +
      " PAPERSIZE=letter QUILLET_LPT1=" + Quoted(port) +
      (duplex ? " QUILLET_LPT1_DUPLEX=yes " : " ") + QUILLET_BINARY + " --print report.txt";
  const bool turnOver = !duplex && s.DoubleSided();
  const int status = Shell(
      "cd " + Quoted(dir.str()) + " && " +
          (turnOver ? "(for i in $(seq 40); do sleep 0.5; printf '\\r'; done) | script -qfec " +
                          Quoted(run) + " /dev/null"
                    : run + " </dev/null"),
      &output);
  EXPECT_EQ(status, 0) << output;
  // The sheet sides the jobs print, as a printer lays them out.
  *sides = 0;
  std::vector<std::string> jobs;
  for (int n = 1; fs::exists(dir / ("side" + std::to_string(n))); ++n) {
    jobs.push_back(TempDir::ReadFile(dir / ("side" + std::to_string(n))));
    *sides += render::CheckStream(jobs.back(), render::PaperSize::kLetter).pages;
  }
  return jobs;
}

settings::Settings Choices(const Layout& layout, const std::string& header) {
  settings::Settings s;
  s.Orientation = layout.orientation;
  s.Sides = layout.sides;
  s.Header = header;
  return s;
}

class CupsFilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scheduler_ = new TestScheduler({QUILLET_CUPS_BINARY});
    ppds_ = new TempDir;
    for (const char* kind : {"pcl", "pdf"}) {
      Shell(std::string("PAPERSIZE=letter ") + QUILLET_CUPS_BINARY + " --ppd " + kind + " > " +
            Quoted(*ppds_ / (std::string(kind) + ".ppd")));
    }
  }
  static void TearDownTestSuite() {
    delete scheduler_;
    delete ppds_;
  }
  void SetUp() override {
    QUILLET_REQUIRE_SCHEDULER(*scheduler_);
    ASSERT_TRUE(printer_.ok());
  }

  // A booklet queue made from the filter's PPD, as the README tells an administrator to.
  void AddQueue(const std::string& name, const char* kind, bool duplexer) {
    std::string output;
    ASSERT_EQ(scheduler_->Run("lpadmin -p " + name + " -E -v " + printer_.Device() + " -P " +
                                  Quoted(*ppds_ / (std::string(kind) + ".ppd")) +
                                  (duplexer ? " -o Duplexer=True" : ""),
                              &output),
              0)
        << output;
  }

  // Sends the text with lp; the job's id.
  int Send(const std::string& queue, const std::string& text, const std::string& options) {
    dir_.Write("report.txt", text);
    std::string output;
    EXPECT_EQ(scheduler_->Run(
                  "lp -d " + queue + " -t report " + options + " " + Quoted(dir_ / "report.txt"),
                  &output),
              0)
        << output;
    return JobId(output);
  }

  // The page log's lines of a job.
  int PagesLogged(int job) {
    int n = 0;
    // The scheduler sums a job's pages on one line: "QUEUE USER JOB [DATE] total N ...".
    const std::string id = " " + std::to_string(job) + " [";
    for (const std::string& line : Lines(scheduler_->PageLog())) {
      const std::size_t total = line.find("] total ");
      if (line.find(id) != std::string::npos && total != std::string::npos) {
        n += std::atoi(line.c_str() + total + 8);
      }
    }
    return n;
  }

  static TestScheduler* scheduler_;
  static TempDir* ppds_;
  LoopbackPrinter printer_;
  TempDir dir_;
};
TestScheduler* CupsFilterTest::scheduler_ = nullptr;
TempDir* CupsFilterTest::ppds_ = nullptr;

TEST_F(CupsFilterTest, EachLayoutReachesThePrinterAsQuilletPrintsIt) {
  AddQueue("booklet", "pcl", true);
  std::size_t expected = 0;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.option);
    const int job = Send("booklet", Report(), std::string("-o QuilletLayout=") + layout.option);
    ASSERT_NE(job, 0);
    const std::vector<LoopbackPrinter::Job> got = printer_.WaitForJobs(++expected);
    ASSERT_EQ(got.size(), expected) << scheduler_->Log();
    int sides = 0;
    const std::vector<std::string> want =
        PrintedByQuillet(Choices(layout, "report"), Report(), true, &sides);
    ASSERT_EQ(want.size(), 1u);
    EXPECT_EQ(got.back().bytes, want[0]) << testing::FirstDifference(got.back().bytes, want[0]);
    // The scheduler counts the job's sheet sides.
    for (int i = 0; i < 50 && PagesLogged(job) < sides; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(PagesLogged(job), sides) << scheduler_->PageLog();
  }
}

TEST_F(CupsFilterTest, TheBackSidesWaitHeldUntilTheSenderReleasesThem) {
  AddQueue("manual", "pcl", false);
  const auto sent = std::chrono::steady_clock::now();
  const int job = Send("manual", Report(), "");  // the defaults make a booklet
  ASSERT_NE(job, 0);
  std::vector<LoopbackPrinter::Job> got = printer_.WaitForJobs(1);
  ASSERT_EQ(got.size(), 1u) << scheduler_->Log();
  const std::string held = "report (side 2 of 2): turn the stack over, then release";
  std::vector<std::string> pending;
  for (int i = 0; i < 100; ++i) {
    // Side one's job ends once the back sides' job is on the queue.
    pending = scheduler_->JobNames("manual", true);
    if (pending == std::vector<std::string>{held}) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(pending, std::vector<std::string>{held}) << scheduler_->Log();
  // The filter does not first wait the turn-paper prompt's 8 seconds (the time a printer is
  // given to put side one out): nobody turns the stack while it runs.
  // (The scheduler's own steps take some 4 seconds here; with the wait it was 8.05.)
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 8s);
  // Held: nothing more reaches the printer until it is released.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(printer_.WaitForJobs(2, 0ms).size(), 1u);
  std::string output;
  ASSERT_EQ(scheduler_->Run("lp -i " + std::to_string(job + 1) + " -H resume", &output), 0)
      << output;
  got = printer_.WaitForJobs(2);
  ASSERT_EQ(got.size(), 2u) << scheduler_->Log();

  int sides = 0;
  const std::vector<std::string> want =
      PrintedByQuillet(Choices(kLayouts[0], "report"), Report(), false, &sides);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(got[0].bytes, want[0]) << testing::FirstDifference(got[0].bytes, want[0]);
  EXPECT_EQ(got[1].bytes, want[1]) << testing::FirstDifference(got[1].bytes, want[1]);
  EXPECT_TRUE(scheduler_->JobNames("manual", true).empty());
}

// The pages of a PDF: its page objects.
int PdfPages(const std::string& pdf) {
  int n = 0;
  for (std::size_t at = 0; (at = pdf.find("/Type /Page", at)) != std::string::npos; at += 11) {
    if (pdf.compare(at + 11, 1, "s") != 0) ++n;
  }
  return n;
}

TEST_F(CupsFilterTest, APdfQueueGetsOnePagePerSheetSide) {
  AddQueue("bookletpdf", "pdf", true);
  std::size_t expected = 0;
  for (const Layout& layout : {kLayouts[0], kLayouts[2]}) {
    SCOPED_TRACE(layout.option);
    const int job =
        Send("bookletpdf", Report(), std::string("-n 2 -o QuilletLayout=") + layout.option);
    const std::vector<LoopbackPrinter::Job> got = printer_.WaitForJobs(++expected);
    ASSERT_EQ(got.size(), expected) << scheduler_->Log();
    int sides = 0;
    PrintedByQuillet(Choices(layout, "report"), Report(), true, &sides);
    sides *= 2;  // both copies, collated
    EXPECT_TRUE(got.back().bytes.starts_with("%PDF-"));
    EXPECT_EQ(PdfPages(got.back().bytes), sides);
    for (int i = 0; i < 50 && PagesLogged(job) < sides; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(PagesLogged(job), sides) << scheduler_->PageLog();
  }
}

TEST_F(CupsFilterTest, APdfQueueWithoutADuplexerHoldsTheBackSidesAsAPdfOfTheirOwn) {
  AddQueue("manualpdf", "pdf", false);
  const int job = Send("manualpdf", Report(), "");
  ASSERT_NE(job, 0);
  ASSERT_EQ(printer_.WaitForJobs(1).size(), 1u) << scheduler_->Log();
  std::vector<std::string> pending;
  for (int i = 0; i < 100 && pending.size() != 1; ++i) {
    std::this_thread::sleep_for(100ms);
    pending = scheduler_->JobNames("manualpdf", true);
  }
  ASSERT_EQ(pending.size(), 1u);
  std::string output;
  ASSERT_EQ(scheduler_->Run("lp -i " + std::to_string(job + 1) + " -H resume", &output), 0)
      << output;
  const std::vector<LoopbackPrinter::Job> got = printer_.WaitForJobs(2);
  ASSERT_EQ(got.size(), 2u) << scheduler_->Log();
  // Two sheets: their fronts, then their backs.
  for (const LoopbackPrinter::Job& side : got) {
    EXPECT_TRUE(side.bytes.starts_with("%PDF-"));
    EXPECT_EQ(PdfPages(side.bytes), 2);
  }
}

// What the scheduler's temporary folder holds.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code e;
  for (const auto& entry : fs::directory_iterator(folder, e)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(CupsFilterTest, ACancelEndsTheJobWithinASecondAndLeavesNothing) {
  // A printer that takes the connection and never reads: the job stalls once its buffers fill.
  int port = 0;
  const int stalled = testing::LoopbackListener(8, port);
  ASSERT_GE(stalled, 0);
  std::string output;
  ASSERT_EQ(scheduler_->Run("lpadmin -p stall -E -v socket://127.0.0.1:" + std::to_string(port) +
                                " -P " + Quoted(*ppds_ / "pcl.ppd"),
                            &output),
            0)
      << output;
  const std::set<std::string> before = Entries(scheduler_->TempFolder());
  const int job = Send("stall", Report(150000), "-o QuilletLayout=TwoUp");
  ASSERT_NE(job, 0);
  // The filter is at work: its folder is there, and stays while the printer takes nothing.
  auto filterFolder = [&] {
    for (const std::string& name : Entries(scheduler_->TempFolder())) {
      if (name.starts_with("quillet-cups-")) return true;
    }
    return false;
  };
  for (int i = 0; i < 200 && !filterFolder(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(filterFolder()) << scheduler_->Log();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(filterFolder());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(scheduler_->Run("cancel " + std::to_string(job), &output), 0) << output;
  while (filterFolder() && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(10ms);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf(
      "the filter was gone %lld ms after the cancel\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 1s);
  EXPECT_EQ(Entries(scheduler_->TempFolder()), before);
  close(stalled);
}

// A job the filter refuses fails with its reason in the log, nothing reaches the printer, and
// the queue prints the next job.
TEST_F(CupsFilterTest, ARefusedJobFailsAndTheQueuePrintsTheNext) {
  AddQueue("careful", "pcl", true);
  struct Case {
    std::string text, options, error;
  } cases[] = {
      {std::string("text\0\x01\x02 binary", 14), "-o document-format=text/plain",
       "the document is not text"},
      {Report(), "-o QuilletLayout=Bookelt", "QuilletLayout has no choice \\\"Bookelt\\\""},
      {Report(), "-o QuilletLayuot=Booklet", "no option is named QuilletLayuot"},
      {Report(), "-o QuilletBorder=300", "QuilletBorder has no choice \\\"300\\\""},
      {Report(), "-n 150", "copies must be a number from 1 to 99, not \\\"150\\\""},
      {Report(), "-o QuilletHeader=" + std::string(300, 'x'), "QuilletHeader is longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const int job = Send("careful", c.text, c.options);
    ASSERT_NE(job, 0);
    // The reason is the job's message, in the scheduler's log.
    const std::string tag = "[Job " + std::to_string(job) + "] ";
    auto said = [&](const std::string& log) {
      for (const std::string& line : Lines(log)) {
        if (line.find(tag) != std::string::npos && line.find(c.error) != std::string::npos) {
          return true;
        }
      }
      return false;
    };
    std::string log = scheduler_->Log();
    for (int i = 0; i < 100 && !said(log); ++i) {
      std::this_thread::sleep_for(100ms);
      log = scheduler_->Log();
    }
    std::string state;
    scheduler_->Run("lpstat -W completed -o careful", &state);
    EXPECT_EQ(state.find("careful-" + std::to_string(job) + " "), std::string::npos)
        << "reported printed: " << state;
    EXPECT_TRUE(said(log)) << log;
  }
  EXPECT_TRUE(printer_.WaitForJobs(1, 500ms).empty());
  Send("careful", Report(), "");
  EXPECT_EQ(printer_.WaitForJobs(1).size(), 1u) << scheduler_->Log();
}

TEST(CupsFilter, RefusesWhatItCannotPrintWithAnErrorLineAndNoPageCounted) {
  TempDir dir;
  const std::string ppd = dir / "q.ppd";
  Shell(std::string(QUILLET_CUPS_BINARY) + " --ppd pcl > " + Quoted(ppd));
  const FilterRun runs[] = {
      {"", "", "", "", "ERROR: the document is empty"},
      {std::string("PK\x03\x04\0\0binary", 12), "", "", "", "ERROR: the document is not text"},
      {std::string(1000000, '\f'), "", "", "", "ERROR: the document makes more than 20000 pages"},
      {Report(), "QuilletLayout=TwoUp", "", ">&-", "ERROR: standard output is closed"},
      {Report(), "", "PPD=" + dir / "missing.ppd", "", "ERROR: the queue's PPD"},
      {Report(), "QuilletLayout=Portrait", "PPD=" + ppd, "", ""},
  };
  for (const FilterRun& r : runs) {
    SCOPED_TRACE(r.options + " " + r.environment + " " + r.redirect);
    dir.Write("in.txt", r.input);
    std::string err;
    const int status =
        Shell("cd " + Quoted(dir.str()) + " && env -u PRINTER -u PPD TMPDIR=" + Quoted(dir.str()) +
                  " " + r.environment + " " + QUILLET_CUPS_BINARY + " 7 user report 1 " +
                  Quoted(r.options) + " < in.txt 2> err.txt > out.pcl " + r.redirect,
              nullptr);
    err = dir.Read("err.txt");
    if (r.error.empty()) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_NE(err.find("PAGE: 5 1\n"), std::string::npos) << err;
      EXPECT_TRUE(dir.Read("out.pcl").starts_with("\x1b&l0O")) << err;  // portrait
    } else {
      EXPECT_EQ(status, 1) << err;
      EXPECT_NE(err.find(r.error), std::string::npos) << err;
      EXPECT_EQ(err.find("PAGE:"), std::string::npos) << err;
    }
    // Nothing of the job is left in its temporary folder.
    std::set<std::string> left = Entries(dir.str());
    for (const char* ours : {"in.txt", "err.txt", "out.pcl", "q.ppd"}) left.erase(ours);
    EXPECT_TRUE(left.empty()) << *left.begin();
  }
}

}  // namespace
}  // namespace quillet
