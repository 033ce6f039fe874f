// The error trap and the completion that ends every print job.
#pragma once

#include "control/run.hpp"

namespace quillet::control {

// Shows the error number in the message window, beeps, waits a second, and marks the run.
void ShowTrappedError(Run& run, int number);
// The trap: the message, then the completion.
void ErrorTrap(Run& run, int number);
// Ends the job: "Document printed." when no error was seen, the printer reset, the page files
// deleted. A failure in one step is shown and the next step follows.
void FinishRun(Run& run);

}  // namespace quillet::control
