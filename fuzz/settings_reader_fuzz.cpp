// The settings-file reader on any bytes: it either reads a record or raises a file error, and a
// record it read comes back unchanged through the writer and the reader again.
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
  std::string out = std::to_string(s.BorderCode);
  for (const std::string* f :
       {&s.Orientation, &s.OutputDevice, &s.Sides, &s.Numbers, &s.Header, &s.Footer, &s.PortNumber,
        &s.BlankPageMessage, &s.CoverSheetFile, &s.FontFile}) {
    out += " " + Printable(*f);
  }
  return out;
}

bool FreeOfLineEnds(const settings::Settings& s) {
  for (const std::string* f : {&s.Orientation, &s.OutputDevice, &s.Sides, &s.Numbers, &s.Header,
                               &s.Footer, &s.BlankPageMessage, &s.CoverSheetFile, &s.FontFile}) {
    if (f->find_first_of("\r\n") != std::string::npos) return false;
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

// A layout letter as read: a-z as A-Z, and anything but one of the allowed letters the default.
std::string LayoutLetter(std::string line, std::string_view allowed, std::string fallback) {
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return line.size() == 1 && allowed.find(line[0]) != std::string_view::npos ? line : fallback;
}

// A file of ten lines or more whose first line holds no comma: the nine texts are lines 2-10
// cut to what their fields hold (the layout letters made defaults when they name no layout),
// and a plain number in line 1 is the border code.
void CheckAgainstTheLines(std::string_view input, const settings::Settings& s) {
  const std::vector<std::string> lines = SplitLines(input);
  if (lines.size() < 10 || lines[0].find(',') != std::string::npos) return;
  const std::string* fields[] = {&s.Orientation,      &s.OutputDevice,   &s.Sides,
                                 &s.Numbers,          &s.Header,         &s.Footer,
                                 &s.BlankPageMessage, &s.CoverSheetFile, &s.FontFile};
  const std::size_t widths[] = {1, 29, 1, 1, 255, 255, 1, 4096, 4096};
  for (int i = 0; i < 9; ++i) {
    std::string want = lines[i + 1].substr(0, widths[i]);
    if (i == 0) want = LayoutLetter(want, "LP", "P");
    if (i == 2) want = LayoutLetter(want, "SD", "S");
    FUZZ_CHECK(*fields[i] == want, "line " + std::to_string(i + 2) + " " + Printable(lines[i + 1]) +
                                       " read as " + Printable(*fields[i]));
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
  FUZZ_CHECK(LineEnds(written) == 10 && written.ends_with("\r\n"), Printable(written));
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
  FUZZ_CHECK(secondState == state, std::string("run state differs"));
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::fuzz::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
