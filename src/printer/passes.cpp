#include "printer/passes.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "printer/setup.hpp"
#include "printer/sheet_composer.hpp"
#include "screen/routines.hpp"

namespace quillet::printer {
namespace {

void Announce(Job& job, const char* text) {
  // From here on a key stops the job, also while the printer keeps the port waiting.
  job.printer.KeysMayStop = true;
  screen::WINDCLR(job.console, 13, 5, 16, 75, 0);
  job.console.Locate(13, 6);
  job.console.Print(text);
}

void AnnounceSideTwo(Job& job) {
  job.channel.BeginSide(job.printer.SetupString + job.printer.MarginString);
  job.printer.KeysMayStop = true;
  // The prompt stays on rows 14 and 15 while side two prints.
  job.console.Locate(16, 6);
  job.console.Color(7, 0);
  job.console.Print("Printing side two");
}

// The sheet sides of a pass: the low and high page of each (high 0 on a portrait side).
using SidePages = std::vector<std::pair<int, int>>;

bool Landscape(Pass pass) {
  return pass != Pass::kPortraitSingle && pass != Pass::kPortraitSideOne &&
         pass != Pass::kPortraitSideTwo;
}

// The pages in the order the sides open them, copy after copy.
PageReader::Order OpeningOrder(const SidePages& sides, int copies, bool landscape) {
  return [sides, copies, landscape, copy = 0, side = std::size_t{0}, high = false]() mutable {
    if (side == sides.size()) {
      side = 0;
      ++copy;
    }
    if (copy >= copies || sides.empty()) return 0;
    if (landscape && !high) {
      high = true;
      return sides[side].first;
    }
    high = false;
    return landscape ? sides[side++].second : sides[side++].first;
  };
}

// Prints the sides copy after copy, the pages read ahead; false when a key stopped the job.
bool PrintCopies(Job& job, Pass pass, const SidePages& sides) {
  const bool landscape = Landscape(pass);
  const int copies = std::max(0, job.settings.Copies - job.printer.CopiesDone);
  // While the reader keeps the composer waiting, the screen stays current and a key is noted
  // for the stop test.
  PageReader reader(job.files, OpeningOrder(sides, copies, landscape), [&job] {
    job.console.Present();
    if (job.printer.KeysMayStop && !job.printer.StoppedByKey && job.console.KeyWaiting()) {
      job.printer.StoppedByKey = true;
    }
  });
  job.reader = &reader;
  struct Unset {
    Job& job;
    ~Unset() { job.reader = nullptr; }
  } unset{job};
  while (job.printer.CopiesDone < job.settings.Copies) {
    for (const auto& [low, high] : sides) {
      const SideResult r =
          landscape ? PrintLandscapeSide(job, pass, low, high) : PrintPortraitSide(job, pass, low);
      if (r == SideResult::kStopped) return false;
    }
    ++job.printer.CopiesDone;
  }
  return true;
}

}  // namespace

bool TurnPaperPrompt(Job& job, int seconds) {
  screen::Console& console = job.console;
  job.printer.CopiesDone = 0;
  // Side one must be on paper before the user takes the stack out; a key while its last
  // lines go out stops the job as during the sheet sides.
  job.channel.Flush();
  if (job.printer.StoppedByKey) {
    console.PollKey();
    job.channel.Abandon(job.printer.ResetString);
    return false;
  }
  job.printer.KeysMayStop = false;
  // A spooler's job of side one ends here, and has been taken, before the prompt; a key while
  // the printer keeps that waiting stops the job.
  if (!job.channel.EndSide(job.printer.ResetString)) {
    console.PollKey();
    return false;
  }
  screen::SECWAIT(console, seconds);
  console.Beep();
  console.Color(11, 0);
  job.printer.TimeoutRetries = 0;
  console.Locate(14, 6);
  console.Print("Turn paper over and place back in sheet feeder.");
  console.Locate(15, 6);
  console.Print("Press any key to continue or -Q- to quit.");
  // A key typed during the wait was not meant for this question: the stack is not turned yet.
  console.DiscardTypeAhead();
  const int key = console.WaitKey();
  if (key == 'Q' || key == 'q') {
    // A spooler's port has already ended its job with the reset.
    if (job.channel.open()) job.channel.Write(job.printer.ResetString);
    return false;
  }
  return true;
}

void PrintBookletPath(Job& job) {
  const int n = job.PageCount;
  Announce(job, "Printing side one");
  SidePages first, second;
  for (int low = 1, high = n; low <= n / 2; low += 2, high -= 2) first.push_back({low, high});
  for (int low = 2, high = n - 1; low <= n / 2; low += 2, high -= 2) second.push_back({low, high});
  if (!PrintCopies(job, Pass::kBookletSideOne, first)) return;
  if (!TurnPaperPrompt(job, 8)) return;
  AnnounceSideTwo(job);
  PrintCopies(job, Pass::kBookletSideTwo, second);
}

void PrintLandscapeSinglePath(Job& job) {
  Announce(job, "Printing single side");
  // Once for the whole job: the first header line of the first copy goes on from it.
  WriteSetupString(job.channel, job.printer);
  SidePages sides;
  for (int low = 1; low <= job.PageCount; low += 2) sides.push_back({low, low + 1});
  PrintCopies(job, Pass::kLandscapeSingle, sides);
}

void PrintPortraitPath(Job& job) {
  const int n = job.PageCount;
  auto pages = [n](int from) {
    SidePages sides;
    for (int page = from; page <= n; page += 2) sides.push_back({page, 0});
    return sides;
  };
  if (job.settings.Sides != "D") {
    Announce(job, "Printing single side");
    SidePages sides;
    for (int page = 1; page <= n; ++page) sides.push_back({page, 0});
    PrintCopies(job, Pass::kPortraitSingle, sides);
    return;
  }
  Announce(job, "Printing side one");
  if (!PrintCopies(job, Pass::kPortraitSideOne, pages(1))) return;
  if (!TurnPaperPrompt(job, 5)) return;
  AnnounceSideTwo(job);
  PrintCopies(job, Pass::kPortraitSideTwo, pages(2));
}

}  // namespace quillet::printer
