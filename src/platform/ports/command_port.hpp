// A port that pipes the job into a shell command ("|lp -d laser -o raw"): the command's exit
// status and the last line of its error output tell why it failed.
#pragma once

#include <memory>
#include <string>

#include "platform/ports/descriptor_port.hpp"

namespace quillet::platform {

// Starts /bin/sh -c command with its input from a pipe, its output discarded (the screen
// belongs to the program) and its error output kept, to tell why it failed.
std::unique_ptr<Port> OpenCommand(const std::string& command, PortContext context);

}  // namespace quillet::platform
