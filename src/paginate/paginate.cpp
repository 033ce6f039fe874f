#include "paginate/paginate.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "paginate/document_reader.hpp"
#include "paginate/line_wrapper.hpp"
#include "paginate/page_writer.hpp"
#include "platform/errors.hpp"
#include "platform/files/page_files.hpp"
#include "platform/text_row.hpp"

namespace quillet::paginate {
namespace {

const std::string kBlankLine(kLineWidth, ' ');

// The next page number, as a 16-bit count.
void NextPage(int& PageCount) {
  if (PageCount >= kMaxPageCount) throw TrappedError(err::kOverflow);
  ++PageCount;
}

// The last line of a blank page.
std::string BlankPageLastLine(const settings::Settings& settings, const settings::RunState& state) {
  if (!settings.BlankPageMessageOn()) return kBlankLine;
  return state.BlankPageRule + " THIS PAGE INTENTIONALLY BLANK " + state.BlankPageRule;
}

// One page file being filled: its lines are gathered here and the whole page goes to the writer
// when it is closed.
class PageFile {
 public:
  explicit PageFile(PageWriter& writer) : writer_(writer) {}

  void Create(int page) {
    name_ = platform::PageFileName(page);
    bytes_.clear();
    bytes_.reserve(kPageLines * (kLineWidth + 2));
    lines_ = 0;
    open_ = true;
  }
  void WriteLine(std::string_view text) {
    bytes_.append(text);
    bytes_.append("\r\n");
    ++lines_;
  }
  void Fill() {
    while (lines_ < kPageLines) WriteLine(kBlankLine);
  }
  void WriteBlankPage(std::string_view lastLine) {
    for (int i = 1; i < kPageLines; ++i) WriteLine(kBlankLine);
    WriteLine(lastLine);
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    writer_.Put(std::move(name_), std::exchange(bytes_, std::string()));
  }
  // The page begun when the splitter failed goes to the writer as far as it got.
  void Abandon() {
    if (!open_) return;
    open_ = false;
    writer_.Put(std::move(name_), std::exchange(bytes_, std::string()), false);
  }

 private:
  PageWriter& writer_;
  std::string name_, bytes_;
  int lines_ = 0;
  bool open_ = false;
};

// LayOutLine for a line that holds characters of the job's fonts: each one's three bytes take
// one cell, as every other byte does and a tab its blanks.
void LayOutExtrasLine(std::string_view text, std::string& cells) {
  cells.clear();
  // Every mark in such a line opens a cell of three bytes; a line without tabs that fits the
  // row is itself and blanks.
  if (text.find('\t') == std::string_view::npos) {
    const auto marks = static_cast<std::size_t>(
        std::count(text.begin(), text.end(), static_cast<char>(platform::kExtraMark)));
    const std::size_t columns = text.size() - 2 * marks;
    if (columns <= static_cast<std::size_t>(kLineWidth)) {
      cells.append(text);
      cells.append(static_cast<std::size_t>(kLineWidth) - columns, ' ');
      return;
    }
  }
  int column = 0;
  std::size_t i = 0;
  while (i < text.size() && column < kLineWidth) {
    const char c = text[i];
    if (c == '\t') {
      const int to = std::min(kLineWidth, (column / 8 + 1) * 8);
      cells.append(static_cast<std::size_t>(to - column), ' ');
      column = to;
      ++i;
    } else if (platform::IsExtraCell(text, i) || platform::IsLiteralShiftCell(text, i)) {
      cells.append(text.substr(i, 3));
      ++column;
      i += 3;
    } else {
      // A run of bytes of one cell each, up to the next tab or mark.
      std::size_t j = i + 1;
      const std::size_t end =
          std::min(text.size(), i + static_cast<std::size_t>(kLineWidth - column));
      while (j < end && text[j] != '\t' &&
             static_cast<unsigned char>(text[j]) != platform::kExtraMark)
        ++j;
      cells.append(text.substr(i, j - i));
      column += static_cast<int>(j - i);
      i = j;
    }
  }
  cells.append(static_cast<std::size_t>(kLineWidth - column), ' ');
}

}  // namespace

bool IsPageFileOfCurrentFolder(const platform::FileSystem& files, std::string_view name) {
  const std::string path = files.CanonicalPath(name);
  const std::size_t slash = path.find_last_of('/');
  if (path.empty() || slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (folder != files.CanonicalPath(".")) return false;
  const std::string_view file = std::string_view(path).substr(slash + 1);
  const std::size_t dot = file.find('.');
  if (dot == 0 || dot == std::string_view::npos || file[0] == '0') return false;
  for (std::size_t i = 0; i < dot; ++i) {
    if (file[i] < '0' || file[i] > '9') return false;
  }
  std::string extension(file.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return extension == platform::kPageFileExtension;
}

int Paginate(printer::JobView& view, platform::FileSystem& files,
             const settings::Settings& settings, const settings::RunState& state,
             std::string_view DocumentName, long* cutLines, platform::ExtraCharacters* extras) {
  view.Begins(printer::JobView::Step::kPagination);

  int LineNumber = 0;
  std::unique_ptr<platform::InputFile> input = files.OpenRead(DocumentName);
  // A line may be endless: the view stays current while it is read.
  input->SetBetweenReads([&view] { view.Working(); });
  const bool wrap = settings.WrapLines();
  DocumentReader document(std::move(input), wrap, extras);
  int PageCount = 1;
  // The page files are written on a thread of their own while the next pages are built.
  PageWriter writer(files, true);
  PageFile page(writer);
  long cut = 0;
  try {
    page.Create(PageCount);
    const std::string lastBlankLine = BlankPageLastLine(settings, state);
    std::uint64_t FormFeedPos = 0;

    std::string pageLine, shown;
    // One page line of the document: a document line, or one row of a wrapped one.
    auto take = [&](const DocumentLine& line) {
      auto writeText = [&] {
        if (line.extras) {
          LayOutExtrasLine(line.drawn, pageLine);
        } else {
          platform::LayOutLine(line.drawn, pageLine);
        }
        page.WriteLine(pageLine);
        cut += line.cut ? 1 : 0;
        if (line.extras) platform::WithStandIns(line.drawn, shown);
        view.PageLineBuilt(PageCount, LineNumber, line.extras ? shown : line.drawn);
      };
      ++LineNumber;
      // The page before is full: a form feed opening this line has no page left to end.
      const bool pageFilled = LineNumber > kPageLines;
      if (pageFilled) {
        page.Close();
        NextPage(PageCount);
        LineNumber = 1;
        page.Create(PageCount);
      }
      if (line.formFeedPos == 0) {
        writeText();
        FormFeedPos = 0;
        return;
      }
      FormFeedPos = line.formFeedPos;
      if (FormFeedPos == 1 && pageFilled) {
        // What follows the form feed starts the page just begun; a bare one leaves it empty.
        if (line.bareFormFeed) {
          LineNumber = 0;
        } else {
          writeText();
        }
        return;
      }
      // A form feed ends the page; a bare one opening a page makes a blank page.
      if (FormFeedPos == 1 && LineNumber == 1 && line.bareFormFeed) {
        page.WriteBlankPage(lastBlankLine);
        LineNumber = kPageLines;
      }
      if (FormFeedPos > 1) {
        writeText();
        ++LineNumber;
      }
      page.Fill();
      page.Close();
      NextPage(PageCount);
      LineNumber = 0;
      page.Create(PageCount);
      // The text after a form feed that opens its line starts the new page.
      if (FormFeedPos == 1 && !line.bareFormFeed) {
        LineNumber = 1;
        writeText();
      }
    };

    DocumentLine line, row;
    std::vector<std::string> rows;
    while (document.Next(line)) {
      if (!wrap) {
        take(line);
        continue;
      }
      // Each row of a wrapped line is a page line: a form feed opening the line acts before its
      // first row, one later in it after its last.
      WrapLine(line.drawn, rows, line.extras);
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const bool last = k + 1 == rows.size();
        row.drawn = std::move(rows[k]);
        row.formFeedPos = line.formFeedPos == 1 ? (k == 0 ? 1 : 0) : (last ? line.formFeedPos : 0);
        row.bareFormFeed = line.bareFormFeed;
        row.cut = last && line.cut;
        row.extras = line.extras;
        take(row);
      }
    }

    view.Begins(printer::JobView::Step::kPaginationEnds);
    if (LineNumber == 0 && PageCount > 1) {
      // The last line ended its page with a form feed: the page begun after it stays empty.
      page.Close();
      writer.Finish();
      document.Close();
      files.Remove(platform::PageFileName(PageCount));
      --PageCount;
    } else {
      page.Fill();
      page.Close();
      writer.Finish();
      document.Close();
    }
  } catch (const TrappedError&) {
    // A page handed over before the failure may have failed first: its error is the one met.
    page.Abandon();
    writer.Finish();
    throw;
  }
  if (cutLines != nullptr) *cutLines = cut;
  return PageCount;
}

void PadPageCount(platform::FileSystem& files, const settings::Settings& settings,
                  const settings::RunState& state, int& PageCount, int multiple) {
  if (multiple < 1) return;
  const std::string lastLine = BlankPageLastLine(settings, state);
  while (PageCount % multiple != 0) {
    NextPage(PageCount);
    PageWriter writer(files, false);
    PageFile page(writer);
    page.Create(PageCount);
    page.WriteBlankPage(lastLine);
    page.Close();
  }
}

PrintPath ChoosePrintPath(platform::FileSystem& files, settings::Settings& settings,
                          const settings::RunState& state, int& PageCount) {
  const settings::Settings& s = settings;
  if (s.Portrait() && s.SingleSided()) return PrintPath::kPortrait;
  if (s.Portrait() && s.DoubleSided() && PageCount == 1) {
    settings.PrintOneSide();
    return PrintPath::kPortrait;
  }
  if (s.Portrait() && s.DoubleSided()) {
    PadPageCount(files, settings, state, PageCount, 2);
    return PrintPath::kPortrait;
  }
  if (s.Landscape() && s.DoubleSided() && PageCount <= 2) settings.PrintOneSide();
  if (s.Landscape() && s.DoubleSided() && PageCount > 2) {
    PadPageCount(files, settings, state, PageCount, 4);
    return PrintPath::kBooklet;
  }
  if (s.Landscape() && s.SingleSided()) {
    PadPageCount(files, settings, state, PageCount, 2);
    return PrintPath::kLandscapeSingle;
  }
  return PrintPath::kNone;
}

}  // namespace quillet::paginate
