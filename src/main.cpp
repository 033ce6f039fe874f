// Builds the real platform (terminal, clock, files, ports) and runs the program.
#include <malloc.h>
#include <sys/resource.h>

#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/calibration.hpp"
#include "control/run.hpp"
#include "control/script_job_view.hpp"
#include "platform/files/file_system.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/terminal/terminal.hpp"
#include "platform/terminal/unattended.hpp"
#include "platform/termination.hpp"
#include "render/pdf_port.hpp"
#include "settings/settings_table.hpp"

namespace {

// At most 79 columns a line, so that it reads whole on an 80-column terminal.
constexpr char kUsage[] =
    "Usage: quillet DOCUMENT\n"
    "       quillet --print [--copies N] [--port VALUE] [--wrap] [--queue-wait S]\n"
    "               [--signature N] [--creep MM] [--sheets LIST] DOCUMENT...\n"
    "       quillet --calibrate [--port VALUE]\n"
    "       quillet --help | --version | --ports\n"
    "Prints a plain-text document on a PCL laser printer as a folded booklet, two-up\n"
    "or as portrait pages. Keys at the menu: B begin printing, C change options,\n"
    "Q quit; Ctrl+C ends the run at any time.\n"
    "\n"
    "--print prints each DOCUMENT with its settings file (or the defaults), one\n"
    "after the other, without the full screen: progress goes to standard error, the\n"
    "first failure ends the run. --copies N (1-99) stands in for the settings'\n"
    "copies, --port VALUE for where their port leads (as QUILLET_LPT1 would),\n"
    "--wrap wraps lines longer than 80 columns instead of cutting them,\n"
    "--queue-wait S gives up a CUPS job after S seconds of a stopped queue (1800). A\n"
    "double-sided job for a printer without a duplexer asks on the terminal to have\n"
    "the paper turned over (Enter goes on, q stops), and is refused without one.\n"
    "--signature N folds a booklet in signatures of N sheets (1-99; 0, the default:\n"
    "one of all sheets); --creep MM (0-0.5) moves each inner sheet's pages toward\n"
    "the fold by MM a sheet; --sheets LIST (3, 2,5-7) prints only those sheets.\n"
    "\n"
    "The ports LPT1, LPT2, COM1 and COM2 lead to /dev/usb/lp0 (or /dev/lp0),\n"
    "/dev/usb/lp1 (or /dev/lp1), /dev/ttyS0 and /dev/ttyS1; LPT1 without a device\n"
    "leads to the default CUPS destination. QUILLET_LPT1 ... QUILLET_COM2, or lines\n"
    "LPT1 = VALUE in $XDG_CONFIG_HOME/quillet/ports.conf (~/.config/quillet/...),\n"
    "lead them elsewhere: a path (device, FIFO or file), |command, tcp://host[:port]\n"
    "or cups:DESTINATION (cups: for the default; ?pcl or ?pdf forces the format).\n"
    "A spooler gets one job per side of a double-sided job, and a CUPS job is\n"
    "followed until printed. --ports shows where each port leads and why.\n"
    "QUILLET_LPT1_DUPLEX=yes (likewise _LPT2, _COM1, _COM2), or LPT1.duplex = yes\n"
    "in the ports file, says that the port's printer has a duplexer: a double-sided\n"
    "job then prints in one pass, sheet by sheet, with nothing to turn over.\n"
    "\n"
    "--calibrate prints two sheets, asks you to put them back as for side two,\n"
    "prints their backs and asks where they landed; it stores in the ports file\n"
    "whether the port's side two goes in reverse order (LPT1.backs = reversed) and\n"
    "turned half a turn (LPT1.backs-turned = yes). --port names the port (LPT1,\n"
    "LPT2, COM1, COM2; LPT1 by default), or leads LPT1 elsewhere, as for --print.\n"
    "\n"
    "Paper: as libpaper says (PAPERSIZE, PAPERCONF, /etc/papersize). a4 and legal\n"
    "get their own margins; any other size is printed as letter.\n"
    "\n"
    "Exit status: 0 when the job printed or the user quit, 80 when the user stopped\n"
    "it before all of it was printed, else the number of the error that ended the\n"
    "run; one line on standard error names the error with its cause. 2 when the\n"
    "ports file is refused (a line that cannot be read, not a regular file, or\n"
    "others may write it) or the command line is not understood. See quillet(1).\n";

// --ports: the ports file, then each port, where it leads and why.
// A port led to a .pdf path gets the run rendered on the system's paper; a CUPS destination
// without PCL gets each job as a PDF of its own.
void RenderPdfsWith(quillet::platform::HostPortOpener& ports, quillet::render::PdfPorts& pdf) {
  // A key that stops the job (while sheet sides print) stops a long rendering too.
  pdf.SetWaitHook([&ports] { return ports.WaitingGoesOn(); });
  // Both callbacks registered on ports hold pdf by reference, and the wait hook above holds ports
  // the same way. So pdf has to stay alive while ports may still open a rendered port, and ports
  // while pdf may still be rendering.
  ports.RenderPdfWith(
      [&pdf](const std::string& path, bool fresh) { return pdf.Open(path, fresh); });
  ports.RenderJobPdfWith([&pdf](const std::string& key, const std::string& path, bool fresh,
                                std::optional<quillet::platform::PaperSize> paper) {
    return pdf.OpenPerJob(key, path, fresh, paper);
  });
}

// Prints the answer to --ports on standard output: a line for the ports file, then a line a port.
// It asks the opener for what it has settled rather than working out routes itself, so the ports
// file must have been handed over with UsePortsFile first, as main does.
void ShowPorts(const quillet::platform::HostPortOpener& ports) {
  using quillet::platform::PortId;
  const std::string& file = ports.portsFile().path();
  std::printf("Ports file: %s\n", file.empty() ? "none (neither XDG_CONFIG_HOME nor HOME is set)"
                                               : quillet::platform::ShownText(file, 200).c_str());
  // Indexed by the numeric value of PortId, so the order here has to stay that of the enumeration.
  constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};
  const quillet::platform::PaperSize system = quillet::platform::SystemPaperSize();
  // Looks the size up in the table of paper names; a size that is not in it is shown as "Letter".
  auto name = [](quillet::platform::PaperSize size) {
    for (const auto& [known, text] : quillet::platform::kPaperNames) {
      if (known == size) return std::string(text);
    }
    return std::string("Letter");
  };
  for (PortId id : {PortId::kLpt1, PortId::kLpt2, PortId::kCom1, PortId::kCom2}) {
    const auto route = ports.RouteOf(id);
    // The paper the port's rendered jobs are made for: a CUPS destination's own, else the
    // system's.
    const std::optional<quillet::platform::PaperSize> own = ports.OwnPaper(id);
    const std::string paper =
        own ? name(*own) + ", the destination's default" : name(system) + ", the system's";
    // Whether the port's printer prints both sides itself, and who says so.
    const std::string variable = std::string("QUILLET_") + kNames[static_cast<int>(id)] + "_DUPLEX";
    // For LPT2 this reads QUILLET_LPT2_DUPLEX. The pointer is tested for null alone, so the value
    // plays no part in this function.
    const char* declared = std::getenv(variable.c_str());
    const std::optional<bool> filed = ports.portsFile().Duplex(id);
    // The yes or none comes from the opener's own decision. The variable and the ports file looked
    // up above serve just to name the source in brackets; with neither set, no source is shown.
    std::string duplexer = ports.Duplex(id) ? "yes" : "none";
    // The variable is tested before the file, so when both speak about the port the line names the
    // variable alone.
    if (declared != nullptr) {
      duplexer += " (" + variable + ")";
    } else if (filed) {
      duplexer += " (the ports file)";
    }
    // How its printer takes the backs of a job turned over by hand.
    const quillet::platform::Backs backs = ports.BacksOf(id);
    std::printf("%s  %s  (%s)  paper: %s  duplexer: %s  backs: %s%s\n",
                kNames[static_cast<int>(id)], quillet::platform::ShownText(route.value).c_str(),
                quillet::platform::ShownText(route.why, 200).c_str(), paper.c_str(),
                duplexer.c_str(), quillet::platform::PortsFile::OrderWord(backs.reversed),
                backs.turned ? ", turned" : "");
  }
}

// Serves in both directions: a PortId is cast to an index to get its name, and
// CalibrateFromTerminal casts the index of a matching name back to a PortId. Reordering the names
// without the enumeration would send a job to the wrong port.
constexpr const char* kPortNames[] = {"LPT1", "LPT2", "COM1", "COM2"};

// What the command line after --print asked for. One set of options applies to the whole run; an
// empty optional means that the option was not given, so nothing is put in place of the setting.
struct PrintOptions {
  std::optional<int> copies;
  std::optional<std::string> port;
  bool wrap = false;
  std::optional<int> queueWait;                              // seconds
  // Option and value as typed, in the order given and with repeats kept. The values have passed a
  // check in ParsePrintOptions, but they are applied only when a document is printed.
  std::vector<std::pair<std::string, std::string>> booklet;  // --signature, --creep, --sheets
  std::vector<std::string> documents;
};

// Reads the arguments after --print; the reason when they are not understood.
std::optional<std::string> ParsePrintOptions(int argc, char** argv, PrintOptions& options) {
  // Set by the first "--". From then on each argument is taken as a document, even one that begins
  // with "--", and a second "--" is a document name too.
  bool optionsEnd = false;
  // The options that stand in for settings, as the settings table names them.
  const quillet::settings::SettingRow& copies = quillet::settings::RowOf("Copies");
  const std::string_view portOption = quillet::settings::RowOf("OutputDevice").printOption;
  const std::string_view wrapOption = quillet::settings::RowOf("Wrap").printOption;
  // Starts at 2 because argv[0] is the program and argv[1] is the --print that led here. Parsing
  // stops at the first argument that is not understood, and options may stand before, between or
  // after the documents.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnd && arg == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && arg == wrapOption) {
      options.wrap = true;
    } else if (!optionsEnd && arg == "--queue-wait") {
      if (i + 1 == argc) return std::string(arg) + " needs a value";
      // Stepping i here consumes the value, so that the loop does not read it again as a document.
      // The test before it keeps the index within argv when the option comes last.
      const std::string value = argv[++i];
      int n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The number has to fill the whole argument: "30s" stops short of the end, while an empty
      // text, "+30" or a number too large for an int sets ec. The upper limit of 604800 seconds is
      // seven days.
      if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 604800) {
        return "--queue-wait takes a number of seconds from 1 to 604800, not \"" + value + "\"";
      }
      options.queueWait = n;
    } else if (!optionsEnd && (arg == copies.printOption || arg == portOption)) {
      if (i + 1 == argc) return std::string(arg) + " needs a value";
      const std::string value = argv[++i];
      if (arg == portOption) {
        if (value.empty()) return std::string("--port needs a value, not an empty one");
        // Given twice, the later value replaces the earlier one; --copies and --queue-wait behave
        // the same way.
        options.port = value;
        continue;
      }
      int n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The same whole-text test as for --queue-wait, but with limits from the settings table,
      // which also go into the message. With limits of 1 and 99, "--copies 100" is answered with
      // "--copies takes a number from 1 to 99, not "100"".
      if (ec != std::errc() || end != value.data() + value.size() || n < copies.least ||
          n > copies.most) {
        return std::string(arg) + " takes a number from " + std::to_string(copies.least) + " to " +
               std::to_string(copies.most) + ", not \"" + value + "\"";
      }
      options.copies = n;
    } else if (!optionsEnd && (arg == quillet::settings::RowOf("Signature").printOption ||
                               arg == quillet::settings::RowOf("Creep").printOption ||
                               arg == quillet::settings::RowOf("Sheets").printOption)) {
      if (i + 1 == argc) return std::string(arg) + " needs a value";
      const std::string value = argv[++i];
      // A throwaway object: SetBookletOption is called here for its verdict on the value, and what
      // it sets is dropped. Since each option gets a fresh one, values are checked singly and not
      // against one another.
      quillet::settings::Settings scratch;
      if (const auto why = quillet::settings::SetBookletOption(scratch, arg, value)) {
        return *why + ", not \"" + value + "\"";
      }
      options.booklet.emplace_back(arg, value);
    } else if (!optionsEnd && arg.starts_with("--")) {
      // Only a double dash marks an option. An argument such as "-x" falls through to the
      // documents.
      return "unknown option " + std::string(arg);
    } else {
      options.documents.emplace_back(arg);
    }
  }
  // Tested after the loop, so a bad option is reported in preference to a lacking document.
  if (options.documents.empty()) return std::string("--print needs a document");
  return std::nullopt;
}

// Ends the process by the signal that ended the run, once it has ended in good order.
[[noreturn]] void EndBySignal(int signal) {
  // A Ctrl+\ leaves no core file behind.
  if (signal == SIGQUIT) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
  // The default action has to be back in place before the raise, or an installed handler would
  // receive the signal instead of the process ending. A parent such as a shell then sees death by
  // that signal. No destructors of the callers' objects run from here on, so whatever must be
  // tidied up comes before the call.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  // Reached when the raise did not end the process. The status follows the shell's convention,
  // such as 130 for SIGINT, which is 2.
  std::_Exit(128 + signal);
}

// Prints the documents one after the other with a single set of platform objects. Returns 2 for a
// command line that is not understood, otherwise the status of the first step that fails, or 0
// once the last document is done.
int PrintFromScript(int argc, char** argv,
                    const quillet::platform::HostPortOpener::Environment& process,
                    const quillet::platform::PortsFile& portsFile) {
  PrintOptions options;
  if (const std::optional<std::string> why = ParsePrintOptions(argc, argv, options)) {
    std::fprintf(stderr, "quillet: %s\nTry quillet --help.\n", why->c_str());
    return 2;
  }
  quillet::platform::InstallTerminationHandlers();
  quillet::platform::Video video;
  // Stands in both places of the platform where main puts the full-screen terminal.
  quillet::platform::Unattended unattended;
  quillet::platform::MonotonicClock clock;
  quillet::platform::FileSystem files;
  quillet::platform::HostPortOpener ports(process);
  // --port leads whichever port the settings name, over its variable.
  if (options.port) ports.LeadEveryPortTo(*options.port);
  if (options.queueWait) ports.WaitForStoppedQueues(std::chrono::seconds(*options.queueWait));
  ports.UsePortsFile(portsFile);
  const quillet::platform::PaperSize paper = quillet::platform::SystemPaperSize();
  quillet::render::PdfPorts pdf(paper);
  RenderPdfsWith(ports, pdf);
  quillet::platform::Platform platform{video, unattended, unattended, clock, files, ports, paper};

  // No port may lead into any file of the run, the later documents' included: each is known,
  // and every document's port held against them, before the first job sends a byte.
  std::string refused;
  if (const int status = quillet::control::ProtectRunFiles(platform, options.documents, &refused)) {
    std::fprintf(stderr, "%s\n", refused.c_str());
    return status;
  }
  // Opened once and shared by the documents' views. It may be null, as when the run has no
  // controlling terminal, so the view is given a plain pointer rather than a reference.
  const std::unique_ptr<quillet::platform::ControllingTerminal> tty =
      quillet::platform::ControllingTerminal::Open();
  for (const std::string& document : options.documents) {
    quillet::control::ScriptJobView view(document, tty.get());
    quillet::control::PrintRequest request;
    request.copies = options.copies;
    request.wrap = options.wrap;
    request.bookletOptions = options.booklet;
    request.view = &view;
    // Builds the text of the setting that declares a duplexer on the port, for example
    // QUILLET_LPT1_DUPLEX=yes.
    request.duplexOption = [](quillet::platform::PortId id) {
      return std::string("QUILLET_") + kPortNames[static_cast<int>(id)] + "_DUPLEX=yes";
    };
    std::string failure, notice;
    int status = 0;
    try {
      status = quillet::control::PrintDocument(platform, document, request, &failure, &notice);
    } catch (const quillet::platform::Terminated& t) {
      // The progress line is closed first, because EndBySignal does not return and the shell's
      // prompt would otherwise follow on the same line.
      view.EndLine();
      EndBySignal(t.signal);
    }
    view.EndLine();
    if (!notice.empty()) {
      // The prefix "quillet: " is nine characters long, so the name lands right behind it:
      // "quillet: text" for letter.txt becomes "quillet: letter.txt: text". A notice is printed
      // whether or not the job succeeded, and it carries the name even when there is one document.
      if (notice.starts_with("quillet: ")) notice.insert(9, document + ": ");
      std::fprintf(stderr, "%s\n", notice.c_str());
    }
    if (status != 0) {
      // With several documents the line says which one failed.
      if (options.documents.size() > 1 && failure.starts_with("quillet: ")) {
        failure.insert(9, document + ": ");
      }
      if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
      // Leaves the loop at the first failure, so the documents after it are not printed.
      return status;
    }
  }
  return 0;
}

// The calibration's talk on the controlling terminal.
class TerminalTalk : public quillet::control::CalibrationTalk {
 public:
  // Keeps a reference and owns nothing, so the terminal must outlive this object.
  // CalibrateFromTerminal ensures it by declaring the owning pointer first.
  explicit TerminalTalk(quillet::platform::ControllingTerminal& tty) : tty_(tty) {}
  void Say(std::string_view text) override { tty_.Say(text); }
  std::optional<std::string> Ask(std::string_view question) override {
    return tty_.AskLine(question);
  }

 private:
  quillet::platform::ControllingTerminal& tty_;
};

// --calibrate [--port VALUE]: the port named, or LPT1 led where VALUE says.
int CalibrateFromTerminal(int argc, char** argv,
                          const quillet::platform::HostPortOpener::Environment& process,
                          const quillet::platform::PortsFile& portsFile) {
  using quillet::platform::PortId;
  std::optional<std::string> value;
  // Two shapes are accepted: nothing after --calibrate, or exactly --port with a value that is not
  // empty. Testing argc first keeps argv[2] and argv[3] from being read when they are not there.
  if (argc == 4 && std::string_view(argv[2]) == "--port" && argv[3][0] != '\0') {
    value = argv[3];
  } else if (argc != 2) {
    std::fprintf(stderr, "quillet: --calibrate takes only --port VALUE\nTry quillet --help.\n");
    return 2;
  }
  PortId id = PortId::kLpt1;
  // Tells a port's name from a destination. A name selects which port is calibrated; other text
  // leaves LPT1 selected and becomes the place it leads to.
  bool named = false;
  if (value) {
    std::string name = *value;
    // Accepts the form with a colon as well: "lpt2:" has five characters, loses the last one and
    // is raised to "LPT2". The changes are made on a copy, so a path or command in value keeps its
    // own case.
    if (name.size() == 5 && name.back() == ':') name.pop_back();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 4; ++i) {
      if (name == kPortNames[i]) {
        id = static_cast<PortId>(i);
        named = true;
      }
    }
  }
  quillet::platform::InstallTerminationHandlers();
  const std::unique_ptr<quillet::platform::ControllingTerminal> tty =
      quillet::platform::ControllingTerminal::Open();
  if (!tty) {
    std::fprintf(stderr,
                 "quillet: --calibrate asks its questions on a terminal, and there is none\n");
    return 2;
  }
  quillet::platform::HostPortOpener ports(process);
  // Skipped for a port's name, which would otherwise be taken as a place to lead to.
  if (value && !named) ports.LeadEveryPortTo(*value);
  ports.UsePortsFile(portsFile);
  quillet::render::PdfPorts pdf(quillet::platform::SystemPaperSize());
  RenderPdfsWith(ports, pdf);
  quillet::control::CalibrationRequest request;
  request.port = id;
  // Gives a device text such as "LPT1:" for a parallel port, while a serial one has its line
  // parameters after the colon, as in "COM1:9600,n,8,1,asc,lf,tb1024".
  request.device = std::string(kPortNames[static_cast<int>(id)]) + ":" +
                   (quillet::platform::IsSerial(id) ? "9600,n,8,1,asc,lf,tb1024" : "");
  const auto route = ports.RouteOf(id);
  request.where = quillet::platform::ShownText(route.value) + " (" +
                  quillet::platform::ShownText(route.why, 200) + ")";
  request.portsFile = portsFile.path();
  TerminalTalk talk(*tty);
  std::string failure;
  int status = 0;
  try {
    status = quillet::control::Calibrate(ports, talk, request, &failure);
  } catch (const quillet::platform::Terminated& t) {
    tty->Say("\nStopped; nothing was stored.\n");
    EndBySignal(t.signal);
  }
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  return status;
}

}  // namespace

// Sorts the command line by its first argument and runs one mode. Help and version are answered
// before the ports file is read, so a refused file cannot block them; the other modes need the
// file and come after it. What remains is taken as a document for the full screen.
int main(int argc, char** argv) {
  // The arguments joined by single spaces. The full screen gets this text whole, so a name typed
  // without quotes, such as my letter.txt, arrives as one name.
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
  // Used directly by --ports and by the full screen. The --print and --calibrate modes build an
  // opener of their own from the same environment and take over just the ports file read here.
  quillet::platform::HostPortOpener ports(environment);
  try {
    ports.UsePortsFile(
        quillet::platform::PortsFile::Read(quillet::platform::PortsFile::DefaultPath(environment)));
  } catch (const quillet::platform::PortsFileError& e) {
    std::fprintf(stderr, "quillet: %s\n", e.what());
    return 2;
  }
  // A warning does not stop the run, unlike the error above, which ends it with status 2.
  if (!ports.portsFile().warning().empty()) {
    std::fprintf(stderr, "quillet: warning: %s\n", ports.portsFile().warning().c_str());
  }
  if (argc == 2 && tail == "--ports") {
    ShowPorts(ports);
    return 0;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--print") {
    return PrintFromScript(argc, argv, environment, ports.portsFile());
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--calibrate") {
    return CalibrateFromTerminal(argc, argv, environment, ports.portsFile());
  }
  // The full screen takes one document; an option here is a mistake, not a name (a document
  // whose name begins with "--" is given as ./--NAME).
  if (argc >= 2 && std::string_view(argv[1]).starts_with("--")) {
    const std::string_view option = argv[1];
    // These three have returned already when they stood alone, so meeting one here means that
    // something follows it: "--version x" is answered with "nothing may follow --version".
    const bool known = option == "--help" || option == "--version" || option == "--ports";
    std::fprintf(stderr, "quillet: %s%s\nTry quillet --help.\n",
                 known ? "nothing may follow " : "unknown option ", argv[1]);
    return 2;
  }

  // Buffers made on one thread are freed on another (a page file read ahead is closed by the
  // printing); handing the freed memory back to the system each time flushes every core's
  // address translations. Up to a megabyte is kept instead.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  quillet::platform::InstallTerminationHandlers();
  // Declared outside the try block so that a signal caught inside is acted on only after the
  // terminal object is gone. Raising it within the block would end the process with the screen
  // still in the program's hands.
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
    quillet::render::PdfPorts pdf(paper);
    RenderPdfsWith(ports, pdf);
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
  // A run ended by a signal stops here, without printing its notice or failure. Otherwise both are
  // written now, after the full screen has been left, where they stay readable.
  if (signal != 0) EndBySignal(signal);
  if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  return status;
}
