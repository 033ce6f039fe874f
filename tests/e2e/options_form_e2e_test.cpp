// The options form of the real program driven with real terminal keys: every setting changed,
// the field keys used on the way, the settings saved, then the job printed with them. The same
// keys in the scripted syntax make the job case form-all-settings.
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"

namespace quillet::e2e {
namespace {

// The answers of tests/jobs/form-all-settings/keys, by question. The case starts from border 36,
// portrait, LPT1, single-sided, no numbers, "Old heading", "Old footer", blank-page message on.
const FormAnswers kAnswers = {
    {"BorderCode", {"End", "C-Home", "=201", "Enter"}},
    {"Orientation", {"=x", "=l", "Enter"}},  // x is refused
    {"OutputDevice", {"=3", "BSpace", "=1", "Enter"}},
    {"Sides", {"=d", "Enter"}},
    {"Numbers", {"=y", "Escape"}},  // Esc ends a field as Enter does
    {"Copies", {"Right", "=2", "Enter"}},
    // Insert "Annual " before "Old heading", append ", draft", delete "Old ".
    {"Header",
     {"IC", "=Annual ", "End", "=, draft", "Home", "Right", "Right", "Right", "Right", "Right",
      "Right", "Right", "DC", "DC", "DC", "DC", "Enter"}},
    // Blank "Old " up to the cursor, write "Page" over it and insert a blank: "Page footer";
    // then add " x9" and blank it again from the cursor to the end.
    {"Footer",
     {"Right", "Right", "Right", "C-h", "Home", "=Page", "IC", "Space", "End", "= x9", "Left",
      "Left", "Left", "C-End", "Enter"}},
    {"BlankPageMessage", {"=n", "Enter"}},
    {"CoverSheetAnswer", {"=n", "Enter"}},
    {"SaveChoice", {"=y", "Enter"}},
};

using OptionsFormE2E = QuilletE2E;

TEST_F(OptionsFormE2E, EveryFieldChangedSavedAndPrinted) {
  StartCase("form-all-settings");
  WaitForMenu();
  tmux_->SendKeys({"C"});
  AnswerForm(kAnswers);
  // The form ends by blanking the message window; then the panel shows the new settings.
  ASSERT_TRUE(WaitForRow(3, "Save: Y")) << tmux_->Text();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (tmux_->Text().find("Save the above") != std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> rows = tmux_->Rows();
  EXPECT_EQ(Cut(rows[1], 21, 20), "Use REAR paper tray.");
  EXPECT_EQ(Cut(rows[4], 28, 6), " 201 ╔");
  EXPECT_EQ(Cut(rows[4], 50, 1), "L");
  EXPECT_EQ(Cut(rows[4], 63, 5), "LPT1:");
  EXPECT_EQ(Cut(rows[5], 29, 1), "D");
  EXPECT_EQ(Cut(rows[5], 50, 1), "Y");
  EXPECT_EQ(Cut(rows[5], 63, 3), " 2 ");
  EXPECT_EQ(Cut(rows[6], 29, 35), "Annual heading, draft              ");
  EXPECT_EQ(Cut(rows[7], 29, 35), "Page footer                        ");
  EXPECT_EQ(Cut(rows[8], 29, 1), "N");

  std::vector<std::string> settingsFiles;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".qlt") settingsFiles.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(settingsFiles, std::vector<std::string>{"document.qlt"}) << "saved over the old file";
  EXPECT_EQ(dir_.Read("document.qlt"),
            " 201 \r\nL\r\nLPT1:\r\nD\r\nY\r\n"
            "Annual heading, draft              \r\n"
            "Page footer                        \r\n"
            "N\r\n\r\n\r\n");

  tmux_->SendKeys({"B"});
  ASSERT_TRUE(tmux_->WaitForText("Press any key to continue or -Q- to quit.", 12s))
      << tmux_->Text();
  tmux_->SendKeys({"x"});
  ExpectExitZero(10s);
  const std::string got = TempDir::ReadFile(Capture());
  const std::string want = Expected("form-all-settings");
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

}  // namespace
}  // namespace quillet::e2e
