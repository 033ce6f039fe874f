#include "control/options_editor.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "control/main_screen.hpp"
#include "control/screen_job_view.hpp"
#include "platform/errors.hpp"
#include "printer/borders.hpp"
#include "printer/cover_sheets.hpp"
#include "screen/fieldedit.hpp"
#include "screen/routines.hpp"
#include "screen/windmake.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_table.hpp"

namespace quillet::control {
namespace {

using screen::Console;
using settings::RunState;
using settings::Settings;

constexpr int kPromptRow = 15;

struct BorderSample {
  int code, row, col;
  char first, second;
};
constexpr std::array<BorderSample, 15> kBorderSamples = {{
    {36, 14, 10, '\x24', '\x24'},
    {42, 14, 18, '\x2A', '\x2A'},
    {64, 14, 26, '\x40', '\x40'},
    {128, 14, 35, '\x80', '\x80'},
    {157, 14, 44, '\x9D', '\x9D'},
    {159, 14, 53, '\x9F', '\x9F'},
    {176, 14, 61, '\xB0', '\xB0'},
    {177, 14, 70, '\xB1', '\xB1'},
    {178, 16, 10, '\xB2', '\xB2'},
    {201, 16, 18, '\xC9', '\xCD'},
    {213, 16, 26, '\xD5', '\xCD'},
    {214, 16, 35, '\xD6', '\xC4'},
    {219, 16, 44, '\xDB', '\xDF'},
    {232, 16, 53, '\xE8', '\xE8'},
    {233, 16, 61, '\xE9', '\xE9'},
}};
constexpr int kNoBorder = 255;

bool InBorderList(long code) {
  return code == kNoBorder || std::any_of(kBorderSamples.begin(), kBorderSamples.end(),
                                          [&](const BorderSample& s) { return s.code == code; });
}

// Blanks part of the prompt row in light grey on black.
void BlankRow(Console& console, int col, int cells) {
  console.Color(7, 0);
  console.Locate(kPromptRow, col);
  console.Print(std::string(cells, ' '), false);
}

void Prompt(Console& console, int col, std::string_view text) {
  console.Color(14, 0);
  console.Locate(kPromptRow, col);
  console.Print(text);
}

// Writes a value into the settings window.
void Show(Console& console, int row, int col, int foreground, std::string_view text) {
  console.Color(foreground, 1);
  console.Locate(row, col);
  console.Print(text);
}

// Edits value in a field of width cells and returns the edited text. A shorter value is padded
// with blanks so that the whole field can be typed into (an empty one could take nothing). The
// field editor places at most 49 characters and none past column 80, so of a longer value, which
// only a settings file brings, the rest is kept unchanged behind the edited part.
std::string EditField(Console& console, std::string_view allowed, std::string value, int width,
                      int row, int col, bool typingReplaces = false) {
  if (value.size() < static_cast<std::size_t>(width)) value.resize(width, ' ');
  const std::size_t room =
      std::min<std::size_t>({49, static_cast<std::size_t>(80 - col), value.size()});
  std::string edited = value.substr(0, room);
  screen::FIELDEDIT(console, allowed, edited, std::string(width, ' '), row, col,
                    screen::ATTRCALC(3, 15), 0, 1, typingReplaces);
  return edited + value.substr(room);
}

// A one-letter answer: letters a-z upper-cased, trailing blanks removed.
std::string LetterAnswer(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The decimal number in a field, blanks anywhere ignored; a field of blanks reads as 0. Held
// far below overflow, since only its range is looked at.
long FieldNumber(std::string_view text) {
  std::string packed;
  for (char c : text) {
    if (c != ' ') packed.push_back(c);
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < packed.size() && (packed[i] == '-' || packed[i] == '+')) negative = packed[i++] == '-';
  long value = 0;
  for (; i < packed.size() && packed[i] >= '0' && packed[i] <= '9'; ++i) {
    value = std::min(value * 10 + (packed[i] - '0'), 1000000L);
  }
  return negative ? -value : value;
}

// The file names of the cover sheet: each must fit its 12-character field.
std::string PadFileName(const std::string& name) {
  if (name.size() > 12) throw TrappedError(err::kIllegalFunctionCall);
  return name + std::string(12 - name.size(), ' ');
}

using settings::Kind;
using settings::SettingRow;

// One of the questions on the prompt row: blank, prompt, field; the caller stores the answer.
std::string Ask(Console& console, int blankCol, int blankCells, int promptCol,
                std::string_view prompt, std::string_view allowed, const std::string& text,
                int width, int fieldCol, bool typingReplaces) {
  BlankRow(console, blankCol, blankCells);
  Prompt(console, promptCol, prompt);
  return EditField(console, allowed, text, width, kPromptRow, fieldCol, typingReplaces);
}

// A question of the run state, which the settings window does not show.
std::string AskRunState(Console& console, const settings::Question& q, const std::string& text) {
  console.Question(q.name);
  return Ask(console, q.blankCol, q.blankCells, q.promptCol, q.prompt, q.allowed, text, q.width,
             q.col, false);
}

constexpr std::array<std::string_view, 4> kDevices = {
    "LPT1:", "LPT2:", "COM1:9600,n,8,1,asc,lf,tb1024", "COM2:9600,n,8,1,asc,lf,tb1024"};

// The border list, drawn in the message window under the border question's heading.
void ShowBorderList(Console& console, const settings::Question& q) {
  console.Color(6, 0);
  console.Locate(q.promptRow, q.promptCol);
  console.Print(q.prompt);
  console.Color(13, 0);
  console.Locate(14, 6);
  console.Print(" 36      42      64      128      157      159     176      177");
  console.Locate(16, 65);
  console.Print("255");
  console.Locate(16, 6);
  console.Print("178     201     213      214      219      232     233");
  console.Color(7, 0);
  for (const BorderSample& s : kBorderSamples) {
    console.Locate(s.row, s.col);
    console.Print(std::string{s.first, s.second});
  }
}

// What a setting's field holds when its question is put.
std::string GivenText(const SettingRow& row, const Settings& settings) {
  switch (row.kind) {
    case Kind::kBorder:
      return std::to_string(settings.*row.number);
    case Kind::kCount: {
      // Shown as printed but without the trailing blank: from 10 on, the last digit stands
      // right of the two-cell field.
      std::string copies = Console::FormatNumber(settings.*row.number);
      copies.pop_back();
      return copies;
    }
    case Kind::kLetter:
      return (settings.*row.letter).Shown();
    case Kind::kDevice:
      return settings.PortNumber;
    case Kind::kText:
    case Kind::kFileName:
    case Kind::kMillimetres:
    case Kind::kSheetList:
      break;
  }
  return settings.*row.text;
}

// Stores the answer of a setting's field by its kind's rule.
void StoreAnswer(const SettingRow& row, Settings& settings, const std::string& answer) {
  switch (row.kind) {
    case Kind::kBorder: {
      const long code = FieldNumber(answer);
      settings.*row.number = static_cast<std::int16_t>(InBorderList(code) ? code : kNoBorder);
      return;
    }
    case Kind::kCount: {
      const long count = FieldNumber(answer);
      settings.*row.number = count < row.least || count > row.most
                                 ? settings::DefaultNumber(row)
                                 : static_cast<std::int16_t>(count);
      return;
    }
    case Kind::kLetter:
      settings.*row.letter = settings::Letter(LetterAnswer(answer));
      return;
    case Kind::kDevice: {
      long port = FieldNumber(answer);
      if (port < 1 || port > 4) port = 1;
      settings.PortNumber = std::to_string(port);
      settings.OutputDevice = std::string(kDevices[port - 1]);
      return;
    }
    case Kind::kText:
      settings.*row.text = answer;
      return;
    case Kind::kFileName:
      settings.*row.text = LetterAnswer(answer);
      return;
    case Kind::kMillimetres:
    case Kind::kSheetList: {
      // Kept without its blanks; an answer that reads as none gives the default.
      std::string kept = answer;
      kept.erase(kept.find_last_not_of(' ') + 1);
      kept.erase(0, kept.find_first_not_of(' '));
      const bool reads = row.kind == Kind::kMillimetres ? settings::ReadCreep(kept).has_value()
                                                        : settings::ReadSheetList(kept).has_value();
      settings.*row.text = reads ? kept : std::string(row.defaultText);
      return;
    }
  }
}

// One setting's question: put, answered, stored and shown in the settings window.
void AskSetting(Console& console, const SettingRow& row, Settings& settings,
                printer::Borders& borders) {
  const settings::Question& q = row.question;
  console.Question(q.name);
  std::string answer;
  if (row.kind == Kind::kBorder) {
    BlankRow(console, q.blankCol, q.blankCells);
    ShowBorderList(console, q);
    answer = EditField(console, q.allowed, GivenText(row, settings), q.width, q.row, q.col);
  } else if (row.kind == Kind::kFileName) {
    console.Color(7, 0);
    console.Locate(q.promptRow, q.promptCol);
    console.Print(q.prompt);
    answer = EditField(console, q.allowed, GivenText(row, settings), q.width, q.row, q.col);
  } else {
    // The number of copies is typed anew: a digit typed first replaces what is shown, so
    // typing 2 gives 2 copies, not the 21 that typing over " 1" would make.
    answer = Ask(console, q.blankCol, q.blankCells, q.promptCol, q.prompt, q.allowed,
                 GivenText(row, settings), q.width, q.col, row.kind == Kind::kCount);
  }
  StoreAnswer(row, settings, answer);
  // The main panel shows a booklet's folding only when it is set, when the menu is back.
  if (row.bookletPage) return;
  if (row.panel.clearsRow != 0)
    Show(console, row.panel.clearsRow, row.panel.col, 10, std::string(40, ' '));
  if (row.panel.onlyWhenSet) {
    ShowSetWhenOn(console, row, settings);
  } else {
    Show(console, row.panel.row, row.panel.col, row.panel.foreground, ShownText(row, settings));
  }
  if (q.then == settings::Then::kBlankPromptRow) BlankRow(console, 10, 50);
  if (row.kind == Kind::kBorder) {
    printer::BuildBorders(settings, borders);
    // The message window drawn afresh, as on the main screen, which clears the border list.
    int style = 4, grow = 0, shadow = 1;
    screen::WINDMAKE(console, 13, 5, 16, 75, style, 7, 0, grow, shadow, "");
  }
}

}  // namespace

void RunOptionsEditor(Console& console, platform::FileSystem& files, Settings& settings,
                      RunState& state, printer::Borders& borders) {
  for (const SettingRow& row : settings::SettingRows()) {
    if (row.kind != Kind::kFileName && !row.bookletPage) {
      AskSetting(console, row, settings, borders);
    }
  }
  // A booklet's folding on a page of its own, which no other layout shows.
  if (settings.Booklet()) {
    screen::WINDCLR(console, 13, 5, 16, 75, 0);
    console.Color(14, 0);
    console.Locate(13, 6);
    console.Print("Booklet: signatures, creep and the sheets to print");
    for (const SettingRow& row : settings::SettingRows()) {
      if (row.bookletPage) AskSetting(console, row, settings, borders);
    }
    screen::WINDCLR(console, 13, 5, 16, 75, 0);
  }

  // The cover sheet's names must fit their fields, whatever a settings file brought.
  for (const SettingRow& row : settings::SettingRows()) {
    if (row.kind == Kind::kFileName) settings.*row.text = PadFileName(settings.*row.text);
  }

  state.CoverSheetAnswer =
      LetterAnswer(AskRunState(console, settings::kCoverSheetQuestion, state.CoverSheetAnswer));
  BlankRow(console, 10, 50);

  if (state.CoverSheetAnswer == "Y") {
    for (const SettingRow& row : settings::SettingRows()) {
      if (row.kind == Kind::kFileName) AskSetting(console, row, settings, borders);
    }
    ScreenJobView view(console);
    printer::CheckCoverFiles(view, files, settings, state);
    state.SaveAllowed = state.CoverFilesFound == 1 ? 1 : 0;
  } else {
    // Both names cleared from the settings window, the font's first.
    console.Color(1, 1);
    for (auto row = settings::SettingRows().rbegin(); row != settings::SettingRows().rend();
         ++row) {
      if (row->kind != Kind::kFileName) continue;
      (settings.*row->text).clear();
      console.Locate(row->panel.row, row->panel.col);
      console.Print(std::string(12, ' '));
    }
    state.SaveAllowed = 1;
  }

  if (state.SaveAllowed == 1) {
    screen::WINDCLR(console, 13, 5, 16, 75, 0);
    state.SaveChoice =
        LetterAnswer(AskRunState(console, settings::kSaveQuestion, state.SaveChoice));
    if (state.SaveChoice == "Y") {
      SaveSettings(files, settings, state);
    } else {
      Show(console, 3, 63, 15, state.SaveChoice);
      BlankRow(console, 10, 50);
    }
  }

  screen::WINDCLR(console, 13, 5, 16, 75, 0);
  console.Question("");
}

}  // namespace quillet::control
