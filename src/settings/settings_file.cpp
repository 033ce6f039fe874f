#include "settings/settings_file.hpp"

#include <cstdint>
#include <memory>

#include "platform/errors.hpp"
#include "screen/console.hpp"
#include "screen/routines.hpp"

namespace quillet::settings {
namespace {

constexpr int kCr = 13;
constexpr int kLf = 10;

// Reads the settings file one byte at a time. A line ends at CR LF, at a lone LF or at a lone CR,
// so a file edited on any system reads the same.
class LineReader {
 public:
  explicit LineReader(platform::InputFile& file) : file_(file) {}

  int Peek() {
    if (!peeked_) {
      next_ = file_.Get();
      peeked_ = true;
    }
    return next_;
  }
  int Take() {
    int c = Peek();
    peeked_ = false;
    return c;
  }
  bool AtLineEnd() { return Peek() == kCr || Peek() == kLf; }
  // Consumes one line end, if one stands here.
  void SkipLineEnd() {
    int c = Peek();
    if (c == kLf) {
      Take();
    } else if (c == kCr) {
      Take();
      if (Peek() == kLf) Take();
    }
  }
  // Everything up to the line end, which is consumed. Nothing left at all is a line too few.
  std::string Line() {
    if (Peek() < 0) throw TrappedError(err::kInputPastEnd);
    std::string line;
    while (Peek() >= 0 && !AtLineEnd()) line.push_back(static_cast<char>(Take()));
    SkipLineEnd();
    return line;
  }

 private:
  platform::InputFile& file_;
  int next_ = -1;
  bool peeked_ = false;
};

// Line 1: blanks, then a number (sign and digits) up to a blank, comma or line end, then blanks
// and one comma or the line end. A line without a number gives 0; anything after the number
// other than blanks and a comma is passed over up to the line end.
std::int16_t ReadBorderCode(LineReader& in) {
  if (in.Peek() < 0) throw TrappedError(err::kInputPastEnd);
  while (in.Peek() == ' ') in.Take();
  auto endsToken = [&] {
    return in.Peek() < 0 || in.Peek() == ' ' || in.Peek() == ',' || in.AtLineEnd();
  };
  bool negative = false;
  if (in.Peek() == '-' || in.Peek() == '+') negative = in.Take() == '-';
  std::int32_t value = 0;
  bool overflow = false;
  while (in.Peek() >= '0' && in.Peek() <= '9') {
    value = value * 10 + (in.Take() - '0');
    if (value > 32768) {
      overflow = true;
      value = 32768;  // held there so a long run of digits cannot wrap
    }
  }
  while (!endsToken()) in.Take();  // the rest of a token such as "36abc"
  if (negative) value = -value;
  if (overflow || value > 32767 || value < -32768) throw TrappedError(err::kOverflow);
  while (in.Peek() == ' ') in.Take();
  if (in.Peek() == ',') {
    in.Take();
  } else {
    while (in.Peek() >= 0 && !in.AtLineEnd()) in.Take();
    in.SkipLineEnd();
  }
  return static_cast<std::int16_t>(value);
}

std::string PortNumberOf(const std::string& device) {
  const std::string port = device.substr(0, 5);
  if (port == "LPT1:") return "1";
  if (port == "LPT2:") return "2";
  if (port == "COM1:") return "3";
  if (port == "COM2:") return "4";
  return {};
}

}  // namespace

std::string DeriveSettingsFileName(std::string_view DocumentName) {
  // The folder part stays as it is: only the file name is cut at its first ".".
  const std::size_t slash = DocumentName.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = DocumentName.find('.', start);
  if (dot == std::string_view::npos) return std::string(DocumentName.substr(0, start)) + "qlt";
  return std::string(DocumentName.substr(0, dot + 1)) + "qlt";
}

void LoadSettings(platform::FileSystem& files, std::string_view DocumentName, Settings& settings,
                  RunState& state) {
  state.SettingsFileName = DeriveSettingsFileName(DocumentName);
  if (screen::FILEFIND(files, state.SettingsFileName + '\0') == -1) {
    settings = Settings{};
  } else {
    std::unique_ptr<platform::InputFile> file = files.OpenRead(state.SettingsFileName);
    LineReader in(*file);
    Settings loaded = settings;
    loaded.BorderCode = ReadBorderCode(in);
    for (std::string* field :
         {&loaded.Orientation, &loaded.OutputDevice, &loaded.Sides, &loaded.Numbers, &loaded.Header,
          &loaded.Footer, &loaded.BlankPageMessage, &loaded.CoverSheetFile, &loaded.FontFile}) {
      *field = in.Line();
    }
    file->Close();
    // A device the form does not know leaves the port number as it stands at start-up: empty.
    loaded.PortNumber = PortNumberOf(loaded.OutputDevice);
    settings = std::move(loaded);
  }
  state.SaveChoice = "N";
  settings.Copies = 1;
  state.SaveAllowed = 0;
  state.CoverSheetAnswer = "N";
  state.CoverFilesFound = 0;
  state.BlankPageRule = std::string(24, '\xC4');
}

std::string FormatSettingsFile(const Settings& settings) {
  std::string out = screen::Console::FormatNumber(settings.BorderCode) + "\r\n";
  for (const std::string* field :
       {&settings.Orientation, &settings.OutputDevice, &settings.Sides, &settings.Numbers,
        &settings.Header, &settings.Footer, &settings.BlankPageMessage, &settings.CoverSheetFile,
        &settings.FontFile}) {
    out += *field;
    out += "\r\n";
  }
  return out;
}

void SaveSettings(platform::FileSystem& files, const Settings& settings, const RunState& state) {
  // Written whole beside the old file and renamed over it, so a failed save leaves the old
  // settings intact.
  files.ReplaceWhole(state.SettingsFileName, FormatSettingsFile(settings));
}

}  // namespace quillet::settings
