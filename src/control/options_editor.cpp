#include "control/options_editor.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "control/screen_job_view.hpp"
#include "platform/errors.hpp"
#include "printer/borders.hpp"
#include "printer/cover_sheets.hpp"
#include "screen/fieldedit.hpp"
#include "screen/routines.hpp"
#include "screen/windmake.hpp"
#include "settings/settings_file.hpp"

namespace quillet::control {
namespace {

using screen::Console;
using settings::RunState;
using settings::Settings;

constexpr int kPromptRow = 15;
constexpr int kFileRow = 13;

constexpr std::string_view kDigits = "0123456789 ";
constexpr std::string_view kCopyDigits = " 1234567890";
constexpr std::string_view kYesNo = "yYnN";
constexpr std::string_view kTextSet =
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "1234567890-=`~!@#$%^&*()_+[]\\{}|;:',./<>?";
static_assert(kTextSet.size() == 94);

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
std::string Letter(std::string text) {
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

void AskBorder(Console& console, Settings& settings, printer::Borders& borders) {
  console.Color(6, 0);
  console.Locate(13, 14);
  console.Print("Please select a graphics border or 255 for blank");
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

  std::string text = std::to_string(settings.BorderCode);
  const long code = FieldNumber(EditField(console, kDigits, text, 3, 16, 69));
  settings.BorderCode = static_cast<std::int16_t>(InBorderList(code) ? code : kNoBorder);
  console.Color(10, 1);
  console.Locate(5, 28);
  console.PrintNumber(settings.BorderCode, false);
  console.Print(std::string(1, static_cast<char>(settings.BorderCode)));

  printer::BuildBorders(settings, borders);
  // The message window drawn afresh, as on the main screen, which clears the border list.
  int style = 4, grow = 0, shadow = 1;
  screen::WINDMAKE(console, 13, 5, 16, 75, style, 7, 0, grow, shadow, "");
}

// One of the questions on the prompt row: blank, prompt, field; the caller stores the answer.
std::string Ask(Console& console, int blankCol, int blankCells, int promptCol,
                std::string_view prompt, std::string_view allowed, const std::string& text,
                int width, int fieldCol, bool typingReplaces = false) {
  BlankRow(console, blankCol, blankCells);
  Prompt(console, promptCol, prompt);
  return EditField(console, allowed, text, width, kPromptRow, fieldCol, typingReplaces);
}

constexpr std::array<std::string_view, 4> kDevices = {
    "LPT1:", "LPT2:", "COM1:9600,n,8,1,asc,lf,tb1024", "COM2:9600,n,8,1,asc,lf,tb1024"};

}  // namespace

void RunOptionsEditor(Console& console, platform::FileSystem& files, Settings& settings,
                      RunState& state, printer::Borders& borders) {
  BlankRow(console, 23, 50);
  AskBorder(console, settings, borders);

  settings.Orientation =
      Letter(Ask(console, 23, 50, 10, "Orientation:", "LlPp", settings.Orientation, 1, 23));
  Show(console, 5, 50, 10, settings.Orientation);

  long port = FieldNumber(Ask(console, 23, 50, 10,
                              "     Output: 1=LPT1:, 2=LPT2:, 3=COM1:, 4=COM2:", "1234",
                              settings.PortNumber, 1, 58));
  if (port < 1 || port > 4) port = 1;
  settings.PortNumber = std::to_string(port);
  settings.OutputDevice = std::string(kDevices[port - 1]);
  Show(console, 5, 63, 10, settings.OutputDevice.substr(0, 5));

  settings.Sides = Letter(Ask(console, 23, 50, 10, "      Sides: ", "sSdD", settings.Sides, 1, 23));
  Show(console, 6, 29, 10, settings.Sides);

  settings.Numbers =
      Letter(Ask(console, 23, 50, 10, "Numbers(y/n) ", kYesNo, settings.Numbers, 1, 23));
  Show(console, 6, 50, 10, settings.Numbers);

  // Shown as printed but without the trailing blank: from 10 on, the last digit stands right of
  // the two-cell field. The number is typed anew: a digit typed first replaces what is shown,
  // so typing 2 gives 2 copies, not the 21 that typing over " 1" would make.
  std::string copies = Console::FormatNumber(settings.Copies);
  copies.pop_back();
  const long count =
      FieldNumber(Ask(console, 23, 50, 9, "Copies (1-99) ", kCopyDigits, copies, 2, 23, true));
  settings.Copies = static_cast<std::int16_t>(count < 1 || count > 99 ? 1 : count);
  console.Color(10, 1);
  console.Locate(6, 63);
  console.PrintNumber(settings.Copies);

  settings.Header = Ask(console, 23, 50, 9, "     Heading: ", kTextSet, settings.Header, 35, 23);
  Show(console, 8, 29, 10, std::string(40, ' '));
  Show(console, 7, 29, 10, settings.Header);

  settings.Footer = Ask(console, 23, 50, 10, "     Footer: ", kTextSet, settings.Footer, 35, 23);
  Show(console, 8, 29, 10, settings.Footer);
  BlankRow(console, 10, 50);

  settings.BlankPageMessage = Letter(Ask(console, 41, 35, 10, "Use Blank Page Message (y/n) ?",
                                         kYesNo, settings.BlankPageMessage, 1, 41));
  Show(console, 9, 29, 10, settings.BlankPageMessage);
  BlankRow(console, 10, 50);

  settings.CoverSheetFile = PadFileName(settings.CoverSheetFile);
  settings.FontFile = PadFileName(settings.FontFile);

  state.CoverSheetAnswer = Letter(
      Ask(console, 41, 35, 10, "Use a Cover Sheet (y/n) ?", kYesNo, state.CoverSheetAnswer, 1, 36));
  BlankRow(console, 10, 50);

  if (state.CoverSheetAnswer == "Y") {
    console.Color(7, 0);
    console.Locate(kFileRow, 6);
    console.Print("Enter file name for Cover Sheet:");
    settings.CoverSheetFile =
        Letter(EditField(console, kTextSet, settings.CoverSheetFile, 12, kFileRow, 39));
    Show(console, 4, 21, 15, settings.CoverSheetFile);

    console.Color(7, 0);
    console.Locate(kFileRow, 6);
    console.Print("           Enter FONT file name:");
    settings.FontFile = Letter(EditField(console, kTextSet, settings.FontFile, 12, kFileRow, 39));
    Show(console, 4, 50, 15, settings.FontFile);

    ScreenJobView view(console);
    printer::CheckCoverFiles(view, files, settings, state);
    state.SaveAllowed = state.CoverFilesFound == 1 ? 1 : 0;
  } else {
    settings.CoverSheetFile.clear();
    settings.FontFile.clear();
    console.Color(1, 1);
    console.Locate(4, 50);
    console.Print(std::string(12, ' '));
    console.Locate(4, 21);
    console.Print(std::string(12, ' '));
    state.SaveAllowed = 1;
  }

  if (state.SaveAllowed == 1) {
    screen::WINDCLR(console, 13, 5, 16, 75, 0);
    state.SaveChoice = Letter(Ask(console, 40, 35, 10, "Save the above settings (y/n) ?", kYesNo,
                                  state.SaveChoice, 1, 40));
    if (state.SaveChoice == "Y") {
      SaveSettings(files, settings, state);
    } else {
      Show(console, 3, 63, 15, state.SaveChoice);
      BlankRow(console, 10, 50);
    }
  }

  screen::WINDCLR(console, 13, 5, 16, 75, 0);
}

}  // namespace quillet::control
