// The real program's screens in a real terminal: the main screen with its colours, the menu
// keys, the one-line message for a missing document and the error screen of a bad settings file.
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"

namespace quillet::e2e {
namespace {

const std::string kMissing = "Quillet - Error.  No file name specified or File Not Found.";
const std::string kBanner = "  LaserJet Series ][ Veltrum Print v3.0";

// The character half of the checked-in dump of the main screen, trailing blanks removed.
std::vector<std::string> DumpRows() {
  std::istringstream in(
      TempDir::ReadFile(fs::path(QUILLET_SOURCE_DIR) / "tests/control/main_screen.dump"));
  std::vector<std::string> rows;
  for (std::string line; rows.size() < 25 && std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

bool AllBlank(const std::vector<std::string>& rows) {
  for (const std::string& r : rows) {
    if (!r.empty()) return false;
  }
  return true;
}

using ScreensE2E = QuilletE2E;

TEST_F(ScreensE2E, MainScreenShowsTheDumpInItsColoursAndQuitClearsIt) {
  dir_.Write("report.txt", "x\r\n");
  Start({"report.txt"});
  WaitForMenu();
  const std::vector<std::string> want = DumpRows();
  ASSERT_EQ(want.size(), 25u);
  std::vector<std::string> rows = tmux_->Rows();
  ASSERT_EQ(rows.size(), 25u);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(rows[r], want[r]) << "row " << r + 1;

  const auto screen = ParseStyled(tmux_->StyledRows());
  ASSERT_EQ(screen.size(), 25u);
  auto at = [&](int row, int column) { return screen[row - 1].at(column - 1); };
  const Style banner{15, 5}, window{6, 4}, shadow{8, 0}, menuKey{9, 4};
  // The capture leaves out the banner's two closing blanks.
  ASSERT_GE(screen[22].size(), 78u);
  for (std::size_t c = 0; c < screen[22].size(); ++c) {
    EXPECT_EQ(screen[22][c].style, banner) << "banner column " << c + 1;
  }
  EXPECT_EQ(at(1, 4).text, "█");
  EXPECT_EQ(at(1, 4).style, window) << "settings window frame";
  EXPECT_EQ(at(10, 6).style, window) << "settings window inside";
  EXPECT_EQ(at(10, 24).text, "B");
  EXPECT_EQ(at(10, 24).style, menuKey);
  for (auto [row, column] : {std::pair{2, 77}, {11, 78}, {12, 77}, {17, 78}, {18, 6}, {18, 40}}) {
    EXPECT_EQ(at(row, column).style, shadow) << "shadow at " << row << ", " << column;
  }
  EXPECT_EQ(at(18, 5).style, (Style{7, 0})) << "the backdrop left of the shadow";

  tmux_->SendKeys({"Q"});
  ExpectExitZero();
  EXPECT_TRUE(AllBlank(tmux_->Rows())) << tmux_->Text();
}

TEST_F(ScreensE2E, MissingDocumentShowsOneLineThatStaysAfterTheEnd) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"nothere.txt"}, {}}) {
    SCOPED_TRACE(args.empty() ? "no name" : args[0]);
    Start(args);
    ExpectExit(53);
    EXPECT_EQ(Stderr(), args.empty() ? "quillet: error 53, file not found: no document named\n"
                                     : "quillet: error 53, file not found: no document "
                                       "\"nothere.txt\"\n");
    std::vector<std::string> rows = tmux_->Rows();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], kMissing);
    EXPECT_TRUE(AllBlank({rows.begin() + 1, rows.end()})) << tmux_->Text();
    tmux_.reset();
  }
}

TEST_F(ScreensE2E, ShortSettingsFileShowsError62AndEndsWithTheMainScreenInView) {
  dir_.Write("report.txt", "x\r\n");
  dir_.Write("report.qlt", " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n");
  Start({"report.txt"});
  auto screen = WaitForStyledText("Error encountered.");
  ASSERT_TRUE(screen.has_value()) << tmux_->Text();
  const std::string want = ErrorMessage(62);
  EXPECT_EQ(TextAt(*screen, 14, 10, static_cast<int>(want.size())), want);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*screen)[13].at(9 + i).style, (Style{9, 0}))
        << "column " << 10 + i << " is not light red on black";
  }

  ExpectExit(62);
  EXPECT_EQ(Stderr(), "quillet: error 62, input past end of file\n");
  std::vector<std::string> rows = tmux_->Rows();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Cut(rows[13], 5, 71), std::string(71, ' ')) << "the message window is blanked";
  EXPECT_TRUE(rows[22].starts_with(kBanner)) << tmux_->Text();
  EXPECT_EQ(rows[9], DumpRows()[9]) << "the menu line stays";
}

using MenuKeysE2E = QuilletE2E;

TEST_F(MenuKeysE2E, QuitInEitherCase) {
  for (const char* key : {"Q", "q"}) {
    SCOPED_TRACE(key);
    dir_.Write("report.txt", "x\r\n");
    Start({"report.txt"});
    WaitForMenu();
    tmux_->SendKeys({key});
    ExpectExitZero();
    EXPECT_TRUE(AllBlank(tmux_->Rows())) << tmux_->Text();
    tmux_.reset();
  }
}

// X leaves the menu waiting on the same screen; c runs the form, b prints.
TEST_F(MenuKeysE2E, OtherKeysShowThePanelAgainAndLowerCaseCAndBWork) {
  StartCase("portrait-single-sided");
  WaitForMenu();
  const std::vector<std::string> before = tmux_->Rows();
  tmux_->SendKeys({"X"});
  EXPECT_FALSE(WaitForExit(300ms).has_value());
  EXPECT_EQ(tmux_->Rows(), before);

  tmux_->SendKeys({"c"});
  ASSERT_TRUE(tmux_->WaitForText("Please select a graphics border or 255 for blank"))
      << tmux_->Text();
  AnswerForm();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (tmux_->Text().find("Save the above") != std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(tmux_->Rows(), before) << "the form keeps every setting";

  tmux_->SendKeys({"b"});
  EXPECT_TRUE(tmux_->WaitForText("Document printed.")) << tmux_->Text();
  ExpectExitZero();
  const std::string got = TempDir::ReadFile(Capture());
  const std::string want = Expected("portrait-single-sided");
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

}  // namespace
}  // namespace quillet::e2e
