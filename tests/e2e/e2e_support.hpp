// The real program in a real terminal: a temp folder with a document (and settings file) in it,
// build/quillet started there in tmux, and helpers to read the screen by cells and colours.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "settings/settings_table.hpp"
#include "support/first_difference.hpp"
#include "support/real_program.hpp"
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
// Keys for the options form's questions by name (QuilletE2E::AnswerForm).
using FormAnswers = std::map<std::string, std::vector<std::string>>;

class QuilletE2E : public testing::RealProgram {
 protected:
  // Copies a job case's document and settings file in as document.txt and document.qlt.
  void CopyCase(const std::string& name) {
    const fs::path folder = JobCaseFolder(name);
    fs::copy_file(folder / "document.txt", dir_.path() / "document.txt");
    if (fs::exists(folder / "settings.qlt")) {
      fs::copy_file(folder / "settings.qlt", dir_.path() / "document.qlt");
    }
  }

  // Starts build/quillet with the arguments in the folder; the pane keeps its last screen.
  void Start(std::vector<std::string> args, Environment env = {}) {
    StartProgram(args, std::move(env), /*keepOpen=*/true);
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

  // The program's exit status once it has ended; nothing when the time runs out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 5s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (std::optional<int> status = NotedStatus()) return status;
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

  // tmux key names; a "=" prefix sends literal text.
  void TypeKeys(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) {
      if (k.starts_with("=")) {
        tmux_->SendText(k.substr(1));
      } else {
        tmux_->SendKeys({k});
      }
    }
  }

  // Answers the options form (opened with C) by its questions' names, as the key scripts do
  // (settings/settings_table.hpp): each question, once its prompt shows, gets the keys named for
  // it or Enter. The cover sheet's file names, and a booklet's page of its folding, are waited
  // for only when named.
  void AnswerForm(const FormAnswers& answers = {}) {
    for (const auto& answer : answers) {
      const auto questions = settings::FormQuestions();
      ASSERT_TRUE(std::any_of(questions.begin(), questions.end(),
                              [&](const settings::Question* q) { return q->name == answer.first; }))
          << "the form asks no question " << answer.first;
    }
    for (const settings::Question* q : settings::FormQuestions()) {
      const std::string name(q->name);
      const auto named = answers.find(name);
      bool fileName = false, bookletPage = false;
      for (const settings::SettingRow& row : settings::SettingRows()) {
        fileName = fileName || (&row.question == q && row.kind == settings::Kind::kFileName);
        bookletPage = bookletPage || (&row.question == q && row.bookletPage);
      }
      if (fileName && named == answers.end()) continue;
      const std::string prompt = PromptText(*q);
      if (bookletPage && named == answers.end()) {
        // Only a booklet asks it: the question shows, or the cover sheet's does.
        const std::string after = PromptText(settings::kCoverSheetQuestion);
        ASSERT_TRUE(WaitForRow(q->promptRow, prompt, 5s, after)) << name << "\n" << tmux_->Text();
        if (RowHolds(q->promptRow, prompt)) tmux_->SendKeys({"Enter"});
        continue;
      }
      ASSERT_TRUE(WaitForRow(q->promptRow, prompt)) << name << "\n" << tmux_->Text();
      if (named != answers.end()) {
        TypeKeys(named->second);
      } else {
        tmux_->SendKeys({"Enter"});
      }
    }
  }

  // A question's prompt as the screen shows it, without its blanks and question mark.
  static std::string PromptText(const settings::Question& q) {
    std::string prompt(q.prompt);
    prompt = prompt.substr(prompt.find_first_not_of(' '));
    prompt.erase(prompt.find_last_not_of(" ?") + 1);
    return prompt;
  }
  bool RowHolds(int row, const std::string& text) {
    std::vector<std::string> rows = tmux_->Rows();
    return static_cast<int>(rows.size()) >= row && rows[row - 1].find(text) != std::string::npos;
  }

  // Waits until a row of the screen (counted from 1) holds the text (or, when given, `other`).
  bool WaitForRow(int row, const std::string& text, std::chrono::milliseconds timeout = 5s,
                  const std::string& other = {}) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::vector<std::string> rows = tmux_->Rows();
      if (static_cast<int>(rows.size()) >= row &&
          (rows[row - 1].find(text) != std::string::npos ||
           (!other.empty() && rows[row - 1].find(other) != std::string::npos)))
        return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
};

}  // namespace quillet::e2e
