// quillet --print, the real program: from a script with standard input closed, no terminal and
// no TERM, and from a terminal where a manual double-sided job asks for the paper to be turned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.hpp"
#include "faults/fault_fixture.hpp"
#include "render/render.hpp"
#include "support/cups_scheduler.hpp"

namespace quillet::e2e {
namespace {

struct Outcome {
  int status = -1;
  std::string stderrText;
};

// A folder of job-case documents, printed by a detached run (a session of its own, so no
// controlling terminal; standard input closed; TERM and the port variables unset).
class Detached : public ::testing::Test {
 protected:
  void AddCase(const std::string& name, const std::string& as) {
    const fs::path folder = JobCaseFolder(name);
    fs::copy_file(folder / "document.txt", dir_.path() / (as + ".txt"));
    if (fs::exists(folder / "settings.qlt")) {
      fs::copy_file(folder / "settings.qlt", dir_.path() / (as + ".qlt"));
    }
  }
  Outcome Print(const std::string& args, const std::string& env = "") {
    const std::string err = (status_.path() / "stderr").string();
    std::string command =
        "cd '" + dir_.str() +
        "' && env -u TERM -u QUILLET_LPT1 -u QUILLET_LPT1_DUPLEX PAPERSIZE=letter "
        "CUPS_SERVER=127.0.0.1:1 XDG_CONFIG_HOME='" +
        status_.str() + "' " + env + " setsid -w '" + QUILLET_BINARY + "' --print --port '" +
        Capture() + "' " + args + " <&- >/dev/null 2>'" + err + "'";
    const int w = std::system(command.c_str());
    Outcome o;
    if (WIFEXITED(w)) o.status = WEXITSTATUS(w);
    o.stderrText = TempDir::ReadFile(err);
    return o;
  }
  std::string Capture() const { return (status_.path() / "printer.prn").string(); }
  std::string Captured() const { return TempDir::ReadFile(Capture()); }
  static std::string Expected(const std::string& name) {
    return TempDir::ReadFile(JobCaseFolder(name) / "printer.expected");
  }

  TempDir dir_;
  TempDir status_;
};

// On a file, a line as each pass begins and one when the document is printed: not one a sheet.
TEST_F(Detached, PrintsEachDocumentInTurnWithALinePerPassAndOneAtItsEnd) {
  AddCase("landscape-single-sided", "one");
  AddCase("portrait-single-sided", "two");
  const Outcome o = Print("one.txt two.txt");
  EXPECT_EQ(o.status, 0) << o.stderrText;
  EXPECT_TRUE(Captured() == Expected("landscape-single-sided") + Expected("portrait-single-sided"));
  EXPECT_EQ(o.stderrText,
            "one.txt: printing\n"
            "one.txt: printed, 2 sheets\n"
            "two.txt: printing\n"
            "two.txt: printed, 3 sheets\n");
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".qpg") << "page file left behind: " << entry.path();
  }
}

// --wrap wraps the long lines of a document whose settings cut them (a file of the ten first
// lines): the capture is the wrapped job case's, which says Wrap Y on its line 11.
TEST_F(Detached, WrapWrapsTheLongLinesTheSettingsWouldCut) {
  AddCase("long-lines-wrapped", "report");
  std::string settings = TempDir::ReadFile(dir_.path() / "report.qlt");
  settings.resize(settings.size() - 3);  // "y" and its line end
  ASSERT_TRUE(settings.ends_with("Y\r\n\r\n\r\n"));
  dir_.Write("report.qlt", settings);

  Outcome o = Print("report.txt");
  EXPECT_EQ(o.status, 0) << o.stderrText;
  EXPECT_FALSE(Captured() == Expected("long-lines-wrapped"));
  EXPECT_NE(o.stderrText.find("quillet: report.txt: 7 lines were cut at 80 columns"),
            std::string::npos)
      << o.stderrText;

  fs::remove(Capture());
  o = Print("--wrap report.txt");
  EXPECT_EQ(o.status, 0) << o.stderrText;
  EXPECT_TRUE(Captured() == Expected("long-lines-wrapped"));
  EXPECT_EQ(o.stderrText.find("cut"), std::string::npos) << o.stderrText;
  EXPECT_EQ(TempDir::ReadFile(dir_.path() / "report.qlt"), settings) << "--wrap saves nothing";
}

TEST_F(Detached, TheFirstFailureEndsTheRunAndNamesTheDocument) {
  AddCase("landscape-single-sided", "one");
  AddCase("portrait-single-sided", "three");
  const Outcome o = Print("one.txt missing.txt three.txt");
  EXPECT_EQ(o.status, 53);
  EXPECT_NE(o.stderrText.find("quillet: missing.txt: error 53, file not found"), std::string::npos)
      << o.stderrText;
  EXPECT_EQ(o.stderrText.find("three.txt"), std::string::npos) << o.stderrText;
  EXPECT_TRUE(Captured() == Expected("landscape-single-sided"));
}

TEST_F(Detached, AManualDoubleSidedJobIsRefusedAndADuplexOnePrints) {
  AddCase("booklet-five-pages", "booklet");
  const Outcome refused = Print("booklet.txt");
  EXPECT_EQ(refused.status, 68);
  EXPECT_NE(refused.stderrText.find("QUILLET_LPT1_DUPLEX=yes"), std::string::npos)
      << refused.stderrText;
  EXPECT_FALSE(fs::exists(Capture())) << "something was printed";

  const Outcome printed = Print("booklet.txt", "QUILLET_LPT1_DUPLEX=yes");
  EXPECT_EQ(printed.status, 0) << printed.stderrText;
  EXPECT_EQ(printed.stderrText,
            "booklet.txt: 2 sheets in one signature: fold them together\n"
            "booklet.txt: printing both sides\n"
            "booklet.txt: printed, 2 sheets\n");
  EXPECT_TRUE(Captured().starts_with("\x1b&l2S\x1b&l1O"));
}

TEST_F(Detached, ACommandLineNotUnderstoodEndsWithStatusTwo) {
  AddCase("landscape-single-sided", "one");
  for (const char* args :
       {"--copies 0 one.txt", "--copies x one.txt", "--copies", "", "--bogus one.txt"}) {
    const Outcome o = Print(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_TRUE(o.stderrText.starts_with("quillet: ")) << args << ": " << o.stderrText;
    EXPECT_FALSE(fs::exists(Capture())) << args;
  }
}

// A booklet's folding from the command line: each value that is not one ends the run with
// status 2 and one line naming the option and what it takes, before anything is printed; so
// do sheets the job has not and a creep that would push the inner pages past the fold.
TEST_F(Detached, TheFoldingOptionsRefuseWhatTheyCannotTake) {
  AddCase("signatures-forty-pages-of-four", "forty");
  dir_.Write("sixty.txt", [] {
    std::string text;
    for (int page = 1; page <= 60; ++page) text += "page " + std::to_string(page) + "\f\r\n";
    return text;
  }());
  dir_.Write("sixty.qlt", " 255 \r\nL\r\nLPT1:\r\nD\r\nN\r\n\r\n\r\nY\r\n\r\n\r\n");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--signature -1 forty.txt", "quillet: --signature takes sheets per signature from 0"},
      {"--signature x forty.txt", "quillet: --signature takes"},
      {"--signature 100 forty.txt", "quillet: --signature takes"},
      {"--creep -0.1 forty.txt", "quillet: --creep takes millimetres from 0 to 0.5"},
      {"--creep 2 forty.txt", "quillet: --creep takes"},
      {"--creep abc forty.txt", "quillet: --creep takes"},
      {"--sheets 0 forty.txt", "quillet: --sheets takes sheets from 1"},
      {"--sheets 3-1 forty.txt", "quillet: --sheets takes"},
      {"--sheets 1,,2 forty.txt", "quillet: --sheets takes"},
      {"--sheets", "quillet: --sheets needs a value"},
      {"--sheets 11 forty.txt", "quillet: --sheets: sheet 11 is not in the job, which has 10"},
      {"--sheets 2,9-12 forty.txt", "quillet: --sheets: sheet 12 is not in the job"},
      // One signature of 15 sheets: the innermost moves 14 x 0.5 mm, 83 dots, past the fold.
      {"--creep 0.5 sixty.txt", "quillet: --creep: 0.5 mm a sheet moves the innermost"},
  };
  for (const auto& [args, line] : refused) {
    const Outcome o = Print(args, "QUILLET_LPT1_DUPLEX=yes");
    EXPECT_EQ(o.status, 2) << args << ": " << o.stderrText;
    EXPECT_TRUE(o.stderrText.starts_with(line)) << args << ": " << o.stderrText;
    EXPECT_FALSE(fs::exists(Capture())) << args;
  }
  // In signatures of 8 the same creep stays clear of the fold.
  EXPECT_EQ(
      Print("--signature 8 --creep 0.5 --sheets 1 sixty.txt", "QUILLET_LPT1_DUPLEX=yes").status, 0);
}

// The first line says how to fold the booklet; only the sheets asked for print, both sides,
// numbered as the whole job numbers them.
TEST_F(Detached, TheFirstLineSaysHowToFoldAndOnlyTheSheetsAskedPrint) {
  AddCase("booklet-eight-pages", "eight");
  AddCase("signatures-forty-pages-of-four", "forty");
  const Outcome o =
      Print("--signature 4 --creep 0.1 --sheets 2,5 forty.txt", "QUILLET_LPT1_DUPLEX=yes");
  EXPECT_EQ(o.status, 0) << o.stderrText;
  EXPECT_EQ(o.stderrText,
            "forty.txt: 3 signatures of 4, 4 and 2 sheets: fold each, stack them in order; "
            "sheets 2,5 of 10\n"
            "forty.txt: printing both sides\n"
            "forty.txt: printed, 2 sheets\n");
  // Both sides of the two sheets, and nothing else.
  EXPECT_EQ(render::CheckStream(Captured(), render::PaperSize::kLetter).pages, 4);
  // Sheet 5 is the outermost of its signature: no move; sheet 2 moves 1 x 0.1 mm, a dot.
  EXPECT_NE(Captured().find("\x1b*p+1X"), std::string::npos);
  EXPECT_EQ(Captured().find("\x1b*p+2X"), std::string::npos);
}

// A signal ends a detached run as it ends the full screen: within a second, by that signal, with
// the page files gone, also while the printer has stopped taking bytes.
TEST_F(Detached, ASignalEndsTheRunWhileThePrinterStalls) {
  AddCase("booklet-eight-pages", "stall");
  const fs::path fifo = status_.path() / "printer.fifo";
  testing::FifoPrinter printer(fifo, {.first = 2000, .then = testing::FifoPrinter::Plan::kStall});
  // Everything the child needs is made before the fork: it only calls what is safe there.
  std::vector<std::string> env = {"QUILLET_LPT1_DUPLEX=yes", "PAPERSIZE=letter",
                                  "CUPS_SERVER=127.0.0.1:1", "XDG_CONFIG_HOME=" + status_.str()};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = QUILLET_BINARY, print = "--print", port = "--port", target = fifo.string(),
              document = "stall.txt", folder = dir_.str();
  char* argv[] = {binary.data(), print.data(),    port.data(),
                  target.data(), document.data(), nullptr};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    close(0);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    if (chdir(folder.c_str()) != 0) _exit(100);
    execve(binary.c_str(), argv, envp.data());
    _exit(101);
  }
  const auto deadline = testing::Clock::now() + 10s;
  while (!printer.StoppedAt() && testing::Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(printer.StoppedAt());
  std::this_thread::sleep_for(300ms);
  const auto sent = testing::Clock::now();
  kill(pid, SIGTERM);
  int w = 0;
  while (waitpid(pid, &w, WNOHANG) == 0 && testing::Clock::now() < sent + 3s) {
    std::this_thread::sleep_for(10ms);
  }
  const auto took = testing::Clock::now() - sent;
  if (took >= 3s) kill(pid, SIGKILL), waitpid(pid, &w, 0);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == SIGTERM) << w;
  EXPECT_TRUE(testing::PageFilesIn(dir_.path()).empty());
  printer.Stop();
}

// From a terminal the manual job asks there; Enter goes on, q stops with the printer reset.
TEST_F(QuilletE2E, PrintingFromATerminalAsksToTurnThePaperOver) {
  for (const char* answer : {"Enter", "q"}) {
    SCOPED_TRACE(answer);
    CopyCase("booklet-five-pages");
    const bool quit = std::string(answer) == "q";
    // A job stopped at the question stops the whole run: the second document is not printed.
    std::vector<std::string> args = {"--print", "--port", Capture(), "document.txt"};
    if (quit) args.push_back("document.txt");
    Start(args);
    ASSERT_TRUE(tmux_->WaitForText("Turn paper over and place back in sheet feeder.", 12s))
        << tmux_->Text();
    const std::size_t sideOne = TempDir::ReadFile(Capture()).size();
    if (quit) {
      tmux_->SendKeys({"q", "Enter"});
      ExpectExit(80);
    } else {
      tmux_->SendKeys({"Enter"});
      ExpectExitZero();
    }
    const std::string got = TempDir::ReadFile(Capture());
    if (quit) {
      // The reset of the stop, then the completion's.
      EXPECT_EQ(got.substr(sideOne),
                "\x1b"
                "E"
                "\x1b"
                "E");
      EXPECT_EQ(Stderr().find("side two"), std::string::npos) << Stderr();
      // With two documents the line names the one that stopped.
      EXPECT_NE(Stderr().find("quillet: document.txt: error 80, stopped by the user: not all of "
                              "\"document.txt\" was printed: quit at the turn-paper prompt: "
                              "only side one was printed"),
                std::string::npos)
          << Stderr();
    } else {
      EXPECT_TRUE(got == Expected("booklet-five-pages"));
      EXPECT_EQ(Stderr(),
                "document.txt: 2 sheets in one signature: fold them together; after side one, "
                "turn the stack over on its long edge\n"
                "document.txt: printing side one\n"
                "document.txt: printing side two\n"
                "document.txt: printed, 2 sheets\n");
    }
    tmux_.reset();
    fs::remove(dir_.path() / "document.txt");
    fs::remove(dir_.path() / "document.qlt");
    fs::remove(Capture());
  }
}

// A CUPS destination says when side one is printed: the question comes then, without the wait
// that gives other printers time to put the last sheet out (8 seconds in a booklet).
TEST_F(QuilletE2E, TheQuestionComesAsSoonAsCupsSaysSideOneIsPrinted) {
  testing::TestScheduler scheduler;
  if (!scheduler.ok()) GTEST_SKIP() << scheduler.why();
  testing::LoopbackPrinter printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(scheduler.AddQueue("OFFICE", printer.Device())) << scheduler.Log();
  CopyCase("booklet-five-pages");
  Environment env = {{"PAPERSIZE", "letter"}};
  for (const auto& variable : scheduler.ClientEnvironment()) env.push_back(variable);
  Start({"--print", "--port", "cups:OFFICE?pcl", "document.txt"}, env);
  ASSERT_TRUE(tmux_->WaitForText("Turn paper over and place back in sheet feeder.", 20s))
      << tmux_->Text() << Stderr();
  const auto asked = std::chrono::steady_clock::now();
  const std::vector<testing::LoopbackPrinter::Job> sideOne = printer.WaitForJobs(1, 0ms);
  ASSERT_EQ(sideOne.size(), 1u);
  EXPECT_LT(asked - sideOne[0].lastByte, 5s) << "the question waited after side one was printed";
  tmux_->SendKeys({"Enter"});
  ExpectExitZero();
  EXPECT_EQ(printer.WaitForJobs(2).size(), 2u);
}

// Ctrl+C at the question ends the run as it ends the full screen: by SIGINT, within a second,
// the page files gone.
TEST_F(QuilletE2E, CtrlCAtTheQuestionEndsTheRunAsSigint) {
  CopyCase("booklet-five-pages");
  TmuxSession::Options options;
  options.workdir = dir_.str();
  options.env = {{"LANG", "C.UTF-8"}, {"PAPERSIZE", "letter"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  // Ctrl+C reaches the whole foreground group: the shell around the program lives on.
  tmux_ = std::make_unique<TmuxSession>(
      std::vector<std::string>{"sh", "-c",
                               "trap : INT; \"$0\" --print --port '" + Capture() +
                                   "' document.txt 2>'" + StderrFile() + "'; echo $? > '" +
                                   StatusFile() + "'; exec sleep 600",
                               QUILLET_BINARY},
      options);
  ASSERT_TRUE(tmux_->WaitForText("Press Enter to continue", 12s)) << tmux_->Text();
  const auto sent = std::chrono::steady_clock::now();
  tmux_->SendKeys({"C-c"});
  ExpectExit(128 + SIGINT);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
  EXPECT_TRUE(testing::PageFilesIn(dir_.path()).empty());
}

}  // namespace
}  // namespace quillet::e2e
