// Taking the terminal over and giving it back, on a pseudo-terminal, in a child process: the
// terminal library keeps memory of its own past the end of a screen, which is no fault here.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/terminal/terminal.hpp"

namespace quillet::platform {
namespace {

// What a child process found wrong, or empty.
std::string StartAndEndIn(int slave) {
  auto modes = [slave] {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_lflag;
  };
  auto winch = [] {
    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    return now.sa_handler;
  };
  auto on = [slave](const char* term) {
    Terminal::Options o;
    o.inputFd = o.outputFd = slave;
    o.term = term;
    return o;
  };
  Video video;
  const tcflag_t before = modes();
  const auto handler = winch();
  std::string wrong;
  for (const char* term : {"dumb", "no-such-terminal"}) {
    try {
      Terminal refused(video, on(term));
      wrong += std::string(term) + " was not refused; ";
    } catch (const std::runtime_error&) {
    }
    if (winch() != handler) wrong += std::string(term) + " kept the resize handler; ";
    if (modes() != before) wrong += std::string(term) + " left the line's modes changed; ";
  }
  {
    Terminal terminal(video, on("xterm"));
    if (winch() == handler) wrong += "the resize handler is not installed; ";
    if ((modes() & ICANON) != 0) wrong += "the line is not raw; ";
  }
  if (winch() != handler) wrong += "the resize handler is not given back; ";
  if (modes() != before) wrong += "the line's modes are not given back; ";
  return wrong;
}

// A refused start leaves the signals, the line's modes and the one-terminal slot as they were,
// so a later start succeeds and gives everything back in its turn.
TEST(TerminalStart, ARefusedStartTakesNothing) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::string wrong;
    try {
      wrong = StartAndEndIn(slave);
    } catch (const std::exception& e) {
      wrong = std::string("threw: ") + e.what();
    }
    ssize_t ignored = write(report[1], wrong.data(), wrong.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  std::string wrong;
  char buffer[512];
  for (;;) {
    ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n <= 0) break;
    wrong.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(report[0]);
  close(slave);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace quillet::platform
