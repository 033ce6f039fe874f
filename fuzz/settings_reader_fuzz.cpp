// The settings-file reader on any bytes: it either reads a record or raises a file error, and a
// record it read comes back unchanged through the writer and the reader again. The settings are
// walked through their table, so a new one is checked without a word here.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/errors.hpp"
#include "platform/files/file_system.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_table.hpp"

namespace quillet::fuzz {
namespace {

constexpr std::string_view kDocument = "DOC.TXT";
constexpr std::string_view kSettingsFile = "DOC.qlt";

void WriteSettingsFile(std::string_view bytes) {
  std::ofstream out(ScratchFolder() + "/" + std::string(kSettingsFile),
                    std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good(), std::string("cannot write the settings file"));
}

// The numbers a failing file read may raise: a number out of range, a file too short, and the
// open and read errors of the file system.
bool IsFileError(int number) {
  return number == err::kOverflow || number == err::kInputPastEnd ||
         (number >= err::kBadFileNameOrNumber && number <= err::kPathNotFound);
}

std::size_t LineEnds(std::string_view bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')))
      ++n;
  }
  return n;
}

// The longest run of digits in the first line.
std::size_t LongestDigitRunOfLineOne(std::string_view bytes) {
  std::size_t best = 0, run = 0;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') break;
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > best) best = run;
  }
  return best;
}

std::string Describe(const settings::Settings& s) {
  std::string out;
  for (const settings::SettingRow& row : settings::SettingRows()) {
    out += " " + Printable(settings::FileText(row, s));
  }
  return out + " port " + s.PortNumber;
}

bool FreeOfLineEnds(const settings::Settings& s) {
  for (const settings::SettingRow& row : settings::SettingRows()) {
    if (settings::FileText(row, s).find_first_of("\r\n") != std::string::npos) return false;
  }
  return true;
}

std::string ExpectedPortNumber(const std::string& device) {
  const std::string port = device.substr(0, 5);
  if (port == "LPT1:") return "1";
  if (port == "LPT2:") return "2";
  if (port == "COM1:") return "3";
  if (port == "COM2:") return "4";
  return "";
}

// The lines of the file as any line end (CR LF, LF or a lone CR) cuts them; a last line without
// a line end counts.
std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(bytes[i]);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The number of a first line that is only blanks around a sign and up to four digits.
std::optional<int> SimpleNumber(const std::string& line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (line[i] == '-' || line[i] == '+') negative = line[i++] == '-';
  const std::size_t digits = i;
  int value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9')
    value = value * 10 + (line[i++] - '0');
  if (i == digits || i - digits > 4 || line.find_first_not_of(' ', i) != std::string::npos)
    return std::nullopt;
  return negative ? -value : value;
}

// The letter a line reads as: its first character, a-z as A-Z where the setting says so, and
// one the setting does not read as its fallback.
std::string ReadsAs(const settings::SettingRow& row, const std::string& line) {
  char c = line.empty() ? '\0' : line[0];
  if (row.upperCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (!row.reads.empty() && (c == '\0' || row.reads.find(c) == std::string_view::npos)) {
    c = row.fallback;
  }
  return c == '\0' ? std::string() : std::string(1, c);
}

// A file of ten lines or more whose first line holds no comma: each text is its line cut to what
// its setting keeps, a letter reads by its setting's rule, and a plain number in line 1 is the
// border code.
void CheckAgainstTheLines(std::string_view input, const settings::Settings& s) {
  const std::vector<std::string> lines = SplitLines(input);
  if (lines.size() < 10 || lines[0].find(',') != std::string::npos) return;
  for (const settings::SettingRow& row : settings::SettingRows()) {
    if (row.line < 2 || row.line > 10 || row.number != nullptr) continue;
    const std::string& line = lines[row.line - 1];
    const std::string want = line.substr(0, row.kept);
    FUZZ_CHECK(settings::FileText(row, s) == want, "line " + std::to_string(row.line) + " " +
                                                       Printable(line) + " read as " +
                                                       Printable(settings::FileText(row, s)));
    if (row.letter != nullptr) {
      FUZZ_CHECK((s.*row.letter).Shown() == ReadsAs(row, line),
                 "line " + std::to_string(row.line) + " " + Printable(line) + " reads as " +
                     Printable((s.*row.letter).Shown()));
    }
  }
  if (const std::optional<int> n = SimpleNumber(lines[0])) {
    FUZZ_CHECK(s.BorderCode == *n,
               Printable(lines[0]) + " read as " + std::to_string(s.BorderCode));
  }
}

void CheckRunState(const settings::Settings& s, const settings::RunState& state) {
  FUZZ_CHECK(state.SettingsFileName == kSettingsFile, state.SettingsFileName);
  FUZZ_CHECK(s.Copies == 1, std::to_string(s.Copies));
  FUZZ_CHECK(state.SaveChoice == "N" && state.SaveAllowed == 0 && state.CoverSheetAnswer == "N" &&
                 state.CoverFilesFound == 0,
             std::string("run state not fresh"));
  FUZZ_CHECK(state.BlankPageRule == std::string(24, '\xC4'), Printable(state.BlankPageRule));
}

void Run(std::string_view input) {
  WriteSettingsFile(input);
  platform::FileSystem files(ScratchFolder());
  settings::Settings first;
  first.Copies = 7;  // must come back as 1
  settings::RunState state;
  state.SaveChoice = "Y";
  try {
    settings::LoadSettings(files, kDocument, first, state);
  } catch (const TrappedError& e) {
    FUZZ_CHECK(IsFileError(e.number()), std::to_string(e.number()));
    // Ten line ends hold ten lines (a comma after the number only makes line 1 shorter), unless
    // they come only after the first 64 KB.
    FUZZ_CHECK(e.number() != err::kInputPastEnd || LineEnds(input.substr(0, 64 * 1024)) < 10,
               "62 for a file of ten lines " + Printable(input));
    FUZZ_CHECK(e.number() != err::kOverflow || LongestDigitRunOfLineOne(input) >= 5,
               "6 without a five-digit number " + Printable(input));
    return;
  }
  CheckRunState(first, state);
  CheckAgainstTheLines(input, first);
  FUZZ_CHECK(first.PortNumber == ExpectedPortNumber(first.OutputDevice), Describe(first));

  if (!FreeOfLineEnds(first)) return;
  const std::string written = settings::FormatSettingsFile(first);
  // Ten lines, and the later settings' lines up to the last one not at its default.
  std::size_t lastLine = 0;
  for (const settings::SettingRow& row : settings::SettingRows()) {
    lastLine = std::max<std::size_t>(lastLine, static_cast<std::size_t>(row.line));
  }
  FUZZ_CHECK(LineEnds(written) >= 10 && LineEnds(written) <= lastLine && written.ends_with("\r\n"),
             Printable(written));
  WriteSettingsFile(written);
  settings::Settings second;
  settings::RunState secondState;
  try {
    settings::LoadSettings(files, kDocument, second, secondState);
  } catch (const TrappedError& e) {
    Fail(__FILE__, __LINE__, "a written file does not read back",
         std::to_string(e.number()) + " " + Printable(written));
  }
  FUZZ_CHECK(second == first, Describe(first) + " came back as " + Describe(second));
  // A file it wrote reads without a word about its later lines, whatever the first one's held.
  FUZZ_CHECK(secondState.LaterLinesNotice.empty(), secondState.LaterLinesNotice);
  settings::RunState firstState = state;
  firstState.LaterLinesNotice.clear();
  FUZZ_CHECK(secondState == firstState, std::string("run state differs"));
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::fuzz::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
