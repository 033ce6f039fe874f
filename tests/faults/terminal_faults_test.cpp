// Terminals the program cannot run in are refused at start, with a line on stderr.
#include "faults/fault_fixture.hpp"

namespace quillet::testing {
namespace {

class TerminalFaults : public RealProgramTest {};

TEST_F(TerminalFaults, ATerminalWithoutCursorAddressingIsRefused) {
  PutDocument("text\r\n");
  for (const char* term : {"dumb"}) {
    SCOPED_TRACE(term);
    const std::string script =
        "TERM=" + std::string(term) + " \"$0\" document.txt; echo \"ended $?\"; exec sleep 60";
    Start((Folder() / "out.prn").string(), {"sh", "-c", script, QUILLET_BINARY}, false);
    ASSERT_TRUE(tmux_->WaitForText("ended", 10s)) << tmux_->Text();
    const std::string screen = tmux_->Text();
    EXPECT_NE(
        screen.find("quillet: the terminal type " + std::string(term) + " cannot place the cursor"),
        std::string::npos)
        << screen;
    EXPECT_NE(screen.find("ended 1"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("egin print"), std::string::npos) << screen;
    tmux_.reset();
  }
}

}  // namespace
}  // namespace quillet::testing
