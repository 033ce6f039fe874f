#include "printer/passes.hpp"

#include "printer/setup.hpp"
#include "printer/sheet_composer.hpp"
#include "screen/routines.hpp"

namespace quillet::printer {
namespace {

void Announce(Job& job, const char* text) {
  // From here on a key stops the job, also while the printer keeps the port waiting.
  job.printer.KeysStopJob = true;
  screen::WINDCLR(job.console, 13, 5, 16, 75, 0);
  job.console.Locate(13, 6);
  job.console.Print(text);
}

void AnnounceSideTwo(Job& job) {
  job.channel.BeginSide(job.printer.SetupString + job.printer.MarginString);
  job.printer.KeysStopJob = true;
  // The prompt stays on rows 14 and 15 while side two prints.
  job.console.Locate(16, 6);
  job.console.Color(7, 0);
  job.console.Print("Printing side two");
}

bool Stopped(SideResult r) {
  return r == SideResult::kStopped;
}

}  // namespace

bool TurnPaperPrompt(Job& job, int seconds) {
  screen::Console& console = job.console;
  job.printer.CopiesDone = 0;
  // Side one must be on paper before the user takes the stack out; a key while its last
  // lines go out stops the job as during the sheet sides.
  job.channel.Flush();
  if (job.printer.KeyStop) {
    console.PollKey();
    job.channel.Abandon(job.printer.ResetString);
    return false;
  }
  job.printer.KeysStopJob = false;
  // A spooler's job of side one ends here, and has been taken, before the prompt.
  job.channel.EndSide(job.printer.ResetString);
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
  while (job.printer.CopiesDone < job.settings.Copies) {
    int high = n;
    for (int low = 1; low <= n / 2; low += 2, high -= 2) {
      if (Stopped(PrintLandscapeSide(job, Pass::kBookletSideOne, low, high))) return;
    }
    ++job.printer.CopiesDone;
  }
  if (!TurnPaperPrompt(job, 8)) return;
  AnnounceSideTwo(job);
  while (job.printer.CopiesDone < job.settings.Copies) {
    int high = n - 1;
    for (int low = 2; low <= n / 2; low += 2, high -= 2) {
      if (Stopped(PrintLandscapeSide(job, Pass::kBookletSideTwo, low, high))) return;
    }
    ++job.printer.CopiesDone;
  }
}

void PrintLandscapeSinglePath(Job& job) {
  Announce(job, "Printing single side");
  // Once for the whole job: the first header line of the first copy goes on from it.
  WriteSetupString(job.channel, job.printer);
  while (job.printer.CopiesDone < job.settings.Copies) {
    for (int low = 1; low <= job.PageCount; low += 2) {
      if (Stopped(PrintLandscapeSide(job, Pass::kLandscapeSingle, low, low + 1))) return;
    }
    ++job.printer.CopiesDone;
  }
}

void PrintPortraitPath(Job& job) {
  const int n = job.PageCount;
  if (job.settings.Sides != "D") {
    Announce(job, "Printing single side");
    while (job.printer.CopiesDone < job.settings.Copies) {
      for (int page = 1; page <= n; ++page) {
        if (Stopped(PrintPortraitSide(job, Pass::kPortraitSingle, page))) return;
      }
      ++job.printer.CopiesDone;
    }
    return;
  }
  Announce(job, "Printing side one");
  while (job.printer.CopiesDone < job.settings.Copies) {
    for (int page = 1; page <= n; page += 2) {
      if (Stopped(PrintPortraitSide(job, Pass::kPortraitSideOne, page))) return;
    }
    ++job.printer.CopiesDone;
  }
  if (!TurnPaperPrompt(job, 5)) return;
  AnnounceSideTwo(job);
  while (job.printer.CopiesDone < job.settings.Copies) {
    for (int page = 2; page <= n; page += 2) {
      if (Stopped(PrintPortraitSide(job, Pass::kPortraitSideTwo, page))) return;
    }
    ++job.printer.CopiesDone;
  }
}

}  // namespace quillet::printer
