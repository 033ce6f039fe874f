// The real program (build/quillet) in a real 80 x 25 terminal (tmux), in a folder of its own: the
// one harness of the end-to-end and fault tests. Its standard error and exit status are noted
// in files of their own, as tmux now and then loses the status of a pane's command.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace quillet::testing {

class RealProgram : public ::testing::Test {
 protected:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override { QUILLET_SKIP_WITHOUT_TMUX(); }
  void TearDown() override { tmux_.reset(); }

  // Starts build/quillet with the arguments in the folder (dir_ when none is given). keepOpen:
  // the pane stays after the program has ended, its last screen in view; otherwise the pane
  // ends with the program.
  void StartProgram(const std::vector<std::string>& args, Environment env = {},
                    bool keepOpen = false, const std::filesystem::path& folder = {}) {
    std::vector<std::string> command = {"sh", "-c",
                                        "\"$0\" \"$@\" 2>'" + StderrFile() + "'; s=$?; echo $s >'" +
                                            StatusFile() + "'; " +
                                            (keepOpen ? "exec sleep 600" : "exit $s"),
                                        QUILLET_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    StartCommand(std::move(command), std::move(env), folder);
  }

  // Starts a command line of the test's own in the folder (dir_ when none is given). The
  // environment adds to a UTF-8 locale, no leak checks, and Letter paper unless it names
  // PAPERSIZE, whatever the machine's /etc/papersize says.
  void StartCommand(std::vector<std::string> command, Environment env = {},
                    const std::filesystem::path& folder = {}) {
    std::filesystem::remove(StatusFile());
    TmuxSession::Options options;
    options.workdir = folder.empty() ? dir_.str() : folder.string();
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
    tmux_ = std::make_unique<TmuxSession>(std::move(command), options);
  }

  std::string StatusFile() const { return (notes_.path() / "status").string(); }
  std::string StderrFile() const { return (notes_.path() / "stderr").string(); }
  // What the program wrote on its standard error (when started by StartProgram).
  std::string Stderr() const { return TempDir::ReadFile(StderrFile()); }
  // The exit status noted once the program has ended; nothing before.
  std::optional<int> NotedStatus() const {
    const std::string s = TempDir::ReadFile(StatusFile());
    if (!s.ends_with('\n')) return std::nullopt;
    return std::stoi(s);
  }

  TempDir dir_;    // the program's folder
  TempDir notes_;  // its noted exit status and standard error, and other files kept apart
  std::unique_ptr<TmuxSession> tmux_;
};

}  // namespace quillet::testing
