#include "control/screen_job_view.hpp"

#include <stdexcept>

#include "screen/routines.hpp"
#include "screen/windmake.hpp"

namespace quillet::control {
namespace {

using printer::Pass;

void ClearMessageWindow(screen::Console& console) {
  screen::WINDCLR(console, 13, 5, 16, 75, 0);
}

// Where a pass shows its progress, and the word before its page numbers.
struct Place {
  const char* word;
  int row, col;
};

Place PlaceOf(Pass pass) {
  switch (pass) {
    case Pass::kBookletSideOne:
      return {"pages", 13, 24};
    case Pass::kBookletSideTwo:
      return {"pages", 16, 24};
    case Pass::kLandscapeSingle:
      return {"pages", 13, 27};
    case Pass::kPortraitSingle:
      return {"page", 13, 27};
    case Pass::kPortraitSideOne:
      return {"page", 13, 25};
    case Pass::kPortraitSideTwo:
      return {"Page", 16, 25};
  }
  throw std::invalid_argument("unknown pass");
}

}  // namespace

void ScreenJobView::Announce(const char* text) {
  ClearMessageWindow(console_);
  console_.Locate(13, 6);
  console_.Print(text);
}

void ScreenJobView::Begins(Step step) {
  switch (step) {
    case Step::kCoverSheets:
      console_.Locate(14, 35);
      console_.Color(13, 0);
      console_.Print("Working...");
      break;
    case Step::kFontDownload:
      screen::SCRNSAVE(console_, saved_, 0);
      console_.Color(7, 0);
      console_.Cls();
      console_.Locate(1, 1);
      console_.Print("Downloading Font ...");
      break;
    case Step::kFontDownloadEnds:
      screen::SCRNREST(console_, saved_, 0);
      ClearMessageWindow(console_);
      break;
    case Step::kCoverSheetsSent:
      ClearMessageWindow(console_);
      console_.Beep();
      break;
    case Step::kCoverSheetsEnd:
      ClearMessageWindow(console_);
      break;
    case Step::kPagination:
      console_.Color(14, 0);
      console_.Locate(13, 6);
      console_.Print("Building page");
      page_ = -1;
      break;
    case Step::kPaginationEnds:
      // Row 14 of the message window, in the colours left by the progress.
      console_.Locate(14, 32);
      console_.Print(std::string(41, ' '));
      break;
    case Step::kSingleSide:
      Announce("Printing single side");
      break;
    case Step::kSideOne:
      Announce("Printing side one");
      ShowLayout();
      break;
    case Step::kBothSides:
      Announce("Printing duplex");
      ShowLayout();
      break;
    case Step::kSideTwo:
      // The prompt stays on rows 14 and 15 while side two prints; row 16, which told how to
      // turn the stack, is blank again for its progress.
      console_.Color(7, 0);
      if (!turnOver_.empty()) {
        console_.Locate(16, 6);
        console_.Print(std::string(70, ' '));
      }
      console_.Locate(16, 6);
      console_.Print("Printing side two");
      break;
    case Step::kFinishing:
      // Drawn now, shown when the port keeps the program waiting.
      console_.Locate(16, 6);
      console_.Print("Waiting for the printer to take the job.  Any key aborts!");
      break;
    case Step::kStopping:
      // Shown at once, so that the stop is seen to take while the port gets its last short try.
      console_.Locate(16, 6);
      console_.Print("Stopping the job.");
      console_.Present();
      break;
  }
}

void ScreenJobView::FontSent(const std::string& outcome, bool whole) {
  console_.Print(outcome);
  // When no whole font went out, the user gets a second to read why.
  if (!whole) {
    screen::SECWAIT(console_, 1);
  } else {
    console_.Present();
  }
}

void ScreenJobView::PageLineBuilt(int page, int line, std::string_view text) {
  // The line drawn on row 21 (what it draws past column 80 goes on to row 22, never further),
  // the rows before it scrolled up.
  screen::WINDCLR(console_, 20, 1, 22, 80, 1);
  // Row 21 may hold the overflow of the line before; a line shows on its own.
  screen::WINDCLR(console_, 21, 1, 22, 80, 0);
  console_.Color(13, 0);
  console_.Locate(21, 1);
  console_.Print(text);
  // Nothing else draws on the progress row while the pages are built, so while the page stays
  // the same only the line number is printed again, after the same text.
  console_.Color(7, 0);
  if (page != page_) {
    console_.Locate(13, 19);
    console_.PrintNumber(page, false);
    console_.Print("- Line", false);
    page_ = page;
    lineColumn_ = console_.col();
  } else {
    console_.Locate(13, lineColumn_);
  }
  console_.PrintNumber(line);
}

void ScreenJobView::SideBegins(const printer::SheetSide& side) {
  // On a duplex printer the sheet being printed stands on row 14, where a manual job asks for
  // the stack to be turned over.
  if (!side.duplex) return;
  std::string line = printer::SideText(side);
  line.resize(69, ' ');
  console_.Locate(14, 6);
  console_.Print(line);
}

void ScreenJobView::Printed(const printer::LinePrinted& at) {
  if (at.line == 1 || !side_) {
    const Place place = PlaceOf(at.pass);
    SideProgress p{place.row, place.col, place.word, {}, 0};
    p.text += screen::Console::FormatNumber(at.low);
    if (at.high != 0) p.text += "and" + screen::Console::FormatNumber(at.high);
    p.text += "line";
    p.head = p.text.size();
    p.copy = " Copy" + screen::Console::FormatNumber(at.copy) + "  ";
    side_ = std::move(p);
  }
  ShowLine(*side_, at.line);
}

void ScreenJobView::ShowLine(SideProgress& p, int line) {
  p.text.resize(p.head);
  screen::Console::AppendNumber(p.text, line);
  p.text += p.copy;
  if (p.shown) {
    // Nothing else draws on the row during a side: what stands before the line number is
    // still there, and the notice below is drawn over it again as always.
    console_.Locate(p.row, p.col + static_cast<int>(p.head));
    console_.Print(std::string_view(p.text).substr(p.head));
  } else {
    console_.Locate(p.row, p.col);
    console_.Print(p.text);
    p.shown = true;
  }
  // The notice stands whole since the last line unless the text reached it.
  constexpr int kNoticeColumn = 60;
  constexpr std::string_view kNotice = "Any key aborts!";
  if (p.noticeShown && p.col + static_cast<int>(p.text.size()) <= kNoticeColumn) {
    console_.Locate(p.row, kNoticeColumn + static_cast<int>(kNotice.size()));
    return;
  }
  console_.Locate(p.row, kNoticeColumn);
  console_.Print(kNotice);
  p.noticeShown = true;
}

void ScreenJobView::CoverFilesMissing() {
  ClearMessageWindow(console_);
  console_.Beep();
  console_.Beep();
  console_.Color(20, 0);
  console_.Locate(13, 32);
  console_.Print("Qiullet Error!");
  console_.Color(15, 0);
  console_.Locate(14, 8);
  console_.Print("Cannot locate either the Cover sheet data file or the Font file.");
  console_.Locate(15, 8);
  console_.Print("Please verify that these files exits or change your options.");
  console_.Locate(16, 25);
  console_.Color(14, 0);
  console_.Print("Please press any key to continue.");
  console_.WaitKey();
  ClearMessageWindow(console_);
}

bool ScreenJobView::GoOnAfterCoverSheets() {
  console_.Color(15, 0);
  console_.Locate(13, 8);
  console_.Print("Cover sheets have been printed.  ");
  console_.Locate(14, 8);
  console_.Print("Please enter -Y- to continue any other key to abort.");
  const int key = console_.WaitKey();
  ClearMessageWindow(console_);
  return key == 'Y' || key == 'y';
}

void ScreenJobView::Layout(std::string_view words, bool set) {
  layout_ = set ? std::string(words) : std::string();
}

// The folding on row 14 and what follows its first "; " on row 15, each cut to the window.
void ScreenJobView::ShowLayout() {
  if (layout_.empty()) return;
  const std::size_t cut = layout_.find("; ");
  console_.Color(14, 0);
  console_.Locate(14, 6);
  console_.Print(layout_.substr(0, std::min<std::size_t>(cut, 69)), false);
  if (cut != std::string::npos) {
    console_.Locate(15, 6);
    console_.Print(layout_.substr(cut + 2, 69), false);
  }
  layoutShown_ = true;
}

bool ScreenJobView::TurnedOver() {
  if (layoutShown_) {
    console_.Color(7, 0);
    for (int row : {14, 15}) {
      console_.Locate(row, 6);
      console_.Print(std::string(69, ' '), false);
    }
    layoutShown_ = false;
  }
  console_.Beep();
  console_.Color(11, 0);
  console_.Locate(14, 6);
  console_.Print("Turn paper over and place back in sheet feeder.");
  console_.Locate(15, 6);
  console_.Print("Press any key to continue or -Q- to quit.");
  // How to turn the stack stands on the row below, left blank while the prompt waits.
  if (!turnOver_.empty()) {
    std::string line = turnOver_.substr(0, 70);
    line.resize(70, ' ');
    console_.Locate(16, 6);
    console_.Print(line);
  }
  // A key typed during the wait was not meant for this question: the stack is not turned yet.
  console_.DiscardTypeAhead();
  const int key = console_.WaitKey();
  return key != 'Q' && key != 'q';
}

void ScreenJobView::Waiting(std::string_view why) {
  if (!why.empty()) {
    // What a spooler's job waits for shows on the message window's last row.
    constexpr std::size_t kWidth = 69;
    std::string line(why.substr(0, kWidth));
    line.resize(kWidth, ' ');
    console_.Locate(16, 6);
    console_.Color(7, 0);
    console_.Print(line);
  }
  console_.Present();
}

void ScreenJobView::Failed(int number) {
  int style = 4, grow = 0, shadow = 1;
  screen::WINDMAKE(console_, 13, 5, 16, 75, style, 7, 0, grow, shadow, "");
  console_.Color(12, 0);
  console_.Locate(14, 10);
  console_.Print("Error encountered.  Error number " + screen::Console::FormatNumber(number), true);
  console_.Beep();
  screen::SECWAIT(console_, 1);
}

void ScreenJobView::Done() {
  ClearMessageWindow(console_);
  console_.Beep();
  console_.Locate(16, 6);
  console_.Print("Document printed.", true);
  screen::SECWAIT(console_, 2);
  console_.Cls();
}

}  // namespace quillet::control
