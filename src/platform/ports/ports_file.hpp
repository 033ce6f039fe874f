// The ports file: where each port leads when no QUILLET_LPT1 ... QUILLET_COM2 variable says so,
// in lines "LPT1 = VALUE" (any value the variable takes), whether the printer on a port
// prints both sides itself ("LPT1.duplex = yes"), and how it takes the backs of a job turned
// over by hand ("LPT1.backs = in-order|reversed", "LPT1.backs-turned = no|yes", which
// `quillet --calibrate` writes). Blank lines and lines starting with '#' are passed over; a
// line ends in LF, CR LF or CR.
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
  // "LPT1.backs" and "LPT1.backs-turned", the defaults where the file says nothing.
  Backs BacksOf(PortId id) const {
    return {reversed_[Index(id)].value_or(false), turned_[Index(id)].value_or(false)};
  }

  // The text of a ports file with the port's backs set: a line of each kind that is there
  // already takes the new value in its place, the others are added at the end (after a comment
  // that says where they came from); every other line, comments included, stays as it was, and
  // the file's line ends are kept.
  static std::string WithBacks(std::string_view text, PortId id, const Backs& backs);
  // Stores the port's backs in the file at `path`, as WithBacks makes them: the file is read
  // (as Read trusts it), its new text written into a new file of an unpredictable name in its
  // folder (made, owner-only, when it is missing), given the old file's mode, and renamed over
  // it. Only a regular file or nothing is replaced: a link, FIFO or anything else there is
  // refused, as is a file or folder Read would not trust. Throws PortsFileError with the path
  // and the reason; the old file then stays as it was.
  static void StoreBacks(const std::string& path, PortId id, const Backs& backs,
                         uid_t user = ::geteuid());
  // Throws PortsFileError, as StoreBacks would, when the file at `path` could not be stored
  // over: no path, something other than a regular file there, or a file Read refuses. A check
  // for the calibration to make before it prints anything.
  static void RequireStorable(const std::string& path, uid_t user = ::geteuid());
  // The words of a port's backs settings, as a line of the file takes them.
  static const char* OrderWord(bool reversed) { return reversed ? "reversed" : "in-order"; }
  static const char* TurnedWord(bool turned) { return turned ? "yes" : "no"; }

 private:
  static std::size_t Index(PortId id) { return static_cast<std::size_t>(id); }

  std::string path_;
  std::string warning_;
  bool found_ = false;
  std::array<std::optional<Lead>, 4> leads_;
  std::array<std::optional<bool>, 4> duplex_;
  std::array<std::optional<bool>, 4> reversed_;
  std::array<std::optional<bool>, 4> turned_;
};

}  // namespace quillet::platform
