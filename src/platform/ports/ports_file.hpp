// The ports file: where each port leads when no QUILLET_LPT1 ... QUILLET_COM2 variable says so,
// in lines "LPT1 = VALUE" (any value the variable takes), and whether the printer on a port
// prints both sides itself ("LPT1.duplex = yes"). Blank lines and lines starting with '#' are
// passed over; a line ends in LF, CR LF or CR.
//
// What the file says is run (a "|command" port) and written to, so it is read only when nobody
// but the user could have written it: a regular file of at most kMaxBytes, owned by the user or
// root and writable by nobody else, in a folder of the same kind. Anything else is refused with
// the path and the reason, without waiting for a FIFO or a device.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ports/port.hpp"

namespace quillet::platform {

// A line that cannot be read: "FILE:LINE: the reason".
class PortsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PortsFile {
 public:
  struct Lead {
    std::string value;
    int line = 0;
  };

  // The file's place: $XDG_CONFIG_HOME/quillet/ports.conf, or ~/.config/quillet/ports.conf when
  // the variable is unset or empty; empty when neither it nor HOME is set.
  static std::string DefaultPath(
      const std::function<std::optional<std::string>(const std::string&)>& environment);

  static constexpr std::size_t kMaxBytes = 64 * 1024;

  // Reads the file, trusting only what `user` (the effective user) or root own; a file that does
  // not exist leads nowhere, as does one behind a folder the user may not search (which
  // warning() then tells). Throws PortsFileError for a line that cannot be read, or a file that
  // cannot be opened, is not a regular file, is too long or is not to be trusted.
  static PortsFile Read(const std::string& path, uid_t user = ::geteuid());
  // The same from text, for the file named `path`.
  static PortsFile Parse(std::string_view text, const std::string& path);

  const std::string& path() const { return path_; }
  bool found() const { return found_; }  // the file exists
  // A line for the user about a file that was passed over; empty when there is none.
  const std::string& warning() const { return warning_; }
  const std::optional<Lead>& LeadOf(PortId id) const { return leads_[Index(id)]; }
  // "LPT1.duplex = yes|no", or nothing when the file does not say.
  std::optional<bool> Duplex(PortId id) const { return duplex_[Index(id)]; }

 private:
  static std::size_t Index(PortId id) { return static_cast<std::size_t>(id); }

  std::string path_;
  std::string warning_;
  bool found_ = false;
  std::array<std::optional<Lead>, 4> leads_;
  std::array<std::optional<bool>, 4> duplex_;
};

}  // namespace quillet::platform
