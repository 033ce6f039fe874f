// The real program in a real terminal: a temp folder with a document (and settings file) in it,
// build/quillet started there in tmux, and helpers to read the screen by cells and colours.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/first_difference.hpp"
#include "support/styled_screen.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace quillet::e2e {

namespace fs = std::filesystem;
using testing::Cell;
using testing::FirstDifference;
using testing::ParseStyled;
using testing::Style;
using testing::TempDir;
using testing::TmuxSession;
using namespace std::chrono_literals;

inline fs::path JobCaseFolder(const std::string& name) {
  return fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs" / name;
}

// A row of the screen split into its cells (one UTF-8 character each), padded to 80 cells.
inline std::vector<std::string> CellsOf(const std::string& row) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < row.size();) {
    unsigned char b = static_cast<unsigned char>(row[i]);
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    cells.push_back(row.substr(i, len));
    i += len;
  }
  while (cells.size() < 80) cells.push_back(" ");
  return cells;
}

// The text of `length` cells of a row from a column counted from 1.
inline std::string Cut(const std::string& row, int column, int length) {
  std::vector<std::string> cells = CellsOf(row);
  std::string out;
  for (int c = column; c < column + length && c <= static_cast<int>(cells.size()); ++c) {
    out += cells[c - 1];
  }
  return out;
}

// The text of `length` cells of a styled screen from a row and column counted from 1.
inline std::string TextAt(const std::vector<std::vector<Cell>>& screen, int row, int column,
                          int length) {
  std::string out;
  for (int c = column; c < column + length; ++c) {
    const std::vector<Cell>& cells = screen.at(row - 1);
    out += c <= static_cast<int>(cells.size()) ? cells[c - 1].text : " ";
  }
  return out;
}

// The error trap's message as it stands from row 14, column 10.
inline std::string ErrorMessage(int number) {
  return "Error encountered.  Error number  " + std::to_string(number) + " ";
}

// One run of the program: its folder, and the terminal once started.
class QuilletE2E : public ::testing::Test {
 protected:
  void SetUp() override { QUILLET_SKIP_WITHOUT_TMUX(); }

  // Copies a job case's document and settings file in as document.txt and document.qlt.
  void CopyCase(const std::string& name) {
    const fs::path folder = JobCaseFolder(name);
    fs::copy_file(folder / "document.txt", dir_.path() / "document.txt");
    if (fs::exists(folder / "settings.qlt")) {
      fs::copy_file(folder / "settings.qlt", dir_.path() / "document.qlt");
    }
  }

  // Starts build/quillet with the arguments in the folder; the environment adds to ours.
  void Start(std::vector<std::string> args,
             std::vector<std::pair<std::string, std::string>> env = {}) {
    // Through a shell that notes the exit status in a file and then keeps the terminal open:
    // tmux now and then loses the status of a pane's command, and a dead pane gets a line of
    // its own that scrolls the last screen.
    std::vector<std::string> command = {
        "sh", "-c",
        "\"$0\" \"$@\" 2>'" + StderrFile() + "'; echo $? > '" + StatusFile() + "'; exec sleep 600",
        QUILLET_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    fs::remove(StatusFile());
    TmuxSession::Options options;
    options.workdir = dir_.str();
    // Letter paper unless the test says otherwise, whatever the machine's /etc/papersize says.
    options.env = {{"LANG", "C.UTF-8"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    if (std::none_of(env.begin(), env.end(),
                     [](const auto& e) { return e.first == "PAPERSIZE"; })) {
      options.env.emplace_back("PAPERSIZE", "letter");
    }
    // LPT1 without a device asks CUPS for a default destination: the machine's own scheduler
    // is left out of it unless the test names one.
    if (std::none_of(env.begin(), env.end(),
                     [](const auto& e) { return e.first == "CUPS_SERVER"; })) {
      options.env.emplace_back("CUPS_SERVER", "127.0.0.1:1");
    }
    options.env.insert(options.env.end(), env.begin(), env.end());
    tmux_ = std::make_unique<TmuxSession>(command, options);
  }

  // Starts on the case's document with LPT1 led to a capture file.
  void StartCase(const std::string& name) {
    CopyCase(name);
    Start({"document.txt"}, {{"QUILLET_LPT1", Capture()}});
  }

  std::string Capture() const { return (dir_.path() / "printer.prn").string(); }
  static std::string Expected(const std::string& name) {
    return TempDir::ReadFile(JobCaseFolder(name) / "printer.expected");
  }

  // Waits for the text and returns the styled capture that shows it (one capture, so the
  // text and its colours are seen together even when the text stays only for a moment).
  std::optional<std::vector<std::vector<Cell>>> WaitForStyledText(
      const std::string& text, std::chrono::milliseconds timeout = 5s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::vector<std::string> rows = tmux_->StyledRows();
      std::vector<std::vector<Cell>> screen = ParseStyled(rows);
      for (const auto& row : screen) {
        std::string plain;
        for (const Cell& c : row) plain += c.text;
        if (plain.find(text) != std::string::npos) return screen;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::string StatusFile() const { return (status_.path() / "status").string(); }
  // What the program wrote on its standard error.
  std::string StderrFile() const { return (status_.path() / "stderr").string(); }
  std::string Stderr() const { return TempDir::ReadFile(StderrFile()); }

  // The program's exit status once it has ended; nothing when the time runs out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 5s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::string s = TempDir::ReadFile(StatusFile());
      if (s.ends_with('\n')) return std::stoi(s);
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits for the end of the run and expects the exit status: 0, or the error number.
  void ExpectExit(int want, std::chrono::milliseconds timeout = 5s) {
    std::optional<int> status = WaitForExit(timeout);
    ASSERT_TRUE(status.has_value()) << "still running:\n" << tmux_->Text();
    EXPECT_EQ(*status, want);
  }
  void ExpectExitZero(std::chrono::milliseconds timeout = 5s) { ExpectExit(0, timeout); }

  // The main screen is up once the menu line shows.
  void WaitForMenu() {
    ASSERT_TRUE(tmux_->WaitForText("Begin print/ Change options/ Quit")) << tmux_->Text();
  }

  TempDir dir_;     // the program's folder
  TempDir status_;  // where the shell notes the exit status
  std::unique_ptr<TmuxSession> tmux_;
};

}  // namespace quillet::e2e
