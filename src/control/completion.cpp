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
    run.Failure = "quillet: error " + std::to_string(number) + ", " +
                  std::string(ErrorMeaning(number)) + (detail.empty() ? "" : ": " + detail);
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
  step([&] {
    if (run.ErrorSeen) return;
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
  step([&] {
    if (run.channel && run.channel->open()) run.channel->Write(run.printer.ResetString);
  });
  step([&] {
    if (run.channel && run.channel->open()) run.channel->Close();
  });
  run.channel.reset();
  step([&] { RemovePageFiles(run); });
  con.Color(7, 0);
}

}  // namespace quillet::control
