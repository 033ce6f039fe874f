// The printer ports of the host. Each port leads to its usual device (LPT1 to /dev/usb/lp0 or
// /dev/lp0, COM1 to /dev/ttyS0, ...) unless the user redirects it with QUILLET_LPT1,
// QUILLET_LPT2, QUILLET_COM1 or QUILLET_COM2, or a line of the ports file, to a path, a
// "|command", a "tcp://host:port" or a "cups:DESTINATION". LPT1 without a device leads to the
// user's default CUPS destination when there is one.
// Writes never block: a device that takes no byte for the time-out gives a short count.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ports/cups_port.hpp"
#include "platform/ports/port.hpp"
#include "platform/ports/ports_file.hpp"

namespace quillet::platform {

class HostPortOpener : public PortOpener {
 public:
  // The value of an environment variable, or nothing when it is not set.
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  // environment: where the redirections are read; timeout: how long a device may take no byte
  // (or a FIFO find no reader, or a connection not be made) before the port gives up.
  explicit HostPortOpener(Environment environment, std::chrono::milliseconds timeout =
                                                       std::chrono::seconds(kDeviceTimeoutSeconds));

  // The process's own environment.
  static Environment ProcessEnvironment();

  std::unique_ptr<Port> Open(PortId id, std::string_view options) override;
  void Protect(std::string path) override;
  void ProtectPageFiles(std::string folder, std::string_view extension) override;
  bool Duplex(PortId id) const override;
  // The ports file's word on the port's backs, the defaults where it says nothing.
  Backs BacksOf(PortId id) const override { return portsFile_.BacksOf(id); }

  // A redirection to a path ending in ".pdf" opens through this instead of as a file, so the
  // job can be rendered into that PDF. fresh: the port's first open in this run.
  using PdfOpener = std::function<std::unique_ptr<Port>(const std::string& path, bool fresh)>;
  void RenderPdfWith(PdfOpener opener) { pdf_ = std::move(opener); }
  // A CUPS destination that takes no PCL gets each job rendered to PDF through this.
  void RenderJobPdfWith(JobPdfOpener opener) { jobPdf_ = std::move(opener); }

  // The ports file read at start; a variable overrides what it says. No port may lead into it.
  void UsePortsFile(PortsFile file);
  // The command line's --port: every port leads there, whatever its variable or the ports file
  // says.
  void LeadEveryPortTo(std::string value) { commandLine_ = std::move(value); }
  // The command line's --queue-wait: how long a CUPS job waits on a stopped queue.
  void WaitForStoppedQueues(std::chrono::seconds wait) { queueWait_ = wait; }
  const PortsFile& portsFile() const { return portsFile_; }

  // Where a port leads, and why.
  struct Route {
    enum class Source { kCommandLine, kVariable, kPortsFile, kDevice, kCupsDefault };
    Source source = Source::kDevice;
    std::string value;  // the redirection value, or the device's path
    std::string why;    // "--port", "QUILLET_LPT1", "FILE:LINE", "the device", ...
  };
  Route RouteOf(PortId id) const;
  void RefuseRunFile(PortId id) const override;

  // The paper the port's jobs are rendered for when it is not the system's: a CUPS destination's
  // own default paper, unless PAPERSIZE chooses the paper. Asks the scheduler, for a few
  // seconds at most.
  std::optional<PaperSize> OwnPaper(PortId id) const;

 private:
  PdfOpener pdf_;
  JobPdfOpener jobPdf_;
  PortsFile portsFile_;
  std::optional<std::string> commandLine_;
  Environment environment_;
  std::chrono::milliseconds timeout_;
  std::chrono::seconds queueWait_ = kCupsQueueWait;
  // Whether the environment's PAPERSIZE chooses the paper.
  bool PaperSizeSet() const;
  // Whether a port has been opened in this run: a capture file is emptied only at the first open.
  std::array<bool, 4> opened_{};
  // Where the command line, a variable or the ports file leads a port; nothing for its device.
  std::optional<Route> RedirectionOf(PortId id) const;
  // "LPT1 (QUILLET_LPT1=VALUE)": the port and where it leads, for its errors.
  static std::string WhereOf(PortId id, const Route& route);
  // Whether a port's path leads to a file of the run, and which.
  std::optional<std::string> RunFileAt(const std::string& path) const;
  struct RunFile {
    std::optional<std::pair<unsigned long, unsigned long>>
        inode;         // device and inode, when it exists
    std::string path;  // its absolute path, the folder without links
  };
  std::vector<RunFile> protected_;
  std::string pageFolder_;  // absolute, without links; empty for none
  std::string pageExtension_;
};

}  // namespace quillet::platform
