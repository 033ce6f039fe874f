// Documents and folders that a careless user or another program gives the real program: binary
// bytes, one huge line, a folder for a document, a folder where page file 1 should go, and a
// document cut short while its pages are being built.
#include <unistd.h>

#include <functional>
#include <random>

#include "faults/fault_fixture.hpp"

namespace quillet::testing {
namespace {

using namespace std::string_literals;

// Random bytes, but never 26, which would end the document there.
std::string RandomBytes(std::size_t n) {
  std::mt19937 random(12345);
  std::string bytes(n, '\0');
  for (char& b : bytes) {
    b = static_cast<char>(random() & 0xFF);
    if (b == 26) b = 27;
  }
  return bytes;
}

// What a case puts into the program's folder before the run.
struct Case {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  int error;              // 0: a clean job
  std::string printed{};  // a clean job: a text the printer must get
};

class DocumentFaults : public RealProgramTest {
 protected:
  // Begins printing document.txt to a capture file and watches the run to its end.
  Watch PrintAndWatch(std::chrono::milliseconds timeout = 20s) {
    Start(Capture().string());
    tmux_->SendKeys({"B"});
    return WatchUntilExit(timeout);
  }
  std::filesystem::path Capture() const { return dir_.path() / "out.prn"; }
  // A whole job reached the printer: it ends with the printer reset.
  void ExpectPrinted(const Watch& w) {
    EXPECT_TRUE(w.Saw("Document printed.")) << w.seen;
    EXPECT_EQ(w.Errors(), std::set<int>{}) << w.seen;
    EXPECT_TRUE(TempDir::ReadFile(Capture()).ends_with("\x1b\x45"));
  }
  // Runs the program on each case in turn, in the same folder.
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::filesystem::remove_all(dir_.path() / "document.txt");
      std::filesystem::remove(Capture());
      c.make(dir_.path());
      Watch w = PrintAndWatch();
      ExpectCleanEnd(w, c.error);
      if (c.error == 0) {
        ExpectPrinted(w);
        EXPECT_NE(TempDir::ReadFile(Capture()).find(c.printed), std::string::npos);
      } else {
        EXPECT_EQ(w.Errors(), std::set<int>{c.error}) << w.seen;
        EXPECT_FALSE(w.Saw("Document printed."));
      }
      tmux_.reset();
    }
  }
};

TEST_F(DocumentFaults, BinaryBytesAndAHugeLinePrintAsAJob) {
  RunCases({
      {"binary bytes",
       [](const std::filesystem::path& d) {
         std::string bytes;
         for (int round = 0; round < 4; ++round) {
           for (int b = 0; b < 256; ++b) {
             if (b != 26) bytes += static_cast<char>(b);
           }
         }
         bytes += "\0\0\x1b\x45\x1b*rB\x1b&l0H"s + RandomBytes(256 * 1024);
         WriteFile(d / "document.txt", bytes + "\r\nLAST LINE\r\n");
       },
       0, "LAST LINE"},
      {"one line of 100 MB",
       [](const std::filesystem::path& d) {
         std::string line(100 << 20, 'x');
         for (std::size_t i = 0; i < line.size(); i += 97) line[i] = ' ';
         WriteFile(d / "document.txt", line);
       },
       0},
  });
}

TEST_F(DocumentFaults, FoldersInTheWayGiveTheirNumber) {
  RunCases({
      {"a folder as the document",
       [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "document.txt");
       },
       75},
      {"a folder where page file 1 goes",
       [](const std::filesystem::path& d) {
         WriteFile(d / "document.txt", "one line\r\n");
         std::filesystem::create_directory(d / "1.qpg");
       },
       75},
  });
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "1.qpg")) << "a folder is no page file";
}

TEST_F(DocumentFaults, DocumentCutShortWhilePagesAreBuilt) {
  std::string line = "A long document that another program cuts short while it is read.";
  line.resize(78, '-');
  std::string large;
  large.reserve(40'000'000);
  while (large.size() < 40'000'000) large += line + "\r\n";
  for (off_t length : {off_t{0}, off_t{3'000'017}}) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    std::filesystem::remove(Capture());
    PutDocument(large);
    Start(Capture().string());
    tmux_->SendKeys({"B"});
    ASSERT_TRUE(tmux_->WaitForText("Building page", 10s)) << tmux_->Text();
    ASSERT_EQ(truncate((Folder() / "document.txt").c_str(), length), 0);
    Watch w = WatchUntilExit(30s);
    ExpectCleanEnd(w, w.Errors().empty() ? 0 : *w.Errors().begin());
    // A shorter job, or a number; never a crash.
    if (w.Errors().empty()) {
      ExpectPrinted(w);
      EXPECT_LT(std::filesystem::file_size(Capture()), large.size());
    }
    tmux_.reset();
  }
}

}  // namespace
}  // namespace quillet::testing
