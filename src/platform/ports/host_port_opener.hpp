// The printer ports of the host. Each port leads to its usual device (LPT1 to /dev/usb/lp0 or
// /dev/lp0, COM1 to /dev/ttyS0, ...) unless the user redirects it with QUILLET_LPT1,
// QUILLET_LPT2, QUILLET_COM1 or QUILLET_COM2 to a path, a "|command" or a "tcp://host:port".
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

#include "platform/ports/port.hpp"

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
  void Protect(std::string canonicalPath) override;

  // A redirection to a path ending in ".pdf" opens through this instead of as a file, so the
  // job can be rendered into that PDF. fresh: the port's first open in this run.
  using PdfOpener = std::function<std::unique_ptr<Port>(const std::string& path, bool fresh)>;
  void RenderPdfWith(PdfOpener opener) { pdf_ = std::move(opener); }

 private:
  PdfOpener pdf_;
  Environment environment_;
  std::chrono::milliseconds timeout_;
  // Whether a port has been opened in this run: a capture file is emptied only at the first open.
  std::array<bool, 4> opened_{};
  // The device and inode of the file no port may lead to.
  std::optional<std::pair<unsigned long, unsigned long>> protected_;
};

}  // namespace quillet::platform
