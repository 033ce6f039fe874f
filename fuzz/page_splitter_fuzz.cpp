// The document reader and page splitter on any bytes with any settings: every page file is 66
// lines of 80 characters ended by CR LF, there are exactly as many as the count says, the count
// fits the print path chosen, and the screen changes only in the rows the splitter draws on.
//
// Input: one byte of settings (bits 0-1 Orientation, 2-3 Sides, 4 BlankPageMessage, 5 Wrap),
// then the document.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/screen_job_view.hpp"
#include "fuzz_support.hpp"
#include "paginate/line_wrapper.hpp"
#include "paginate/paginate.hpp"
#include "platform/errors.hpp"
#include "platform/files/page_files.hpp"
#include "platform/scripted.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::fuzz {
namespace {

namespace fs = std::filesystem;
using paginate::PrintPath;

constexpr const char* kOrientations[] = {"P", "L", "l", ""};
constexpr const char* kSides[] = {"S", "D", "s", ""};
constexpr const char* kMessages[] = {"Y", "N"};
constexpr std::size_t kLineBytes = 82;  // 80 characters and CR LF

std::string ReadWhole(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(in.gcount() == static_cast<std::streamsize>(bytes.size()), path.string());
  return bytes;
}

// The path the settings and the count before the choice ask for, with the count and Sides the
// choice must leave.
struct Expected {
  PrintPath path;
  int multiple;  // the count after the choice is the least multiple of this not below the count
  std::string sides;
};

Expected ExpectedChoice(const std::string& orientation, const std::string& sides, int pages) {
  if (orientation == "P" && sides == "S") return {PrintPath::kPortrait, 1, "S"};
  if (orientation == "P" && sides == "D")
    return pages == 1 ? Expected{PrintPath::kPortrait, 1, "S"}
                      : Expected{PrintPath::kPortrait, 2, "D"};
  if (orientation == "L" && sides == "D")
    return pages <= 2 ? Expected{PrintPath::kLandscapeSingle, 2, "S"}
                      : Expected{PrintPath::kBooklet, 4, "D"};
  if (orientation == "L" && sides == "S") return {PrintPath::kLandscapeSingle, 2, "S"};
  return {PrintPath::kNone, 1, sides};
}

// The page number of a page file name ("12.qpg" gives 12), 0 for any other name.
int PageNumberOf(const std::string& name) {
  if (!name.ends_with(".qpg")) return 0;
  const std::string_view digits(name.data(), name.size() - 4);
  int page = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), page);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits[0] == '0') return 0;
  return page;
}

// Checks one page file; a page added by the rounding must be the blank page.
void CheckPage(int page, const std::string& bytes, const std::string& message, bool useMessage,
               bool padding) {
  const std::string where = "page " + std::to_string(page) + ": ";
  const std::size_t whole = 66 * kLineBytes;
  FUZZ_CHECK(bytes.size() == whole || bytes.size() == whole - 1,
             where + std::to_string(bytes.size()) + " bytes");
  for (int line = 0; line < 66; ++line) {
    const std::size_t at = static_cast<std::size_t>(line) * kLineBytes;
    const bool last = line == 65;
    const std::size_t width = (last && bytes.size() == whole - 1) ? 79 : 80;
    const std::string_view text(bytes.data() + at, width);
    FUZZ_CHECK(bytes.compare(at + width, 2, "\r\n") == 0,
               where + "line " + std::to_string(line + 1) + " not ended by CR LF");
    // The printer reads a page line up to CR LF, so none may stand inside one.
    FUZZ_CHECK(text.find("\r\n") == std::string_view::npos,
               where + "CR LF inside line " + std::to_string(line + 1));
    if (width == 79) {
      FUZZ_CHECK(useMessage && text == message, where + "short last line " + Printable(text));
    }
  }
  if (padding) {
    static const std::string kBlankLines = [] {
      std::string lines;
      for (int i = 0; i < 65; ++i) lines += std::string(80, ' ') + "\r\n";
      return lines;
    }();
    FUZZ_CHECK(bytes.compare(0, kBlankLines.size(), kBlankLines) == 0 &&
                   bytes.substr(kBlankLines.size()) ==
                       (useMessage ? message : std::string(80, ' ')) + "\r\n",
               where + "a rounding page is not the blank page");
  }
}

// The lines of a document of printable ASCII characters and line ends (CR LF, LF or a lone
// CR), which the splitter must copy as they stand; nothing for any other document.
std::optional<std::vector<std::string>> PlainLines(std::string_view document) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const char c = document[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < document.size() && document[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
      open = false;
    } else if (c >= 0x20 && c <= 0x7E) {
      line.push_back(c);
      open = true;
    } else {
      return std::nullopt;
    }
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

void Run(Bytes& in) {
  const std::uint8_t choice = in.Take();
  settings::Settings settings;
  settings.Orientation = kOrientations[choice & 3];
  settings.Sides = kSides[(choice >> 2) & 3];
  settings.BlankPageMessage = kMessages[(choice >> 4) & 1];
  settings.Wrap = (choice >> 5) & 1 ? "Y" : "N";
  const settings::RunState state;
  const std::string message =
      state.BlankPageRule + " THIS PAGE INTENTIONALLY BLANK " + state.BlankPageRule;
  const bool useMessage = settings.BlankPageMessage == "Y";

  const std::string& folder = ScratchFolder();
  std::string_view document;
  {
    document = in.Rest();
    std::ofstream out(folder + "/DOC.TXT", std::ios::binary | std::ios::trunc);
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    FUZZ_CHECK(out.good(), std::string("cannot write the document"));
  }

  platform::ScriptedPlatform machine(folder);
  // A screen of distinct cells, so that any cell the splitter should not touch shows a change.
  for (std::size_t i = 0; i < machine.video.pages[0].size(); ++i) {
    machine.video.pages[0][i] = static_cast<std::uint8_t>(i * 7 + i / 160);
  }
  const platform::Video before = machine.video;
  screen::Console console(machine.platform());
  control::ScreenJobView view(console);

  int pages = 0;
  try {
    pages = paginate::Paginate(view, machine.files, settings, state, "DOC.TXT");
  } catch (const TrappedError& e) {
    Fail(__FILE__, __LINE__, "Paginate raised", std::to_string(e.number()));
  }
  FUZZ_CHECK(pages >= 1, std::to_string(pages));
  // The splitter draws its progress on rows 13-14 and the lines on rows 20-22; the rest of
  // the main screen stays as it was.
  for (auto [from, to] : {std::pair{1, 12}, std::pair{15, 19}, std::pair{23, 25}}) {
    const auto start = platform::Video::offset(from, 1);
    const auto end = platform::Video::offset(to, platform::kCols) + 2;
    FUZZ_CHECK(std::equal(machine.video.pages[0].begin() + start,
                          machine.video.pages[0].begin() + end, before.pages[0].begin() + start),
               "screen rows " + std::to_string(from) + "-" + std::to_string(to) + " changed");
  }
  for (int p = 1; p < platform::kPages; ++p) {
    FUZZ_CHECK(machine.video.pages[p] == before.pages[p], "page " + std::to_string(p) + " drawn");
  }

  const Expected expected =
      ExpectedChoice(settings.Orientation.text(), settings.Sides.text(), pages);
  const int textPages = pages;
  // A plain document: 66 lines to a page, each line cut or filled to 80 characters.
  std::optional<std::vector<std::string>> plain = PlainLines(document);
  // Wrapped, each of its rows is a page line of its own.
  if (plain && settings.WrapLines()) {
    std::vector<std::string> rows, all;
    for (const std::string& line : *plain) {
      paginate::WrapLine(line, rows);
      for (std::string& row : rows) {
        FUZZ_CHECK(row.size() == 80, "a wrapped row of " + std::to_string(row.size()));
        all.push_back(std::move(row));
      }
    }
    plain = std::move(all);
  }
  if (plain) {
    const int expectedPages = std::max<int>(1, static_cast<int>((plain->size() + 65) / 66));
    FUZZ_CHECK(textPages == expectedPages, std::to_string(plain->size()) + " lines gave " +
                                               std::to_string(textPages) + " pages");
    for (int p = 1; p <= textPages; ++p) {
      std::string expected;
      for (std::size_t i = (p - 1) * 66u; i < p * 66u; ++i) {
        std::string line = i < plain->size() ? (*plain)[i].substr(0, 80) : std::string();
        line.resize(80, ' ');
        expected += line + "\r\n";
      }
      const std::string actual = ReadWhole(fs::path(folder) / platform::PageFileName(p));
      FUZZ_CHECK(actual == expected, "page " + std::to_string(p) + " of a plain document");
    }
  }
  const PrintPath path = paginate::ChoosePrintPath(machine.files, settings, state, pages);
  FUZZ_CHECK(path == expected.path, "path " + std::to_string(static_cast<int>(path)));
  FUZZ_CHECK(settings.Sides.text() == expected.sides, Printable(settings.Sides.text()));
  FUZZ_CHECK(
      pages % expected.multiple == 0 && pages >= textPages && pages - textPages < expected.multiple,
      std::to_string(textPages) + " pages rounded to " + std::to_string(pages));

  int found = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "DOC.TXT") continue;
    const int page = PageNumberOf(name);
    FUZZ_CHECK(page >= 1 && page <= pages,
               "stray file " + Printable(name) + " with " + std::to_string(pages) + " pages");
    ++found;
    CheckPage(page, ReadWhole(entry.path()), message, useMessage, page > textPages);
  }
  FUZZ_CHECK(found == pages, std::to_string(found) + " page files for " + std::to_string(pages));
  machine.files.RemoveByExtension("qpg");
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::fuzz::Bytes in(data, size);
  quillet::fuzz::Run(in);
  return 0;
}
