// Builds the real platform (terminal, clock, files, ports) and runs the program.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "control/run.hpp"
#include "platform/files/file_system.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "platform/terminal/terminal.hpp"
#include "platform/termination.hpp"
#include "render/pdf_port.hpp"

namespace {

// At most 79 columns a line, so that it reads whole on an 80-column terminal.
constexpr char kUsage[] =
    "Usage: quillet DOCUMENT\n"
    "       quillet --help | --version\n"
    "Prints a plain-text document on a PCL laser printer as a folded booklet, two-up\n"
    "or as portrait pages. Keys at the menu: B begin printing, C change options,\n"
    "Q quit; Ctrl+C ends the run at any time.\n"
    "\n"
    "The ports LPT1, LPT2, COM1 and COM2 lead to /dev/usb/lp0 (or /dev/lp0),\n"
    "/dev/usb/lp1 (or /dev/lp1), /dev/ttyS0 and /dev/ttyS1. QUILLET_LPT1 ...\n"
    "QUILLET_COM2 lead them elsewhere: a path (device, FIFO or file), |command\n"
    "(|lp -d QUEUE -o raw for a CUPS queue) or tcp://host[:port]. A command or a\n"
    "network printer gets one job per side of a double-sided job.\n"
    "\n"
    "Paper: as libpaper says (PAPERSIZE, PAPERCONF, /etc/papersize). a4 and legal\n"
    "get their own margins; any other size is printed as letter.\n"
    "\n"
    "Exit status: 0 when the job printed or the user quit, else the number of the\n"
    "error that ended the run, which one line on standard error names with its\n"
    "cause. See quillet(1).\n";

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
  int status = 0;
  std::string failure, notice;
  try {
    quillet::platform::Video video;
    quillet::platform::Terminal::Options options;
    options.leaveLastScreen = true;
    quillet::platform::Terminal terminal(video, options);
    quillet::platform::MonotonicClock clock;
    quillet::platform::FileSystem files;
    quillet::platform::HostPortOpener ports(
        quillet::platform::HostPortOpener::ProcessEnvironment());
    const quillet::platform::PaperSize paper = quillet::platform::SystemPaperSize();
    // A port led to a .pdf path gets the job rendered, on the system's paper.
    quillet::render::PdfPorts pdf(paper);
    ports.RenderPdfWith(
        [&pdf](const std::string& path, bool fresh) { return pdf.Open(path, fresh); });
    quillet::platform::Platform platform{video, terminal, terminal, clock, files, ports, paper};
    try {
      status = quillet::control::RunProgram(platform, tail, &failure, &notice);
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
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  return status;
}
