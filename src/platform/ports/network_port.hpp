// A port that sends the job to a network printer over TCP ("tcp://host:9100"): the connection
// is made within the time-out, and the job counts as delivered once the printer has
// acknowledged every byte.
#pragma once

#include <memory>

#include "platform/ports/descriptor_port.hpp"
#include "platform/ports/port_value.hpp"

namespace quillet::platform {

// Connects to the target's host, trying each of its addresses. Throws 68 when none takes the
// connection and 24 when none answers in time.
std::unique_ptr<Port> OpenTcp(const PortTarget& target, PortContext context);

}  // namespace quillet::platform
