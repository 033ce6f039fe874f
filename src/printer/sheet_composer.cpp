#include "printer/sheet_composer.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/files/page_files.hpp"
#include "printer/setup.hpp"
#include "printer/text_lines.hpp"
#include "screen/routines.hpp"

namespace quillet::printer {
namespace {

constexpr int kPageLines = 66;

struct Variant {
  bool landscape;
  bool highOnLeft;      // landscape: the higher page (input 2) stands on the left
  bool setupOnPageOne;  // the first-header form opens with SetupString
  int firstHeaderTab;   // landscape first-header tab column; 0: no first-header form
  const char* word;     // progress word
  int row, col;         // progress position
};

Variant VariantOf(Pass pass) {
  switch (pass) {
    case Pass::kBookletSideOne:
      return {true, true, true, 127, "pages", 13, 24};
    case Pass::kBookletSideTwo:
      return {true, false, false, 0, "pages", 16, 24};
    case Pass::kLandscapeSingle:
      return {true, false, false, 138, "pages", 13, 27};
    case Pass::kPortraitSingle:
      return {false, false, true, 0, "page", 13, 27};
    case Pass::kPortraitSideOne:
      return {false, false, true, 0, "page", 13, 25};
    case Pass::kPortraitSideTwo:
      return {false, false, false, 0, "Page", 16, 25};
  }
  throw std::invalid_argument("unknown pass");
}

// The duplex command goes with the set-up string of a double-sided job's first side.
std::string DuplexOf(const Job& job, Pass pass) {
  if (!job.duplex) return {};
  if (pass == Pass::kBookletSideOne) return DuplexCommand(true);
  if (pass == Pass::kPortraitSideOne) return DuplexCommand(false);
  return {};
}

LineReader OpenPage(const Job& job, int page) {
  return LineReader(job.reader != nullptr ? job.reader->Open(page)
                                          : job.files.OpenRegular(platform::PageFileName(page)),
                    LineEnds::kCrLf);
}

// A page read to its end goes back to the reader that opened it, to be closed there.
void ClosePage(const Job& job, LineReader& page) {
  if (job.reader == nullptr) {
    page.Close();
    return;
  }
  job.reader->Done(page.Release());
}

// The view holds until the page is read again.
std::string_view ReadPageLine(LineReader& page, std::string& storage) {
  std::string_view line;
  if (!page.NextView(line, storage)) throw TrappedError(err::kInputPastEnd);
  return line;
}

std::string PageNumberText(const Job& job, int page) {
  return job.settings.PageNumbers() ? " " + std::to_string(page) : std::string();
}

// A key stops the whole job: what is not yet handed to the printer is dropped, the printer is
// reset and nothing more is printed. A key that gave a port's wait up is taken here too.
bool StopRequested(Job& job) {
  const bool noticed = job.printer.StoppedByKey;
  if (!noticed && !job.console.PollKey()) return false;
  if (noticed) job.console.PollKey();
  job.channel.Abandon(job.printer.ResetString);
  return true;
}

// A serial printer is given time after each page line; the device name must match exactly.
void Pace(Job& job) {
  const std::string_view port = std::string_view(job.settings.OutputDevice).substr(0, 5);
  if (port == "COM1:" || port == "COM2:") screen::TICKWAIT(job.console, 5);
}

// The progress line of a side: "pages 3 and 4 line 12  Copy 1  ", built and drawn once a side
// but for the line number and what follows it.
class Progress {
 public:
  Progress(Job& job, const Variant& v, std::string pages)
      : job_(job), v_(v), text_(std::move(pages) + "line") {
    head_ = text_.size();
    copy_ = " Copy" + screen::Console::FormatNumber(job.printer.CopiesDone + 1) + "  ";
  }
  void Show(int k) {
    text_.resize(head_);
    screen::Console::AppendNumber(text_, k);
    text_ += copy_;
    if (shown_) {
      // Nothing else draws on the row during a side: what stands before the line number is
      // still there, and the notice below is drawn over it again as always.
      job_.console.Locate(v_.row, v_.col + static_cast<int>(head_));
      job_.console.Print(std::string_view(text_).substr(head_));
    } else {
      job_.console.Locate(v_.row, v_.col);
      job_.console.Print(text_);
      shown_ = true;
    }
    // The notice stands whole since the last line unless the text reached it.
    constexpr int kNoticeColumn = 60;
    constexpr std::string_view kNotice = "Any key aborts!";
    if (noticeShown_ && v_.col + static_cast<int>(text_.size()) <= kNoticeColumn) {
      job_.console.Locate(v_.row, kNoticeColumn + static_cast<int>(kNotice.size()));
      return;
    }
    job_.console.Locate(v_.row, kNoticeColumn);
    job_.console.Print(kNotice);
    noticeShown_ = true;
  }

 private:
  Job& job_;
  const Variant& v_;
  std::string text_, copy_;
  std::size_t head_;
  bool shown_ = false;
  bool noticeShown_ = false;
};

}  // namespace

SideResult PrintLandscapeSide(Job& job, Pass pass, int LowPage, int HighPage) {
  const Variant v = VariantOf(pass);
  if (!v.landscape) throw std::invalid_argument("not a landscape pass");
  OutputChannel& out = job.channel;
  const settings::Settings& s = job.settings;
  const Borders& b = job.printer.borders;

  LineReader low = OpenPage(job, LowPage);
  LineReader high = OpenPage(job, HighPage);

  if (LowPage == 1 && v.firstHeaderTab != 0) {
    if (v.setupOnPageOne) WriteSetupString(out, job.printer, DuplexOf(job, pass));
    out.Write(s.Header);
    out.TabTo(v.firstHeaderTab);
  } else {
    out.Write(s.Header);
    out.TabTo(93);
  }
  out.WriteLine(s.Header);

  out.Write(b.TopBorder);
  out.TabTo(93);
  out.WriteLine(b.TopBorder);

  Progress progress(job, v,
                    "pages" + screen::Console::FormatNumber(LowPage) + "and" +
                        screen::Console::FormatNumber(HighPage));
  std::string lowStorage, highStorage;
  for (int k = 1; k <= kPageLines; ++k) {
    if (StopRequested(job)) return SideResult::kStopped;
    const std::string_view lowLine = ReadPageLine(low, lowStorage);
    const std::string_view highLine = ReadPageLine(high, highStorage);
    const std::string_view left = v.highOnLeft ? highLine : lowLine;
    const std::string_view right = v.highOnLeft ? lowLine : highLine;
    out.WriteLinePieces({{b.SideBorder},
                         {" "},
                         {left},
                         {{}, 84},
                         {b.SideBorder},
                         {{}, 93},
                         {b.SideBorder},
                         {" "},
                         {right},
                         {{}, 176},
                         {b.SideBorder}});
    Pace(job);
    progress.Show(k);
  }
  ClosePage(job, low);
  ClosePage(job, high);

  out.Write(b.BottomBorder);
  out.TabTo(93);
  out.WriteLine(b.BottomBorder);

  out.Write(s.Footer);
  out.TabTo(40);
  out.Write(PageNumberText(job, v.highOnLeft ? HighPage : LowPage));
  out.TabTo(93);
  out.Write(s.Footer);
  out.TabTo(132);
  out.WriteLine(PageNumberText(job, v.highOnLeft ? LowPage : HighPage));
  out.WriteLine(" ");
  out.WriteLine(" ");
  return SideResult::kDone;
}

SideResult PrintPortraitSide(Job& job, Pass pass, int LowPage) {
  const Variant v = VariantOf(pass);
  if (v.landscape) throw std::invalid_argument("not a portrait pass");
  OutputChannel& out = job.channel;
  const settings::Settings& s = job.settings;
  const Borders& b = job.printer.borders;

  LineReader page = OpenPage(job, LowPage);

  if (LowPage == 1 && v.setupOnPageOne) {
    WriteSetupString(out, job.printer, DuplexOf(job, pass));
  }
  out.WriteLine(s.Header);
  out.WriteLine(b.TopBorder);

  Progress progress(job, v, v.word + screen::Console::FormatNumber(LowPage));
  std::string storage;
  for (int k = 1; k <= kPageLines; ++k) {
    if (StopRequested(job)) return SideResult::kStopped;
    out.WriteLine(ReadPageLine(page, storage));
    Pace(job);
    progress.Show(k);
  }
  ClosePage(job, page);

  out.WriteLine(b.BottomBorder);
  out.Write(s.Footer);
  out.TabTo(40);
  out.WriteLine(PageNumberText(job, LowPage));
  out.WriteLine(" ");
  return SideResult::kDone;
}

}  // namespace quillet::printer
