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
// The last of the job at the printer: the reset goes out, and the port is closed and has said
// that it took everything (Finish on the output channel, whatever kind of port it is), while the
// screen says what it waits for; a key gives the wait up. Throws the port's failure.
void FinishPrinting(Run& run);
// Ends the job: the printer reset and the port finished (FinishPrinting), then "Document
// printed." when no error was seen, and the page files deleted. A failure in one step is shown
// and the next step follows.
void FinishRun(Run& run);

}  // namespace quillet::control
