/*
 * Keeps the print settings as one table of rows and reads, stores and shows each setting by its
 * row's kind. Text comes in through StoreFileText, which the Settings constructor also uses for
 * the defaults, and goes out through FileText and ShownText. These reach the value through the
 * row's member pointer, so the pointer a row sets must fit its kind. Stricter readers check later
 * file lines and the booklet options, and two of them turn stored text into numbers when a job
 * asks. The form's question lists are built from the same rows, so row order matters.
 */
#include "settings/settings_table.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "screen/console.hpp"

namespace quillet::settings {
namespace {

// The characters a header, a footer or a file name may be typed with (no double quote).
constexpr std::string_view kTextSet =
    "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "1234567890-=`~!@#$%^&*()_+[]\\{}|;:',./<>?";
// Printable ASCII has 95 characters with the blank; without the double quote 94 remain. The count
// catches a character dropped or doubled while editing the escapes above.
static_assert(kTextSet.size() == 94);

// Both cases are accepted as typed; only a row with upperCase set folds them when the text is
// stored.
constexpr std::string_view kYesNo = "yYnN";
constexpr std::string_view k35Blanks = "                                   ";
constexpr std::string_view k12Blanks = "            ";
// Runs of blanks cannot be counted by eye, so the sizes are checked here. They match the question
// widths of the rows that use them: 35 for the header and footer, 12 for the two file names.
static_assert(k35Blanks.size() == 35 && k12Blanks.size() == 12);

// What a line of the file can bring: the device the longest the form sets, the texts the
// widest line a port takes, the file names a path; the rest of a longer line is passed over.
constexpr std::size_t kDeviceWidth = 29;  // "COM1:9600,n,8,1,asc,lf,tb1024"
constexpr std::size_t kTextWidth = 255;
// Far more than the 12 characters the form's field takes, so a path written into the settings file
// by hand is not cut to what the form could have typed.
constexpr std::size_t kFileNameWidth = 4096;

// In the order the form asks them.
const std::array kRows = {
    SettingRow{.name = "BorderCode",
               .kind = Kind::kBorder,
               .line = 1,
               .kept = 0,
               .defaultText = " 255 ",
               .question = {.name = "BorderCode",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 14,
                            .prompt = "Please select a graphics border or 255 for blank",
                            .allowed = "0123456789 ",
                            .width = 3,
                            .row = 16,
                            .col = 69,
                            .promptRow = 13},
               .panel = {.row = 5, .col = 28, .labelRow = 5, .labelCol = 19, .label = "  Border:"},
               .number = &Settings::BorderCode},
    SettingRow{
        .name = "Orientation",
        .kind = Kind::kLetter,
        .line = 2,
        .kept = kTextWidth,
        .defaultText = "P",
        .upperCase = true,
        .reads = "LP",
        .fallback = 'P',
        .question = {.name = "Orientation",
                     .blankCol = 23,
                     .blankCells = 50,
                     .promptCol = 10,
                     .prompt = "Orientation:",
                     .allowed = "LlPp"},
        .panel = {.row = 5, .col = 50, .labelRow = 5, .labelCol = 37, .label = "Orientation:"},
        .letter = &Settings::Orientation},
    SettingRow{.name = "OutputDevice",
               .kind = Kind::kDevice,
               .line = 3,
               .kept = kDeviceWidth,
               .defaultText = "LPT1:",
               .question = {.name = "OutputDevice",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 10,
                            .prompt = "     Output: 1=LPT1:, 2=LPT2:, 3=COM1:, 4=COM2:",
                            .allowed = "1234",
                            .col = 58},
               .panel = {.row = 5, .col = 63, .labelRow = 5, .labelCol = 55, .label = "Output:"},
               .printOption = "--port",
               .text = &Settings::OutputDevice},
    SettingRow{.name = "Sides",
               .kind = Kind::kLetter,
               .line = 4,
               .kept = kTextWidth,
               .defaultText = "S",
               .upperCase = true,
               .reads = "SD",
               .fallback = 'S',
               .question = {.name = "Sides",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 10,
                            .prompt = "      Sides: ",
                            .allowed = "sSdD"},
               .panel = {.row = 6, .col = 29, .labelRow = 6, .labelCol = 20, .label = "  Sides:"},
               .letter = &Settings::Sides},
    SettingRow{.name = "Numbers",
               .kind = Kind::kLetter,
               .line = 5,
               .kept = kTextWidth,
               .defaultText = "N",
               .question = {.name = "Numbers",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 10,
                            .prompt = "Numbers(y/n) ",
                            .allowed = kYesNo},
               .panel = {.row = 6, .col = 50, .labelRow = 6, .labelCol = 40, .label = " Numbers:"},
               .letter = &Settings::Numbers},
    SettingRow{.name = "Copies",
               .kind = Kind::kCount,
               .line = 0,
               .kept = 0,
               .defaultText = " 1 ",
               .least = 1,
               .most = 99,
               .question = {.name = "Copies",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 9,
                            .prompt = "Copies (1-99) ",
                            .allowed = " 1234567890",
                            .width = 2},
               .panel = {.row = 6, .col = 63, .labelRow = 6, .labelCol = 55, .label = "Copies:"},
               .printOption = "--copies",
               .number = &Settings::Copies},
    SettingRow{.name = "Header",
               .kind = Kind::kText,
               .line = 6,
               .kept = kTextWidth,
               .defaultText = k35Blanks,
               .question = {.name = "Header",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 9,
                            .prompt = "     Heading: ",
                            .allowed = kTextSet,
                            .width = 35},
               .panel = {.row = 7,
                         .col = 29,
                         .labelRow = 7,
                         .labelCol = 20,
                         .label = " Header:",
                         .clearsRow = 8},
               .text = &Settings::Header},
    SettingRow{.name = "Footer",
               .kind = Kind::kText,
               .line = 7,
               .kept = kTextWidth,
               .defaultText = k35Blanks,
               .question = {.name = "Footer",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 10,
                            .prompt = "     Footer: ",
                            .allowed = kTextSet,
                            .width = 35,
                            .then = Then::kBlankPromptRow},
               .panel = {.row = 8, .col = 29, .labelRow = 8, .labelCol = 20, .label = " Footer:"},
               .text = &Settings::Footer},
    SettingRow{
        .name = "BlankPageMessage",
        .kind = Kind::kLetter,
        .line = 8,
        .kept = kTextWidth,
        .defaultText = "Y",
        .question = {.name = "BlankPageMessage",
                     .blankCol = 41,
                     .blankCells = 35,
                     .promptCol = 10,
                     .prompt = "Use Blank Page Message (y/n) ?",
                     .allowed = kYesNo,
                     .col = 41,
                     .then = Then::kBlankPromptRow},
        .panel = {.row = 9, .col = 29, .labelRow = 9, .labelCol = 13, .label = "Blank page msg:"},
        .letter = &Settings::BlankPageMessage},
    SettingRow{.name = "Wrap",
               .kind = Kind::kLetter,
               .line = 11,
               .kept = kTextWidth,
               .defaultText = "N",
               .upperCase = true,
               .reads = "YN",
               .fallback = 'N',
               .question = {.name = "Wrap",
                            .blankCol = 34,
                            .blankCells = 41,
                            .promptCol = 10,
                            .prompt = "Wrap long lines (y/n) ?",
                            .allowed = kYesNo,
                            .col = 34,
                            .then = Then::kBlankPromptRow},
               .panel = {.row = 9,
                         .col = 38,
                         .labelRow = 9,
                         .labelCol = 32,
                         .label = "Wrap:",
                         .onlyWhenSet = true},
               .printOption = "--wrap",
               .letter = &Settings::Wrap},
    SettingRow{.name = "CoverSheetFile",
               .kind = Kind::kFileName,
               .line = 9,
               .kept = kFileNameWidth,
               .defaultText = k12Blanks,
               .question = {.name = "CoverSheetFile",
                            .promptCol = 6,
                            .prompt = "Enter file name for Cover Sheet:",
                            .allowed = kTextSet,
                            .width = 12,
                            .row = 13,
                            .col = 39,
                            .promptRow = 13},
               .panel = {.row = 4,
                         .col = 21,
                         .foreground = 15,
                         .labelRow = 4,
                         .labelCol = 7,
                         .labelForeground = 7,
                         .label = "Cover Sheet:"},
               .text = &Settings::CoverSheetFile},
    SettingRow{.name = "FontFile",
               .kind = Kind::kFileName,
               .line = 10,
               .kept = kFileNameWidth,
               .defaultText = k12Blanks,
               .question = {.name = "FontFile",
                            .promptCol = 6,
                            .prompt = "           Enter FONT file name:",
                            .allowed = kTextSet,
                            .width = 12,
                            .row = 13,
                            .col = 39,
                            .promptRow = 13},
               .panel = {.row = 4,
                         .col = 50,
                         .foreground = 15,
                         .labelRow = 4,
                         .labelCol = 44,
                         .labelForeground = 7,
                         .label = "Font:"},
               .text = &Settings::FontFile},
    SettingRow{
        .name = "Signature",
        .kind = Kind::kCount,
        .line = 12,
        .kept = 0,
        .defaultText = " 0 ",
        .least = 0,
        .most = kMostSignatureSheets,
        .question = {.name = "Signature",
                     .blankCol = 23,
                     .blankCells = 50,
                     .promptCol = 10,
                     .prompt = "Sheets per signature (0=one) ",
                     .allowed = " 1234567890",
                     .width = 2,
                     .col = 40},
        .panel = {.row = 9, .col = 53, .labelRow = 9, .labelCol = 41, .label = "Signatures:"},
        .printOption = "--signature",
        .bookletPage = true,
        .number = &Settings::Signature},
    SettingRow{.name = "Creep",
               .kind = Kind::kMillimetres,
               .line = 13,
               .kept = kTextWidth,
               .defaultText = "0",
               .question = {.name = "Creep",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 10,
                            .prompt = "Creep, mm per sheet (0-0.5) ",
                            .allowed = "1234567890.",
                            .width = 5,
                            .col = 39},
               .panel = {.row = 9, .col = 64, .labelRow = 9, .labelCol = 57, .label = "Creep:"},
               .printOption = "--creep",
               .bookletPage = true,
               .text = &Settings::Creep},
    SettingRow{.name = "Sheets",
               .kind = Kind::kSheetList,
               .line = 0,
               .kept = kTextWidth,
               .defaultText = "",
               .question = {.name = "Sheets",
                            .blankCol = 23,
                            .blankCells = 50,
                            .promptCol = 10,
                            .prompt = "Print sheets (all=blank) ",
                            .allowed = "1234567890,-",
                            .width = 30,
                            .col = 36},
               .panel = {.row = 2, .col = 51, .labelRow = 2, .labelCol = 43, .label = "Sheets:"},
               .printOption = "--sheets",
               .bookletPage = true,
               .text = &Settings::Sheets},
};

// Turns a device back into the digit that answers the OutputDevice question, so these four digits
// must stay in step with that row's prompt and allowed keys. Only the first five characters count:
// "COM2:9600,n,8,1" gives "4". The match is case-sensitive, and a text shorter than five
// characters simply matches nothing.
std::string PortNumberOf(const std::string& device) {
  const std::string port = device.substr(0, 5);
  if (port == "LPT1:") return "1";
  if (port == "LPT2:") return "2";
  if (port == "COM1:") return "3";
  if (port == "COM2:") return "4";
  return {};
}

// A number's text as its default gives it: blanks around a sign and digits.
std::int16_t NumberOf(std::string_view text) {
  int value = 0;
  bool negative = false;
  // Characters other than digits and the minus sign are skipped, not refused, so " 255 " gives 255
  // and a blank text gives 0. Input that has to be checked goes through WholeNumber instead.
  for (char c : text) {
    if (c == '-') negative = true;
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return static_cast<std::int16_t>(negative ? -value : value);
}

// A whole number of at most `digits` digits, blanks around it passed over.
std::optional<int> WholeNumber(std::string_view text, std::size_t digits = 2) {
  const std::size_t first = text.find_first_not_of(' ');
  // Nothing but blanks is no number, which keeps an empty answer distinct from a typed 0.
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  // The length limit also bounds the value: two digits stay within 99 and five within 99999, so
  // the sum below cannot overflow. Leading zeros count as digits, so "007" is refused at the
  // default limit but reads as 7 when five are allowed.
  if (text.empty() || text.size() > digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    // A sign or a blank between digits ends up here and refuses the whole text, so a result is
    // never negative.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<int> ReadSignature(std::string_view text) {
  const std::optional<int> n = WholeNumber(text);
  // Only the upper bound needs a test, since WholeNumber gives nothing below 0; 0 itself passes.
  if (!n || *n > kMostSignatureSheets) return std::nullopt;
  return n;
}

// Reads millimetres into whole microns with integer arithmetic, so no floating-point rounding
// enters. "0.125" gives 0 * 1000 + 100 + 20 + 5 = 125, and ".1" gives 100. Blanks around the
// number are passed over; a sign, a comma or a blank inside it is refused.
std::optional<int> ReadCreep(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  const std::size_t dot = text.find('.');
  // Without a dot the position is npos, and substr then takes the whole text.
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // One side of the dot may be empty, so "0." and ".5" are well formed while a lone "." is not.
  // Three fraction digits are the finest step a micron count can hold, and three whole digits keep
  // the total far inside an int.
  if ((whole.empty() && fraction.empty()) || whole.size() > 3 || fraction.size() > 3) {
    return std::nullopt;
  }
  int microns = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    microns = microns * 10 + (c - '0');
  }
  microns *= 1000;
  int scale = 100;
  // The first fraction digit is worth 100 microns, the next 10, the third 1. A second dot would
  // land in this part and is refused as a non-digit.
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    microns += (c - '0') * scale;
    scale /= 10;
  }
  // The limit is tested on the finished sum, so whole and fraction count together; a value exactly
  // at the limit is accepted.
  if (microns > kMostCreepMicrons) return std::nullopt;
  return microns;
}

// Splits the text at commas into inclusive ranges: "2,5-7" gives {2, 2} and {5, 7}. One bad item
// refuses the whole list. Ranges stay in the order typed and may overlap or repeat, as they are
// neither sorted nor merged.
std::optional<std::vector<SheetRange>> ReadSheetList(std::string_view text) {
  std::vector<SheetRange> ranges;
  // A blank text yields an empty list, not a failure. PrintsSheet takes the empty list to mean
  // every sheet, so callers that need at least one range must test for it themselves.
  if (text.find_first_not_of(' ') == std::string_view::npos) return ranges;
  for (std::size_t at = 0;;) {
    const std::size_t comma = text.find(',', at);
    // On the last item comma is npos, and substr clips the oversized length to the end of the
    // text.
    const std::string_view item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    // An item without a number before its dash, such as "-5", fails here, and so does the empty
    // item left by a doubled or trailing comma. Five digits allow sheets up to 99999.
    const std::optional<int> first = WholeNumber(item.substr(0, dash), 5);
    const std::optional<int> last =
        dash == std::string_view::npos ? first : WholeNumber(item.substr(dash + 1), 5);
    // Sheets count from 1 and a range must not run backwards, so "0" and "7-5" are refused while
    // "5-5" is the same as "5".
    if (!first || !last || *first < 1 || *last < *first) return std::nullopt;
    ranges.push_back({*first, *last});
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals the text's length, which substr still accepts as a start;
    // the empty item is then refused on the next turn.
    at = comma + 1;
  }
  return ranges;
}

// Returns the error text, or nothing when the value was stored. Each value is read before its
// member is assigned, so a refused option leaves the settings as they were. The option names come
// from the rows, which keeps their spelling in the table alone.
std::optional<std::string> SetBookletOption(Settings& s, std::string_view option,
                                            std::string_view value) {
  if (option == RowOf("Signature").printOption) {
    const std::optional<int> n = ReadSignature(value);
    if (!n)
      return std::string(option) + " takes sheets per signature from 0 to 99 (0: one signature)";
    s.Signature = static_cast<std::int16_t>(*n);
  } else if (option == RowOf("Creep").printOption) {
    if (!ReadCreep(value))
      return std::string(option) + " takes millimetres from 0 to 0.5, such as 0.1";
    // The text is stored as given, not the microns just read; CreepMicrons reads it again when the
    // number is needed.
    s.Creep = std::string(value);
  } else if (option == RowOf("Sheets").printOption) {
    // The empty value needs its own test because ReadSheetList would accept it as a list without
    // ranges.
    if (value.empty() || !ReadSheetList(value)) {
      return std::string(option) + " takes sheets from 1, such as 3 or 2,5-7";
    }
    s.Sheets = std::string(value);
  } else {
    return "unknown option " + std::string(option);
  }
  return std::nullopt;
}

int Settings::CreepMicrons() const {
  // StoreFileText keeps a creep text without checking it, so one that does not read has to be
  // handled here and counts as no creep.
  return ReadCreep(Creep).value_or(0);
}

bool Settings::PrintsSheet(int sheet) const {
  const std::optional<std::vector<SheetRange>> ranges = ReadSheetList(Sheets);
  // An unreadable list is treated like an empty one and holds no sheet back.
  if (!ranges || ranges->empty()) return true;
  // Both ends of a range belong to it: with "2,5-7", sheets 2, 5, 6 and 7 print and sheet 4 does
  // not. The text is parsed anew on each call, so a change to Sheets takes effect at once.
  return std::any_of(ranges->begin(), ranges->end(),
                     [sheet](const SheetRange& r) { return sheet >= r.first && sheet <= r.last; });
}

Settings::Settings() {
  // Defaults take the same path as lines of the file, so values derived on the way are set too:
  // the default device "LPT1:" also sets PortNumber to "1".
  for (const SettingRow& row : kRows) StoreFileText(row, *this, std::string(row.defaultText));
}

std::span<const SettingRow> SettingRows() {
  return kRows;
}

// Searches the table from the start and returns a reference into it, which stays valid for the
// whole run. Names must match exactly, case included.
const SettingRow& RowOf(std::string_view name) {
  for (const SettingRow& row : kRows) {
    if (row.name == name) return row;
  }
  throw std::out_of_range("no setting named " + std::string(name));
}

int FileLines() {
  int lines = 0;
  for (const SettingRow& row : kRows) lines = std::max(lines, row.line);
  return lines;
}

std::string FileText(const SettingRow& row, const Settings& s) {
  // No default label here, so a compiler that warns about unhandled enumerators points out a newly
  // added Kind.
  switch (row.kind) {
    case Kind::kBorder:
    case Kind::kCount:
      return screen::Console::FormatNumber(s.*row.number);
    case Kind::kLetter:
      return (s.*row.letter).text();
    case Kind::kDevice:
    case Kind::kText:
    case Kind::kFileName:
    case Kind::kMillimetres:
    case Kind::kSheetList:
      // These kinds all live in a string member and are written unchanged. The port number has no
      // line of its own, since StoreFileText derives it from the device.
      break;
  }
  return s.*row.text;
}

void StoreFileText(const SettingRow& row, Settings& s, std::string line) {
  // A kept of 0 means no cut, not an empty text; the number rows use it.
  if (row.kept > 0 && line.size() > row.kept) line.resize(row.kept);
  switch (row.kind) {
    case Kind::kBorder:
    case Kind::kCount:
      s.*row.number = NumberOf(line);
      return;
    case Kind::kLetter: {
      // An empty line has no first character, and '\0' stands in for it; rows with a list of
      // letters turn that into their fallback.
      char reads = line.empty() ? '\0' : line[0];
      // Upper-casing must come before the lookup, because the lists hold capitals only. For Sides,
      // "d" becomes 'D' and is found in "SD", while "x" becomes 'X' and falls back to 'S'. In
      // ASCII a small letter lies 32 above its capital.
      if (row.upperCase && reads >= 'a' && reads <= 'z') reads = static_cast<char>(reads - 32);
      if (!row.reads.empty() && (reads == '\0' || row.reads.find(reads) == std::string_view::npos))
        reads = row.fallback;
      // The letter receives the line along with the character it was read as, so the two can
      // differ, as when a fallback was taken.
      s.*row.letter = Letter(std::move(line), reads);
      return;
    }
    // The port number has to be taken before the line is moved into the text member at the end.
    case Kind::kDevice:
      // A device the form does not know leaves no port number: the form then offers none.
      s.PortNumber = PortNumberOf(line);
      break;
    case Kind::kText:
    case Kind::kFileName:
    case Kind::kMillimetres:
    case Kind::kSheetList:
      break;
  }
  s.*row.text = std::move(line);
}

// Only checks and stores nothing. StoreFileText takes any text without complaint, so a caller that
// wants to reject a bad line has to ask here first.
bool ReadsLaterLine(const SettingRow& row, std::string_view line) {
  switch (row.kind) {
    case Kind::kCount: {
      // Five digits are allowed so that the row's own bounds decide: "100" is read and then
      // compared with most, and "007" passes as 7.
      const std::optional<int> n = WholeNumber(line, 5);
      return n && *n >= row.least && *n <= row.most;
    }
    case Kind::kMillimetres:
      return ReadCreep(line).has_value();
    case Kind::kSheetList:
      return ReadSheetList(line).has_value();
    case Kind::kBorder:
    case Kind::kLetter:
    case Kind::kDevice:
    case Kind::kText:
    case Kind::kFileName:
      break;
  }
  return true;
}

std::int16_t DefaultNumber(const SettingRow& row) {
  // Meaningful only for rows with a numeric default: Copies holds " 1 " and gives 1, while a
  // default without digits would give 0.
  return NumberOf(row.defaultText);
}

std::string ShownText(const SettingRow& row, const Settings& s) {
  switch (row.kind) {
    case Kind::kBorder:
      // The number is followed by the character with that code, so the user sees the border itself
      // beside its value.
      return screen::Console::FormatNumber(s.*row.number) +
             std::string(1, static_cast<char>(s.*row.number));
    case Kind::kCount:
      return screen::Console::FormatNumber(s.*row.number);
    case Kind::kLetter:
      return (s.*row.letter).Shown();
    case Kind::kDevice:
      // Drops the serial options after the colon: "COM1:9600,n,8,1" is shown as "COM1:".
      return (s.*row.text).substr(0, 5);
    case Kind::kMillimetres:
      return s.*row.text + " mm";
    // Starting at the row's column 51, 25 cells reach column 75. Only the shown copy is cut; the
    // stored list keeps its full length.
    case Kind::kSheetList:
      // The panel's place ends at the window's edge.
      return (s.*row.text).substr(0, 25);
    case Kind::kText:
    case Kind::kFileName:
      break;
  }
  return s.*row.text;
}

bool OnPanel(const SettingRow& row, const Settings& s) {
  // Rows without onlyWhenSet are shown regardless of their value. The null test guards the member
  // access for a row that sets the flag but holds no letter; such a row would stay hidden.
  return !row.panel.onlyWhenSet || (row.letter != nullptr && (s.*row.letter).reads() == 'Y');
}

std::span<const std::string_view> FormQuestionNames() {
  // Built once, on the first call, and never changed afterwards, so the returned span stays valid
  // for later callers.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const SettingRow& row : kRows) {
      // Leaves out the two file names and the three booklet rows; the ten that remain and the two
      // run-state questions below make twelve names.
      if (row.kind != Kind::kFileName && !row.bookletPage) out.push_back(row.question.name);
    }
    out.push_back(kCoverSheetQuestion.name);
    out.push_back(kSaveQuestion.name);
    return out;
  }();
  return names;
}

// The pointers lead into the table and to the two constants of the header, which live as long as
// the program, so the caller may keep them.
std::vector<const Question*> FormQuestions() {
  std::vector<const Question*> out;
  for (const SettingRow& row : kRows) {
    if (row.kind != Kind::kFileName) out.push_back(&row.question);
  }
  out.push_back(&kCoverSheetQuestion);
  // A second pass is needed because the file names stand before the booklet rows in the table; a
  // single pass could not place them directly after the cover-sheet question.
  for (const SettingRow& row : kRows) {
    if (row.kind == Kind::kFileName) out.push_back(&row.question);
  }
  out.push_back(&kSaveQuestion);
  return out;
}

}  // namespace quillet::settings
