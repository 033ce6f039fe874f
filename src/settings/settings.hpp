// The print settings of a document and the run state kept beside them. Each value keeps the text
// its settings file brought, odd values included, so that a save writes it back as it came; the
// print job asks typed questions of the record (is it landscape? double-sided?) and never
// compares the letters itself. settings/settings_table.hpp says, per setting, its file line, its
// question on the options form, its place on the main panel and how its text reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::settings {

// A one-letter setting: the text as held (what the settings file gets) and the letter it reads
// as. An answer of the options form reads as its own letter (a blanked field, or any text that
// is not one letter, as none); a line of the settings file reads by its row's rule, so "l" may
// read as L and "X" as P (settings_table.hpp).
class Letter {
 public:
  Letter() = default;
  Letter(const char* answer) : Letter(std::string_view(answer)) {}
  Letter(const std::string& answer) : Letter(std::string_view(answer)) {}
  Letter(std::string_view answer) : text_(answer), reads_(answer.size() == 1 ? answer[0] : '\0') {}
  Letter(std::string text, char reads) : text_(std::move(text)), reads_(reads) {}

  // As a settings file holds it.
  const std::string& text() const { return text_; }
  // The letter it reads as; '\0' for none (a blanked answer).
  char reads() const { return reads_; }
  // What the main panel and the form's field show: the letter read, or nothing.
  std::string Shown() const { return reads_ == '\0' ? std::string() : std::string(1, reads_); }

  friend bool operator==(const Letter&, const Letter&) = default;

 private:
  std::string text_;
  char reads_ = '\0';
};

// The defaults come from the settings table (settings_table.hpp).
struct Settings {
  Settings();

  std::int16_t BorderCode{};
  Letter Orientation;
  std::string OutputDevice;
  Letter Sides;
  Letter Numbers;
  std::string Header;
  std::string Footer;
  std::string PortNumber;  // "1" to "4", from OutputDevice; the form's answer for it
  Letter BlankPageMessage;
  std::string CoverSheetFile;
  std::string FontFile;
  std::int16_t Copies{};
  // Y: a line longer than a page line is wrapped onto the lines after it, not cut at 80.
  Letter Wrap;
  // A booklet's folding: sheets per signature (0: all in one), the paper's thickness for the
  // creep (millimetres as typed), and the sheets to print (empty: all). Kept on lines after
  // the tenth, the sheets not at all: they choose what one job prints again.
  std::int16_t Signature{};
  std::string Creep;
  std::string Sheets;

  // The questions the print job asks. A layout letter that is neither of its two (a blanked
  // answer) is neither: such a job prints nothing.
  bool Landscape() const { return Orientation.reads() == 'L'; }
  bool Portrait() const { return Orientation.reads() == 'P'; }
  bool SingleSided() const { return Sides.reads() == 'S'; }
  bool DoubleSided() const { return Sides.reads() == 'D'; }
  bool PageNumbers() const { return Numbers.reads() == 'Y'; }
  bool BlankPageMessageOn() const { return BlankPageMessage.reads() == 'Y'; }
  bool WrapLines() const { return Wrap.reads() == 'Y'; }
  bool Booklet() const { return Landscape() && DoubleSided(); }
  // Sheets per signature; 0: one signature of every sheet.
  int SignatureSheets() const { return Signature; }
  // The creep in micrometres per sheet (0 when none or when the text is not a creep).
  int CreepMicrons() const;
  // Whether sheet (from 1) is among those to print.
  bool PrintsSheet(int sheet) const;
  // For the rest of the run only: a job too short for a second side prints one.
  void PrintOneSide() { Sides = "S"; }

  friend bool operator==(const Settings&, const Settings&) = default;
};

// A run of sheets of a sheet list ("5-7"; "3" is 3-3).
struct SheetRange {
  int first, last;
  friend bool operator==(const SheetRange&, const SheetRange&) = default;
};

// The limits of the booklet settings, and their readers: nothing for a text that is none.
inline constexpr int kMostSignatureSheets = 99;
inline constexpr int kMostCreepMicrons = 500;
std::optional<int> ReadSignature(std::string_view text);
// Millimetres from 0 to 0.5 with up to three decimals ("0.1", ".25", "0"), in micrometres.
std::optional<int> ReadCreep(std::string_view text);
// "3", "2,5-7": runs of sheets from 1, each rising; blanks around the numbers are passed over.
std::optional<std::vector<SheetRange>> ReadSheetList(std::string_view text);

// Sets one booklet setting from outside (a command line, a filter's options) by its option's
// name ("--signature", "--creep", "--sheets"): nothing, or the line that says what it takes.
std::optional<std::string> SetBookletOption(Settings& s, std::string_view option,
                                            std::string_view value);

// Set at start-up, never stored in the settings file.
struct RunState {
  std::string SettingsFileName;
  std::string SaveChoice = "N";
  std::int16_t SaveAllowed = 0;
  std::string CoverSheetAnswer = "N";
  std::int16_t CoverFilesFound = 0;
  std::string BlankPageRule = std::string(24, '\xC4');
  // The settings file's lines after the tenth held something none of their settings reads:
  // those settings stand at their defaults, and this says so (once, with the file's name).
  std::string LaterLinesNotice;

  friend bool operator==(const RunState&, const RunState&) = default;
};

}  // namespace quillet::settings
