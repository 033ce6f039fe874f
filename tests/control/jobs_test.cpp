// Runs every job case of tests/jobs through the whole program on the scripted platform and
// compares what the printer port received, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "control/run.hpp"
#include "platform/scripted.hpp"
#include "support/first_difference.hpp"
#include "support/temp_dir.hpp"

namespace quillet::control {
namespace {

namespace fs = std::filesystem;
using platform::PortId;
using testing::FirstDifference;
using testing::TempDir;

fs::path JobsFolder() {
  return fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs";
}

std::vector<std::string> JobCases() {
  std::vector<std::string> names;
  if (!fs::exists(JobsFolder())) return names;
  for (const auto& entry : fs::directory_iterator(JobsFolder())) {
    if (entry.is_directory() && fs::exists(entry.path() / "printer.expected")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The port the case's settings file chooses (line 3), LPT1 without one.
PortId PortOfCase(const fs::path& folder) {
  std::string settings = TempDir::ReadFile(folder / "settings.qlt");
  std::istringstream in(settings);
  std::string line;
  for (int i = 0; i < 3 && std::getline(in, line); ++i) {
  }
  std::string port = line.substr(0, 4);
  if (port == "LPT2") return PortId::kLpt2;
  if (port == "COM1") return PortId::kCom1;
  if (port == "COM2") return PortId::kCom2;
  return PortId::kLpt1;
}

class JobCase : public ::testing::TestWithParam<std::string> {};

TEST_P(JobCase, PortReceivesExactlyTheExpectedBytes) {
  const fs::path folder = JobsFolder() / GetParam();
  TempDir dir;
  fs::copy_file(folder / "document.txt", dir.path() / "document.txt");
  if (fs::exists(folder / "settings.qlt")) {
    fs::copy_file(folder / "settings.qlt", dir.path() / "document.qlt");
  }
  platform::ScriptedPlatform machine(dir.str());
  machine.keyboard.AddScript(TempDir::ReadFile(folder / "keys"));

  // The expected bytes are those of Letter paper.
  platform::Platform letter = machine.platform();
  letter.paper = platform::PaperSize::kLetter;
  EXPECT_EQ(RunProgram(letter, "document.txt"), 0);

  const std::string want = TempDir::ReadFile(folder / "printer.expected");
  const std::string& got = machine.ports[PortOfCase(folder)].received;
  EXPECT_TRUE(got == want) << FirstDifference(got, want);

  if (fs::exists(folder / "sleeps.expected")) {
    std::istringstream in(TempDir::ReadFile(folder / "sleeps.expected"));
    std::vector<std::uint64_t> wantSleeps;
    for (std::uint64_t t; in >> t;) wantSleeps.push_back(t);
    std::vector<std::uint64_t> gotSleeps;
    for (const auto& s : machine.clock.sleeps) gotSleeps.push_back(s.ticks);
    EXPECT_EQ(gotSleeps, wantSleeps);
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".qpg") << "page file left behind: " << entry.path();
  }
}

// On A4 and Legal the stream is the Letter stream with the paper's margins right after every
// set-up string: nothing else moves, the column counts and tabs included.
TEST_P(JobCase, OtherPaperAddsOnlyTheMarginsAfterEachSetUpString) {
  const fs::path folder = JobsFolder() / GetParam();
  const std::string letter = TempDir::ReadFile(folder / "printer.expected");
  for (platform::PaperSize paper : {platform::PaperSize::kA4, platform::PaperSize::kLegal}) {
    TempDir dir;
    fs::copy_file(folder / "document.txt", dir.path() / "document.txt");
    if (fs::exists(folder / "settings.qlt")) {
      fs::copy_file(folder / "settings.qlt", dir.path() / "document.qlt");
    }
    platform::ScriptedPlatform machine(dir.str());
    machine.keyboard.AddScript(TempDir::ReadFile(folder / "keys"));
    platform::Platform p = machine.platform();
    p.paper = paper;
    EXPECT_EQ(RunProgram(p, "document.txt"), 0);
    std::string got = machine.ports[PortOfCase(folder)].received;

    // The margins follow the line spacing that ends each set-up string.
    int margins = 0;
    for (std::size_t at = 0; (at = got.find("\x1b&l", at)) != std::string::npos;) {
      std::size_t end = got.find_first_of("CF", at);
      if (end == std::string::npos || got[end] != 'F' || got.find('e', at) > end) {
        at += 4;
        continue;
      }
      EXPECT_TRUE(got.compare(at - 6, 6, "&l5.0C") == 0 || got.compare(at - 6, 6, "&l6.7C") == 0)
          << "margins at " << at << " follow no set-up string";
      got.erase(at, end + 1 - at);
      ++margins;
    }
    std::size_t setups = 0;
    for (std::size_t at = 0; (at = letter.find("\x1b(10U", at)) != std::string::npos; ++at) {
      ++setups;
    }
    EXPECT_EQ(static_cast<std::size_t>(margins), setups);
    EXPECT_TRUE(got == letter) << FirstDifference(got, letter);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobCase, ::testing::ValuesIn(JobCases()), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(JobCase);

}  // namespace
}  // namespace quillet::control
