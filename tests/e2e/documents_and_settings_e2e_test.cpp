// What the real program makes of a user's own files and answers: settings files that are no
// settings files, odd layout letters in them, documents without an extension, the number of
// copies as a newcomer types it, and lines too long for the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "e2e/e2e_support.hpp"

namespace quillet::e2e {
namespace {

using namespace std::string_literals;

// A settings file of ten lines; the header and footer are blank.
std::string SettingsFile(const std::string& orientation, const std::string& sides,
                         const std::string& header = std::string(35, ' ')) {
  return " 255 \r\n" + orientation + "\r\nLPT1:\r\n" + sides + "\r\nN\r\n" + header + "\r\n" +
         std::string(35, ' ') + "\r\nY\r\n\r\n\r\n";
}

const std::string kShortDocument = "First line of the document\r\nSecond line\r\nThird line\r\n";

class DocumentsAndSettingsE2E : public QuilletE2E {
 protected:
  // Prints document.txt with the given settings file to a fresh capture and returns it.
  std::string PrintWith(const std::string& settings) {
    dir_.Write("document.txt", kShortDocument);
    dir_.Write("document.qlt", settings);
    fs::remove(Capture());
    Start({"document.txt"}, {{"QUILLET_LPT1", Capture()}});
    WaitForMenu();
    tmux_->SendKeys({"B"});
    EXPECT_TRUE(tmux_->WaitForText("Document printed.")) << tmux_->Text();
    ExpectExitZero();
    tmux_.reset();
    return TempDir::ReadFile(Capture());
  }
  // The .qlt files of the folder, by name.
  std::vector<std::string> SettingsFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with("qlt")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// What is no settings file (a FIFO nobody writes, a link to a device, a header of 100 KB) is not
// waited on or read on and on: the run ends at once with 62 and says why.
TEST_F(DocumentsAndSettingsE2E, ASettingsFileThatIsNoneGives62WithItsReason) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo((dir_.path() / "document.qlt").c_str(), 0600), 0); },
       "a FIFO"},
      {"a link to /dev/zero",
       [&] { fs::create_symlink("/dev/zero", dir_.path() / "document.qlt"); }, "a device"},
      {"a header of 100 KB",
       [&] { dir_.Write("document.qlt", SettingsFile("P", "S", std::string(100000, 'H'))); },
       "no ten lines in its first 64 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "document.qlt");
    dir_.Write("document.txt", kShortDocument);
    c.make();
    const auto started = std::chrono::steady_clock::now();
    Start({"document.txt"}, {{"QUILLET_LPT1", Capture()}});
    EXPECT_TRUE(tmux_->WaitForText(ErrorMessage(62), 10s)) << tmux_->Text();
    ExpectExit(62);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(Stderr(),
              "quillet: error 62, input past end of file: document.qlt: not a settings file: "s +
                  c.reason + "\n");
    EXPECT_FALSE(fs::exists(Capture()));
    tmux_.reset();
  }
}

// An orientation or sides letter that names no layout prints as the default would (portrait,
// single-sided) instead of printing nothing and calling it printed; a small letter counts as
// its capital, as in the options form.
TEST_F(DocumentsAndSettingsE2E, OddLayoutLettersPrintAsTheDefaults) {
  struct Case {
    const char* orientation;
    const char* sides;
    const char* asIf;  // orientation and sides of the settings that print the same
  };
  const Case cases[] = {
      {"X", "S", "PS"},
      {"", "", "PS"},
      {"L", "Q", "LS"},
      {"l", "s", "LS"},
      {"Portrait", "Single", "PS"},
  };
  std::map<std::string, std::string> reference;
  for (const char* layout : {"PS", "LS"}) {
    reference[layout] =
        PrintWith(SettingsFile(std::string(1, layout[0]), std::string(1, layout[1])));
    ASSERT_NE(reference[layout].find("First line of the document"), std::string::npos);
  }
  ASSERT_NE(reference["PS"], reference["LS"]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation + "/"s + c.sides);
    const std::string got = PrintWith(SettingsFile(c.orientation, c.sides));
    EXPECT_TRUE(got == reference[c.asIf]) << FirstDifference(got, reference[c.asIf]);
  }
}

// README and Makefile keep a settings file each (README.qlt, MAKEFILE.qlt): neither reads nor
// overwrites the other's.
TEST_F(DocumentsAndSettingsE2E, ADocumentWithoutADotHasASettingsFileOfItsOwn) {
  dir_.Write("README", kShortDocument);
  dir_.Write("Makefile", kShortDocument);
  const std::string readme = SettingsFile("L", "S", "Read me first" + std::string(22, ' '));
  dir_.Write("README.qlt", readme);

  Start({"README"});
  WaitForMenu();
  EXPECT_EQ(Cut(tmux_->Rows()[6], 29, 13), "Read me first");
  tmux_->SendKeys({"q"});
  ExpectExitZero();
  tmux_.reset();

  // Every answer kept, saved with Y.
  Start({"Makefile"});
  WaitForMenu();
  tmux_->SendKeys({"C"});
  AnswerForm({{"SaveChoice", {"=y", "Enter"}}});
  ASSERT_TRUE(tmux_->WaitForText("Save: Y")) << tmux_->Text();
  EXPECT_EQ(Cut(tmux_->Rows()[6], 29, 13), "             ");
  tmux_->SendKeys({"q"});
  ExpectExitZero();

  EXPECT_EQ(SettingsFiles(), (std::vector<std::string>{"MAKEFILE.qlt", "README.qlt"}));
  EXPECT_EQ(dir_.Read("README.qlt"), readme);
  // Saved by the form: ten lines, as every later setting stands at its default.
  EXPECT_EQ(dir_.Read("MAKEFILE.qlt"), SettingsFile("P", "S"));
}

// The copies field opens with the number the run has (1); what the user types is the number.
TEST_F(DocumentsAndSettingsE2E, TheCopiesTypedAreTheCopiesPrinted) {
  struct Case {
    std::vector<std::string> keys;  // tmux key names; a "=" prefix sends literal text
    const char* shown;              // the copies in the settings window, row 6, column 63
  };
  const Case cases[] = {
      {{"=2"}, " 2 "},           {{"=1", "=2"}, " 12 "},
      {{"Space", "=3"}, " 3 "},  // typed as " 3", as the old form asked
      {{"Right", "=4"}, " 4 "},  // typed behind the blank
      {{"=0", "=0"}, " 1 "},     // no copies: one
      {{"C-Home", "=5"}, " 5 "},
  };
  dir_.Write("document.txt", kShortDocument);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    fs::remove(Capture());
    Start({"document.txt"}, {{"QUILLET_LPT1", Capture()}});
    WaitForMenu();
    tmux_->SendKeys({"C"});
    std::vector<std::string> copies = c.keys;
    copies.emplace_back("Enter");
    AnswerForm({{"Copies", copies}});
    ASSERT_TRUE(tmux_->WaitForText("Save: N")) << tmux_->Text();
    EXPECT_EQ(Cut(tmux_->Rows()[5], 63, static_cast<int>(std::string(c.shown).size())), c.shown);
    if (std::string(c.shown) == " 2 ") {
      tmux_->SendKeys({"B"});
      EXPECT_TRUE(tmux_->WaitForText("Document printed.")) << tmux_->Text();
      ExpectExitZero();
      const std::string got = TempDir::ReadFile(Capture());
      std::size_t copies = 0;
      for (std::size_t at = got.find("First line"); at != std::string::npos;
           at = got.find("First line", at + 1)) {
        ++copies;
      }
      EXPECT_EQ(copies, 2u);
    }
    tmux_.reset();
  }
}

// The page is 80 columns and a longer line is cut there; after the job one line on stderr says
// how many lines lost text, and which of the header and footer were cut to their room. Blanks
// past the edge and text that fits are no loss.
TEST_F(DocumentsAndSettingsE2E, LinesCutAtEightyColumnsAreCountedAfterTheJob) {
  const std::string document = std::string(81, 'a') + "\r\n" +          // cut
                               std::string(80, 'b') + "\r\n" +          // fits
                               std::string(80, 'c') + "     \r\n" +     // only blanks beyond
                               "\t" + std::string(73, 'd') + "\r\n" +   // a tab takes it past
                               "\f" + std::string(100, 'e') + "\r\n" +  // starts the next page, cut
                               "f\f" + std::string(100, 'f') + "\r\n";  // cut
  dir_.Write("document.txt", document);
  dir_.Write("document.qlt", " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n" + std::string(100, 'H') + "\r\n" +
                                 std::string(60, 'F') + "\r\nY\r\n\r\n\r\n");
  Start({"document.txt"}, {{"QUILLET_LPT1", Capture()}});
  WaitForMenu();
  tmux_->SendKeys({"B"});
  EXPECT_TRUE(tmux_->WaitForText("Document printed.")) << tmux_->Text();
  ExpectExitZero();
  EXPECT_EQ(Stderr(),
            "quillet: 4 lines were cut at 80 columns, the header at 60 and the footer at 39\n");
  std::filesystem::remove(dir_.path() / "document.qlt");

  // Nothing cut, nothing said.
  dir_.Write("document.txt", kShortDocument);
  Start({"document.txt"}, {{"QUILLET_LPT1", Capture()}});
  WaitForMenu();
  tmux_->SendKeys({"B"});
  EXPECT_TRUE(tmux_->WaitForText("Document printed.")) << tmux_->Text();
  ExpectExitZero();
  EXPECT_EQ(Stderr(), "");
}

}  // namespace
}  // namespace quillet::e2e
