// Taking the terminal over and giving it back, in process on a pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/terminal/terminal.hpp"

namespace quillet::platform {
namespace {

class TerminalStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(slave_);
    close(master_);
  }
  Terminal::Options On(const char* term) const {
    Terminal::Options o;
    o.inputFd = o.outputFd = slave_;
    o.term = term;
    return o;
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  static void (*WinchHandler())(int) {
    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    return now.sa_handler;
  }
  int master_ = -1, slave_ = -1;
  Video video_;
};

// A refused start leaves the signals, the line's modes and the one-terminal slot as they were,
// so a later start succeeds and gives everything back in its turn.
TEST_F(TerminalStart, ARefusedStartTakesNothing) {
  const termios before = Modes();
  const auto winch = WinchHandler();
  for (const char* term : {"dumb", "no-such-terminal"}) {
    SCOPED_TRACE(term);
    EXPECT_THROW(Terminal(video_, On(term)), std::runtime_error);
    EXPECT_EQ(WinchHandler(), winch);
    EXPECT_EQ(Modes().c_lflag, before.c_lflag);
  }
  {
    Terminal terminal(video_, On("xterm"));
    EXPECT_NE(WinchHandler(), winch);
    EXPECT_EQ(Modes().c_lflag & ICANON, 0u);
  }
  EXPECT_EQ(WinchHandler(), winch);
  EXPECT_EQ(Modes().c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace quillet::platform
