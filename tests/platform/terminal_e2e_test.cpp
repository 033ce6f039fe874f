// The real terminal layer in a real terminal: the probe program (tests/tools/term_probe.cpp)
// runs in tmux; the tests read its screen and the key codes it logs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/cp437.hpp"
#include "platform/terminal/key_names.hpp"
#include "platform/terminal/keyboard.hpp"
#include "platform/utf8.hpp"
#include "support/styled_screen.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace quillet::platform {
namespace {

using quillet::testing::TmuxSession;
using namespace std::chrono_literals;

std::string Utf8(char32_t u) {
  std::string s;
  platform::AppendUtf8(s, u);
  return s;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using quillet::testing::Style;
using quillet::testing::StyledCells;

class TerminalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLET_SKIP_WITHOUT_TMUX();
    log_ = dir_ / "keys.log";
  }
  void TearDown() override { tmux_.reset(); }

  // Starts the probe (through a shell command line, when given one) and waits until it shows
  // its pattern.
  void Start(std::string term = "tmux-256color", std::vector<std::string> command = {}) {
    if (command.empty()) command = {QUILLET_TERM_PROBE, log_.string()};
    TmuxSession::Options options;
    options.workdir = dir_.string();
    options.term = std::move(term);
    options.env = {{"LANG", "C.UTF-8"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    options.outputLog = (dir_ / "output.bin").string();
    tmux_ = std::make_unique<TmuxSession>(command, options);
    ASSERT_TRUE(tmux_->WaitForText("PROBE READY")) << tmux_->Text();
    ASSERT_TRUE(WaitForLog("ready"));
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::stringstream ss(ReadFile(log_));
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    return lines;
  }
  std::vector<int> LoggedKeys() const {
    std::vector<int> keys;
    for (const std::string& l : LogLines()) {
      if (l.starts_with("key ")) keys.push_back(std::stoi(l.substr(4)));
    }
    return keys;
  }
  bool WaitForLog(std::string_view line, std::chrono::milliseconds timeout = 5s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      for (const std::string& l : LogLines()) {
        if (l == line) return true;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // Waits until the probe has logged `count` keys; returns the keys.
  std::vector<int> WaitForKeys(std::size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + 3s;
    std::vector<int> keys = LoggedKeys();
    while (keys.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      keys = LoggedKeys();
    }
    return keys;
  }
  int ProbePid() const { return std::stoi(LogLines().at(0).substr(4)); }
  std::string Output() const { return ReadFile(dir_ / "output.bin"); }

  quillet::testing::TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
  std::filesystem::path log_;
  std::unique_ptr<TmuxSession> tmux_;
};

TEST_F(TerminalE2E, ShowsEveryCodeAsItsPcGlyph) {
  Start();
  std::vector<std::string> rows = tmux_->Rows();
  ASSERT_EQ(rows.size(), 25u);
  for (int r = 0; r < 8; ++r) {
    std::string expected;
    for (int c = 0; c < 32; ++c)
      expected += Utf8(Cp437ToUnicode(static_cast<std::uint8_t>(r * 32 + c)));
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    EXPECT_EQ(rows[r], expected) << "codes " << r * 32 << "-" << r * 32 + 31;
  }
  EXPECT_EQ(rows[24], "A" + std::string(78, ' ') + "Z");  // the last cell is drawn too
}

TEST_F(TerminalE2E, ShowsPcColoursInTheTerminalsOrder) {
  // Cells of row 10: R red on black, b yellow on blue, C black on cyan, W bright white on brown,
  // K blinking red on black, G light green on black.
  struct Case {
    const char* term;
    std::vector<Style> looks;
  };
  const Case cases[] = {
      {"tmux-256color",  // sixteen colours
       {{1, 0}, {11, 4}, {0, 6}, {15, 3}, {1, 0, false, true}, {10, 0}}},
      {"screen",  // eight colours: bright ones are bold
       {{1, 0}, {3, 4, true}, {0, 6}, {7, 3, true}, {1, 0, false, true}, {2, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    Start(c.term);
    std::vector<std::string> rows = tmux_->StyledRows();
    ASSERT_GE(rows.size(), 10u);
    Style st;
    for (int r = 0; r < 9; ++r) StyledCells(rows[r], st);
    std::vector<quillet::testing::Cell> cells = StyledCells(rows[9], st);
    ASSERT_GE(cells.size(), 6u);
    const std::string letters = "RbCWKG";
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(cells[i].text, std::string(1, letters[i]));
      Style want = c.looks[i], got = cells[i].style;
      EXPECT_EQ(got.fg, want.fg) << letters[i];
      EXPECT_EQ(got.bg, want.bg) << letters[i];
      EXPECT_EQ(got.bold, want.bold) << letters[i];
      EXPECT_EQ(got.blink, want.blink) << letters[i];
    }
    tmux_.reset();
  }
}

TEST_F(TerminalE2E, KeysArriveAsPcCodes) {
  Start();
  struct Case {
    std::vector<std::string> keys;  // tmux key names; a "=" prefix sends literal text
    int code;                       // the last key that arrives
    std::size_t arrive = 1;         // how many keys arrive
  };
  const Case cases[] = {
      {{"IC"}, key::kIns},
      {{"DC"}, key::kDel},
      {{"BSpace"}, key::kBackspace},
      {{"C-h"}, key::kCtrlBackspace},  // the byte 8
      {{"Home"}, key::kHome},
      {{"End"}, key::kEnd},
      {{"C-Home"}, key::kCtrlHome},
      {{"C-End"}, key::kCtrlEnd},
      {{"Up"}, key::kUp},
      {{"Down"}, key::kDown},
      {{"Left"}, key::kLeft},
      {{"Right"}, key::kRight},
      {{"PPage"}, key::kPgUp},
      {{"NPage"}, key::kPgDn},
      {{"F1"}, key::kF1},
      {{"F10"}, key::kF1 - 9},
      {{"S-F1"}, key::kShiftF1},
      {{"S-F10"}, key::kShiftF1 - 9},
      {{"C-F1"}, key::kCtrlF1},
      {{"M-F1"}, key::kAltF1},
      {{"BTab"}, key::kShiftTab},
      {{"Tab"}, key::kTab},
      {{"Enter"}, key::kEnter},
      {{"C-j"}, key::kCtrlEnter},
      {{"Escape"}, key::kEsc},
      {{"C-z"}, 26},
      {{"=é"}, 130},
      {{"=░"}, 176},
      {{"M-z"}, 'z', 2},   // Alt+letter is Esc and the letter, as they came
      {{"=€", "y"}, 'y'},  // nor a character outside the PC set
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    for (const std::string& k : c.keys) {
      if (k.starts_with("=")) {
        tmux_->SendText(k.substr(1));
      } else {
        tmux_->SendKeys({k});
      }
    }
    count += c.arrive;
    std::vector<int> keys = WaitForKeys(count);
    ASSERT_EQ(keys.size(), count) << c.keys[0] << " gave no key";
    EXPECT_EQ(KeyName(keys.back()), KeyName(c.code)) << c.keys[0];
  }
}

// Measured against an ordinary key's way through tmux and the probe, so that a busy machine's
// delay is not taken for the decoder's.
TEST_F(TerminalE2E, EscAloneArrivesAfterAShortDelay) {
  Start();
  auto start = std::chrono::steady_clock::now();
  tmux_->SendKeys({"x"});
  ASSERT_EQ(WaitForKeys(1).size(), 1u);
  const auto plain = std::chrono::steady_clock::now() - start;
  start = std::chrono::steady_clock::now();
  tmux_->SendKeys({"Escape"});
  const std::vector<int> keys = WaitForKeys(2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(KeyNames({keys.back()}), "Esc");
  EXPECT_LT(std::chrono::steady_clock::now() - start, plain + 500ms);
}

TEST_F(TerminalE2E, SmallTerminalShowsNoticeAndRecovers) {
  Start();
  const std::string notice = "Please enlarge the terminal to 80 x 25";
  tmux_->Resize(60, 20);
  ASSERT_TRUE(tmux_->WaitForText(notice)) << tmux_->Text();
  std::vector<std::string> rows = tmux_->Rows();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[11], "PROBE READY");
  EXPECT_TRUE(rows[19].starts_with(notice)) << rows[19];
  EXPECT_TRUE(rows[18].empty());  // row 19 of the screen, blank in the pattern
  std::size_t keys = 0;
  for (auto [w, h] : {std::pair{10, 2}, {1, 1}, {79, 25}, {80, 24}}) {
    tmux_->Resize(w, h);
    std::this_thread::sleep_for(50ms);
    tmux_->SendKeys({"x"});
    ASSERT_EQ(WaitForKeys(++keys).size(), keys) << "after a resize to " << w << " x " << h;
  }
  tmux_->Resize(80, 25);
  const std::string lastRow = "A" + std::string(78, ' ') + "Z";
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (tmux_->Rows().at(24) != lastRow && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(tmux_->Rows().at(24), lastRow);
  EXPECT_EQ(tmux_->Text().find("enlarge"), std::string::npos);
}

TEST_F(TerminalE2E, CursorShowsOnlyWhenVisibleWithItsShape) {
  Start();
  EXPECT_EQ(tmux_->Format("#{cursor_flag}"), "0");
  std::size_t keys = 0;
  auto press = [&](const char* k) {
    tmux_->SendKeys({k});
    ASSERT_EQ(WaitForKeys(++keys).size(), keys);
  };
  // The probe has logged the key; what it drew reaches tmux a moment later, so both are waited
  // for rather than looked at once.
  auto cursor = [&](const char* format, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string got = tmux_->Format(format);
    while (got != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      got = tmux_->Format(format);
    }
    return got;
  };
  auto drew = [&](const std::string& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Output().find(bytes) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return Output().find(bytes) != std::string::npos;
  };
  press("i");  // insert: scan lines 4-7
  EXPECT_EQ(cursor("#{cursor_flag} #{cursor_x} #{cursor_y}", "1 19 11"), "1 19 11");
  EXPECT_TRUE(drew("\033[1 q")) << "a block for insert";
  press("o");  // overwrite: 6-7
  EXPECT_TRUE(drew("\033[3 q")) << "an underline for overwrite";
  EXPECT_EQ(cursor("#{cursor_flag}", "1"), "1");
  press("n");  // 11-12 on a colour adapter: no cursor
  EXPECT_EQ(cursor("#{cursor_flag}", "0"), "0");
  press("o");
  press("h");
  EXPECT_EQ(cursor("#{cursor_flag}", "0"), "0");
  press("b");
  EXPECT_TRUE(drew("\a")) << "the bell";
}

TEST_F(TerminalE2E, RestoresTheTerminalOnEveryEnd) {
  struct Case {
    const char* name;
    const char* key;  // pressed to end the probe; nullptr: a signal is sent
    int signal;       // sent, or expected to end the probe
    int status;       // expected exit status when not ended by a signal
  };
  const Case cases[] = {
      {"quit", "q", 0, 0},
      {"error", "e", 0, 3},
      {"abort", "a", SIGABRT, 0},
      {"segmentation fault", "s", SIGSEGV, 0},
      {"SIGTERM", nullptr, SIGTERM, 0},
      {"SIGHUP", nullptr, SIGHUP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    std::string script = "stty -a > before.txt; '" + std::string(QUILLET_TERM_PROBE) + "' '" +
                         log_.string() +
                         "'; echo \"ended $?\"; stty -a > after.txt; echo AFTER; exec sleep 60";
    Start("tmux-256color", {"sh", "-c", script});
    tmux_->SendKeys({"i"});  // a cursor shape to undo
    ASSERT_EQ(WaitForKeys(1).size(), 1u);
    if (c.key != nullptr) {
      tmux_->SendKeys({c.key});
    } else {
      kill(ProbePid(), c.signal);
    }
    ASSERT_TRUE(tmux_->WaitForText("AFTER")) << tmux_->Text();
    std::string screen = tmux_->Text();
    EXPECT_EQ(screen.find("PROBE READY"), std::string::npos) << "left the alternate screen";
    int expected = c.signal != 0 ? 128 + c.signal : c.status;
    EXPECT_NE(screen.find("ended " + std::to_string(expected)), std::string::npos) << screen;
    EXPECT_EQ(ReadFile(dir_ / "after.txt"), ReadFile(dir_ / "before.txt"));
    EXPECT_EQ(tmux_->Format("#{cursor_flag}"), "1");
    std::string out = Output();
    EXPECT_EQ(out.rfind("\033[2 q") + 3, out.rfind(" q")) << "the cursor shape is reset last";
    tmux_.reset();
  }
}

TEST_F(TerminalE2E, WaitingForAKeyUsesNoCpu) {
  Start();
  auto cpu = [](int pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream ss(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string x; ss >> x;) f.push_back(x);
    return std::stol(f.at(11)) + std::stol(f.at(12));  // utime + stime, fields 14 and 15
  };
  const int pid = ProbePid();
  tmux_->SendKeys({"Escape"});  // an Esc timer that has run out must not leave a busy loop
  ASSERT_EQ(WaitForKeys(1).size(), 1u);
  long before = cpu(pid);
  std::this_thread::sleep_for(2s);
  long used = cpu(pid) - before;
  EXPECT_LT(used * 100, 2 * sysconf(_SC_CLK_TCK)) << used << " ticks in 2 s: 1% or more";
}

TEST_F(TerminalE2E, TouchDrawsAtMostThirtyTimesASecond) {
  std::filesystem::remove(log_);
  Start("tmux-256color", {QUILLET_TERM_PROBE, log_.string(), "--flood", "300000"});
  std::string line;
  for (const std::string& l : LogLines()) {
    if (l.starts_with("flood")) line = l;
  }
  long draws = 0, ms = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "flood draws %ld ms %ld", &draws, &ms), 2) << line;
  EXPECT_LE(draws, ms / 33 + 2) << line;
  EXPECT_NE(tmux_->Text().find("flood 300000"), std::string::npos);  // Present drew the last
}

}  // namespace
}  // namespace quillet::platform
