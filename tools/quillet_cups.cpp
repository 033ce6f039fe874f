// quillet-cups: the program as a print server's filter. The scheduler runs it as
//   quillet-cups JOB-ID USER TITLE COPIES OPTIONS [FILE]
// with the text on standard input when no file is named; the printer's bytes (PCL, or a PDF of
// one page per sheet side) go to standard output, the scheduler's messages to standard error.
// `quillet-cups --ppd pcl|pdf` writes the PPD of a booklet queue.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "control/cups_job_view.hpp"
#include "control/cups_options.hpp"
#include "control/run.hpp"
#include "platform/errors.hpp"
#include "platform/files/file_system.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/paper.hpp"
#include "platform/ports/cups_port.hpp"
#include "platform/ports/descriptor_port.hpp"
#include "platform/terminal/unattended.hpp"
#include "platform/terminal/video.hpp"
#include "platform/termination.hpp"
#include "render/pdf_port.hpp"
#include "settings/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
using quillet::control::CupsJobView;
using quillet::platform::Port;
using quillet::platform::PortId;

constexpr char kUsage[] =
    "Usage: quillet-cups JOB-ID USER TITLE COPIES OPTIONS [FILE]\n"
    "       quillet-cups --ppd pcl|pdf\n"
    "A print filter: prints a plain-text document (UTF-8 or the PC character set) as a\n"
    "folded booklet, two-up or portrait pages, as PCL or as a PDF of one page per sheet\n"
    "side. --ppd writes the PPD of a booklet queue for a PCL or a PDF printer.\n";

// The document's name inside the job's own folder.
constexpr char kDocument[] = "job.txt";
// More pages than a print server should make of one text: refused before any page is made.
constexpr long kMostPages = 20000;
// How long the scheduler may take to accept the held job of the back sides.
constexpr std::chrono::seconds kHoldTimeout{20};

// The job's own folder under the scheduler's TMPDIR, removed with everything in it.
class JobFolder {
 public:
  JobFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillet-cups-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~JobFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Message(std::string_view kind, const std::string& text) {
  std::string line(kind);
  line += ": ";
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

int Fail(const std::string& why) {
  Message("ERROR", why);
  return 1;
}

// Copies the document into the job's folder (standard input cannot be read twice), a tenth
// of a second at a time so that a cancel is seen. The reason when it is not a text to print.
std::optional<std::string> TakeDocument(int in, const std::string& to) {
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return "the job's folder: " + std::string(std::strerror(errno));
  std::vector<char> buffer(1 << 16);
  long long size = 0;
  long lineEnds = 0, formFeeds = 0;
  bool lastCr = false;
  std::optional<std::string> why;
  for (;;) {
    quillet::platform::ThrowIfTerminated();
    pollfd p{in, POLLIN, 0};
    if (poll(&p, 1, 100) == 0) continue;
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      why = "the document cannot be read: " + std::string(std::strerror(errno));
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == '\0') {
        why = "the document is not text: it holds NUL bytes";
        break;
      }
      if (c == '\n' && !lastCr) ++lineEnds;
      if (c == '\r') ++lineEnds;
      if (c == '\f') ++formFeeds;
      lastCr = c == '\r';
    }
    if (why) break;
    // Each line is cut at 80 columns, never wrapped: a page takes 66 lines or ends at a form
    // feed, so this many line ends and form feeds make at most this many pages.
    if (lineEnds / 66 + formFeeds + 1 > kMostPages) {
      why = "the document makes more than " + std::to_string(kMostPages) +
            " pages; a print server prints no more of one text";
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        why = "the job's folder: " + std::string(std::strerror(errno));
        break;
      }
      done += w;
    }
    if (why) break;
    size += n;
  }
  if (close(out) != 0 && !why) why = "the job's folder: " + std::string(std::strerror(errno));
  if (!why && size == 0) why = "the document is empty";
  return why;
}

// Copies a finished file to standard output, a tenth of a second at a time.
std::optional<std::string> SendFile(const std::string& path) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return "the job's output: " + std::string(std::strerror(errno));
  std::vector<char> buffer(1 << 16);
  std::optional<std::string> why;
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !why;) {
      quillet::platform::ThrowIfTerminated();
      pollfd p{1, POLLOUT, 0};
      if (poll(&p, 1, 100) == 0) continue;
      const ssize_t w = write(1, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (w < 0) why = "standard output: " + std::string(std::strerror(errno));
      if (w > 0) done += w;
    }
    if (why) break;
  }
  close(in);
  return why;
}

// Each sheet-side pass is a job of its own to the program (the port is spooled): side one, or
// the only side, goes to the printer, the back sides of a job without a duplexer into a file of
// the job's folder for the held job. Where each open leads is known once the job is named.
class FilterPort : public Port {
 public:
  using Opener = std::function<std::unique_ptr<Port>(int side)>;
  explicit FilterPort(Opener opener) : opener_(std::move(opener)) {}

  bool Spooled() const override { return true; }
  std::string Where() const override { return "the filter's output"; }
  void NameJob(const std::string&, int side, int) override { side_ = side; }
  std::size_t Write(std::string_view bytes) override { return Target().Write(bytes); }
  bool Drain(bool last) override { return Target().Drain(last); }
  void Close() override {
    Target();
    std::unique_ptr<Port> port = std::move(port_);
    port->Close();
    closed_ = true;
  }
  // Nothing prints while the filter runs, so nothing is waited for before the back sides: they
  // wait as a held job until the sender has turned the stack and releases it.
  bool SaidPrinted() const override { return closed_; }
  void Abort(std::string_view last) noexcept override {
    if (port_) port_->Abort(last);
    port_.reset();
  }

 private:
  Port& Target() {
    if (!port_) port_ = opener_(side_);
    return *port_;
  }
  Opener opener_;
  std::unique_ptr<Port> port_;
  int side_ = 0;
  bool closed_ = false;
};

class FilterPorts : public quillet::platform::PortOpener {
 public:
  FilterPorts(std::string folder, bool pdf, bool duplexer, quillet::platform::PaperSize paper)
      : folder_(std::move(folder)), pdf_(pdf), duplexer_(duplexer), paper_(paper), render_(paper) {}

  std::unique_ptr<Port> Open(PortId, std::string_view) override {
    return std::make_unique<FilterPort>([this](int side) { return OpenSide(side); });
  }
  bool Duplex(PortId) const override { return duplexer_; }

  // The file the printer's bytes of a side were kept in (side 1 of a PDF, the back sides).
  std::string SideFile(int side) const {
    return folder_ + "/side" + std::to_string(side) + (pdf_ ? ".pdf" : ".pcl");
  }

 private:
  std::unique_ptr<Port> OpenSide(int side) {
    const int n = side == 2 ? 2 : 1;
    if (pdf_) {
      const bool fresh = !opened_;
      opened_ = true;
      return render_.OpenPerJob("job", SideFile(n), fresh, paper_);
    }
    quillet::platform::PortContext context;
    context.opener = this;
    context.timeout = std::chrono::minutes(10);
    if (n == 1) {
      context.where = "standard output";
      return quillet::platform::OpenGivenDescriptor(1, context);
    }
    context.where = "the back sides' file";
    const std::string path = SideFile(2);
    quillet::platform::Fd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
      throw quillet::TrappedError(quillet::err::kPathFileAccess,
                                  path + ": " + std::strerror(errno));
    }
    return quillet::platform::OpenGivenDescriptor(fd.get(), context);
  }

  std::string folder_;
  bool pdf_, duplexer_;
  quillet::platform::PaperSize paper_;
  quillet::render::PdfPorts render_;
  bool opened_ = false;
};

// The queue's PPD, as the scheduler names it in $PPD; empty when there is none.
std::optional<std::string> ReadPpd(std::string* why) {
  const char* path = std::getenv("PPD");
  if (path == nullptr || *path == '\0') return std::string();
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *why = std::string("the queue's PPD ") + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (8u << 20)) {
    text.append(buffer, n);
  }
  std::fclose(f);
  return text;
}

int RunFilter(int argc, char** argv) {
  const std::string user = argv[2], title = argv[3];
  // Nothing could reach the printer: the job is refused before a page is made or counted.
  if (fcntl(1, F_GETFL) < 0) return Fail("standard output is closed: nothing can be printed");
  std::string why;
  const std::optional<std::string> ppd = ReadPpd(&why);
  if (!ppd) return Fail(why);
  quillet::control::CupsJob job;
  if (auto refused = quillet::control::ReadCupsJob(*ppd, argv[5], title, argv[4], job)) {
    return Fail(*refused);
  }
  // A PDF printer's PPD routes text to PDF; any other is a PCL printer.
  const bool pdf = ppd->find("application/pdf 0 quillet-cups") != std::string::npos;

  JobFolder folder;
  if (folder.path().empty()) {
    return Fail("no folder for the job under TMPDIR: " + std::string(std::strerror(errno)));
  }
  const std::string document = folder.path() + "/" + kDocument;
  int in = 0;
  if (argc == 7) {
    in = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(std::string(argv[6]) + ": " + std::strerror(errno));
  }
  if (auto bad = TakeDocument(in, document)) return Fail(*bad);
  if (in != 0) close(in);

  quillet::platform::FileSystem files(folder.path());
  files.ReplaceWhole(quillet::settings::DeriveSettingsFileName(kDocument),
                     quillet::settings::FormatSettingsFile(job.settings));
  quillet::platform::Video video;
  quillet::platform::Unattended unattended;
  quillet::platform::MonotonicClock clock;
  FilterPorts ports(folder.path(), pdf, job.duplexer, job.paper);
  quillet::platform::Platform platform{video, unattended, unattended, clock,
                                       files, ports,      job.paper};

  // The back sides can wait as a held job only on a queue the scheduler names.
  const char* printer = std::getenv("PRINTER");
  const bool canHold = printer != nullptr && *printer != '\0';
  CupsJobView view(stderr, canHold, pdf);
  quillet::control::PrintRequest request;
  request.copies = job.copies;
  request.view = &view;
  request.duplexOption = [](PortId) { return std::string("the queue's option Duplexer=True"); };
  std::string failure, notice;
  const int status =
      quillet::control::PrintDocument(platform, kDocument, request, &failure, &notice);
  if (!notice.empty()) Message("INFO", notice);
  auto words = [](std::string line) {
    if (line.starts_with("quillet: ")) line.erase(0, 9);
    return line;
  };
  if (status != 0)
    return Fail(failure.empty() ? "error " + std::to_string(status) : words(failure));
  if (view.SidesPrinted() == 0) return Fail("the document made no page to print");
  if (pdf) {
    if (auto bad = SendFile(ports.SideFile(1))) return Fail(*bad);
    view.ReportPages();
  }
  if (view.SidesHeld() > 0) {
    const std::string name = title + " (side 2 of 2): turn the stack over, then release";
    try {
      const int id =
          quillet::platform::HoldCupsJob(printer, user, name, ports.SideFile(2), kHoldTimeout);
      Message("INFO", "Side one printed; the back sides wait as job " + std::to_string(id) +
                          ": turn the stack over, then release it (lp -i " + std::to_string(id) +
                          " -H resume)");
    } catch (const quillet::TrappedError& e) {
      return Fail("the back sides could not be left on the queue: " + e.detail());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--version")) {
    std::printf("quillet-cups %s\n", QUILLET_VERSION);
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--ppd") {
    const std::string_view kind = argv[2];
    if (kind != "pcl" && kind != "pdf") {
      std::fprintf(stderr, "quillet-cups: --ppd takes pcl or pdf, not %s\n", argv[2]);
      return 2;
    }
    std::fputs(quillet::control::QueuePpd(kind == "pcl" ? quillet::control::PrinterKind::kPcl
                                                        : quillet::control::PrinterKind::kPdf,
                                          quillet::platform::SystemPaperSize())
                   .c_str(),
               stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc != 6 && argc != 7) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  quillet::platform::InstallTerminationHandlers();
  try {
    return RunFilter(argc, argv);
  } catch (const quillet::platform::Terminated&) {
    // Cancelled: the job's folder is gone with everything in it; nothing was printed in full.
    Message("INFO", "The job was cancelled");
    return 1;
  } catch (const quillet::TrappedError& e) {
    return Fail(quillet::FailureLine(e.number(), e.detail()));
  }
}
