#include "platform/termination.hpp"

#include <csignal>

namespace quillet::platform {
namespace {

volatile std::sig_atomic_t pendingSignal = 0;

void OnTerminate(int signal) {
  pendingSignal = signal;
}

}  // namespace

void InstallTerminationHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR and look at the flag
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

int PendingTermination() {
  return pendingSignal;
}

void ThrowIfTerminated() {
  if (pendingSignal != 0) throw Terminated{pendingSignal};
}

void NoteTermination(int signal) {
  pendingSignal = signal;
}

}  // namespace quillet::platform
