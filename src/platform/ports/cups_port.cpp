#include "platform/ports/cups_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "platform/ports/cups_calls.hpp"
#include "platform/ports/cups_library.hpp"
#include "platform/ports/descriptor_port.hpp"
#include "platform/scratch_file.hpp"
#include "platform/termination.hpp"
#include "platform/utf8.hpp"

namespace quillet::platform {
namespace {

using namespace cups_calls;

class CupsPort : public Port {
 public:
  CupsPort(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, bool pcl, CupsContext context,
           std::unique_ptr<Waits> waits)
      : http_(http),
        dest_(dest),
        info_(info),
        pcl_(pcl),
        context_(std::move(context)),
        waits_(std::move(waits)) {
    if (context_.ownPaper) paper_ = DefaultPaper(http_, dest_, info_);
    shown_ = dest_->name;
    if (dest_->instance != nullptr) shown_ += std::string("/") + dest_->instance;
    const char* uri =
        Cups().cupsGetOption("printer-uri-supported", dest_->num_options, dest_->options);
    if (uri != nullptr) {
      uri_ = uri;
    } else {
      char built[1024];
      Cups().httpAssembleURIf(HTTP_URI_CODING_ALL, built, sizeof built, "ipp", nullptr, "localhost",
                              Cups().ippPort(), "/printers/%s", dest_->name);
      uri_ = built;
    }
  }

  ~CupsPort() override {
    try {
      if (job_ != 0 && !ended_) Cancel(true);
    } catch (...) {
    }
    pdf_.reset();
    if (!pdfPath_.empty()) unlink(pdfPath_.c_str());
    Cups().cupsFreeDestInfo(info_);
    Cups().cupsFreeDests(1, dest_);
    Cups().httpClose(http_);
  }

  bool Spooled() const override { return true; }
  std::string Where() const override { return context_.where; }

  // After a key or a signal the job is cancelled at the scheduler within a short while, so that
  // nothing more of it prints; the reset would only reach a job that no longer prints.
  void Abort(std::string_view) noexcept override {
    keyStopped_ = true;
    try {
      if (job_ != 0 && !ended_) Cancel(true);
    } catch (...) {
    }
    ended_ = true;
  }

  void NameJob(const std::string& document, int side, int sides) override {
    title_ = Utf8(document);
    if (sides > 1) {
      title_ += " (side " + std::to_string(side) + " of " + std::to_string(sides) + ")";
    }
    side_ = sides > 1 ? side : 0;
  }

  void PrintBothSides(Binding binding) override { binding_ = binding; }
  bool SaidPrinted() const override { return completed_; }

  std::size_t Write(std::string_view bytes) override {
    ThrowIfTerminated();
    if (ended_) throw TrappedError(err::kBadFileNameOrNumber);
    // After a key stopped the stream the rest is dropped; the job is cancelled at the close.
    if (bytes.empty() || keyStopped_) return bytes.size();
    if (!pcl_) return WritePdf(bytes);
    if (job_ == 0) StartJob("application/vnd.cups-raw");
    Send(bytes);
    return bytes.size();
  }

  void Close() override {
    if (ended_) return;
    if (!pcl_ && pdf_) {
      std::unique_ptr<Port> pdf = std::move(pdf_);
      pdf->Close();  // renders this job's pages
      struct stat st;
      if (!keyStopped_ && stat(pdfPath_.c_str(), &st) == 0 && st.st_size > 0) SendPdf();
    }
    if (keyStopped_) {
      if (job_ != 0) Cancel();
      ended_ = true;
      return;
    }
    if (job_ == 0) {
      ended_ = true;
      return;
    }
    if (!finished_) {
      finished_ = true;
      Arm(context_.timeout);
      const ipp_status_t status = Cups().cupsFinishDestDocument(http_, dest_, info_);
      ThrowIfTerminated();
      if (status > IPP_STATUS_OK_CONFLICTING) Fail("the job was not accepted");
    }
    Follow();
  }

 private:
  void Arm(milliseconds time) {
    waits_->deadline = Clock::now() + time;
    waits_->stoppedByKey = false;
  }

  [[noreturn]] void Fail(const std::string& what) {
    const std::string why = LastError();
    throw TrappedError(err::kDeviceIo,
                       context_.where + ": " + what + (why.empty() ? "" : ": " + why));
  }

  void StartJob(const char* format) {
    const std::string title = title_.empty() ? std::string("quillet") : title_;
    Arm(context_.timeout);
    int id = 0;
    // A duplex job asks the spooler for both sides too: a rendering to PDF carries no duplex
    // command of its own.
    int count = 0;
    cups_option_t* options = nullptr;
    if (binding_ != Binding::kNone) {
      count = Cups().cupsAddOption(CUPS_SIDES,
                                   binding_ == Binding::kShortEdge ? CUPS_SIDES_TWO_SIDED_LANDSCAPE
                                                                   : CUPS_SIDES_TWO_SIDED_PORTRAIT,
                                   count, &options);
    }
    const ipp_status_t status =
        Cups().cupsCreateDestJob(http_, dest_, info_, &id, title.c_str(), count, options);
    Cups().cupsFreeOptions(count, options);
    ThrowIfTerminated();
    if (status > IPP_STATUS_OK_CONFLICTING || id == 0) Fail("the job could not be created");
    job_ = id;
    Arm(context_.timeout);
    if (Cups().cupsStartDestDocument(http_, dest_, info_, job_, title.c_str(), format, 0, nullptr,
                                     1) != HTTP_STATUS_CONTINUE) {
      ThrowIfTerminated();
      Fail("the job could not be started");
    }
  }

  void Send(std::string_view bytes) {
    Arm(context_.timeout);
    const http_status_t status = Cups().cupsWriteRequestData(http_, bytes.data(), bytes.size());
    ThrowIfTerminated();
    if (status != HTTP_STATUS_CONTINUE) {
      if (waits_->stoppedByKey) {
        keyStopped_ = true;  // the job is cancelled when the port closes
        return;
      }
      throw TrappedError(err::kDeviceTimeout,
                         context_.where + ": the scheduler took no byte in time");
    }
  }

  std::size_t WritePdf(std::string_view bytes) {
    if (!pdf_) {
      if (!context_.pdf) throw TrappedError(err::kDeviceIo, context_.where + ": no PDF renderer");
      std::string name = ScratchFolder() + "/quillet-XXXXXX.pdf";
      const int fd = mkstemps(name.data(), 4);
      if (fd < 0)
        throw TrappedError(err::kPathFileAccess, context_.where + ": " + std::strerror(errno));
      close(fd);
      pdfPath_ = name;
      pdf_ = context_.pdf("cups:" + shown_, pdfPath_, context_.fresh, paper_);
    }
    return pdf_->Write(bytes);
  }

  void SendPdf() {
    std::FILE* f = std::fopen(pdfPath_.c_str(), "rb");
    if (f == nullptr)
      throw TrappedError(err::kPathFileAccess, context_.where + ": " + std::strerror(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f, std::fclose);
    StartJob("application/pdf");
    std::vector<char> chunk(64 * 1024);
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
      Send(std::string_view(chunk.data(), n));
      if (keyStopped_) return;
    }
  }

  ipp_t* Ask(ipp_op_t op, const std::vector<const char*>& attributes) {
    ipp_t* request = Cups().ippNewRequest(op);
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                        uri_.c_str());
    if (op == IPP_OP_GET_JOB_ATTRIBUTES) {
      Cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_);
    }
    Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                        Cups().cupsUser());
    Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                         static_cast<int>(attributes.size()), nullptr, attributes.data());
    Arm(context_.timeout);
    ipp_t* response = Cups().cupsDoRequest(http_, request, "/");
    if (response != nullptr && Cups().ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
      Cups().ippDelete(response);
      return nullptr;
    }
    return response;
  }

  void Show(const std::string& text) const {
    if (context_.opener != nullptr) context_.opener->ShowStatus(text);
  }

  std::string Side() const { return side_ == 1 ? "Side one" : side_ == 2 ? "Side two" : "The job"; }

  // Follows the job until the scheduler reports it completed, showing what it waits for. A
  // key cancels the job; a job aborted or cancelled by someone else is error 57.
  void Follow() {
    auto lastAnswer = Clock::now();
    stoppedSince_ = lastAnswer;
    std::string shown;
    for (;;) {
      ThrowIfTerminated();
      if (waits_->stoppedByKey ||
          (context_.opener != nullptr && !context_.opener->WaitingGoesOn())) {
        Cancel();
        return;
      }
      ipp_t* job =
          Ask(IPP_OP_GET_JOB_ATTRIBUTES,
              {"job-state", "job-state-reasons", "job-state-message", "job-impressions-completed"});
      ThrowIfTerminated();
      if (job == nullptr) {
        if (Clock::now() - lastAnswer >= context_.timeout) {
          ended_ = true;
          Fail("the scheduler stopped answering about job " + std::to_string(job_));
        }
      } else {
        lastAnswer = Clock::now();
        const int state =
            Cups().ippGetInteger(Cups().ippFindAttribute(job, "job-state", IPP_TAG_ENUM), 0);
        const std::string reasons =
            Joined(Cups().ippFindAttribute(job, "job-state-reasons", IPP_TAG_KEYWORD));
        const std::string message = Text(job, "job-state-message");
        ipp_attribute_t* done =
            Cups().ippFindAttribute(job, "job-impressions-completed", IPP_TAG_INTEGER);
        const int impressions = done != nullptr ? Cups().ippGetInteger(done, 0) : 0;
        Cups().ippDelete(job);
        if (state == IPP_JSTATE_COMPLETED) {
          ended_ = true;
          completed_ = true;
          Show("");
          return;
        }
        if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
          ended_ = true;
          Show("");
          const std::string why = !message.empty()   ? message
                                  : !reasons.empty() ? reasons
                                                     : "no reason given";
          throw TrappedError(err::kDeviceIo,
                             context_.where + ": job " + std::to_string(job_) + " was " +
                                 (state == IPP_JSTATE_CANCELED ? "cancelled" : "aborted") + ": " +
                                 why);
        }
        const std::string now = Status(state, reasons, impressions);
        if (now != shown) Show(shown = now);
        // A stopped queue is waited for, but not for ever: unattended, nobody may come.
        if (!stopped_) {
          stoppedSince_ = Clock::now();
        } else if (Clock::now() - stoppedSince_ >= context_.queueWait) {
          const std::string why = now;
          const bool cancelled = Cancel();
          throw TrappedError(err::kDeviceTimeout,
                             context_.where + ": " + why + " for " +
                                 WaitInWords(context_.queueWait) + "; job " + std::to_string(job_) +
                                 (cancelled ? " was cancelled"
                                            : " may still print: the scheduler did not answer "
                                              "its cancel"));
        }
      }
      // Between questions the screen stays current and a key is seen.
      for (int i = 0; i < 2; ++i) {
        if (poll(nullptr, 0, static_cast<int>(kPollEvery.count() / 2)) < 0 && errno == EINTR) {
          ThrowIfTerminated();
        }
      }
    }
  }

  // The status line for a job not yet printed; a stopped printer shows why it stopped.
  std::string Status(int state, const std::string& reasons, int impressions) {
    ipp_t* printer = Ask(IPP_OP_GET_PRINTER_ATTRIBUTES,
                         {"printer-state", "printer-state-message", "printer-state-reasons"});
    int printerState = 0;
    std::string message, printerReasons;
    if (printer != nullptr) {
      printerState =
          Cups().ippGetInteger(Cups().ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM), 0);
      message = Text(printer, "printer-state-message");
      printerReasons =
          Joined(Cups().ippFindAttribute(printer, "printer-state-reasons", IPP_TAG_KEYWORD));
      Cups().ippDelete(printer);
    }
    // A held job waits for somebody as a stopped queue does.
    stopped_ = printerState == IPP_PSTATE_STOPPED || state == IPP_JSTATE_STOPPED ||
               state == IPP_JSTATE_HELD;
    if (printerState == IPP_PSTATE_STOPPED || state == IPP_JSTATE_STOPPED) {
      const std::string why = !message.empty()          ? message
                              : !printerReasons.empty() ? printerReasons
                                                        : "no reason given";
      return shown_ + " is stopped: " + why;
    }
    std::string text = Side() + " at " + shown_ + ": ";
    if (state == IPP_JSTATE_HELD) {
      text += "held" + (reasons.empty() ? "" : " (" + reasons + ")");
    } else if (state == IPP_JSTATE_PROCESSING) {
      text += "processing";
      // The scheduler counts impressions, sides of paper: a sheet printed on both sides is two.
      const int printed = binding_ != Binding::kNone ? impressions / 2 : impressions;
      if (printed > 0) {
        text += ", " + std::to_string(printed) + (printed == 1 ? " sheet" : " sheets") + " printed";
      }
      if (!message.empty()) text += " - " + message;
    } else {
      text += "waiting in the queue";
    }
    return text;
  }

  // Cancels the job, within a short while. Returns whether the scheduler took the cancel; when
  // it did not answer, the job may still print, and the status line says so (unless quietly:
  // a signal ends the run and nothing more is shown).
  bool Cancel(bool quietly = false) {
    ended_ = true;
    if (!quietly) Show("");
    Arm(kCancelTime);
    waits_->cancelling = true;
    const ipp_status_t status = Cups().cupsCancelDestJob(http_, dest_, job_);
    waits_->cancelling = false;
    const bool taken = status <= IPP_STATUS_OK_CONFLICTING;
    if (!taken && !quietly) {
      Show("job " + std::to_string(job_) + " at " + shown_ +
           " may still print: the scheduler did not answer its cancel");
    }
    return taken;
  }

  static std::string WaitInWords(std::chrono::seconds wait) {
    const long long s = wait.count();
    if (s % 60 == 0 && s >= 60) {
      return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    }
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
  }

  http_t* http_;
  cups_dest_t* dest_;
  cups_dinfo_t* info_;
  bool pcl_;
  CupsContext context_;
  std::unique_ptr<Waits> waits_;
  std::string shown_;  // "OFFICE", "OFFICE/draft"
  std::string uri_;
  std::string title_;
  int side_ = 0;
  Binding binding_ = Binding::kNone;
  int job_ = 0;
  bool keyStopped_ = false;  // a key gave up a write: nothing more is sent
  bool finished_ = false;    // the job's document is complete and the job follows
  bool ended_ = false;       // completed, cancelled or failed: nothing is left to cancel
  bool completed_ = false;   // the scheduler said the job is printed
  bool stopped_ = false;     // the queue or the job is stopped, as last asked
  Clock::time_point stoppedSince_{};
  std::unique_ptr<Port> pdf_;
  std::string pdfPath_;
  std::optional<PaperSize> paper_;  // the destination's default, for the job's PDF
};

}  // namespace

void UseCupsServer(const std::optional<std::string>& server) {
  if (LoadCupsLibrary() == nullptr) return;
  Cups().cupsSetServer(server && !server->empty() ? server->c_str() : nullptr);
}

// A connection to a scheduler that has answered a question before the deadline, for a lookup
// that takes none for an answer; nothing when there is none (the connection is then closed).
http_t* AnsweringScheduler(milliseconds timeout, Waits* waits) {
  http_t* http = ConnectScheduler(timeout, waits);
  if (http == nullptr) return nullptr;
  try {
    RequireAnswer(http, timeout, waits);
  } catch (const TrappedError&) {
    return nullptr;  // closed
  }
  return http;
}

std::optional<std::string> DefaultCupsDestination(milliseconds timeout) {
  if (LoadCupsLibrary() == nullptr) return std::nullopt;
  auto waits = std::make_unique<Waits>();
  waits->deadline = Clock::now() + timeout;
  http_t* http = AnsweringScheduler(timeout, waits.get());
  if (http == nullptr) return std::nullopt;
  cups_dest_t* dest = Cups().cupsGetNamedDest(http, nullptr, nullptr);
  Cups().httpClose(http);
  if (dest == nullptr) return std::nullopt;
  std::string name = dest->name;
  if (dest->instance != nullptr) name += std::string("/") + dest->instance;
  Cups().cupsFreeDests(1, dest);
  return name;
}

std::optional<PaperSize> CupsDestinationPaper(const CupsTarget& target, milliseconds timeout) {
  if (LoadCupsLibrary() == nullptr) return std::nullopt;
  auto waits = std::make_unique<Waits>();
  waits->deadline = Clock::now() + timeout;
  http_t* http = AnsweringScheduler(timeout, waits.get());
  if (http == nullptr) return std::nullopt;
  cups_dest_t* dest =
      Cups().cupsGetNamedDest(http, target.name.empty() ? nullptr : target.name.c_str(),
                              target.instance.empty() ? nullptr : target.instance.c_str());
  std::optional<PaperSize> paper;
  if (dest != nullptr) {
    cups_dinfo_t* info = Cups().cupsCopyDestInfo(http, dest);
    paper = DefaultPaper(http, dest, info);
    Cups().cupsFreeDestInfo(info);
    Cups().cupsFreeDests(1, dest);
  }
  Cups().httpClose(http);
  return paper;
}

std::unique_ptr<Port> OpenCupsPort(const CupsTarget& target, CupsContext context) {
  std::string unusable;
  if (LoadCupsLibrary(&unusable) == nullptr) {
    throw TrappedError(err::kDeviceUnavailable, unusable + kHint);
  }
  auto waits = std::make_unique<Waits>();
  waits->opener = context.opener;
  waits->deadline = Clock::now() + context.timeout;
  http_t* http = ConnectScheduler(context.timeout, waits.get());
  ThrowIfTerminated();
  if (http == nullptr) {
    throw TrappedError(err::kDeviceUnavailable,
                       "no print scheduler answers at " + Server() + kHint);
  }
  RequireAnswer(http, context.timeout, waits.get());
  cups_dest_t* dest =
      Cups().cupsGetNamedDest(http, target.name.empty() ? nullptr : target.name.c_str(),
                              target.instance.empty() ? nullptr : target.instance.c_str());
  ThrowIfTerminated();
  if (dest == nullptr) {
    const bool missing = Cups().cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND ||
                         Cups().cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
    std::string named = target.name + (target.instance.empty() ? "" : "/" + target.instance);
    std::string why = target.name.empty() ? "no default CUPS destination is set"
                      : missing           ? "no CUPS destination named " + named
                                          : LastError();
    Cups().httpClose(http);
    throw TrappedError(err::kDeviceUnavailable, why + kHint);
  }
  waits->deadline = Clock::now() + context.timeout;
  cups_dinfo_t* info = Cups().cupsCopyDestInfo(http, dest);
  bool pcl = target.format == CupsTarget::Format::kPcl;
  if (target.format == CupsTarget::Format::kChoose) {
    // A raw queue hands the bytes to the printer as they are; a driver that takes PCL says so
    // in the formats the destination supports.
    const char* model =
        Cups().cupsGetOption("printer-make-and-model", dest->num_options, dest->options);
    pcl = model != nullptr && std::strcmp(model, "Local Raw Printer") == 0;
    ipp_attribute_t* formats =
        info != nullptr ? Cups().cupsFindDestSupported(http, dest, info, "document-format")
                        : nullptr;
    for (int i = 0; !pcl && formats != nullptr && i < Cups().ippGetCount(formats); ++i) {
      const char* f = Cups().ippGetString(formats, i, nullptr);
      pcl = f != nullptr && strcasecmp(f, "application/vnd.hp-PCL") == 0;
    }
  }
  return std::make_unique<CupsPort>(http, dest, info, pcl, std::move(context), std::move(waits));
}

int HoldCupsJob(const std::string& destination, const std::string& user, const std::string& title,
                const std::string& file, milliseconds timeout) {
  std::string unusable;
  if (LoadCupsLibrary(&unusable) == nullptr) {
    throw TrappedError(err::kDeviceUnavailable, unusable);
  }
  auto fail = [&destination](const std::string& what) {
    throw TrappedError(err::kDeviceUnavailable, destination + ": " + what);
  };
  Fd in(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) fail(file + ": " + std::strerror(errno));
  if (!user.empty()) Cups().cupsSetUser(user.c_str());
  auto waits = std::make_unique<Waits>();
  waits->deadline = Clock::now() + timeout;
  http_t* http = ConnectScheduler(timeout, waits.get());
  if (http == nullptr) fail("no print scheduler answers at " + Server());
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;
  int job = 0;
  bool sent = false;
  try {
    dest = Cups().cupsGetNamedDest(http, destination.c_str(), nullptr);
    ThrowIfTerminated();
    if (dest == nullptr) fail("no such destination: " + LastError());
    info = Cups().cupsCopyDestInfo(http, dest);
    cups_option_t* options = nullptr;
    const int count = Cups().cupsAddOption("job-hold-until", "indefinite", 0, &options);
    const ipp_status_t status =
        Cups().cupsCreateDestJob(http, dest, info, &job, title.c_str(), count, options);
    Cups().cupsFreeOptions(count, options);
    ThrowIfTerminated();
    if (status > IPP_STATUS_OK_CONFLICTING || job == 0) {
      fail("the held job could not be created: " + LastError());
    }
    waits->deadline = Clock::now() + timeout;
    if (Cups().cupsStartDestDocument(http, dest, info, job, title.c_str(), CUPS_FORMAT_RAW, 0,
                                     nullptr, 1) != HTTP_STATUS_CONTINUE) {
      ThrowIfTerminated();
      fail("the held job could not be started: " + LastError());
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(file + ": " + std::strerror(errno));
      if (n == 0) break;
      waits->deadline = Clock::now() + timeout;
      if (Cups().cupsWriteRequestData(http, buffer.data(), static_cast<std::size_t>(n)) !=
          HTTP_STATUS_CONTINUE) {
        ThrowIfTerminated();
        fail("the scheduler took no byte of the held job in time");
      }
    }
    waits->deadline = Clock::now() + timeout;
    const ipp_status_t finished = Cups().cupsFinishDestDocument(http, dest, info);
    ThrowIfTerminated();
    if (finished > IPP_STATUS_OK_CONFLICTING) {
      fail("the held job was not taken: " + LastError());
    }
    sent = true;
  } catch (...) {
    if (job != 0 && !sent) {
      waits->cancelling = true;
      waits->deadline = Clock::now() + kCancelTime;
      Cups().cupsCancelDestJob(http, dest, job);
    }
    if (info != nullptr) Cups().cupsFreeDestInfo(info);
    if (dest != nullptr) Cups().cupsFreeDests(1, dest);
    Cups().httpClose(http);
    throw;
  }
  Cups().cupsFreeDestInfo(info);
  Cups().cupsFreeDests(1, dest);
  Cups().httpClose(http);
  return job;
}

}  // namespace quillet::platform
