// The program from start-up to exit on the scripted platform: the document test, the main screen,
// the menu keys, and the error trap with its completion.
#include <gtest/gtest.h>

#include <filesystem>

#include "control/main_screen.hpp"
#include "control/run.hpp"
#include "platform/scripted.hpp"
#include "support/screen_text.hpp"
#include "support/temp_dir.hpp"

namespace quillet::control {
namespace {

using testing::DumpPage;
using testing::RowText;
using testing::TempDir;

const std::string kMissing = "Quillet - Error.  No file name specified or File Not Found.";

TEST(DocumentName, FormedFromTheWholeTail) {
  struct Case {
    const char* tail;
    const char* name;
  } cases[] = {
      {"  report.txt  ", "REPORT.TXT"},
      {"", ""},
      {"   ", ""},
      {"\treport.txt", "\tREPORT.TXT"},
      {"my report.txt", "MY REPORT.TXT"},
      {"docs/Notes-2.txt ", "DOCS/NOTES-2.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormDocumentName(c.tail), c.name) << c.tail;
}

struct Machine {
  TempDir dir;
  platform::ScriptedPlatform m{dir.str()};
  int Run(std::string_view tail) { return RunProgram(m.platform(), tail); }
};

// One line after the job names every cut: page lines, the header, the footer; and the
// characters printed as stand-ins.
TEST(StartUp, TheCutNoticeNamesEveryCutInOneLine) {
  struct Case {
    long lines;
    int header, footer;
    std::uint64_t glyphs;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0, 0, ""},
      {3, 0, 0, 0, "quillet: 3 lines were cut at 80 columns"},
      {1, 0, 39, 0, "quillet: 1 line was cut at 80 columns and the footer at 39"},
      {0, 53, 0, 0, "quillet: the header was cut at 53 columns"},
      {0, 60, 39, 0, "quillet: the header was cut at 60 columns and the footer at 39"},
      {2, 39, 39, 0,
       "quillet: 2 lines were cut at 80 columns, the header at 39 and the footer at 39"},
      {0, 0, 0, 12, "quillet: 12 characters had no glyph in any installed font"},
      {0, 0, 0, 1, "quillet: 1 character had no glyph in any installed font"},
      {3, 0, 0, 2,
       "quillet: 3 lines were cut at 80 columns; 2 characters had no glyph in any installed font"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutLinesNotice(c.lines, c.header, c.footer, 80, c.glyphs), c.text);
  }
}

TEST(StartUp, MissingOrEmptyNameShowsOneLineAndEnds) {
  for (const char* tail : {"", "   ", "nothere.txt"}) {
    Machine t;
    EXPECT_EQ(t.Run(tail), 53);
    EXPECT_EQ(RowText(t.m.video, 1), kMissing + std::string(80 - kMissing.size(), ' '));
    for (int r = 2; r <= 25; ++r) EXPECT_EQ(RowText(t.m.video, r), std::string(80, ' '));
    EXPECT_EQ(t.m.keyboard.waits, 0);
  }
}

TEST(StartUp, FolderPassesTheDocumentTestAndNameIsFoundWithoutRegardToCase) {
  Machine t;
  std::filesystem::create_directory(t.dir.path() / "folder");
  t.m.keyboard.AddScript("q");
  EXPECT_EQ(t.Run("folder"), 0);
  EXPECT_EQ(t.m.keyboard.waits, 1);

  Machine u;
  u.dir.Write("report.txt", "hello\r\n");
  u.m.keyboard.AddScript("Q");
  EXPECT_EQ(u.Run("report.txt"), 0);
  EXPECT_EQ(u.m.keyboard.waits, 1);
}

TEST(MainScreen, MatchesTheCheckedInDumpCellByCell) {
  Machine t;
  t.dir.Write("report.txt", "x\r\n");
  t.m.display.keepFrames = true;
  t.m.keyboard.AddScript("q");
  t.Run("report.txt");
  ASSERT_FALSE(t.m.display.frames.empty());
  const std::string dump = DumpPage(t.m.display.frames.front());
  const auto file = std::filesystem::path(QUILLET_SOURCE_DIR) / "tests/control/main_screen.dump";
  if (std::getenv("QUILLET_WRITE_DUMPS") != nullptr) {
    std::ofstream(file, std::ios::binary) << dump;
  }
  EXPECT_EQ(dump, TempDir::ReadFile(file));

  // A few facts that do not depend on the dump being right.
  const auto& page = t.m.display.frames.front();
  EXPECT_EQ(RowText(page, 23, 1, 39), "  LaserJet Series ][ Veltrum Print v3.0");
  EXPECT_EQ(RowText(page, 19), std::string(20, '\xB0') + std::string(20, '\xB1') +
                                   std::string(20, '\xB2') + std::string(20, '\xDB'));
  EXPECT_EQ(RowText(page, 20), std::string(80, ' '));
  EXPECT_EQ(RowText(page, 10, 24, 56), "Begin print/ Change options/ Quit");
  EXPECT_EQ(RowText(page, 2, 21, 39), "Use TOP paper tray.");
  EXPECT_EQ(RowText(page, 5, 28, 32), " 255 ");
  EXPECT_EQ(RowText(page, 6, 63, 65), " 1 ");
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(page[platform::Video::offset(23, c) + 1], 0x5F);
}

TEST(MainMenu, QClearsTheScreenAndOtherKeysShowThePanelAgain) {
  Machine t;
  t.dir.Write("report.txt", "x\r\n");
  t.m.keyboard.AddScript("x <F1> <Up> q");
  EXPECT_EQ(t.Run("report.txt"), 0);
  EXPECT_EQ(t.m.keyboard.waits, 4);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(RowText(t.m.video, r), std::string(80, ' '));
  EXPECT_EQ(t.m.video.attr(12, 40), 7);
}

TEST(MainMenu, PanelShowsValuesOfTheSettingsFile) {
  Machine t;
  t.dir.Write("report.txt", "x\r\n");
  t.dir.Write("REPORT.qlt",
              " 201 \r\nL\r\nCOM1:9600,n,8,1,asc,lf,tb1024\r\nD\r\nY\r\nTop\r\nBottom\r\n"
              "N\r\nCOVER.TXT\r\nFONT.SFP\r\n");
  t.m.keyboard.AddScript("q");
  t.m.display.keepFrames = true;
  t.Run("report.txt");
  const auto& page = t.m.display.frames.front();
  EXPECT_EQ(RowText(page, 5, 28, 33), " 201 \xC9");
  EXPECT_EQ(RowText(page, 5, 63, 68), "COM1: ");
  EXPECT_EQ(RowText(page, 2, 21, 40), "Use REAR paper tray.");
  EXPECT_EQ(RowText(page, 4, 21, 29), "COVER.TXT");
  EXPECT_EQ(RowText(page, 4, 50, 57), "FONT.SFP");
  EXPECT_EQ(RowText(page, 7, 29, 31), "Top");
}

// A booklet's folding stands on the panel only where it is set.
TEST(MainMenu, PanelShowsTheFoldingWhereItIsSet) {
  Machine t;
  t.dir.Write("report.txt", "x\r\n");
  t.dir.Write("REPORT.qlt",
              " 255 \r\nL\r\nLPT1:\r\nD\r\nN\r\n\r\n\r\nY\r\n\r\n\r\nN\r\n 4 \r\n0.25\r\n");
  t.m.keyboard.AddScript("q");
  t.m.display.keepFrames = true;
  t.Run("report.txt");
  const auto& page = t.m.display.frames.front();
  EXPECT_EQ(RowText(page, 9, 41, 54), "Signatures:  4");
  EXPECT_EQ(RowText(page, 9, 57, 70), "Creep: 0.25 mm");

  Machine plain;
  plain.dir.Write("report.txt", "x\r\n");
  plain.dir.Write("REPORT.qlt",
                  " 255 \r\nL\r\nLPT1:\r\nD\r\nN\r\n\r\n\r\nY\r\n\r\n\r\n 0 \r\n0\r\n");
  plain.m.keyboard.AddScript("q");
  plain.m.display.keepFrames = true;
  plain.Run("report.txt");
  EXPECT_EQ(RowText(plain.m.display.frames.front(), 9, 31, 75), std::string(45, ' '));
}

// Sheets the job has not are refused on the full screen too, after the pages are built and
// before the port is opened: error 5 naming the setting, and no page file left behind.
TEST(MainMenu, SheetsTheBookletHasNotAreRefusedBeforeThePortOpens) {
  Machine t;
  const auto jobs = std::filesystem::path(QUILLET_SOURCE_DIR) / "tests/jobs";
  t.dir.Write("forty.txt",
              TempDir::ReadFile(jobs / "signatures-forty-pages-of-four" / "document.txt"));
  t.dir.Write("forty.qlt",
              TempDir::ReadFile(jobs / "signatures-forty-pages-of-four" / "settings.qlt"));
  t.m.keyboard.AddScript("C { Sheets: 1 1 <Enter> } B @100000 x");
  std::string failure;
  EXPECT_EQ(RunProgram(t.m.platform(), "forty.txt", &failure), 5);
  EXPECT_NE(failure.find("the sheets to print: sheet 11 is not in the job, which has 10 sheets"),
            std::string::npos)
      << failure;
  EXPECT_EQ(t.m.ports[platform::PortId::kLpt1].opens, 0);
  for (const auto& entry : std::filesystem::directory_iterator(t.dir.path())) {
    EXPECT_NE(entry.path().extension(), ".qpg") << entry.path();
  }
}

TEST(MainMenu, APrinterWithADuplexerNeedsNoRearTray) {
  Machine t;
  t.dir.Write("report.txt", "x\r\n");
  t.dir.Write("REPORT.qlt", " 201 \r\nL\r\nLPT2:\r\nD\r\nY\r\n\r\n\r\nN\r\n\r\n\r\n");
  t.m.ports[platform::PortId::kLpt2].duplex = true;
  t.m.keyboard.AddScript("q");
  t.m.display.keepFrames = true;
  t.Run("report.txt");
  EXPECT_EQ(RowText(t.m.display.frames.front(), 2, 21, 39), "Use TOP paper tray.");
}

// The error screen: the message at row 14, column 10 in light red on black, one beep, a second's
// wait, then the completion blanks the message window and the main screen stays.
void ExpectErrorRun(const std::string& settings, int number) {
  Machine t;
  t.dir.Write("report.txt", "x\r\n");
  t.dir.Write("report.qlt", settings);
  t.m.display.keepFrames = true;
  std::string failure;
  EXPECT_EQ(RunProgram(t.m.platform(), "report.txt", &failure), number);
  EXPECT_TRUE(failure.starts_with("quillet: error " + std::to_string(number) + ", ")) << failure;
  ASSERT_FALSE(t.m.display.frames.empty());
  const auto& shown = t.m.display.frames.front();  // presented before the one-second wait
  const std::string want = "Error encountered.  Error number  " + std::to_string(number) + " ";
  EXPECT_EQ(RowText(shown, 14, 10, 9 + static_cast<int>(want.size())), want);
  EXPECT_EQ(shown[platform::Video::offset(14, 10) + 1], 12);
  EXPECT_EQ(t.m.display.bells, 1);
  ASSERT_EQ(t.m.clock.sleeps.size(), 1u);
  EXPECT_EQ(t.m.clock.sleeps[0].ticks, 18u);
  EXPECT_EQ(t.m.keyboard.waits, 0);
  EXPECT_EQ(RowText(t.m.video, 14, 5, 75), std::string(71, ' '));
  EXPECT_EQ(RowText(t.m.video, 23, 1, 39), "  LaserJet Series ][ Veltrum Print v3.0");
}

TEST(ErrorTrap, ShortSettingsFileShows62) {
  ExpectErrorRun(" 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n", 62);
}
TEST(ErrorTrap, BorderCodePast16BitsShows6) {
  ExpectErrorRun(" 70000 \r\nP\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\n \r\n \r\n", 6);
}
TEST(ErrorTrap, BorderCodeOutsideCharactersShows5AtFirstPanel) {
  ExpectErrorRun(" 300 \r\nP\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\n \r\n \r\n", 5);
}

// Whether any screen presented during the run showed the text at row 14 (the error message row).
bool Showed(const platform::ScriptedDisplay& display, const std::string& text) {
  for (const auto& page : display.frames) {
    if (RowText(page, 14).find(text) != std::string::npos) return true;
  }
  return false;
}

const std::string kError55 = "Error encountered.  Error number  55 ";

TEST(PageFiles, AnotherRunsPageFilesInTheFolderAreLeftAlone) {
  Machine t;
  t.dir.Write("report.txt", "mine\r\n");
  t.dir.Write("1.qpg", "the other run's page");
  platform::FileSystem otherRun(t.dir.str());
  ASSERT_TRUE(otherRun.LockCurrentFolder());
  t.m.display.keepFrames = true;
  t.m.keyboard.AddScript("B");
  EXPECT_EQ(t.Run("report.txt"), 55);
  EXPECT_TRUE(Showed(t.m.display, kError55));
  EXPECT_EQ(TempDir::ReadFile(t.dir.path() / "1.qpg"), "the other run's page");
  EXPECT_EQ(t.m.ports[platform::PortId::kLpt1].opens, 0);
}

TEST(PageFiles, TheDocumentIsNeverOverwrittenNorDeleted) {
  // A document a page file would replace is refused before anything is written.
  for (const char* name : {"1.qpg", "2.QPG", "./1.qpg"}) {
    Machine t;
    t.dir.Write(std::filesystem::path(name).filename().string(), "precious\r\n");
    t.m.display.keepFrames = true;
    t.m.keyboard.AddScript("B");
    EXPECT_EQ(t.Run(name), 55);
    EXPECT_TRUE(Showed(t.m.display, kError55)) << name;
    EXPECT_EQ(TempDir::ReadFile(t.dir.path() / std::filesystem::path(name).filename()),
              "precious\r\n");
    EXPECT_EQ(t.m.ports[platform::PortId::kLpt1].opens, 0);
  }
  // One that only ends in .qpg prints and stays; the other page files go.
  Machine t;
  t.dir.Write("notes.qpg", "precious\r\n");
  t.dir.Write("old.qpg", "left over");
  t.m.keyboard.AddScript("B");
  EXPECT_EQ(t.Run("notes.qpg"), 0);
  EXPECT_NE(t.m.ports[platform::PortId::kLpt1].received.find("precious"), std::string::npos);
  EXPECT_EQ(TempDir::ReadFile(t.dir.path() / "notes.qpg"), "precious\r\n");
  EXPECT_FALSE(std::filesystem::exists(t.dir.path() / "old.qpg"));
  EXPECT_FALSE(std::filesystem::exists(t.dir.path() / "1.qpg"));
}

TEST(StartUp, TheSettingsFileIsBesideTheDocumentInItsFolder) {
  const char* landscape = " 255 \r\nL\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\n \r\n \r\n";
  for (const char* tail : {"./booklet.txt", "d.v2/booklet.txt", "d.v2/sub/../Booklet.txt"}) {
    Machine t;
    const std::string folder = std::string(tail) == "./booklet.txt" ? "" : "d.v2/";
    std::filesystem::create_directories(t.dir.path() / "d.v2/sub");
    t.dir.Write(folder + "booklet.txt", "x\r\n");
    t.dir.Write(folder + "booklet.qlt", landscape);
    t.m.display.keepFrames = true;
    t.m.keyboard.AddScript("q");
    t.Run(tail);
    EXPECT_EQ(RowText(t.m.display.frames.front(), 5, 50, 50), "L") << tail;
    EXPECT_FALSE(std::filesystem::exists(t.dir.path() / ".qlt"));
  }
}

TEST(StartUp, TheNameAsTypedIsFoundBeforeAnyOtherCase) {
  Machine t;
  t.dir.Write("report.txt", "lower\r\n");
  t.dir.Write("Report.txt", "upper\r\n");
  t.m.display.keepFrames = true;
  t.m.keyboard.AddScript("B");
  EXPECT_EQ(t.Run("report.txt"), 0);
  const std::string& got = t.m.ports[platform::PortId::kLpt1].received;
  EXPECT_NE(got.find("lower"), std::string::npos);
  EXPECT_EQ(got.find("upper"), std::string::npos);
  EXPECT_EQ(RowText(t.m.display.frames.front(), 3, 21, 30), "REPORT.TXT");
}

TEST(MainScreen, AUtf8DocumentNameShowsInPcCharacters) {
  Machine t;
  t.dir.Write("r\xC3\xA9sum\xC3\xA9.txt", "x\r\n");
  t.m.display.keepFrames = true;
  t.m.keyboard.AddScript("q");
  t.Run("r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(RowText(t.m.display.frames.front(), 3, 21, 30), "R\x82SUM\x82.TXT");
}

}  // namespace
}  // namespace quillet::control
