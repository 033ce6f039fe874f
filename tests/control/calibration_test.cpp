// The calibration on the scripted ports, its questions answered by script: what it prints, when
// it asks again, what it stores and when it stores nothing.
#include "control/calibration.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports/ports_file.hpp"
#include "platform/scripted.hpp"
#include "printer/calibration_sheets.hpp"
#include "support/temp_dir.hpp"

namespace quillet::control {
namespace {

using platform::Backs;
using platform::PortId;

// Answers the questions in turn; then the terminal's end of input.
class ScriptedTalk : public CalibrationTalk {
 public:
  explicit ScriptedTalk(std::vector<std::optional<std::string>> answers)
      : answers_(answers.begin(), answers.end()) {}
  void Say(std::string_view text) override { said += text; }
  std::optional<std::string> Ask(std::string_view question) override {
    said += question;
    ++asked;
    if (onAsk) onAsk(asked);
    if (answers_.empty()) return std::nullopt;
    std::optional<std::string> a = answers_.front();
    answers_.pop_front();
    return a;
  }
  std::string said;
  int asked = 0;
  std::function<void(int)> onAsk;  // called with the question's number, from 1

 private:
  std::deque<std::optional<std::string>> answers_;
};

TEST(CalibrationDialogue, TheAnswersGiveTheBacksStoredForThePort) {
  struct Case {
    PortId port;
    std::vector<std::optional<std::string>> answers;
    int status;
    std::optional<Backs> stored;  // nothing: no file written
    int asked;
    const char* device;
  };
  const Case cases[] = {
      {PortId::kLpt1, {"", "", "y", "y"}, 0, Backs{false, false}, 4, "LPT1:"},
      {PortId::kCom2,
       {"", "", " N ", "y"},
       0,
       Backs{true, false},
       4,
       "COM2:9600,n,8,1,asc,lf,tb1024"},
      // Anything but the keys offered asks again.
      {PortId::kLpt2, {"", "go", "", "yes", "Y", "maybe", "n"}, 0, Backs{false, true}, 7, "LPT2:"},
      {PortId::kLpt1, {"", "", "n", "n"}, 0, Backs{true, true}, 4, "LPT1:"},
      // q, or the end of input, at any question: nothing stored.
      {PortId::kLpt1, {"q"}, 80, std::nullopt, 1, "LPT1:"},
      {PortId::kLpt1, {"", "Q"}, 80, std::nullopt, 2, "LPT1:"},
      {PortId::kLpt1, {"", "", "n", "q"}, 80, std::nullopt, 4, "LPT1:"},
      {PortId::kLpt1, {"", "", "y"}, 80, std::nullopt, 4, "LPT1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers));
    testing::TempDir dir;
    platform::ScriptedPorts ports;
    ScriptedTalk talk(c.answers);
    CalibrationRequest request{c.port, c.device, "the capture", dir / "quillet/ports.conf"};
    std::string failure;
    EXPECT_EQ(Calibrate(ports, talk, request, &failure), c.status);
    EXPECT_EQ(talk.asked, c.asked);
    const bool exists = std::filesystem::exists(request.portsFile);
    ASSERT_EQ(exists, c.stored.has_value()) << talk.said;
    if (c.stored) {
      EXPECT_EQ(platform::PortsFile::Read(request.portsFile).BacksOf(c.port), *c.stored);
      EXPECT_NE(talk.said.find("To undo it"), std::string::npos);
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(talk.said.find("Nothing was stored."), std::string::npos);
      EXPECT_EQ(failure,
                "quillet: error 80, stopped by the user: the calibration was left before its end");
    }
    // The fronts go out as a job of their own once Enter is pressed, the backs as another.
    const int jobs = c.asked >= 3 ? 2 : c.asked == 2 ? 1 : 0;
    const std::string want = jobs == 0 ? std::string()
                             : jobs == 1
                                 ? printer::CalibrationFronts()
                                 : printer::CalibrationFronts() + printer::CalibrationBacks();
    EXPECT_TRUE(ports[c.port].received == want);
    EXPECT_EQ(ports[c.port].opens, jobs);
    EXPECT_EQ(ports[c.port].closes, jobs);
    if (jobs > 0) {
      EXPECT_EQ(ports[c.port].lastOptions, std::string(c.device).substr(5));
    }
  }
}

// A port that fails ends the calibration with its error, and nothing is stored.
TEST(CalibrationDialogue, APortThatFailsStoresNothing) {
  testing::TempDir dir;
  platform::ScriptedPorts ports;
  ports[PortId::kLpt1].openError = 68;
  ScriptedTalk talk({"", "", "y", "y"});
  std::string failure;
  EXPECT_EQ(
      Calibrate(ports, talk, {PortId::kLpt1, "LPT1:", "nowhere", dir / "ports.conf"}, &failure),
      68);
  EXPECT_TRUE(failure.starts_with("quillet: error 68, device unavailable")) << failure;
  EXPECT_FALSE(std::filesystem::exists(dir / "ports.conf"));
  EXPECT_EQ(talk.asked, 1);
}

// A ports file that cannot be stored over is refused before anything is printed; one that
// turns so while the questions are asked gets the answers said, with the lines to add by hand.
TEST(CalibrationDialogue, AnswersThatCannotBeStoredAreNotAskedForOrAreSaid) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  const std::string link = dir / "link.conf";
  platform::ScriptedPorts ports;
  std::string failure;
  std::filesystem::create_symlink(dir / "real", link);
  ScriptedTalk early({"", "", "n", "n"});
  EXPECT_EQ(Calibrate(ports, early, {PortId::kLpt1, "LPT1:", "a file", link}, &failure), 2);
  EXPECT_EQ(failure, "quillet: " + link + ": a link stands there; only a regular file is replaced");
  EXPECT_EQ(early.asked, 0);
  EXPECT_EQ(ports[PortId::kLpt1].received, "");

  std::filesystem::remove(link);
  ScriptedTalk late({"", "", "n", "n"});
  late.onAsk = [&](int question) {
    if (question == 4) std::filesystem::create_symlink(dir / "real", link);
  };
  EXPECT_EQ(Calibrate(ports, late, {PortId::kLpt1, "LPT1:", "a file", link}, &failure), 2);
  EXPECT_NE(late.said.find("add these lines to the ports file by hand:\n"
                           "  LPT1.backs = reversed\n  LPT1.backs-turned = yes\n"),
            std::string::npos)
      << late.said;
  EXPECT_EQ(failure, "quillet: " + link + ": a link stands there; only a regular file is replaced");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace quillet::control
