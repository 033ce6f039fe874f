// quillet --calibrate, the real program in a terminal: the answers stored in the ports file
// among the user's own lines, --ports showing them, a job's side two then printed as they say
// with the prompt's line on how to turn the stack; a stray answer asked again; q and Ctrl+C
// leaving the file as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "e2e/e2e_support.hpp"
#include "platform/ports/ports_file.hpp"
#include "support/command_output.hpp"

namespace quillet::e2e {
namespace {

class Calibration : public QuilletE2E {
 protected:
  std::string PortsFile() const { return notes_ / "quillet/ports.conf"; }
  void WritePortsFile(const std::string& text) {
    fs::create_directories(notes_.path() / "quillet");
    notes_.Write("quillet/ports.conf", text);
  }
  Environment Env() const {
    return {{"XDG_CONFIG_HOME", notes_.str()}, {"QUILLET_LPT1", Capture()}};
  }
  // Both sheets' fronts printed and put back, their backs printed: the first question asked.
  void UpToTheQuestions() {
    ASSERT_TRUE(tmux_->WaitForText("Press Enter to print the fronts")) << tmux_->Text();
    tmux_->SendKeys({"Enter"});
    ASSERT_TRUE(tmux_->WaitForText("Press Enter to print the backs")) << tmux_->Text();
    EXPECT_NE(TempDir::ReadFile(Capture()).find("the front of sheet 2"), std::string::npos);
    tmux_->SendKeys({"Enter"});
    ASSERT_TRUE(tmux_->WaitForText("Does its back say BACK 1? (y/n, q quits)")) << tmux_->Text();
  }
  // What a command prints on its standard output, run with the calibration's environment.
  std::string Output(const std::string& args) const {
    const std::string command =
        "XDG_CONFIG_HOME='" + notes_.str() + "' '" + QUILLET_BINARY + "' " + args + " 2>&1";
    return testing::CommandOutput(command);
  }
};

TEST_F(Calibration, TheAnswersAreStoredAndSideTwoThenPrintsAsTheySay) {
  WritePortsFile("# my printers\nLPT2 = /dev/null\n");
  Start({"--calibrate"}, Env());
  UpToTheQuestions();
  // Only the keys offered answer: anything else asks again.
  tmux_->SendKeys({"=maybe", "Enter"});
  ASSERT_TRUE(tmux_->WaitForText("Please answer y or n, or q to quit.")) << tmux_->Text();
  tmux_->SendKeys({"n", "Enter"});
  ASSERT_TRUE(tmux_->WaitForText("the same edge of the paper")) << tmux_->Text();
  tmux_->SendKeys({"N", "Enter"});
  ExpectExitZero();
  const std::string screen = tmux_->Text();
  EXPECT_NE(screen.find("Stored for LPT1 in " + PortsFile()), std::string::npos) << screen;
  EXPECT_NE(screen.find("  LPT1.backs = reversed\n  LPT1.backs-turned = yes"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("To undo it, delete those lines"), std::string::npos) << screen;
  const std::string stored = TempDir::ReadFile(PortsFile());
  EXPECT_TRUE(stored.starts_with("# my printers\nLPT2 = /dev/null\n")) << stored;
  EXPECT_EQ(platform::PortsFile::Parse(stored, "p").BacksOf(platform::PortId::kLpt1),
            (platform::Backs{true, true}));
  // The backs went out after both fronts, in side one's order.
  const std::string sheets = TempDir::ReadFile(Capture());
  EXPECT_LT(sheets.find("the front of sheet 2"), sheets.find("The back of sheet 1"));
  EXPECT_LT(sheets.find("The back of sheet 1"), sheets.find("The back of sheet 2"));

  EXPECT_NE(Output("--ports").find("backs: reversed, turned"), std::string::npos)
      << Output("--ports");

  // A booklet printed from a script to a spooler (a job per side) then says how to turn the
  // stack, and its side two goes out from the last sheet, turned half a turn.
  tmux_.reset();
  CopyCase("booklet-backs-both");
  const std::string spooled = (notes_.path() / "spooled.prn").string();
  Start({"--print", "--copies", "2", "--port", "|cat >> '" + spooled + "'", "document.txt"},
        {{"XDG_CONFIG_HOME", notes_.str()}});
  ASSERT_TRUE(tmux_->WaitForText(
      "Over its long edge, not reversed; side two starts at the last sheet.", 20s))
      << tmux_->Text();
  tmux_->SendKeys({"Enter"});
  ExpectExitZero(20s);
  // As the job case prints it to a file, but for the reset that ends side one's own job.
  std::string want = Expected("booklet-backs-both");
  want.insert(want.find("\x1b&l3O"),
              "\x1b"
              "E");
  const std::string got = TempDir::ReadFile(spooled);
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

// The full screen takes a hand-set line of the ports file as it takes the calibration's: the
// prompt says how to turn the stack on the row below its own, and side two goes out turned.
TEST_F(Calibration, TheFullScreenPrintsSideTwoAsTheHandSetLinesSay) {
  WritePortsFile("LPT1.backs-turned = YES\n");
  CopyCase("booklet-backs-turned");
  Start({"document.txt"}, Env());
  WaitForMenu();
  tmux_->SendKeys({"B"});
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue or -Q- to quit.", 20s))
      << tmux_->Text();
  const std::vector<std::string> rows = tmux_->Rows();
  ASSERT_GE(rows.size(), 16u);
  // Row 16, inside the message window's frame (the row's text is UTF-8).
  EXPECT_NE(rows[15].find("\xe2\x96\x88 Over its long edge, not reversed; side two starts at "
                          "sheet 1."),
            std::string::npos)
      << tmux_->Text();
  tmux_->SendKeys({"x"});
  EXPECT_TRUE(tmux_->WaitForText("Document printed.", 20s)) << tmux_->Text();
  ExpectExitZero();
  const std::string got = TempDir::ReadFile(Capture());
  const std::string want = Expected("booklet-backs-turned");
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

TEST_F(Calibration, QOrCtrlCEndsItWithNothingStored) {
  for (const char* end : {"q", "C-c"}) {
    SCOPED_TRACE(end);
    const std::string before = "# kept as it is\nLPT1.backs = in-order\n";
    WritePortsFile(before);
    const bool signal = std::string(end) == "C-c";
    // Ctrl+C reaches the whole foreground group: the shell around the program lives on.
    std::string env;
    for (const auto& [name, value] : Env()) env += name + "='" + value + "' ";
    StartCommand({"sh", "-c",
                  "trap : INT; env " + env + "\"$0\" --calibrate 2>'" + StderrFile() +
                      "'; echo $? > '" + StatusFile() + "'; exec sleep 600",
                  QUILLET_BINARY});
    UpToTheQuestions();
    tmux_->SendKeys({"n", "Enter"});
    ASSERT_TRUE(tmux_->WaitForText("the same edge of the paper")) << tmux_->Text();
    if (signal) {
      tmux_->SendKeys({"C-c"});
      ExpectExit(128 + SIGINT);
    } else {
      tmux_->SendKeys({"q", "Enter"});
      ExpectExit(80);
      EXPECT_NE(Stderr().find("error 80, stopped by the user"), std::string::npos) << Stderr();
    }
    EXPECT_EQ(TempDir::ReadFile(PortsFile()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(notes_.path() / "quillet"), {}), 1);
    tmux_.reset();
  }
}

}  // namespace
}  // namespace quillet::e2e
