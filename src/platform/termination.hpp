// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the run in an orderly way: the handler only notes the
// signal; the platform's waits and writes notice it and throw Terminated, which the program's top
// level catches to clean up, restore the terminal and end by the same signal.
#pragma once

namespace quillet::platform {

struct Terminated {
  int signal;
};

// Installs the handlers for SIGTERM, SIGHUP, SIGINT and SIGQUIT.
void InstallTerminationHandlers();
// The signal noted so far, or 0.
int PendingTermination();
// Throws Terminated when a signal has been noted.
void ThrowIfTerminated();
// For tests: note a signal as the handler would.
void NoteTermination(int signal);

}  // namespace quillet::platform
