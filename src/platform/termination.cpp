#include "platform/termination.hpp"

#include <csignal>
#include <initializer_list>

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
  // Ctrl+C and Ctrl+\ at the terminal, or the signals from outside; a run started with them
  // ignored (in the background of a shell, under nohup) keeps them ignored.
  for (int signal : {SIGINT, SIGQUIT}) {
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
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
