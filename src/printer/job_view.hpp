// The job view: what the printing stages tell whoever watches a print job, and the few things
// they ask. The stages (cover sheets, pagination, the passes, the sheet line composer) report
// through it and never draw; the full screen and printing from a script are views of the
// control room, each showing the job in its own way.
#pragma once

#include <string>
#include <string_view>

namespace quillet::printer {

// The pass a sheet side belongs to; each has its own layout of pages and header.
enum class Pass {
  kBookletSideOne,
  kBookletSideTwo,
  kLandscapeSingle,
  kPortraitSingle,
  kPortraitSideOne,
  kPortraitSideTwo,
};

// A sheet side about to print: its pass, its sheet (counted from 1 in each copy), its pages (high
// 0 on a portrait side) and its copy of copies; duplex: the printer prints both sides of its
// sheets itself.
struct SheetSide {
  Pass pass;
  int sheet;
  int low, high;
  int copy, copies;
  bool duplex;
};

// A side in words: "Printing sheet 3 front: pages 5 and 12", "Printing side one, sheet 2: page
// 3", with ", copy 2 of 3" when there are several copies.
std::string SideText(const SheetSide& side);

// A page line that has gone to the printer: line `line` (1 to 66) of the sheet side of `pass`
// with pages low and high (high 0 on a portrait side), in copy `copy` (from 1).
struct LinePrinted {
  Pass pass;
  int low, high;
  int copy;
  int line;
};

class JobView {
 public:
  // What the job begins to do.
  enum class Step {
    kCoverSheets,       // the cover-sheet stage: its files are looked for
    kFontDownload,      // the soft font goes to the printer
    kFontDownloadEnds,  // the font is sent, given up, or failed
    kCoverSheetsSent,   // the cover sheets' lines are sent; the port takes them
    kCoverSheetsEnd,    // the stage is over (printed or stopped)
    kPagination,        // the document is cut into pages
    kPaginationEnds,    // every page is written
    kSingleSide,        // the one pass of a single-sided job
    kSideOne,           // the first pass of a double-sided job
    kSideTwo,           // its second pass, after the stack was turned over
    kBothSides,         // a double-sided job in one pass, on a printer with a duplexer
    kFinishing,         // the port is given the end of the job and has to say it took it
    kStopping,          // the same after the user stopped the job
  };

  virtual ~JobView() = default;

  virtual void Begins(Step step) = 0;
  // Before a booklet prints: how to fold it, in words ("3 signatures of 4, 4 and 2 sheets: fold
  // each, stack them in order"); set: its signatures, creep or sheets are not the defaults.
  virtual void Layout(std::string_view words, bool set) {
    (void)words;
    (void)set;
  }
  // The outcome of the font download in words; whole: all of the font went out.
  virtual void FontSent(const std::string& outcome, bool whole) = 0;
  // Line `line` of page `page` is built from the document line text (in the PC character set,
  // its first form feed a blank, cut where it could not be shown anyway).
  virtual void PageLineBuilt(int page, int line, std::string_view text) = 0;
  virtual void SideBegins(const SheetSide& side) = 0;
  virtual void Printed(const LinePrinted& at) = 0;

  // The cover sheet file or the font file is missing; returns once the user knows.
  virtual void CoverFilesMissing() = 0;
  // After the cover sheets: whether the job goes on with the document.
  virtual bool GoOnAfterCoverSheets() = 0;
  // How the stack is to be turned over for side two, in one line ("Over its long edge, not
  // reversed; side two starts at sheet 1."), told just before TurnedOver asks.
  virtual void TellTurnOver(std::string_view how) { (void)how; }
  // Side one is printed and the stack waits to be turned over: whether side two follows.
  virtual bool TurnedOver() = 0;
  // Whether there is anybody to ask TurnedOver; a job that would need it is refused without.
  virtual bool CanAskTurnOver() const = 0;
  // Whether the user has asked for the job to stop; a request is taken by the asking.
  virtual bool StopRequested() = 0;
  // The same, the request left to be taken by StopRequested: asked while the job waits.
  virtual bool StopPending() = 0;

  // The job waits (for the paper, the disk or the port), for the reason given when there is
  // one ("the printer is out of paper"): what has been told is shown now.
  virtual void Waiting(std::string_view why = {}) = 0;
  // A long piece of work goes on (a document line without end is read): shown in good time.
  virtual void Working() = 0;

  // The run failed with error `number` (80: the user stopped the job before all of it was
  // printed), during the job or before it (a settings file that cannot be read).
  virtual void Failed(int number) = 0;
  // The job is printed: all of it, and the port has said that it took it.
  virtual void Done() = 0;
};

}  // namespace quillet::printer
