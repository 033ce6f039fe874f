#include "control/completion.hpp"

#include <functional>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "screen/routines.hpp"
#include "screen/windmake.hpp"

namespace quillet::control {

std::string ErrorMeaning(int number) {
  switch (number) {
    case err::kIllegalFunctionCall:
      return "illegal function call";
    case err::kOverflow:
      return "overflow";
    case err::kDeviceTimeout:
      return "device timeout";
    case err::kDeviceFault:
      return "device fault";
    case err::kOutOfPaper:
      return "out of paper";
    case err::kBadFileNameOrNumber:
      return "bad file name or number";
    case err::kFileNotFound:
      return "file not found";
    case err::kBadFileMode:
      return "bad file mode";
    case err::kFileAlreadyOpen:
      return "file already open";
    case err::kDeviceIo:
      return "device I/O error";
    case err::kDiskFull:
      return "disk full";
    case err::kInputPastEnd:
      return "input past end of file";
    case err::kBadFileName:
      return "bad file name";
    case err::kTooManyFiles:
      return "too many files";
    case err::kDeviceUnavailable:
      return "device unavailable";
    case err::kCommBufferOverflow:
      return "communication-buffer overflow";
    case err::kPermissionDenied:
      return "permission denied";
    case err::kDiskNotReady:
      return "disk not ready";
    case err::kDiskMedia:
      return "disk-media error";
    case err::kPathFileAccess:
      return "path/file access error";
    case err::kPathNotFound:
      return "path not found";
    default:
      return "error";
  }
}

void ShowTrappedError(Run& run, int number, const std::string& detail) {
  if (run.ExitStatus == 0) {
    run.ExitStatus = number;
    run.Failure = "quillet: error " + std::to_string(number) + ", " + ErrorMeaning(number) +
                  (detail.empty() ? "" : ": " + detail);
  }
  screen::Console& con = run.console;
  int style = 4, grow = 0, shadow = 1;
  screen::WINDMAKE(con, 13, 5, 16, 75, style, 7, 0, grow, shadow, "");
  con.Color(12, 0);
  con.Locate(14, 10);
  con.Print("Error encountered.  Error number " + screen::Console::FormatNumber(number), true);
  con.Beep();
  screen::SECWAIT(con, 1);
  run.ErrorSeen = true;
}

void ErrorTrap(Run& run, int number, const std::string& detail) {
  ShowTrappedError(run, number, detail);
  FinishRun(run);
}

void RemovePageFiles(Run& run) {
  if (!run.io.files.LockCurrentFolder()) return;
  run.io.files.RemoveByExtension("qpg", run.io.files.CanonicalPath(run.DocumentFile));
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
    {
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
