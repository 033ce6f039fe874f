#include "control/options_editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.hpp"
#include "platform/scripted.hpp"
#include "screen/windmake.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_table.hpp"
#include "support/temp_dir.hpp"

namespace quillet::control {
namespace {

using platform::Video;
using quillet::testing::TempDir;
using settings::RunState;
using settings::Settings;

// Attributes the form uses.
constexpr int kGrey = 7;         // 7 on 0
constexpr int kPromptAttr = 14;  // 14 on 0
constexpr int kFieldAttr = 63;   // bright white on cyan
constexpr int kValueAttr = 26;   // 10 on 1
constexpr int kNameAttr = 31;    // 15 on 1

// Hands out the scripted keys and keeps a copy of the screen as it stood at every key wait.
class RecordingKeyboard : public platform::Keyboard {
 public:
  RecordingKeyboard(platform::ScriptedKeyboard& keys, const Video& video)
      : keys_(keys), video_(video) {}
  int WaitKey() override {
    frames.push_back(video_);
    return keys_.WaitKey();
  }
  std::optional<int> PollKey() override { return keys_.PollKey(); }
  void Question(std::string_view name) override {
    if (!name.empty()) asked[std::string(name)] = frames.size();
    order.emplace_back(name);
    keys_.Question(name);
  }
  std::vector<Video> frames;
  std::map<std::string, std::size_t> asked;  // the frame at each question's first key
  std::vector<std::string> order;            // the questions as put, "" at the form's end

 private:
  platform::ScriptedKeyboard& keys_;
  const Video& video_;
};

// The keys for the questions of one pass through the form; a question left empty takes Enter.
struct Answers {
  std::string border{};
  std::string orientation{};
  std::string output{};
  std::string sides{};
  std::string numbers{};
  std::string copies{};
  std::string header{};
  std::string footer{};
  std::string blankPage{};
  std::string cover{};
  std::string coverFile{};  // asked only after a Y to the cover question
  std::string fontFile{};
  std::string errorKey{};  // the key that leaves the error screen of a missing file
  std::string save{};
};
enum Question {
  kBorder,
  kOrientation,
  kOutput,
  kSides,
  kNumbers,
  kCopies,
  kHeader,
  kFooter,
  kBlankPage,
  kCover,
  kCoverFile,
  kFontFile,
  kErrorKey,
  kSave,
  kQuestions
};
// The names a key script answers them by.
constexpr std::array<const char*, kQuestions> kNames = {"BorderCode",
                                                        "Orientation",
                                                        "OutputDevice",
                                                        "Sides",
                                                        "Numbers",
                                                        "Copies",
                                                        "Header",
                                                        "Footer",
                                                        "BlankPageMessage",
                                                        "CoverSheetAnswer",
                                                        "CoverSheetFile",
                                                        "FontFile",
                                                        "",
                                                        "SaveChoice"};

class OptionsEditorTest : public ::testing::Test {
 protected:
  OptionsEditorTest() {
    // The two windows of the main screen, on the grey backdrop.
    console.Color(7, 0);
    console.Cls();
    int style = 4, grow = 0, shadow = 1;
    screen::WINDMAKE(console, 2, 5, 10, 75, style, 3, 1, grow, shadow, "");
    style = 4, grow = 0, shadow = 1;
    screen::WINDMAKE(console, 13, 5, 16, 75, style, 7, 0, grow, shadow, "");
    state.SettingsFileName = "DOC.qlt";
  }

  // Answers the form by its questions' names, as a key script does.
  void Run(const Answers& a) {
    const std::array<const std::string*, kQuestions> scripts = {
        &a.border, &a.orientation, &a.output, &a.sides,     &a.numbers,  &a.copies,   &a.header,
        &a.footer, &a.blankPage,   &a.cover,  &a.coverFile, &a.fontFile, &a.errorKey, &a.save};
    std::string block = "{";
    for (int q = 0; q < kQuestions; ++q) {
      if (q == kErrorKey || scripts[q]->empty()) continue;
      block += " " + std::string(kNames[q]) + ": " + *scripts[q];
      // The key that leaves the error screen follows the font file's answer.
      if (q == kFontFile) block += " " + a.errorKey;
    }
    sp.keyboard.AddScript(block + " }");
    errorKeyAfter_ = platform::ParseKeyScript(a.fontFile).size();
    keyboard.asked.clear();
    RunOptionsEditor(console, sp.files, settings, state, borders);
    EXPECT_EQ(sp.keyboard.remaining(), 0u) << "keys left after the form";
  }
  // The screen as the question was put.
  const Video& AsAsked(Question q) const {
    if (q == kErrorKey)
      return keyboard.frames.at(keyboard.asked.at(kNames[kFontFile]) + errorKeyAfter_);
    return keyboard.frames.at(keyboard.asked.at(kNames[q]));
  }

  static std::string Text(const Video& v, int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s.push_back(static_cast<char>(v.ch(row, c)));
    return s;
  }
  // Whether n cells from (row, col) all have the attribute.
  static bool AllAttr(const Video& v, int row, int col, int n, int attr) {
    for (int c = col; c < col + n; ++c) {
      if (v.attr(row, c) != attr) return false;
    }
    return true;
  }
  const Video& screen() const { return sp.video; }

  TempDir folder;
  platform::ScriptedPlatform sp{folder.str()};
  RecordingKeyboard keyboard{sp.keyboard, sp.video};
  screen::Console console{sp.video, sp.display, keyboard, sp.clock};
  Settings settings;
  RunState state;
  printer::Borders borders;
  std::size_t errorKeyAfter_ = 0;
};

TEST_F(OptionsEditorTest, AFullPassStoresShowsAndSavesEveryAnswer) {
  Run({.border = "2 0 1 <Enter>",
       .orientation = "l <Enter>",
       .output = "3 <Enter>",
       .sides = "d <Enter>",
       .numbers = "y <Enter>",
       .copies = "1 2 <Enter>",
       .header = "T o p <Enter>",
       .footer = "<Esc>",
       .blankPage = "n <Enter>",
       .cover = "n <Enter>",
       .save = "y <Enter>"});

  Settings expected;
  expected.BorderCode = 201;
  expected.Orientation = "L";
  expected.OutputDevice = "COM1:9600,n,8,1,asc,lf,tb1024";
  expected.PortNumber = "3";
  expected.Sides = "D";
  expected.Numbers = "Y";
  expected.Copies = 12;
  expected.Header = "Top" + std::string(32, ' ');
  expected.BlankPageMessage = "N";
  expected.CoverSheetFile = "";
  expected.FontFile = "";
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(state.SaveChoice, "Y");
  EXPECT_EQ(state.CoverSheetAnswer, "N");
  EXPECT_EQ(state.SaveAllowed, 1);
  EXPECT_EQ(folder.Read("DOC.qlt"), FormatSettingsFile(expected));
  EXPECT_EQ(folder.Read("DOC.qlt").substr(0, 10), " 201 \r\nL\r\n");

  // The border strings are built as the border is chosen, with the orientation of that moment.
  EXPECT_EQ(borders.TopBorder, "\xC9" + std::string(78, '\xCD') + "\xBB");

  // The settings window.
  const Video& v = screen();
  EXPECT_EQ(Text(v, 5, 28, 6), " 201 \xC9");
  EXPECT_TRUE(AllAttr(v, 5, 28, 6, kValueAttr));
  EXPECT_EQ(Text(v, 5, 50, 1), "L");
  EXPECT_EQ(Text(v, 5, 63, 6), "COM1: ");  // only five characters
  EXPECT_EQ(Text(v, 6, 29, 1), "D");
  EXPECT_EQ(Text(v, 6, 50, 1), "Y");
  EXPECT_EQ(Text(v, 6, 63, 4), " 12 ");
  EXPECT_EQ(Text(v, 7, 29, 35), expected.Header);
  EXPECT_EQ(Text(v, 9, 29, 1), "N");
  for (int row : {5, 6, 7, 9}) EXPECT_TRUE(AllAttr(v, row, 29, 1, kValueAttr)) << row;

  // The message window is left blank.
  for (int row = 13; row <= 16; ++row) {
    EXPECT_EQ(Text(v, row, 5, 71), std::string(71, ' ')) << row;
    EXPECT_TRUE(AllAttr(v, row, 5, 71, kGrey)) << row;
  }
}

TEST_F(OptionsEditorTest, EveryQuestionStandsAtItsPlace) {
  Run({.cover = "<Enter>", .save = "<Enter>"});

  struct Place {
    Question q;
    int promptCol;
    const char* prompt;
    int fieldCol, width;
    const char* shown;
  };
  const Place places[] = {
      {kOrientation, 10, "Orientation:", 23, 1, "P"},
      {kOutput, 10, "     Output: 1=LPT1:, 2=LPT2:, 3=COM1:, 4=COM2:", 58, 1, "1"},
      {kSides, 10, "      Sides: ", 23, 1, "S"},
      {kNumbers, 10, "Numbers(y/n) ", 23, 1, "N"},
      {kCopies, 9, "Copies (1-99) ", 23, 2, " 1"},
      {kHeader, 9, "     Heading: ", 23, 35, "                                   "},
      {kFooter, 10, "     Footer: ", 23, 35, "                                   "},
      {kBlankPage, 10, "Use Blank Page Message (y/n) ?", 41, 1, "Y"},
      {kCover, 10, "Use a Cover Sheet (y/n) ?", 36, 1, "N"},
      {kSave, 10, "Save the above settings (y/n) ?", 40, 1, "N"},
  };
  for (const Place& p : places) {
    const Video& v = AsAsked(p.q);
    const std::string prompt = p.prompt;
    // The save field covers the prompt's question mark.
    const int promptLen = static_cast<int>(prompt.size()) - (p.q == kSave ? 1 : 0);
    EXPECT_EQ(Text(v, 15, p.promptCol, promptLen), prompt.substr(0, promptLen)) << p.prompt;
    EXPECT_TRUE(AllAttr(v, 15, p.promptCol, promptLen, kPromptAttr)) << p.prompt;
    EXPECT_EQ(Text(v, 15, p.fieldCol, p.width), p.shown) << p.prompt;
    EXPECT_TRUE(AllAttr(v, 15, p.fieldCol, p.width, kFieldAttr)) << p.prompt;
    // Nothing of an earlier question is left anywhere else on the row: blanks on black.
    for (int col = 5; col <= 75; ++col) {
      if (col >= p.promptCol && col < p.promptCol + promptLen) continue;
      if (col >= p.fieldCol && col < p.fieldCol + p.width) continue;
      EXPECT_EQ(v.ch(15, col), ' ') << p.prompt << " column " << col;
      EXPECT_EQ(v.attr(15, col) & 0xF0, 0) << p.prompt << " column " << col;  // on black
    }
  }
  // The border list is gone once the border is chosen; the other rows of the window are blank.
  for (int row : {13, 14, 16}) {
    EXPECT_EQ(Text(AsAsked(kOrientation), row, 5, 71), std::string(71, ' ')) << row;
  }
  // With a blank save answer nothing is written to disk.
  EXPECT_TRUE(folder.Names().empty());
}

// The form puts the settings table's questions in its order, the cover sheet's names only after
// a Y, and says when it has ended.
TEST_F(OptionsEditorTest, AsksTheQuestionsOfTheSettingsTableInItsOrder) {
  std::vector<std::string> want(settings::FormQuestionNames().begin(),
                                settings::FormQuestionNames().end());
  want.emplace_back();
  Run({});
  EXPECT_EQ(keyboard.order, want);

  keyboard.order.clear();
  folder.Write("c.txt", "cover");
  folder.Write("f.sfp", "font");
  Run({.cover = "y <Enter>", .coverFile = "c . t x t <Enter>", .fontFile = "f . s f p <Enter>"});
  want.insert(want.end() - 2, {"CoverSheetFile", "FontFile"});
  EXPECT_EQ(keyboard.order, want);
}

TEST_F(OptionsEditorTest, BorderListWithItsSamples) {
  Run({});
  const Video& v = AsAsked(kBorder);
  EXPECT_EQ(Text(v, 13, 14, 48), "Please select a graphics border or 255 for blank");
  EXPECT_TRUE(AllAttr(v, 13, 14, 48, 6));
  EXPECT_EQ(Text(v, 14, 6, 4), " 36 ");
  EXPECT_EQ(Text(v, 16, 65, 3), "255");
  EXPECT_TRUE(AllAttr(v, 16, 65, 3, 13));
  EXPECT_EQ(Text(v, 16, 69, 3), "255");
  EXPECT_TRUE(AllAttr(v, 16, 69, 3, kFieldAttr));
  struct Sample {
    int code, row, col;
    unsigned char first, second;
  };
  const Sample samples[] = {
      {36, 14, 10, 36, 36},    {42, 14, 18, 42, 42},    {64, 14, 26, 64, 64},
      {128, 14, 35, 128, 128}, {157, 14, 44, 157, 157}, {159, 14, 53, 159, 159},
      {176, 14, 61, 176, 176}, {177, 14, 70, 177, 177}, {178, 16, 10, 178, 178},
      {201, 16, 18, 201, 205}, {213, 16, 26, 213, 205}, {214, 16, 35, 214, 196},
      {219, 16, 44, 219, 223}, {232, 16, 53, 232, 232}, {233, 16, 61, 233, 233},
  };
  for (const Sample& s : samples) {
    const std::string number = std::to_string(s.code);
    const int numberCol = s.col - 1 - static_cast<int>(number.size());
    EXPECT_EQ(Text(v, s.row, numberCol, number.size() + 1), number + " ") << s.code;
    EXPECT_TRUE(AllAttr(v, s.row, numberCol, number.size(), 13)) << s.code;
    EXPECT_EQ(v.ch(s.row, s.col), s.first) << s.code;
    EXPECT_EQ(v.ch(s.row, s.col + 1), s.second) << s.code;
    EXPECT_TRUE(AllAttr(v, s.row, s.col, 2, kGrey)) << s.code;
  }
}

TEST_F(OptionsEditorTest, BorderCodeIsOneOfTheListOrNone) {
  const std::pair<const char*, int> cases[] = {
      {"2 0 1 <Enter>", 201},
      {"2 0 0 <Enter>", 255},
      {"<Space> <Space> <Space> <Enter>", 255},
      {"2 <Space> 5 <Enter>", 255},
      {"<Enter>", 36},
      {"<CtrlHome> <Enter>", 255},
      {"<Space> 4 2 <Enter>", 42},
      {"2 1 9 <Enter>", 219},
  };
  for (const auto& [keys, code] : cases) {
    settings.BorderCode = 36;
    settings.Orientation = "P";
    Run({.border = keys});
    EXPECT_EQ(settings.BorderCode, code) << keys;
    const std::string number = screen::Console::FormatNumber(code);
    EXPECT_EQ(Text(screen(), 5, 28, number.size() + 1), number + static_cast<char>(code)) << keys;
    ASSERT_EQ(borders.SideBorder.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(borders.TopBorder[0]), code) << keys;
    EXPECT_EQ(borders.TopBorder.size(), 80u);
  }
  // The code is offered as its digits, padded to the field.
  EXPECT_EQ(Text(AsAsked(kBorder), 16, 69, 3), "36 ");
}

TEST_F(OptionsEditorTest, OneLetterAnswersAreUpperCasedAndMayBeEmpty) {
  settings.Orientation = "";  // an empty line of a settings file: the field still takes a letter
  Run({.orientation = "x l <Enter>",
       .sides = "<Del> <Enter>",
       .numbers = "Y <Esc>",
       .blankPage = "n <Enter>"});
  EXPECT_EQ(settings.Orientation, "L");
  EXPECT_EQ(sp.display.bells, 1);  // for the x
  EXPECT_EQ(settings.Sides, "");
  EXPECT_EQ(settings.Numbers, "Y");
  EXPECT_EQ(settings.BlankPageMessage, "N");
  EXPECT_EQ(Text(AsAsked(kOrientation), 15, 23, 1), " ");
}

// The wrap question follows the blank-page message; the panel shows the setting only while it is
// on, and an answer of N blanks its place in the settings window's own colours again.
TEST_F(OptionsEditorTest, TheWrapSettingShowsOnThePanelOnlyWhileOn) {
  const std::string shown = "Wrap: Y";
  auto pass = [&](const std::string& answer) {
    sp.keyboard.AddScript("{ Wrap: " + answer + " <Enter> }");
    keyboard.asked.clear();
    keyboard.order.clear();
    RunOptionsEditor(console, sp.files, settings, state, borders);
  };
  pass("y");
  EXPECT_TRUE(settings.WrapLines());
  const Video& asked = keyboard.frames.at(keyboard.asked.at("Wrap"));
  EXPECT_EQ(Text(asked, 15, 10, 23), "Wrap long lines (y/n) ?");
  EXPECT_EQ(Text(asked, 15, 34, 1), "N");
  const auto at = std::find(keyboard.order.begin(), keyboard.order.end(), "Wrap");
  ASSERT_NE(at, keyboard.order.end());
  EXPECT_EQ(*(at - 1), "BlankPageMessage");
  EXPECT_EQ(Text(screen(), 9, 32, 7), shown);
  EXPECT_EQ(screen().attr(9, 38), kValueAttr);

  pass("n");
  EXPECT_FALSE(settings.WrapLines());
  EXPECT_EQ(Text(screen(), 9, 32, 7), std::string(7, ' '));
  EXPECT_TRUE(AllAttr(screen(), 9, 32, 7, 0x13));
}

TEST_F(OptionsEditorTest, OutputDeviceFollowsThePortNumber) {
  struct Case {
    const char* port;
    const char* keys;
    const char* number;
    const char* device;
  };
  const Case cases[] = {
      {"1", "3 <Enter>", "3", "COM1:9600,n,8,1,asc,lf,tb1024"},
      {"1", "4 <Enter>", "4", "COM2:9600,n,8,1,asc,lf,tb1024"},
      {"3", "<Del> <Enter>", "1", "LPT1:"},
      {"4", "2 <Enter>", "2", "LPT2:"},
      {"2", "<Enter>", "2", "LPT2:"},
      {"", "<Enter>", "1", "LPT1:"},  // a device line the form does not know
  };
  for (const Case& c : cases) {
    settings.PortNumber = c.port;
    settings.OutputDevice = "lpt1:";
    Run({.output = c.keys});
    EXPECT_EQ(settings.PortNumber, c.number) << c.keys;
    EXPECT_EQ(settings.OutputDevice, c.device) << c.keys;
    EXPECT_EQ(Text(screen(), 5, 63, 5), std::string(c.device).substr(0, 5)) << c.keys;
  }
}

TEST_F(OptionsEditorTest, CopiesFieldShowsTheThirdCharacterOutsideTheField) {
  settings.Copies = 12;
  Run({.copies = "<Enter>"});
  const Video& v = AsAsked(kCopies);
  EXPECT_EQ(Text(v, 15, 23, 3), " 12");
  EXPECT_TRUE(AllAttr(v, 15, 23, 2, kFieldAttr));
  EXPECT_EQ(v.attr(15, 25), kGrey);
  EXPECT_EQ(settings.Copies, 12);

  const std::pair<const char*, int> cases[] = {
      {"<CtrlHome> <Enter>", 1},
      {"0 0 0 <Enter>", 1},
      {"0 0 <Enter>", 1},
      {"5 <Enter>", 5},  // a digit typed first replaces the number offered
      {"3 4 <Enter>", 34},
      {"<Space> 3 <Enter>", 3},
      {"<Right> <Right> 5 <Enter>", 15},  // typed over once the cursor has moved
      {"<Ins> 5 <Enter>", 12},            // no room to insert
      {"9 9 9 <Enter>", 1},
      {"<Space> 7 <CtrlEnd> <Enter>", 7},
      {"5 <Del> <Del> <Enter>", 5},
      {"9 9 <CtrlEnd> <Enter>", 99},
      {"<Enter>", 12},
      {"<End> 5 <Enter>", 12},  // no room behind the 2
  };
  for (const auto& [keys, copies] : cases) {
    settings.Copies = 12;
    Run({.copies = keys});
    EXPECT_EQ(settings.Copies, copies) << keys;
    EXPECT_EQ(Text(screen(), 6, 63, 4),
              screen::Console::FormatNumber(copies) + (copies < 10 ? " " : ""))
        << keys;
  }
}

// The field of a run's first pass offers " 1": a number typed into it is that number, however
// it is typed.
TEST_F(OptionsEditorTest, TheCopiesTypedAreTheCopies) {
  const std::pair<const char*, int> cases[] = {
      {"2 <Enter>", 2},         {"1 2 <Enter>", 12}, {"<Space> 3 <Enter>", 3},
      {"<Right> 4 <Enter>", 4}, {"9 9 <Enter>", 99}, {"<Enter>", 1},
  };
  for (const auto& [keys, copies] : cases) {
    settings.Copies = 1;
    Run({.copies = keys});
    EXPECT_EQ(settings.Copies, copies) << keys;
  }
}

TEST_F(OptionsEditorTest, HeaderAndFooterAreKeptExactly) {
  settings.Footer = "old footer";
  console.Color(10, 1);
  console.Locate(8, 29);
  console.Print("old footer shown in the window");
  Run({.header = "a B <Space> c <Enter>", .footer = "<End> x <Enter>"});
  EXPECT_EQ(settings.Header, "aB c" + std::string(31, ' '));
  // A short footer is offered in the whole field, so it can grow to the field's width.
  EXPECT_EQ(settings.Footer, "old footerx" + std::string(24, ' '));
  EXPECT_EQ(Text(AsAsked(kFooter), 15, 23, 35), "old footer" + std::string(25, ' '));
  // While the footer is asked, its place in the window is blank.
  EXPECT_EQ(Text(AsAsked(kFooter), 8, 29, 40), std::string(40, ' '));
  EXPECT_TRUE(AllAttr(AsAsked(kFooter), 8, 29, 40, kValueAttr));
  EXPECT_EQ(Text(screen(), 8, 29, 35), settings.Footer);
  EXPECT_EQ(Text(screen(), 7, 29, 35), settings.Header);
}

TEST_F(OptionsEditorTest, ALongHeaderKeepsTheCharactersBeyondTheField) {
  const std::string forty = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
  settings.Header = forty;
  settings.Footer = std::string(60, '-') + "end";
  Run({.header = "x <Enter>", .footer = "<Enter>"});
  EXPECT_EQ(settings.Header, "x" + forty.substr(1));
  EXPECT_EQ(settings.Footer, std::string(60, '-') + "end");
  const Video& v = AsAsked(kHeader);
  EXPECT_EQ(Text(v, 15, 23, 40), forty);
  EXPECT_TRUE(AllAttr(v, 15, 23, 35, kFieldAttr));
  EXPECT_TRUE(AllAttr(v, 15, 58, 5, kGrey));
  EXPECT_EQ(Text(screen(), 7, 29, 40), settings.Header);
}

TEST_F(OptionsEditorTest, NoCoverSheetEmptiesBothNamesAndLeadsToTheSaveQuestion) {
  for (const char* answer : {"n <Enter>", "<Del> <Enter>"}) {
    settings.CoverSheetFile = "COVER.TXT";
    settings.FontFile = "FONT.SFP";
    state.CoverSheetAnswer = "Y";
    console.Color(15, 1);
    console.Locate(4, 21);
    console.Print("COVER.TXT");
    console.Locate(4, 50);
    console.Print("FONT.SFP");
    Run({.cover = answer, .save = "y <Enter>"});
    EXPECT_EQ(settings.CoverSheetFile, "") << answer;
    EXPECT_EQ(settings.FontFile, "") << answer;
    EXPECT_EQ(state.SaveAllowed, 1);
    for (int col : {21, 50}) {
      EXPECT_EQ(Text(screen(), 4, col, 12), std::string(12, ' ')) << answer;
      EXPECT_TRUE(AllAttr(screen(), 4, col, 12, 17)) << answer;
    }
    EXPECT_EQ(folder.Read("DOC.qlt"), FormatSettingsFile(settings));
  }
  EXPECT_EQ(state.CoverSheetAnswer, "");
}

TEST_F(OptionsEditorTest, CoverSheetFilesAreFoundWithoutRegardToCase) {
  folder.Write("cover.txt", "Cover\r\n");
  folder.Write("Font1.sfp", "font");
  Run({.cover = "y <Enter>",
       .coverFile = "c o v e r . t x t <Enter>",
       .fontFile = "F O N T 1 . S F P <Enter>",
       .save = "y <Enter>"});
  EXPECT_EQ(settings.CoverSheetFile, "COVER.TXT");
  EXPECT_EQ(settings.FontFile, "FONT1.SFP");
  EXPECT_EQ(state.CoverFilesFound, 1);
  EXPECT_EQ(state.SaveAllowed, 1);
  EXPECT_EQ(folder.Read("DOC.qlt"), FormatSettingsFile(settings));

  const Video& asked = AsAsked(kCoverFile);
  EXPECT_EQ(Text(asked, 13, 6, 32), "Enter file name for Cover Sheet:");
  EXPECT_TRUE(AllAttr(asked, 13, 6, 32, kGrey));
  EXPECT_EQ(Text(asked, 13, 39, 12), std::string(12, ' '));
  EXPECT_TRUE(AllAttr(asked, 13, 39, 12, kFieldAttr));
  EXPECT_EQ(Text(AsAsked(kFontFile), 13, 6, 32), "           Enter FONT file name:");
  EXPECT_EQ(Text(AsAsked(kFontFile), 4, 21, 9), "COVER.TXT");
  EXPECT_TRUE(AllAttr(AsAsked(kFontFile), 4, 21, 9, kNameAttr));
  EXPECT_EQ(Text(screen(), 4, 50, 9), "FONT1.SFP");
  EXPECT_TRUE(AllAttr(screen(), 4, 50, 9, kNameAttr));
}

TEST_F(OptionsEditorTest, AMissingCoverFileSkipsTheSaveQuestion) {
  folder.Write("DOC.qlt", FormatSettingsFile(Settings{}));
  folder.Write("font.sfp", "font");
  Run({.cover = "y <Enter>",
       .coverFile = "n o n e . t x t <Enter>",
       .fontFile = "f o n t . s f p <Enter>",
       .errorKey = "<Space>",
       .save = ""});
  EXPECT_EQ(state.CoverFilesFound, 0);
  EXPECT_EQ(state.SaveAllowed, 0);
  EXPECT_EQ(settings.CoverSheetFile, "NONE.TXT");
  EXPECT_EQ(settings.FontFile, "FONT.SFP");
  EXPECT_EQ(folder.Read("DOC.qlt"), FormatSettingsFile(Settings{}));
  EXPECT_EQ(sp.display.bells, 2);
  EXPECT_EQ(Text(AsAsked(kErrorKey), 13, 32, 14), "Qiullet Error!");
}

TEST_F(OptionsEditorTest, OnlyYesToTheSaveQuestionWritesTheFile) {
  const std::string old = "old settings";
  folder.Write("DOC.qlt", old);
  for (const char* keys : {"n <Enter>", "<Del> <Esc>"}) {
    state.SaveChoice = "Y";
    console.Color(15, 1);
    console.Locate(3, 63);
    console.Print("Y");
    Run({.orientation = "l <Enter>", .save = keys});
    EXPECT_EQ(folder.Read("DOC.qlt"), old) << keys;
    EXPECT_EQ(settings.Orientation, "L");  // in force for the run all the same
    if (state.SaveChoice == "N") {
      EXPECT_EQ(Text(screen(), 3, 63, 1), "N");
      EXPECT_EQ(screen().attr(3, 63), kNameAttr);
    }
  }
  EXPECT_EQ(state.SaveChoice, "");

  Run({.save = "y <Enter>"});
  EXPECT_EQ(state.SaveChoice, "Y");
  EXPECT_EQ(folder.Read("DOC.qlt"), FormatSettingsFile(settings));
}

TEST_F(OptionsEditorTest, EscActsAsEnter) {
  const auto pass = [](const std::string& end) {
    Answers a;
    for (std::string* s : {&a.border, &a.orientation, &a.output, &a.sides, &a.numbers, &a.copies,
                           &a.header, &a.footer, &a.blankPage, &a.cover, &a.save})
      *s = end;
    a.border = "2 1 3 " + end;
    a.header = "H i " + end;
    a.save = "y " + end;
    return a;
  };
  Run(pass("<Enter>"));
  const Settings byEnter = settings;
  const std::string fileByEnter = folder.Read("DOC.qlt");
  const Video screenByEnter = screen();
  settings = {};
  state = {};
  state.SettingsFileName = "DOC.qlt";
  std::filesystem::remove(folder / "DOC.qlt");
  Run(pass("<Esc>"));
  EXPECT_EQ(settings, byEnter);
  EXPECT_EQ(settings.BorderCode, 213);
  EXPECT_EQ(folder.Read("DOC.qlt"), fileByEnter);
  EXPECT_EQ(screen().pages[0], screenByEnter.pages[0]);
}

TEST_F(OptionsEditorTest, AnOverlongCoverFileNameFromTheFileIsError5) {
  settings.CoverSheetFile = "COVERSHEET.TX";  // 13 characters
  int number = 0;
  try {
    Run({.orientation = "l <Enter>", .cover = "", .save = ""});
  } catch (const TrappedError& e) {
    number = e.number();
  }
  EXPECT_EQ(number, err::kIllegalFunctionCall);
  EXPECT_EQ(settings.Orientation, "L");  // the answers before it stand
  EXPECT_TRUE(folder.Names().empty());

  settings.CoverSheetFile = "COVER.TXT";
  settings.FontFile = std::string(13, ' ');
  sp.keyboard.AddScript("<Enter> <Enter> <Enter> <Enter> <Enter> <Enter> <Enter> <Enter> <Enter>");
  EXPECT_THROW(RunOptionsEditor(console, sp.files, settings, state, borders), TrappedError);
}

}  // namespace
}  // namespace quillet::control

namespace quillet::control {
namespace {

// A booklet's folding has a page of its own after the layout's questions, which only a booklet
// shows; an answer that reads as none keeps the default, and a save keeps the folding on the
// lines after the tenth (the sheets are for one job and are not kept).
TEST_F(OptionsEditorTest, ABookletAsksItsFoldingOnAPageOfItsOwn) {
  sp.keyboard.AddScript(
      "{ Orientation: l <Enter> Sides: d <Enter> Signature: 4 <Enter> Creep: 0 . 2 5 <Enter> "
      "Sheets: 2 , 5 - 6 <Enter> SaveChoice: y <Enter> }");
  RunOptionsEditor(console, sp.files, settings, state, borders);
  std::vector<std::string> want(settings::FormQuestionNames().begin(),
                                settings::FormQuestionNames().end());
  want.insert(want.end() - 2, {"Signature", "Creep", "Sheets"});
  want.emplace_back();
  EXPECT_EQ(keyboard.order, want);
  EXPECT_EQ(settings.Signature, 4);
  EXPECT_EQ(settings.Creep, "0.25");
  EXPECT_EQ(settings.Sheets, "2,5-6");
  const Video& page = keyboard.frames.at(keyboard.asked.at("Creep"));
  EXPECT_EQ(Text(page, 13, 6, 50), "Booklet: signatures, creep and the sheets to print");
  EXPECT_EQ(Text(page, 15, 10, 28), "Creep, mm per sheet (0-0.5) ");
  const std::string saved = folder.Read("DOC.qlt");
  EXPECT_TRUE(saved.ends_with("\r\n 4 \r\n0.25\r\n")) << saved;

  sp.keyboard.AddScript("{ Signature: 9 9 9 <Enter> Creep: 9 <Enter> Sheets: 3 - 1 <Enter> }");
  RunOptionsEditor(console, sp.files, settings, state, borders);
  EXPECT_EQ(settings.Signature, 99);  // two digits fit the field
  EXPECT_EQ(settings.Creep, "0");
  EXPECT_EQ(settings.Sheets, "");

  // A layout that is no booklet asks none of it.
  keyboard.order.clear();
  sp.keyboard.AddScript("{ Sides: s <Enter> }");
  RunOptionsEditor(console, sp.files, settings, state, borders);
  EXPECT_EQ(std::count(keyboard.order.begin(), keyboard.order.end(), "Signature"), 0);
}

}  // namespace
}  // namespace quillet::control
