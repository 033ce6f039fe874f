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
    "       quillet --help | --version | --ports\n"
    "Prints a plain-text document on a PCL laser printer as a folded booklet, two-up\n"
    "or as portrait pages. Keys at the menu: B begin printing, C change options,\n"
    "Q quit; Ctrl+C ends the run at any time.\n"
    "\n"
    "The ports LPT1, LPT2, COM1 and COM2 lead to /dev/usb/lp0 (or /dev/lp0),\n"
    "/dev/usb/lp1 (or /dev/lp1), /dev/ttyS0 and /dev/ttyS1; LPT1 without a device\n"
    "leads to the default CUPS destination. QUILLET_LPT1 ... QUILLET_COM2, or lines\n"
    "LPT1 = VALUE in $XDG_CONFIG_HOME/quillet/ports.conf (~/.config/quillet/...),\n"
    "lead them elsewhere: a path (device, FIFO or file), |command, tcp://host[:port]\n"
    "or cups:DESTINATION (cups: for the default; ?pcl or ?pdf forces the format).\n"
    "A spooler gets one job per side of a double-sided job, and a CUPS job is\n"
    "followed until printed. --ports shows where each port leads and why.\n"
    "\n"
    "Paper: as libpaper says (PAPERSIZE, PAPERCONF, /etc/papersize). a4 and legal\n"
    "get their own margins; any other size is printed as letter.\n"
    "\n"
    "Exit status: 0 when the job printed or the user quit, else the number of the\n"
    "error that ended the run, which one line on standard error names with its\n"
    "cause; 2 when the ports file has a line that cannot be read. See quillet(1).\n";

// --ports: the ports file, then each port, where it leads and why.
void ShowPorts(const quillet::platform::HostPortOpener& ports) {
  using quillet::platform::PortId;
  const std::string& file = ports.portsFile().path();
  std::printf("Ports file: %s\n",
              file.empty() ? "none (neither XDG_CONFIG_HOME nor HOME is set)" : file.c_str());
  constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};
  for (PortId id : {PortId::kLpt1, PortId::kLpt2, PortId::kCom1, PortId::kCom2}) {
    const auto route = ports.RouteOf(id);
    std::printf("%s  %s  (%s)\n", kNames[static_cast<int>(id)], route.value.c_str(),
                route.why.c_str());
  }
}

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

  // The ports file is read before anything starts: a line that cannot be read is refused.
  const auto environment = quillet::platform::HostPortOpener::ProcessEnvironment();
  quillet::platform::HostPortOpener ports(environment);
  try {
    ports.UsePortsFile(
        quillet::platform::PortsFile::Read(quillet::platform::PortsFile::DefaultPath(environment)));
  } catch (const quillet::platform::PortsFileError& e) {
    std::fprintf(stderr, "quillet: %s\n", e.what());
    return 2;
  }
  if (argc == 2 && tail == "--ports") {
    ShowPorts(ports);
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
    const quillet::platform::PaperSize paper = quillet::platform::SystemPaperSize();
    // A port led to a .pdf path gets the job rendered, on the system's paper.
    quillet::render::PdfPorts pdf(paper);
    ports.RenderPdfWith(
        [&pdf](const std::string& path, bool fresh) { return pdf.Open(path, fresh); });
    // A CUPS destination without PCL gets each job as a PDF of its own.
    ports.RenderJobPdfWith([&pdf](const std::string& key, const std::string& path, bool fresh) {
      return pdf.OpenPerJob(key, path, fresh);
    });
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
