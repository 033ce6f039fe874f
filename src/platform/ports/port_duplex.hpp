// Which ports lead to a printer with a duplexer, one that prints both sides of a sheet in one
// pass: QUILLET_LPT1_DUPLEX=yes (likewise _LPT2, _COM1, _COM2) declares it, or else the ports
// file's "LPT1.duplex = yes".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ports/port.hpp"

namespace quillet::platform {

// environment: the value of a variable, or nothing when it is not set. A variable that is set
// decides, as it overrides the ports file for where the port leads: only "yes", in any case,
// declares a duplexer. Without it the ports file's word holds (portsFile), and without that the
// port is single-sided.
bool DeclaredDuplex(
    PortId id, const std::function<std::optional<std::string>(const std::string&)>& environment,
    std::optional<bool> portsFile = std::nullopt);

}  // namespace quillet::platform
