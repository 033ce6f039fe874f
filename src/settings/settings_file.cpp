#include "settings/settings_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/errors.hpp"
#include "screen/console.hpp"
#include "screen/routines.hpp"

namespace quillet::settings {
namespace {

constexpr int kCr = 13;
constexpr int kLf = 10;

// What each line can bring into its field. The one-letter answers keep one letter, the device
// the longest the options form sets, header and footer the widest line a port takes, the file
// names a path; the rest of a longer line is passed over.
constexpr std::size_t kLetter = 1;
constexpr std::size_t kDeviceWidth = 29;  // "COM1:9600,n,8,1,asc,lf,tb1024"
constexpr std::size_t kTextWidth = 255;
constexpr std::size_t kFileNameWidth = 4096;

// Ten lines as the program writes them come to well under 9 KB even at those widths; a file
// that has not given its ten lines by this many bytes is not a settings file (a link to a
// device, one endless line), and reading it any further would only cost time and memory.
constexpr std::uint64_t kMostBytesRead = 64 * 1024;

// Reads the settings file one byte at a time. A line ends at CR LF, at a lone LF or at a lone CR,
// so a file edited on any system reads the same.
class LineReader {
 public:
  LineReader(platform::InputFile& file, std::string path) : file_(file), path_(std::move(path)) {}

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
    if (c >= 0 && ++taken_ > kMostBytesRead) {
      throw TrappedError(err::kInputPastEnd,
                         path_ + ": not a settings file: no ten lines in its first " +
                             std::to_string(kMostBytesRead / 1024) + " KB");
    }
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
  // The line up to its end, which is consumed; of a line longer than width only its first
  // width characters are kept. Nothing left at all is a line too few.
  std::string Line(std::size_t width) {
    if (Peek() < 0) throw TrappedError(err::kInputPastEnd);
    std::string line;
    while (Peek() >= 0 && !AtLineEnd()) {
      const int c = Take();
      if (line.size() < width) line.push_back(static_cast<char>(c));
    }
    SkipLineEnd();
    return line;
  }

 private:
  platform::InputFile& file_;
  std::string path_;
  int next_ = -1;
  bool peeked_ = false;
  std::uint64_t taken_ = 0;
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

// A one-letter answer that is none of the allowed ones (a blank line, "X") gives the default, as
// the options form turns an answer out of range into its default; a-z count as A-Z there too.
std::string OneOf(std::string value, std::string_view allowed, std::string_view fallback) {
  for (char& c : value) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (value.size() == 1 && allowed.find(value[0]) != std::string_view::npos) return value;
  return std::string(fallback);
}

// What stands under the name when it is no file at all: a FIFO would hold the open until some
// writer came, a device could stream for ever. Empty for a file (or a folder, whose open fails).
std::string NotAFile(const std::string& path) {
  std::error_code ec;
  switch (std::filesystem::status(path, ec).type()) {
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return "a device";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return {};
  }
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
  // A name without a "." keeps its own file ("README" gives "README.qlt"), not one shared by
  // every such document in the folder.
  if (dot == std::string_view::npos) return std::string(DocumentName) + ".qlt";
  return std::string(DocumentName.substr(0, dot + 1)) + "qlt";
}

void LoadSettings(platform::FileSystem& files, std::string_view DocumentName, Settings& settings,
                  RunState& state) {
  state.SettingsFileName = DeriveSettingsFileName(DocumentName);
  if (screen::FILEFIND(files, state.SettingsFileName + '\0') == -1) {
    settings = Settings{};
  } else {
    const std::string path = files.Resolve(state.SettingsFileName);
    if (const std::string what = NotAFile(path); !what.empty()) {
      throw TrappedError(err::kInputPastEnd, path + ": not a settings file: " + what);
    }
    std::unique_ptr<platform::InputFile> file = files.OpenRead(state.SettingsFileName);
    LineReader in(*file, path);
    Settings loaded = settings;
    loaded.BorderCode = ReadBorderCode(in);
    const std::pair<std::string*, std::size_t> fields[] = {{&loaded.Orientation, kLetter},
                                                           {&loaded.OutputDevice, kDeviceWidth},
                                                           {&loaded.Sides, kLetter},
                                                           {&loaded.Numbers, kLetter},
                                                           {&loaded.Header, kTextWidth},
                                                           {&loaded.Footer, kTextWidth},
                                                           {&loaded.BlankPageMessage, kLetter},
                                                           {&loaded.CoverSheetFile, kFileNameWidth},
                                                           {&loaded.FontFile, kFileNameWidth}};
    for (const auto& [field, width] : fields) *field = in.Line(width);
    file->Close();
    // The layout must be one the job knows, or nothing would be printed.
    loaded.Orientation = OneOf(loaded.Orientation, "LP", "P");
    loaded.Sides = OneOf(loaded.Sides, "SD", "S");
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
