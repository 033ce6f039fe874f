// The settings-file reader on any bytes: it either reads a record or raises a file error, and a
// record it read comes back unchanged through the writer and the reader again.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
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
    // Ten line ends hold ten lines (a comma after the number only makes line 1 shorter).
    FUZZ_CHECK(e.number() != err::kInputPastEnd || LineEnds(input) < 10,
               "62 for a file of ten lines " + Printable(input));
    FUZZ_CHECK(e.number() != err::kOverflow || LongestDigitRunOfLineOne(input) >= 5,
               "6 without a five-digit number " + Printable(input));
    return;
  }
  CheckRunState(first, state);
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
