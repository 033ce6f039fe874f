// The CUPS port against a scheduler of the test's own, its queues leading to a loopback printer.
#include "platform/ports/cups_port.hpp"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "platform/errors.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "render/pdf_port.hpp"
#include "support/cups_scheduler.hpp"
#include "support/error_of.hpp"

namespace quillet::platform {
namespace {

using testing::LoopbackPrinter;
using testing::TestScheduler;
using namespace std::chrono_literals;

#define QUILLET_REQUIRE_SCHEDULER(s) \
  if (!(s).ok()) GTEST_SKIP() << (s).why()

// The error an action raises; number 0 when it raises none.
TrappedError Caught(const std::function<void()>& action) {
  try {
    action();
  } catch (const TrappedError& e) {
    return e;
  }
  return TrappedError(0);
}

TEST(TestScheduler, ARawQueueHandsItsJobToTheLoopbackPrinterUnchanged) {
  TestScheduler scheduler;
  QUILLET_REQUIRE_SCHEDULER(scheduler);
  LoopbackPrinter printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(scheduler.AddQueue("OFFICE", printer.Device())) << scheduler.Log();
  const std::string bytes(
      "\x1b"
      "E\x1b&l1O hello\r\n\f\x00\xff",
      18);
  std::string output;
  ASSERT_EQ(scheduler.Run("printf '" + std::string("\\033E\\033&l1O hello\\r\\n\\f\\000\\377") +
                              "' | lp -d OFFICE -o raw",
                          &output),
            0)
      << output;
  std::vector<LoopbackPrinter::Job> jobs = printer.WaitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u) << scheduler.Log();
  EXPECT_EQ(jobs[0].bytes, bytes);
}

CupsTarget Cups(const std::string& value) {
  const PortTarget t = ParsePortTarget(value);
  EXPECT_EQ(t.kind, PortTarget::Kind::kCups) << value;
  return t.cups;
}

// An opener whose wait hook and status line a test can watch and steer.
class Opener : public PortOpener {
 public:
  std::unique_ptr<Port> Open(PortId, std::string_view) override { return nullptr; }
};

class CupsPortTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scheduler_ = new TestScheduler; }
  static void TearDownTestSuite() {
    delete scheduler_;
    scheduler_ = nullptr;
  }
  void SetUp() override {
    QUILLET_REQUIRE_SCHEDULER(*scheduler_);
    ASSERT_TRUE(printer_.ok());
    UseCupsServer(scheduler_->Server());
    static int count = 0;
    queue_ = "Q" + std::to_string(++count);
    ASSERT_TRUE(scheduler_->AddQueue(queue_, printer_.Device())) << scheduler_->Log();
    opener_.SetStatusHook([this](const std::string& text) {
      statuses_.push_back(text);
      if (onStatus_) onStatus_(text);
    });
    opener_.SetWaitHook([this] { return goOn_(); });
  }
  void TearDown() override { UseCupsServer(std::nullopt); }

  CupsContext Context(bool fresh = true) {
    CupsContext c;
    c.opener = &opener_;
    c.where = "LPT1 (cups:" + queue_ + ")";
    c.timeout = 5s;
    c.pdf = [this](const std::string& key, const std::string& pdf, bool first,
                   std::optional<PaperSize> paper) {
      return pdfs_.OpenPerJob(key, pdf, first, paper);
    };
    c.fresh = fresh;
    return c;
  }

  // One job to the queue: opened, named, written and closed.
  void PrintJob(const std::string& value, const std::string& bytes, int side = 0, int sides = 1,
                bool fresh = true) {
    std::unique_ptr<Port> port = OpenCupsPort(Cups(value), Context(fresh));
    ASSERT_TRUE(port->Spooled());
    port->NameJob("REPORT.TXT", side, sides);
    ASSERT_EQ(port->Write(bytes), bytes.size());
    port->Close();
  }

  static TestScheduler* scheduler_;
  LoopbackPrinter printer_;
  std::string queue_;
  Opener opener_;
  render::PdfPorts pdfs_{render::PaperSize::kLetter};
  std::vector<std::string> statuses_;
  std::function<void(const std::string&)> onStatus_;
  std::function<bool()> goOn_ = [] { return true; };
};

TestScheduler* CupsPortTest::scheduler_ = nullptr;

TEST_F(CupsPortTest, EachSideIsAJobNamedForTheDocumentAndSideAndPrintedBeforeCloseReturns) {
  const std::string one =
      "\x1b"
      "E\x1b&l1Oside one\f\x1b"
      "E";
  const std::string two =
      "\x1b"
      "E\x1b&l1Oside two\f\x1b"
      "E";
  PrintJob("cups:" + queue_, one, 1, 2);
  // Close has followed the job to its end: the printer has it all.
  std::vector<LoopbackPrinter::Job> jobs = printer_.WaitForJobs(1, 0ms);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].bytes, one);
  PrintJob("cups:" + queue_, two, 2, 2, false);
  jobs = printer_.WaitForJobs(2, 0ms);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].bytes, two);
  EXPECT_EQ(scheduler_->JobNames(queue_),
            (std::vector<std::string>{"REPORT.TXT (side 1 of 2)", "REPORT.TXT (side 2 of 2)"}));
  PrintJob("cups:" + queue_ + "?pcl", one, 0, 1);
  EXPECT_EQ(scheduler_->JobNames(queue_).back(), "REPORT.TXT");
}

// The scheduler takes job names as UTF-8: a name's bytes that do not form it, overlong forms and
// surrogates among them, go as '?', one for each byte that begins nothing valid.
TEST_F(CupsPortTest, AJobNameGoesAsValidUtf8) {
  std::unique_ptr<Port> port = OpenCupsPort(Cups("cups:" + queue_), Context(true));
  port->NameJob("Zo\xC3\xAB\xE0\x80\xAF\xED\xA0\x80\xC0\xAF\x01.TXT", 0, 1);
  const std::string bytes =
      "\x1b"
      "E\x1b&l0Oname\f\x1b"
      "E";
  ASSERT_EQ(port->Write(bytes), bytes.size());
  port->Close();
  EXPECT_EQ(scheduler_->JobNames(queue_).back(), "Zo\xC3\xAB?????????.TXT");
}

// A job the printer's duplexer prints in one pass asks the spooler for both sides, bound at its
// edge, so that a printer that gets a rendering prints both sides too; other jobs ask nothing.
TEST_F(CupsPortTest, ADuplexJobAsksForBothSidesAtItsEdge) {
  const std::string bytes =
      "\x1b"
      "E\x1b&l2Sfront\fback\f\x1b"
      "E";
  for (Binding binding : {Binding::kShortEdge, Binding::kLongEdge, Binding::kNone}) {
    std::unique_ptr<Port> port = OpenCupsPort(Cups("cups:" + queue_), Context());
    port->NameJob("REPORT.TXT", 0, 1);
    port->PrintBothSides(binding);
    ASSERT_EQ(port->Write(bytes), bytes.size());
    port->Close();
  }
  EXPECT_EQ(scheduler_->JobSides(queue_),
            (std::vector<std::string>{"two-sided-short-edge", "two-sided-long-edge", ""}));
  EXPECT_EQ(printer_.WaitForJobs(3, 0ms).size(), 3u);
}

TEST_F(CupsPortTest, TheFormatFitsTheDestinationUnlessForced) {
  const std::string page =
      "\x1b"
      "E\x1b&l0OHello\f\x1b"
      "E";
  PrintJob("cups:" + queue_ + "?pdf", page);
  std::vector<LoopbackPrinter::Job> jobs = printer_.WaitForJobs(1, 0ms);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].bytes.starts_with("%PDF-")) << jobs[0].bytes.substr(0, 40);

  // A PostScript printer: CUPS turns the PDF into PostScript for it.
  const std::string ps = queue_ + "PS";
  std::string out;
  if (scheduler_->Run(
          "lpadmin -p " + ps + " -E -v " + printer_.Device() + " -m drv:///sample.drv/generic.ppd",
          &out) != 0) {
    GTEST_SKIP() << out;
  }
  std::unique_ptr<Port> port = OpenCupsPort(Cups("cups:" + ps), Context());
  port->NameJob("REPORT.TXT", 0, 1);
  port->Write(page);
  port->Close();
  jobs = printer_.WaitForJobs(2, 0ms);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[1].bytes.find("%!PS") != std::string::npos) << jobs[1].bytes.substr(0, 80);

  // A driver that takes PCL gets the bytes as they are.
  const std::string pcl = queue_ + "PCL";
  ASSERT_TRUE(scheduler_->AddQueue(pcl, printer_.Device(), scheduler_->PclModel()))
      << scheduler_->Log();
  port = OpenCupsPort(Cups("cups:" + pcl), Context());
  port->Write(page);
  port->Close();
  jobs = printer_.WaitForJobs(3, 0ms);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[2].bytes, page);

  // Forced to PCL, the PostScript printer gets the bytes as they are too.
  port = OpenCupsPort(Cups("cups:" + ps + "?PCL"), Context());
  port->Write(page);
  port->Close();
  jobs = printer_.WaitForJobs(4, 0ms);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[3].bytes, page);
}

// A destination's own default paper is the paper of the PDF it gets (the renderer's own is
// Letter here), unless PAPERSIZE chooses the paper.
TEST_F(CupsPortTest, APdfJobIsMadeForTheDestinationsDefaultPaper) {
  const std::string page =
      "\x1b"
      "E\x1b&l0OHello\f\x1b"
      "E";
  EXPECT_EQ(CupsDestinationPaper(Cups("cups:" + queue_), 5s), std::nullopt);
  std::string out;
  ASSERT_EQ(scheduler_->Run("lpadmin -p " + queue_ + " -o media-default=iso_a4_210x297mm", &out), 0)
      << out;
  EXPECT_EQ(CupsDestinationPaper(Cups("cups:" + queue_), 5s), PaperSize::kA4);
  PrintJob("cups:" + queue_ + "?pdf", page);
  CupsContext system = Context();
  system.ownPaper = false;
  std::unique_ptr<Port> port = OpenCupsPort(Cups("cups:" + queue_ + "?pdf"), std::move(system));
  port->Write(page);
  port->Close();
  const std::vector<LoopbackPrinter::Job> jobs = printer_.WaitForJobs(2, 5s);
  ASSERT_EQ(jobs.size(), 2u);
  const std::string a4 = "/MediaBox [ 0 0 595.", letter = "/MediaBox [ 0 0 612 792 ]";
  EXPECT_NE(jobs[0].bytes.find(a4), std::string::npos) << jobs[0].bytes.substr(0, 600);
  EXPECT_NE(jobs[1].bytes.find(letter), std::string::npos) << jobs[1].bytes.substr(0, 600);
}

TEST_F(CupsPortTest, AStoppedQueueHoldsTheCloseAndShowsWhyUntilItIsEnabled) {
  ASSERT_EQ(scheduler_->Run("cupsdisable -r 'Paper jam in tray 2' " + queue_), 0);
  onStatus_ = [this](const std::string& text) {
    if (text.find("is stopped") != std::string::npos) scheduler_->Run("cupsenable " + queue_);
  };
  PrintJob("cups:" + queue_, "held\f", 1, 2);
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.front(), queue_ + " is stopped: Paper jam in tray 2");
  EXPECT_EQ(statuses_.back(), "");  // cleared once printed
  EXPECT_EQ(printer_.WaitForJobs(1, 0ms).size(), 1u);
}

// A stopped queue is waited for up to its bound; then the job is cancelled and the run ends
// with error 24, saying why and for how long. Each change of the reason is shown once.
TEST_F(CupsPortTest, AQueueStoppedPastTheBoundCancelsTheJobWithError24) {
  ASSERT_EQ(scheduler_->Run("cupsdisable -r 'Out of toner' " + queue_), 0);
  CupsContext context = Context();
  context.queueWait = 2s;
  std::unique_ptr<Port> port = OpenCupsPort(Cups("cups:" + queue_), context);
  port->NameJob("REPORT.TXT", 1, 2);
  ASSERT_EQ(port->Write("x\f"), 2u);
  const auto start = std::chrono::steady_clock::now();
  const TrappedError e = Caught([&] { port->Close(); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(e.number(), err::kDeviceTimeout);
  EXPECT_NE(e.detail().find(queue_ + " is stopped: Out of toner for 2 seconds; job "),
            std::string::npos)
      << e.detail();
  EXPECT_TRUE(e.detail().ends_with(" was cancelled")) << e.detail();
  EXPECT_FALSE(port->SaidPrinted());
  EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), queue_ + " is stopped: Out of toner"), 1)
      << ::testing::PrintToString(statuses_);
  std::string out;
  scheduler_->Run("lpstat -o " + queue_, &out);
  EXPECT_EQ(out, "");
  scheduler_->Run("cupsenable " + queue_);
  EXPECT_EQ(printer_.WaitForJobs(1, 500ms).size(), 0u);
}

TEST_F(CupsPortTest, AJobCancelledByOthersIsError57WithTheReason) {
  ASSERT_EQ(scheduler_->Run("cupsdisable " + queue_), 0);
  onStatus_ = [this](const std::string& text) {
    if (text.find("is stopped") != std::string::npos) scheduler_->Run("cancel -a " + queue_);
  };
  const TrappedError e = Caught([&] { PrintJob("cups:" + queue_, "x\f"); });
  EXPECT_EQ(e.number(), err::kDeviceIo);
  EXPECT_TRUE(e.detail().starts_with("LPT1 (cups:" + queue_ + "): job ")) << e.detail();
  EXPECT_NE(e.detail().find(" was cancelled: "), std::string::npos) << e.detail();
}

TEST_F(CupsPortTest, AKeyCancelsTheJobItWaitsFor) {
  ASSERT_EQ(scheduler_->Run("cupsdisable " + queue_), 0);
  bool stopped = false;
  onStatus_ = [&](const std::string& text) {
    stopped = stopped || text.find("is stopped") != std::string::npos;
  };
  goOn_ = [&] { return !stopped; };
  const auto start = std::chrono::steady_clock::now();
  PrintJob("cups:" + queue_, "x\f");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  std::string out;
  scheduler_->Run("lpstat -o " + queue_, &out);
  EXPECT_EQ(out, "");
  scheduler_->Run("cupsenable " + queue_);
  EXPECT_EQ(printer_.WaitForJobs(1, 500ms).size(), 0u);
}

TEST_F(CupsPortTest, AMissingDestinationOrSchedulerIsError68WithAHint) {
  TrappedError e = Caught([&] { OpenCupsPort(Cups("cups:NOPE"), Context()); });
  EXPECT_EQ(e.number(), err::kDeviceUnavailable);
  EXPECT_EQ(e.detail(), "no CUPS destination named NOPE; lpstat -e lists the destinations");
  UseCupsServer("127.0.0.1:1");
  e = Caught([&] { OpenCupsPort(Cups("cups:" + queue_), Context()); });
  EXPECT_EQ(e.number(), err::kDeviceUnavailable);
  EXPECT_TRUE(e.detail().find("no print scheduler answers at 127.0.0.1") != std::string::npos)
      << e.detail();
  EXPECT_TRUE(e.detail().ends_with("; lpstat -e lists the destinations")) << e.detail();
}

TEST_F(CupsPortTest, Lpt1LeadsByVariableThenPortsFileThenDeviceThenTheDefaultDestination) {
  std::map<std::string, std::string> env = {{"CUPS_SERVER", scheduler_->Server()}};
  HostPortOpener ports([&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  using Source = HostPortOpener::Route::Source;
  ports.UsePortsFile(PortsFile::Parse("# mine\nLPT1 = tcp://printer:9100\n", "p.conf"));
  env["QUILLET_LPT1"] = "cups:" + queue_;
  EXPECT_EQ(ports.RouteOf(PortId::kLpt1).source, Source::kVariable);
  EXPECT_EQ(ports.RouteOf(PortId::kLpt1).value, "cups:" + queue_);
  env.erase("QUILLET_LPT1");
  EXPECT_EQ(ports.RouteOf(PortId::kLpt1).source, Source::kPortsFile);
  EXPECT_EQ(ports.RouteOf(PortId::kLpt1).why, "p.conf:2");
  if (std::filesystem::exists("/dev/usb/lp0") || std::filesystem::exists("/dev/lp0")) return;
  ports.UsePortsFile(PortsFile{});
  ASSERT_EQ(scheduler_->Run("lpadmin -d " + queue_), 0);
  HostPortOpener::Route route = ports.RouteOf(PortId::kLpt1);
  EXPECT_EQ(route.source, Source::kCupsDefault);
  EXPECT_EQ(route.value, "cups:" + queue_);
  // The default destination takes the job like any other.
  std::unique_ptr<Port> port = ports.Open(PortId::kLpt1, "");
  EXPECT_EQ(port->Where(), "LPT1 (cups:" + queue_ + ", the default destination)");
  port->Write("x\f");
  port->Close();
  EXPECT_EQ(printer_.WaitForJobs(1, 0ms).size(), 1u);
}

TEST(CupsTarget, ValuesAreReadOrRefused) {
  struct Case {
    const char* value;
    const char* name;
    const char* instance;
    CupsTarget::Format format;
  };
  const Case cases[] = {
      {"cups:OFFICE", "OFFICE", "", CupsTarget::Format::kChoose},
      {"CUPS:office/draft", "office", "draft", CupsTarget::Format::kChoose},
      {"cups:", "", "", CupsTarget::Format::kChoose},
      {"cups:?pdf", "", "", CupsTarget::Format::kPdf},
      {"cups:A/b?PCL", "A", "b", CupsTarget::Format::kPcl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CupsTarget t = Cups(c.value);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.instance, c.instance);
    EXPECT_EQ(t.format, c.format);
  }
  for (const char* bad :
       {"cups:A?ps", "cups:A/", "cups:/b", "cups:A/b/c", "cups:My Printer", "cups:A?"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testing::ErrorOf([&] { ParsePortTarget(bad); }), err::kBadFileName);
  }
}

}  // namespace
}  // namespace quillet::platform
