// Ports that lead to a path: a printer device, a serial line, a FIFO or a capture file, and the
// device each port leads to when it is not redirected.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ports/descriptor_port.hpp"
#include "platform/ports/serial_line.hpp"

namespace quillet::platform {

// The device a port leads to when it is not redirected; exists() tells whether a path exists.
std::string DefaultPortPath(PortId id, const std::function<bool(const std::string&)>& exists);

// Opens a device, FIFO or file. create: a missing file is made (and emptied when truncate).
// A FIFO without a reader is tried again until the time-out. A terminal device is set to serial
// when given serial settings.
std::unique_ptr<Port> OpenPath(const std::string& path, bool create, bool truncate,
                               const std::optional<SerialSettings>& serial,
                               const PortContext& context);

}  // namespace quillet::platform
