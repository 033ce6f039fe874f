// The one list of the print settings: for each, its line in the settings file, its question on
// the options form, its place on the main panel, its option of `quillet --print`, and how its
// text reads. The settings file, the form and the panel walk these rows and spell no setting out
// themselves; tests/jobs/settings.tsv holds the same rows for the job-case model, and a test
// keeps the two alike.
//
// A new setting is one row here (and its member in Settings, with the typed question the job
// asks of it): its line comes after the tenth, so that a file written before it still reads as
// it always did and the setting keeps its default there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace quillet::settings {

// How a setting's text reads and is answered.
enum class Kind {
  kBorder,       // a number from the border list, shown with its character
  kLetter,       // one letter (Letter)
  kDevice,       // the output device, asked as its port number 1-4
  kCount,        // a number from 1 to 99
  kText,         // a text kept exactly as edited
  kFileName,     // a file name, upper-cased; asked in the form's cover-sheet step
  kMillimetres,  // a length in millimetres, kept as typed (ReadCreep)
  kSheetList,    // a list of sheets, "2,5-7" (ReadSheetList)
};

// What the form does after storing an answer, besides showing it.
enum class Then {
  kNothing,
  kBlankPromptRow,  // blanks the prompt row from column 10, 50 cells
};

// A question on the options form: a stretch of the prompt row blanked, the prompt, the field.
struct Question {
  std::string_view name{};  // what a key script answers it by (platform/scripted.hpp)
  int blankCol = 0, blankCells = 0;
  int promptCol = 0;
  std::string_view prompt{};
  std::string_view allowed{};
  int width = 1, row = 15, col = 23;
  Then then = Then::kNothing;
  int promptRow = 15;
};

// Where the main panel shows a setting, and its label there.
struct PanelPlace {
  int row = 0, col = 0, foreground = 10;
  int labelRow = 0, labelCol = 0, labelForeground = 14;
  std::string_view label{};
  // Blanked (40 cells) before the value is shown by the form: the header's answer clears the
  // footer's place, which the next question fills again.
  int clearsRow = 0;
  // Shown, label and value, only while the setting is on (reads Y): a setting added after the
  // first ones leaves the panel as it always was at its default.
  bool onlyWhenSet = false;
};

struct SettingRow {
  std::string_view name{};  // the field of Settings
  Kind kind{};
  int line = 0;                    // its line in the settings file; 0: not kept there
  std::size_t kept = 0;            // the most of a longer line that is kept
  std::string_view defaultText{};  // the default, as its line would hold it
  // Letters: a line of the file reads as its first character (a-z upper-cased when upperCase);
  // one that is none of `reads` (when given) reads as `fallback`.
  bool upperCase = false;
  std::string_view reads{};
  char fallback = '\0';
  // Numbers of the form and of --print: an answer outside least-most gives the default.
  int least = 0, most = 0;
  Question question{};
  PanelPlace panel{};
  std::string_view printOption{};  // of `quillet --print`; empty for none
  // Asked on the form's page of a booklet's folding, shown on the panel only when not at its
  // default.
  bool bookletPage = false;
  // The member the value lives in, by kind: number for kBorder and kCount, letter for kLetter,
  // text for the rest.
  std::int16_t Settings::*number = nullptr;
  Letter Settings::*letter = nullptr;
  std::string Settings::*text = nullptr;
};

// The rows in the order the form asks them (the file names last, in its cover-sheet step).
std::span<const SettingRow> SettingRows();

// The row of a setting by name; throws std::out_of_range for a name no row has.
const SettingRow& RowOf(std::string_view name);

// The number of lines a settings file holds: the highest line of any row.
int FileLines();

// The lines every settings file has had; a file may end after them.
inline constexpr int kFirstFileLines = 10;

// The value of a setting as its line in the settings file holds it (without the line end).
std::string FileText(const SettingRow& row, const Settings& s);

// Stores the text of the setting's line, cut to what it keeps.
void StoreFileText(const SettingRow& row, Settings& s, std::string line);

// Whether a line after the tenth holds a value its setting reads (the first ten always do).
bool ReadsLaterLine(const SettingRow& row, std::string_view line);

// The default of a number setting.
std::int16_t DefaultNumber(const SettingRow& row);

// The value as the main panel and the form show it.
std::string ShownText(const SettingRow& row, const Settings& s);

// Whether the main panel shows the setting now (see PanelPlace::onlyWhenSet).
bool OnPanel(const SettingRow& row, const Settings& s);

// The form's questions of the run state: whether to use a cover sheet (its file names are
// asked after it only when the answer is Y) and, last, whether to save the settings file.
inline constexpr Question kCoverSheetQuestion{.name = "CoverSheetAnswer",
                                              .blankCol = 41,
                                              .blankCells = 35,
                                              .promptCol = 10,
                                              .prompt = "Use a Cover Sheet (y/n) ?",
                                              .allowed = "yYnN",
                                              .col = 36};
inline constexpr Question kSaveQuestion{.name = "SaveChoice",
                                        .blankCol = 40,
                                        .blankCells = 35,
                                        .promptCol = 10,
                                        .prompt = "Save the above settings (y/n) ?",
                                        .allowed = "yYnN",
                                        .col = 40};

// Every question of the form in the order it can ask them, the cover sheet's names included.
std::vector<const Question*> FormQuestions();

// The names of the questions the form asks when no cover sheet is used and the job is no
// booklet (a booklet's are asked after the last of them, on a page of their own).
std::span<const std::string_view> FormQuestionNames();

}  // namespace quillet::settings
