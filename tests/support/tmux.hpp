// End-to-end testing in a real terminal: runs a command in a detached tmux session of its own
// (its own server socket, no user configuration, no status line, exactly 80 x 25 unless told
// otherwise), types at it and reads its screen. The server is killed when the object goes.
//
//   QUILLET_SKIP_WITHOUT_TMUX();                       // in SetUp
//   TmuxSession tmux({QUILLET_BINARY, "DOC.TXT"}, {.workdir = folder});
//   ASSERT_TRUE(tmux.WaitForText("Print booklet"));   // bounded wait, false on time-out
//   tmux.SendKeys({"Down", "C-Home", "BSpace", "F1"}); // tmux key names
//   tmux.SendText("12");                               // literal text (UTF-8)
//   std::vector<std::string> rows = tmux.Rows();       // 25 rows of UTF-8 text
//   std::optional<TmuxSession::Exit> end = tmux.WaitForExit();
//   EXPECT_EQ(end->status, 0);
//
// A command of two or more words is run directly; a single word is given to the shell, so
// {"sh", "-c", "..."} and {"prog arg | filter"} both work. Key names: Up, Down, Left, Right,
// Home, End, PPage, NPage, IC (Ins), DC (Del), BSpace, BTab, Tab, Enter, Escape, Space, F1-F12,
// with prefixes S- (Shift), C- (Ctrl) and M- (Alt), e.g. C-Home, S-F1, M-F1, C-j, C-h.
// Works without a terminal attached (CI); needs tmux 3.2 or later.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::testing {

class TmuxSession {
 public:
  struct Options {
    std::string workdir;                                   // empty: the current folder
    std::vector<std::pair<std::string, std::string>> env;  // added to the command's environment
    std::string term = "tmux-256color";                    // TERM inside the session
    int width = 80;
    int height = 25;
    std::string outputLog;  // when set, every byte the command writes is appended to this file
  };
  struct Exit {
    int status = 0;  // the exit status, when not ended by a signal
    int signal = 0;  // the signal that ended the command, or 0
  };

  // Whether a tmux program can be run.
  static bool Available();
  // Whether the tests must have tmux: QUILLET_REQUIRE_TMUX is set and not "0" (scripts/test).
  static bool Required();

  // Starts the command; throws std::runtime_error when tmux refuses.
  explicit TmuxSession(std::vector<std::string> command);
  TmuxSession(std::vector<std::string> command, Options options);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  void SendKeys(const std::vector<std::string>& keys);
  void SendText(std::string_view text);
  void Resize(int width, int height);

  // The screen's rows as text, one string per row, trailing blanks removed.
  std::vector<std::string> Rows() const;
  // All rows joined by line ends.
  std::string Text() const;
  // The rows with their colours and attributes as SGR escape sequences (ESC [ ... m). The
  // style carries over from one row to the next: read the rows from the top.
  std::vector<std::string> StyledRows() const;

  // Waits until the screen shows the text; false when the time runs out.
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until the command has ended; nothing when the time runs out.
  std::optional<Exit> WaitForExit(
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // The process id of the command (of the shell, when the shell runs it).
  int Pid() const;
  // A tmux format evaluated for the pane, e.g. "#{cursor_x} #{cursor_y} #{cursor_flag}".
  std::string Format(std::string_view format) const;

 private:
  // Runs tmux on this session's server and returns what it printed; throws when it fails.
  std::string Tmux(std::vector<std::string> args) const;

  std::string socket_;      // the server's name (tmux -L)
  std::string socketPath_;  // its socket file
};

}  // namespace quillet::testing

// In a test's SetUp: skips the test when tmux is missing, or fails it when tmux is required.
#define QUILLET_SKIP_WITHOUT_TMUX()                                                         \
  do {                                                                                      \
    if (!::quillet::testing::TmuxSession::Available()) {                                    \
      if (::quillet::testing::TmuxSession::Required()) {                                    \
        FAIL() << "tmux is not installed, and QUILLET_REQUIRE_TMUX says the tests need it"; \
      }                                                                                     \
      GTEST_SKIP() << "tmux is not installed";                                              \
    }                                                                                       \
  } while (0)
