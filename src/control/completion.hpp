// The error trap and the completion that ends every print job.
#pragma once

#include "control/run.hpp"

namespace quillet::control {

// Shows the error number in the message window, beeps, waits a second, and marks the run. The
// first error of a run, with its detail (what failed and why), becomes the run's exit status
// and failure line.
void ShowTrappedError(Run& run, int number, const std::string& detail = {});
// The trap: the message, then the completion.
void ErrorTrap(Run& run, int number, const std::string& detail = {});
// Ends the job: "Document printed." when no error was seen, the printer reset, the page files
// deleted. A failure in one step is shown and the next step follows.
void FinishRun(Run& run);

}  // namespace quillet::control
