// Ports that lead to a CUPS destination ("cups:OFFICE", "cups:OFFICE/draft", "cups:" for the
// user's default). Each open of the port is one job, created through libcups and streamed; the
// format fits the printer (raw PCL when it takes PCL, else the job rendered to PDF), and closing
// the port follows the job until the scheduler reports it printed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paper.hpp"
#include "platform/ports/port.hpp"
#include "platform/ports/port_value.hpp"

namespace quillet::platform {

// How the port turns a job's printer bytes into a PDF: a port whose every close renders into
// `pdf` the pages made since the previous close on the same capture `key` (the run's earlier
// bytes still set the printer's state, such as its downloaded fonts), and leaves no file when
// there were none. fresh: the first job of this port in the run.
// paper: the destination's own default paper, when it has one the renderer knows and PAPERSIZE
// does not choose the paper instead.
using JobPdfOpener = std::function<std::unique_ptr<Port>(
    const std::string& key, const std::string& pdf, bool fresh, std::optional<PaperSize> paper)>;

// How long a stopped queue is waited for unless the run says otherwise (--queue-wait).
inline constexpr std::chrono::seconds kCupsQueueWait{30 * 60};

struct CupsContext {
  const PortOpener* opener = nullptr;  // the wait hook and the status line
  std::string where;                   // "LPT1 (QUILLET_LPT1=cups:OFFICE)"
  std::chrono::milliseconds timeout{10000};
  JobPdfOpener pdf;
  bool fresh = true;     // the port's first open in the run
  bool ownPaper = true;  // the destination's default paper, not the system's (PAPERSIZE unset)
  // How long a job is waited for while its queue or printer is stopped: then it is cancelled
  // and the run ends with error 24.
  std::chrono::seconds queueWait = kCupsQueueWait;
};

// Connects to the scheduler and looks the destination up. Throws TrappedError 68 with the
// reason and a hint when there is no scheduler or no such destination.
std::unique_ptr<Port> OpenCupsPort(const CupsTarget& target, CupsContext context);

// The user's default destination as libcups finds it (lpoptions -d, PRINTER or LPDEST, the
// scheduler's default), or nothing when there is none or no scheduler answers in time.
std::optional<std::string> DefaultCupsDestination(std::chrono::milliseconds timeout);

// The default paper of a destination (its media-default, or the user's media option for it)
// when it is one of the sizes the renderer knows; nothing when it has none, is another size,
// or the scheduler does not answer within the time-out.
std::optional<PaperSize> CupsDestinationPaper(const CupsTarget& target,
                                              std::chrono::milliseconds timeout);

// CUPS_SERVER as the caller's environment has it (nothing: libcups' own defaults, client.conf),
// applied before libcups is asked anything.
void UseCupsServer(const std::optional<std::string>& server);

// Leaves the bytes of a file on a destination's queue as a job of `user`'s, held until
// somebody releases it (lp -i ID -H resume), sent as they are (raw: no filter runs on them).
// Returns the job's id; throws TrappedError 68 with the reason when the scheduler does not take
// the job within the time-out (the job then created is cancelled) or the file cannot be read.
int HoldCupsJob(const std::string& destination, const std::string& user, const std::string& title,
                const std::string& file, std::chrono::milliseconds timeout);

}  // namespace quillet::platform
