#include "control/completion.hpp"

#include <functional>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "platform/files/page_files.hpp"
#include "screen/routines.hpp"

namespace quillet::control {

void ShowTrappedError(Run& run, int number, const std::string& detail) {
  if (run.ExitStatus == 0) {
    run.ExitStatus = number;
    run.Failure = FailureLine(number, detail);
  }
  run.view->Failed(number);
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
  run.view->Begins(run.channel->stopped() ? printer::JobView::Step::kStopping
                                          : printer::JobView::Step::kFinishing);
  if (!run.channel->Finish(run.printer.ResetString)) {
    run.view->StopRequested();
    if (run.JobStopped.empty()) {
      run.JobStopped = "a key gave up the wait for the printer to take the job";
    }
  }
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
    // A job the user stopped is not called printed: it ends as an error of its own.
    if (!run.JobStopped.empty()) {
      ShowTrappedError(run, err::kStoppedByUser,
                       "not all of \"" + run.DocumentFile + "\" was printed: " + run.JobStopped);
      return;
    }
    // The page files go while the view holds its message; the step below deletes any left over.
    platform::BackgroundTask removal([&run] { RemovePageFiles(run); });
    run.view->Done();
    try {
      removal.Wait();
    } catch (const TrappedError&) {
    }
  });
  run.channel.reset();
  step([&] { RemovePageFiles(run); });
  con.Color(7, 0);
}

}  // namespace quillet::control
