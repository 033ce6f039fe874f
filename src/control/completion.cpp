#include "control/completion.hpp"

#include <functional>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "platform/files/page_files.hpp"
#include "screen/routines.hpp"
#include "screen/windmake.hpp"

namespace quillet::control {

void ShowTrappedError(Run& run, int number, const std::string& detail) {
  if (run.ExitStatus == 0) {
    run.ExitStatus = number;
    run.Failure = FailureLine(number, detail);
  }
  screen::Console& con = run.console;
  int style = 4, grow = 0, shadow = 1;
  screen::WINDMAKE(con, 13, 5, 16, 75, style, 7, 0, grow, shadow, "");
  con.Color(12, 0);
  con.Locate(14, 10);
  con.Print("Error encountered.  Error number " + screen::Console::FormatNumber(number), true);
  con.Beep();
  if (run.onScreen) screen::SECWAIT(con, 1);
  run.ErrorSeen = true;
}

void ErrorTrap(Run& run, int number, const std::string& detail) {
  ShowTrappedError(run, number, detail);
  FinishRun(run);
}

void RemovePageFiles(Run& run) {
  if (!run.io.files.LockCurrentFolder()) return;
  run.io.files.RemoveByExtension(platform::kPageFileExtension,
                                 run.io.files.CanonicalPath(run.DocumentFile));
}

void FinishPrinting(Run& run) {
  if (!run.channel || !run.channel->open()) return;
  // Drawn now, shown when the port keeps the program waiting; after a key at once, so that the
  // stop is seen to take while the port gets its last short try.
  run.console.Locate(16, 6);
  if (run.channel->stopped()) {
    run.console.Print("Stopping the job.");
    run.console.Present();
  } else {
    run.console.Print("Waiting for the printer to take the job.  Any key aborts!");
  }
  if (!run.channel->Finish(run.printer.ResetString)) run.console.PollKey();
}

void FinishRun(Run& run) {
  screen::Console& con = run.console;
  // Each step runs even when one before it failed; a failure is shown and the next step follows.
  auto step = [&run](const std::function<void()>& action) {
    try {
      action();
    } catch (const TrappedError& e) {
      ShowTrappedError(run, e.number(), e.detail());
    }
  };
  step([&] { screen::WINDCLR(con, 13, 5, 16, 75, 0); });
  step([&] { FinishPrinting(run); });
  step([&] {
    if (run.ErrorSeen) return;
    screen::WINDCLR(con, 13, 5, 16, 75, 0);
    con.Beep();
    con.Locate(16, 6);
    con.Print("Document printed.", true);
    if (run.onScreen) {
      // The page files go while the message is held; the step below deletes any left over.
      platform::BackgroundTask removal([&run] { RemovePageFiles(run); });
      screen::SECWAIT(con, 2);
      try {
        removal.Wait();
      } catch (const TrappedError&) {
      }
    }
    con.Cls();
  });
  run.channel.reset();
  step([&] { RemovePageFiles(run); });
  con.Color(7, 0);
}

}  // namespace quillet::control
