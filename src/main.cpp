// Builds the real platform (terminal, clock, files, ports) and runs the program.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "control/run.hpp"
#include "platform/files.hpp"
#include "platform/host_ports.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/terminal.hpp"
#include "platform/termination.hpp"

namespace {

// At most 79 columns a line, so that it reads whole on an 80-column terminal.
constexpr char kUsage[] =
    "Usage: quillet DOCUMENT\n"
    "       quillet --help | --version\n"
    "Prints a plain-text document on a PCL laser printer as a folded booklet,\n"
    "two-up, or portrait pages. Keys at the menu: B begin printing, C change\n"
    "options, Q quit; Ctrl+C ends the run at any time.\n"
    "The ports LPT1, LPT2, COM1 and COM2 are redirected by QUILLET_LPT1 ...\n"
    "QUILLET_COM2: a path (device, FIFO or file), |command, or tcp://host:port.\n"
    "See quillet(1).\n";

}  // namespace

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (argc == 2 && tail == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && tail == "--version") {
    std::printf("quillet %s\n", QUILLET_VERSION);
    return 0;
  }

  quillet::platform::InstallTerminationHandlers();
  int signal = 0;
  try {
    quillet::platform::Video video;
    quillet::platform::Terminal::Options options;
    options.leaveLastScreen = true;
    quillet::platform::Terminal terminal(video, options);
    quillet::platform::MonotonicClock clock;
    quillet::platform::FileSystem files;
    quillet::platform::HostPorts ports(quillet::platform::HostPorts::ProcessEnvironment());
    quillet::platform::Platform platform{video, terminal, terminal, clock, files, ports};
    try {
      quillet::control::RunProgram(platform, tail);
    } catch (const quillet::platform::Terminated& t) {
      signal = t.signal;
    }
  } catch (const std::runtime_error& e) {  // no terminal to run in
    std::fprintf(stderr, "quillet: %s\n", e.what());
    return 1;
  }  // the terminal is restored when it goes out of scope
  if (signal != 0) {
    // The run has ended in good order: a Ctrl+\ leaves no core file behind.
    if (signal == SIGQUIT) {
      const rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return 0;
}
