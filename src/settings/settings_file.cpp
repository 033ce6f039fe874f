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
#include "settings/settings_table.hpp"

namespace quillet::settings {
namespace {

constexpr int kCr = 13;
constexpr int kLf = 10;

// Ten lines as the program writes them come to well under 9 KB even at their widths; a file
// that has not given its ten lines by this many bytes is not a settings file (a link to a
// device, one endless line), and reading it any further would only cost time and memory.
constexpr std::uint64_t kMostBytesRead = 64 * 1024;

// Reads the settings file one byte at a time. A line ends at CR LF, at a lone LF or at a lone CR,
// so a file edited on any system reads the same.
class LineReader {
 public:
  LineReader(platform::InputFile& file, std::string path) : file_(file), path_(std::move(path)) {}

  int Peek() {
    if (ended_) return -1;
    if (!peeked_) {
      next_ = file_.Get();
      peeked_ = true;
    }
    return next_;
  }
  // From here on the file may end anywhere: the first ten lines have been read, and what
  // stands beyond the byte limit counts as absent rather than as a fault.
  void PastTheFirstLines() { laterLines_ = true; }
  int Take() {
    int c = Peek();
    peeked_ = false;
    if (c >= 0 && ++taken_ > kMostBytesRead) {
      if (laterLines_) {
        ended_ = true;
        return -1;
      }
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
  bool laterLines_ = false, ended_ = false;
};

// A number's line (the border code's is line 1): blanks, then a number (sign and digits) up to a
// blank, comma or line end, then blanks and one comma or the line end. A line without a number
// gives 0; anything after the number other than blanks and a comma is passed over up to the line
// end.
std::int16_t ReadNumber(LineReader& in) {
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

const SettingRow* RowOnLine(int line) {
  for (const SettingRow& row : SettingRows()) {
    if (row.line == line) return &row;
  }
  return nullptr;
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
  state.LaterLinesNotice.clear();
  if (screen::FILEFIND(files, state.SettingsFileName + '\0') == -1) {
    settings = Settings{};
  } else {
    const std::string path = files.Resolve(state.SettingsFileName);
    if (const std::string what = NotAFile(path); !what.empty()) {
      throw TrappedError(err::kInputPastEnd, path + ": not a settings file: " + what);
    }
    std::unique_ptr<platform::InputFile> file = files.OpenRead(state.SettingsFileName);
    LineReader in(*file, path);
    // Each setting from its line, in the order of the lines; the lines after the first ten came
    // later, and a file that ends before them leaves those settings at their defaults.
    Settings loaded;
    bool refused = false;
    for (int line = 1; line <= FileLines(); ++line) {
      const SettingRow* row = RowOnLine(line);
      if (line == kFirstFileLines + 1) in.PastTheFirstLines();
      if (line > kFirstFileLines && in.Peek() < 0) break;
      if (row == nullptr) {
        in.Line(0);
      } else if (line > kFirstFileLines) {
        // A later line that its setting cannot read leaves that setting at its default.
        std::string text = in.Line(row->kept > 0 ? row->kept : 255);
        if (ReadsLaterLine(*row, text)) {
          StoreFileText(*row, loaded, std::move(text));
        } else {
          refused = true;
        }
      } else if (row->number != nullptr) {
        loaded.*row->number = ReadNumber(in);
      } else {
        StoreFileText(*row, loaded, in.Line(row->kept));
      }
    }
    file->Close();
    settings = std::move(loaded);
    state.LaterLinesNotice =
        refused ? "quillet: " + path +
                      ": the lines after the tenth hold no booklet settings; their defaults are "
                      "used"
                : std::string();
  }
  // Both ways the settings not kept in the file (Copies) stand at their defaults.
  state.SaveChoice = "N";
  state.SaveAllowed = 0;
  state.CoverSheetAnswer = "N";
  state.CoverFilesFound = 0;
  state.BlankPageRule = std::string(24, '\xC4');
}

std::string FormatSettingsFile(const Settings& settings) {
  // The lines after the tenth go out only up to the last one not at its default: settings
  // that keep every default make the ten-line file they always made.
  const Settings defaults;
  int lines = kFirstFileLines;
  for (const SettingRow& row : SettingRows()) {
    if (row.line > lines && FileText(row, settings) != FileText(row, defaults)) lines = row.line;
  }
  std::string out;
  for (int line = 1; line <= lines; ++line) {
    if (const SettingRow* row = RowOnLine(line)) out += FileText(*row, settings);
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
