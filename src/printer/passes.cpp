#include "printer/passes.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "printer/imposition.hpp"
#include "printer/setup.hpp"
#include "printer/sheet_composer.hpp"
#include "printer/side_two.hpp"

namespace quillet::printer {
namespace {

void Announce(Job& job, JobView::Step pass) {
  // From here on a key stops the job, also while the printer keeps the port waiting.
  job.printer.KeysMayStop = true;
  job.view.Begins(pass);
}

void AnnounceSideTwo(Job& job) {
  // Backs turned half a turn begin with the set-up in the reverse orientation, on any port.
  // A spooler's new job starts from the printer's defaults: the fonts go again.
  const std::string turned = TurnedSetup(job.printer, job.backs);
  if (!job.channel.BeginSide(
          job.printer.FontString +
          (turned.empty() ? job.printer.SetupString + job.printer.MarginString : turned)) &&
      !turned.empty()) {
    job.channel.WriteControl(turned);
  }
  job.printer.KeysMayStop = true;
  job.view.Begins(JobView::Step::kSideTwo);
}

// One sheet side to print: its pass, its low and high page (high 0 on a portrait side), the
// sheet it goes on, counted from 1 in each copy, and a booklet sheet's place in its signature
// (0 outermost), which its creep goes by.
struct Step {
  Pass pass;
  int low, high;
  int sheet;
  int place = 0;
};
using Steps = std::vector<Step>;

bool Landscape(Pass pass) {
  return pass != Pass::kPortraitSingle && pass != Pass::kPortraitSideOne &&
         pass != Pass::kPortraitSideTwo;
}

// The pages in the order the sides open them, copy after copy.
PageReader::Order OpeningOrder(const Steps& steps, int copies, bool landscape) {
  return [steps, copies, landscape, copy = 0, side = std::size_t{0}, high = false]() mutable {
    if (side == steps.size()) {
      side = 0;
      ++copy;
    }
    if (copy >= copies || steps.empty()) return 0;
    if (landscape && !high) {
      high = true;
      return steps[side].low;
    }
    high = false;
    return landscape ? steps[side++].high : steps[side++].low;
  };
}

// Prints the steps copy after copy, the pages read ahead; false when a key stopped the job.
bool PrintCopies(Job& job, const Steps& steps) {
  const bool landscape = !steps.empty() && Landscape(steps.front().pass);
  const int copies = std::max(0, job.settings.Copies - job.printer.CopiesDone);
  // While the reader keeps the composer waiting, the view stays current and a stop asked for is
  // noted for the stop test.
  PageReader reader(job.files, OpeningOrder(steps, copies, landscape), [&job] {
    job.view.Waiting();
    if (job.printer.KeysMayStop && !job.printer.StoppedByKey && job.view.StopPending()) {
      job.printer.StoppedByKey = true;
    }
  });
  job.reader = &reader;
  struct Unset {
    Job& job;
    ~Unset() { job.reader = nullptr; }
  } unset{job};
  while (job.printer.CopiesDone < job.settings.Copies) {
    for (const Step& step : steps) {
      job.view.SideBegins({step.pass, step.sheet, step.low, step.high, job.printer.CopiesDone + 1,
                           job.settings.Copies, job.duplex});
      const SideResult r =
          landscape ? PrintLandscapeSide(job, step.pass, step.low, step.high,
                                         CreepDots(job.settings.CreepMicrons(), step.place))
                    : PrintPortraitSide(job, step.pass, step.low);
      if (r == SideResult::kStopped) {
        job.stopped = "a key stopped the job while it printed";
        return false;
      }
    }
    ++job.printer.CopiesDone;
  }
  return true;
}

// The sheets of a double-sided job, pass one and pass two: the first sides of the sheets in
// print order, and the second sides in the same order. Turned over and put back, the stack of
// side one comes out of the rear tray with its first printed sheet at the bottom, printed face
// up; turned over, that sheet lies on top, blank face up, and is fed first. So the k-th side of
// pass two lands on the back of the k-th sheet of pass one, copy for copy.
struct TwoPasses {
  Steps first, second;
};

// Signature by signature, as the imposition orders the sheets.
TwoPasses BookletPasses(int n, int perSignature) {
  TwoPasses passes;
  for (const BookletSheet& b : ImposeBooklet(n, perSignature)) {
    passes.first.push_back({Pass::kBookletSideOne, b.frontLow, b.frontHigh, b.sheet, b.place});
    passes.second.push_back({Pass::kBookletSideTwo, b.backLow, b.backHigh, b.sheet, b.place});
  }
  return passes;
}

TwoPasses PortraitPasses(int n) {
  TwoPasses passes;
  int sheet = 1;
  for (int page = 1; page <= n; page += 2) {
    passes.first.push_back({Pass::kPortraitSideOne, page, 0, sheet++});
  }
  sheet = 1;
  for (int page = 2; page <= n; page += 2) {
    passes.second.push_back({Pass::kPortraitSideTwo, page, 0, sheet++});
  }
  return passes;
}

// A duplex printer gets each sheet's front and then its back: the sides the manual job prints
// on that same sheet.
void PrintOnePass(Job& job, const TwoPasses& passes) {
  Steps steps;
  for (std::size_t k = 0; k < passes.first.size(); ++k) {
    steps.push_back(passes.first[k]);
    if (k < passes.second.size()) steps.push_back(passes.second[k]);
  }
  Announce(job, JobView::Step::kBothSides);
  PrintCopies(job, steps);
}

// The manual double-sided job: every first side, the turn-paper prompt, every second side.
void PrintTwoPasses(Job& job, const TwoPasses& passes, int waitSeconds) {
  Announce(job, JobView::Step::kSideOne);
  if (!PrintCopies(job, passes.first)) return;
  if (!TurnPaperPrompt(job, waitSeconds)) return;
  AnnounceSideTwo(job);
  PrintCopies(job, InFeedOrder(passes.second, job.backs));
}

// Only the sheets the job is to print, numbered as the whole job numbers them.
Steps Chosen(const Job& job, Steps steps) {
  std::erase_if(steps, [&job](const Step& step) { return !job.settings.PrintsSheet(step.sheet); });
  return steps;
}

TwoPasses Chosen(const Job& job, TwoPasses passes) {
  return {Chosen(job, std::move(passes.first)), Chosen(job, std::move(passes.second))};
}

// The set-up string goes out with the sheet of page 1; a job that prints that sheet not again
// sends it before its first side.
void SetUpWithoutPageOne(Job& job, bool landscape) {
  if (job.settings.PrintsSheet(1)) return;
  WriteSetupString(job.channel, job.printer,
                   job.duplex && job.settings.DoubleSided() ? DuplexCommand(landscape) : "");
}

}  // namespace

int CreepDots(int microns, int place) {
  // Whole dots at 300 an inch, 25.4 mm to the inch.
  return static_cast<int>((static_cast<long>(place) * microns * 300 + 12700) / 25400);
}

std::string SideText(const SheetSide& side) {
  std::string text = "Printing ";
  const std::string sheet = "sheet " + std::to_string(side.sheet);
  switch (side.pass) {
    case Pass::kBookletSideOne:
    case Pass::kPortraitSideOne:
      text += side.duplex ? sheet + " front" : "side one, " + sheet;
      break;
    case Pass::kBookletSideTwo:
    case Pass::kPortraitSideTwo:
      text += side.duplex ? sheet + " back" : "side two, " + sheet;
      break;
    case Pass::kLandscapeSingle:
    case Pass::kPortraitSingle:
      text += sheet;
      break;
  }
  text += Landscape(side.pass)
              ? ": pages " + std::to_string(side.low) + " and " + std::to_string(side.high)
              : ": page " + std::to_string(side.low);
  if (side.copies > 1) {
    text += ", copy " + std::to_string(side.copy) + " of " + std::to_string(side.copies);
  }
  return text;
}

bool TurnPaperPrompt(Job& job, int seconds) {
  job.printer.CopiesDone = 0;
  // Side one must be on paper before the user takes the stack out; a key while its last
  // lines go out stops the job as during the sheet sides.
  job.channel.Flush();
  if (job.printer.StoppedByKey) {
    job.view.StopRequested();
    job.channel.Abandon(job.printer.ResetString);
    job.stopped = "a key stopped the job while side one went out";
    return false;
  }
  job.printer.KeysMayStop = false;
  // A spooler's job of side one ends here, and has been taken, before the prompt; a key while
  // the printer keeps that waiting stops the job.
  if (!job.channel.EndSide(job.printer.ResetString)) {
    job.view.StopRequested();
    job.stopped = "a key gave up the wait for the printer to take side one";
    return false;
  }
  // The wait gives a printer time to put side one out; one whose spooler has said so is done.
  if (!job.channel.SideSaidPrinted()) {
    WaitTicks(job.view, job.clock,
              static_cast<std::uint32_t>(static_cast<std::uint16_t>(seconds)) * 18u);
  }
  job.printer.TimeoutRetries = 0;
  job.view.TellTurnOver(TurnOverAdvice(job.settings.Landscape(), job.backs));
  if (!job.view.TurnedOver()) {
    // A spooler's port has already ended its job with the reset.
    if (job.channel.open()) job.channel.Write(job.printer.ResetString);
    job.stopped = "quit at the turn-paper prompt: only side one was printed";
    return false;
  }
  return true;
}

void PrintBookletPath(Job& job) {
  const TwoPasses passes =
      Chosen(job, BookletPasses(job.PageCount, job.settings.SignatureSheets()));
  const settings::Settings& s = job.settings;
  std::string words = FoldingText(SignatureSheets(job.PageCount, s.SignatureSheets()));
  if (!s.Sheets.empty()) {
    words += "; sheets " + s.Sheets + " of " + std::to_string(job.PageCount / 4);
  }
  if (!job.duplex) words += "; after side one, turn the stack over on its long edge";
  job.view.Layout(words, s.SignatureSheets() != 0 || s.CreepMicrons() != 0 || !s.Sheets.empty());
  SetUpWithoutPageOne(job, true);
  if (job.duplex) {
    PrintOnePass(job, passes);
  } else {
    PrintTwoPasses(job, passes, 8);
  }
}

void PrintLandscapeSinglePath(Job& job) {
  Announce(job, JobView::Step::kSingleSide);
  // Once for the whole job: the first header line of the first copy goes on from it.
  WriteSetupString(job.channel, job.printer);
  Steps steps;
  for (int low = 1, sheet = 1; low <= job.PageCount; low += 2) {
    steps.push_back({Pass::kLandscapeSingle, low, low + 1, sheet++});
  }
  PrintCopies(job, Chosen(job, std::move(steps)));
}

void PrintPortraitPath(Job& job) {
  const int n = job.PageCount;
  if (!job.settings.DoubleSided()) {
    Announce(job, JobView::Step::kSingleSide);
    Steps steps;
    for (int page = 1; page <= n; ++page) steps.push_back({Pass::kPortraitSingle, page, 0, page});
    SetUpWithoutPageOne(job, false);
    PrintCopies(job, Chosen(job, std::move(steps)));
    return;
  }
  const TwoPasses passes = Chosen(job, PortraitPasses(n));
  SetUpWithoutPageOne(job, false);
  if (job.duplex) {
    PrintOnePass(job, passes);
  } else {
    PrintTwoPasses(job, passes, 5);
  }
}

}  // namespace quillet::printer
