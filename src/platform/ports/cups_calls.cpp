#include "platform/ports/cups_calls.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "platform/termination.hpp"
#include "platform/utf8.hpp"

namespace quillet::platform::cups_calls {

int KeepWaiting(http_t*, void* data) {
  auto* w = static_cast<Waits*>(data);
  if (Clock::now() >= w->deadline) return 0;
  if (w->cancelling) return 1;
  if (PendingTermination() != 0) return 0;
  if (w->opener != nullptr && !w->opener->WaitingGoesOn()) {
    w->stoppedByKey = true;
    return 0;
  }
  return 1;
}

// Job names go to the scheduler as UTF-8: any byte that does not form it (an overlong form and
// a surrogate included), or is a control code, becomes '?'.
std::string Utf8(std::string_view bytes) {
  std::string out;
  Utf8Sequence sequence;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (sequence.idle()) start = i;
    const Utf8Sequence::Step step = sequence.Feed(static_cast<unsigned char>(bytes[i]));
    if (step == Utf8Sequence::Step::kCharacter && sequence.character() >= 0x20 &&
        sequence.character() != 0x7F) {
      out.append(bytes.substr(start, i + 1 - start));
    } else if (step != Utf8Sequence::Step::kMore || i + 1 == bytes.size()) {
      out += '?';  // for the byte the character began with; the next is read afresh
      sequence.Reset();
      i = start;
    }
  }
  return out;
}

std::string LastError() {
  const char* s = Cups().cupsLastErrorString();
  return s != nullptr ? s : "";
}

std::string Joined(ipp_attribute_t* a) {
  std::string text;
  for (int i = 0; a != nullptr && i < Cups().ippGetCount(a); ++i) {
    const char* s = Cups().ippGetString(a, i, nullptr);
    if (s == nullptr || std::strcmp(s, "none") == 0) continue;
    if (!text.empty()) text += ", ";
    text += s;
  }
  return text;
}

std::string Text(ipp_t* response, const char* name) {
  ipp_attribute_t* a = Cups().ippFindAttribute(response, name, IPP_TAG_ZERO);
  const char* s = a != nullptr ? Cups().ippGetString(a, 0, nullptr) : nullptr;
  return s != nullptr ? s : "";
}

// The paper a destination prints on by default: the user's media option for it, else its
// media-default, read from a PWG name ("iso_a4_210x297mm", "na_letter_8.5x11in") or a plain one
// ("Letter"); nothing for a size the renderer does not know.
std::optional<PaperSize> DefaultPaper(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  const char* media = Cups().cupsGetOption("media", dest->num_options, dest->options);
  if (media == nullptr && info != nullptr) {
    ipp_attribute_t* a = Cups().cupsFindDestDefault(http, dest, info, "media");
    media = a != nullptr ? Cups().ippGetString(a, 0, nullptr) : nullptr;
  }
  if (media == nullptr) return std::nullopt;
  std::string_view name = media;
  const std::size_t first = name.find('_');
  if (first != std::string_view::npos) {
    name.remove_prefix(first + 1);
    name = name.substr(0, name.find('_'));
  }
  return PaperSizeOf(name);
}

// A connection to the scheduler libcups is set to use; nothing when none answers within the
// time-out. Tried a second at a time, so that a signal is seen between tries.
http_t* ConnectScheduler(milliseconds timeout, Waits* waits) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int cancel = 0;
    const auto start = Clock::now();
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - start);
    const int slice = static_cast<int>(std::clamp<long long>(left.count(), 1, 1000));
    http_t* http = Cups().httpConnect2(Cups().cupsServer(), Cups().ippPort(), nullptr, AF_UNSPEC,
                                       Cups().cupsEncryption(), 1, slice, &cancel);
    if (http != nullptr) {
      if (waits != nullptr) Cups().httpSetTimeout(http, 0.1, KeepWaiting, waits);
      return http;
    }
    ThrowIfTerminated();
    // A refusal comes at once and is an answer; only silence for the whole try is tried again.
    const auto now = Clock::now();
    if (now >= deadline || now - start < milliseconds(slice) - milliseconds(50)) return nullptr;
  }
}

// The scheduler libcups is set to use: "host:port", or the path of its local socket.
std::string Server() {
  const char* s = Cups().cupsServer();
  const std::string server = s != nullptr ? s : "";
  return server.starts_with('/') ? server : server + ":" + std::to_string(Cups().ippPort());
}

// While a destination is looked up, a thread that cuts the connection to the scheduler once a
// termination signal is noted, the wait is given up by a key or its deadline passes: some of
// libcups' waits on an answer last a second and begin again after a signal. No job exists yet,
// so nothing is left behind at the scheduler.
CutWhenStopped::CutWhenStopped(http_t* http, const Waits& waits) : http_(http), waits_(waits) {
  try {
    thread_ = StartQuietThread([this] { Watch(); });
  } catch (const std::system_error&) {
  }
}

CutWhenStopped::~CutWhenStopped() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CutWhenStopped::Watch() {
  const Clock::time_point deadline = waits_.deadline;
  std::unique_lock lock(mutex_);
  while (!changed_.wait_for(lock, milliseconds(20), [this] { return done_; })) {
    if (PendingTermination() != 0 || waits_.stoppedByKey || Clock::now() >= deadline) {
      // libcups may connect again: each new connection is cut too.
      shutdown(Cups().httpGetFd(http_), SHUT_RDWR);
    }
  }
}

// Whether the scheduler answers a question at all before the deadline that `waits` holds: a
// scheduler that takes the connection and never answers would otherwise keep libcups' lookup of
// a destination in waits of its own, on connections of its own, for minutes, and then be
// reported as a destination that does not exist. Throws TrappedError 68 saying that it did not
// answer; a signal ends the wait.
void RequireAnswer(http_t* http, milliseconds timeout, Waits* waits) {
  ipp_t* request = Cups().ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  const char* wanted[] = {"printer-name"};
  Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1,
                       nullptr, wanted);
  // Any answer will do, "no default destination" too.
  ipp_t* response = nullptr;
  {
    const CutWhenStopped cut(http, *waits);
    response = Cups().cupsDoRequest(http, request, "/");
  }
  ThrowIfTerminated();
  if (response != nullptr) {
    Cups().ippDelete(response);
    return;
  }
  const std::string why = LastError();
  Cups().httpClose(http);
  const std::string server = Server();
  if (waits->stoppedByKey) {
    throw TrappedError(err::kDeviceUnavailable,
                       "the wait for the print scheduler at " + server + " was given up");
  }
  if (Clock::now() >= waits->deadline) {
    throw TrappedError(
        err::kDeviceUnavailable,
        "the print scheduler at " + server + " took the connection but did not answer in " +
            std::to_string(std::max<long long>(1, timeout.count() / 1000)) + " seconds" + kHint);
  }
  throw TrappedError(err::kDeviceUnavailable, "the print scheduler at " + server +
                                                  " did not answer" +
                                                  (why.empty() ? "" : ": " + why) + kHint);
}

}  // namespace quillet::platform::cups_calls
