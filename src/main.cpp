// Builds the real platform (terminal, clock, files, ports) and runs the program.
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
#include "render/pdf_port.hpp"

namespace {

constexpr char kUsage[] =
    "Usage: quillet DOCUMENT\n"
    "Prints a plain-text document as a folded booklet, two-up or portrait pages on a PCL\n"
    "laser printer. Keys at the menu: B begin printing, C change options, Q quit.\n"
    "The printer ports LPT1, LPT2, COM1 and COM2 can be redirected with the environment\n"
    "variables QUILLET_LPT1 ... QUILLET_COM2: a path (device, FIFO or file), |command, or\n"
    "tcp://host:port. See quillet(1).\n";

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
    // A port led to a .pdf path gets the job rendered, on the system's paper.
    quillet::render::PdfPorts pdf(quillet::render::DefaultPaper());
    ports.RenderPdfWith(
        [&pdf](const std::string& path, bool fresh) { return pdf.Open(path, fresh); });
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
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return 0;
}
