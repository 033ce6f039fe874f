// Ports led to a .pdf path: the run's bytes rendered into that PDF, through the host's port
// opener and through the real program.
#include "render/pdf_port.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "e2e/e2e_support.hpp"
#include "platform/errors.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "platform/termination.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

using quillet::testing::TempDir;
using namespace std::chrono_literals;

int PageCount(const std::string& pdf) {
  const std::size_t at = pdf.find("/Type /Pages");
  if (at == std::string::npos) return -1;
  const std::size_t count = pdf.find("/Count ", at);
  return count == std::string::npos ? -1 : std::stoi(pdf.substr(count + 7));
}

class PdfPortTest : public ::testing::Test {
 protected:
  PdfPortTest()
      : ports_([this](const std::string& name) -> std::optional<std::string> {
          if (name == "QUILLET_LPT1") return (dir_.path() / "job.pdf").string();
          return std::nullopt;
        }) {
    ports_.RenderPdfWith([this](const std::string& p, bool fresh) { return pdf_.Open(p, fresh); });
  }
  void Print(const std::string& bytes) {
    auto port = ports_.Open(platform::PortId::kLpt1, "");
    // In two writes, as a channel would hand them over.
    port->Write(bytes.substr(0, bytes.size() / 2));
    port->Write(bytes.substr(bytes.size() / 2));
    port->Close();
  }

  TempDir dir_;
  PdfPorts pdf_{PaperSize::kLetter};
  platform::HostPortOpener ports_;
};

TEST_F(PdfPortTest, EveryCloseLeavesThePdfOfTheWholeRunSoFar) {
  const std::string side =
      "\x1b"
      "E" +
      std::string("one side\f") +
      "\x1b"
      "E";
  Print(side);
  EXPECT_EQ(PageCount(dir_.Read("job.pdf")), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "job.pdf.part"));
  // A later open in the same run (the document after its cover sheets) adds to the capture.
  Print(side + side);
  EXPECT_EQ(PageCount(dir_.Read("job.pdf")), 3);

  // A new run starts afresh.
  platform::HostPortOpener again([this](const std::string&) -> std::optional<std::string> {
    return (dir_.path() / "job.pdf").string();
  });
  again.RenderPdfWith([this](const std::string& p, bool fresh) { return pdf_.Open(p, fresh); });
  auto port = again.Open(platform::PortId::kLpt1, "");
  port->Write(side);
  port->Close();
  EXPECT_EQ(PageCount(dir_.Read("job.pdf")), 1);
}

TEST_F(PdfPortTest, APdfInAMissingFolderIsPathNotFound) {
  PdfPorts pdf(PaperSize::kLetter);
  auto port = pdf.Open((dir_.path() / "missing" / "job.pdf").string(), true);
  port->Write("x\f");
  try {
    port->Close();
    FAIL() << "no error";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kPathNotFound);
  }
}

// The run's bytes are kept where TMPDIR says (a print scheduler gives its filters a folder of
// their own): a TMPDIR that is no folder is said, with its name, when the port opens.
TEST_F(PdfPortTest, TheRunsBytesAreKeptUnderTmpdir) {
  const std::string missing = (dir_.path() / "no-such-folder").string();
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", missing.c_str(), 1);
  std::string said;
  try {
    PdfPorts(PaperSize::kLetter).Open((dir_.path() / "job.pdf").string(), true);
  } catch (const TrappedError& e) {
    said = e.detail();
  }
  setenv("TMPDIR", dir_.path().c_str(), 1);
  PdfPorts pdf(PaperSize::kLetter);  // outlives its port
  auto port = pdf.Open((dir_.path() / "job.pdf").string(), true);
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(said, "a scratch file in " + missing + ": No such file or directory");
  port->Write("x\f");
  port->Close();
  EXPECT_EQ(PageCount(dir_.Read("job.pdf")), 1);
}

// A few hundred bytes asking for twenty thousand pages: refused, and no PDF is left.
TEST_F(PdfPortTest, ACaptureOfFarMorePagesThanItsBytesIsAnOverflow) {
  PdfPorts pdf(PaperSize::kLetter);
  const std::string path = (dir_.path() / "bomb.pdf").string();
  auto port = pdf.Open(path, true);
  port->Write("\x1b&l99X" + std::string(200, '\f'));
  try {
    port->Close();
    FAIL() << "no error";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kOverflow);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

// A signal while the run is rendered: the rendering stops within a few sheet sides, the workers
// are joined, and no PDF is left.
TEST_F(PdfPortTest, ASignalWhileRenderingEndsItAndLeavesNoPdf) {
  PdfPorts pdf(PaperSize::kLetter);
  const std::string path = (dir_.path() / "signal.pdf").string();
  auto port = pdf.Open(path, true);
  std::string pages;
  for (int i = 0; i < 2000; ++i) pages += "a page of text\f";
  port->Write(pages);
  platform::NoteTermination(SIGTERM);
  EXPECT_THROW(port->Close(), platform::Terminated);
  platform::NoteTermination(0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The port opener's wait hook is asked while the run is rendered (about ten times a second, so
// the screen stays current); when it gives up, as a key that stops the job does, the rendering
// ends within a few pages and the PDF stays as it was.
TEST_F(PdfPortTest, TheWaitHookIsAskedWhileRenderingAndAKeyEndsIt) {
  PdfPorts pdf(PaperSize::kLetter);
  const std::string path = (dir_.path() / "key.pdf").string();
  dir_.Write("key.pdf", "the old PDF");
  std::string pages;
  for (int i = 0; i < 3000; ++i) pages += "a page of text\f";
  int asked = 0;
  pdf.SetWaitHook([&] {
    ++asked;
    return false;
  });
  auto port = pdf.Open(path, true);
  port->Write(pages);
  const auto start = std::chrono::steady_clock::now();
  port->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(dir_.Read("key.pdf") == "the old PDF");
  // Dropped after the stop, the port renders nothing more.
  port->Abort(
      "\x1b"
      "E");
  EXPECT_TRUE(dir_.Read("key.pdf") == "the old PDF");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);

  // A hook that goes on lets the PDF be made.
  asked = 0;
  pdf.SetWaitHook([&] { return ++asked > 0; });
  auto again = pdf.Open(path, true);
  again->Write(pages);
  again->Close();
  EXPECT_EQ(PageCount(dir_.Read("key.pdf")), 3000);
}

class PdfPortE2E : public e2e::QuilletE2E {};

TEST_F(PdfPortE2E, TheRealProgramRendersItsJobIntoThePdf) {
  CopyCase("landscape-single-sided");
  const std::string pdf = (notes_.path() / "booklet.pdf").string();
  Start({"document.txt"}, {{"QUILLET_LPT1", pdf}, {"PAPERSIZE", "letter"}});
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ExpectExitZero();
  EXPECT_EQ(PageCount(TempDir::ReadFile(pdf)), 2);
}

}  // namespace
}  // namespace quillet::render
