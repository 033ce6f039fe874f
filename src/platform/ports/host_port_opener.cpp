#include "platform/ports/host_port_opener.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/errors.hpp"
#include "platform/ports/command_port.hpp"
#include "platform/ports/device_port.hpp"
#include "platform/ports/network_port.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/ports/serial_line.hpp"

namespace quillet::platform {
namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A hint for an error that the user can mend: where to lead a missing port, which group a
// refused device belongs to.
std::string HintFor(int number, const char* variable, const std::string& path, bool redirected) {
  if (number == err::kDeviceUnavailable && !redirected) {
    return std::string("; set ") + variable +
           " to the printer's device, |command or tcp://host:port";
  }
  if (number == err::kPermissionDenied && !path.empty()) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      const group* g = getgrgid(st.st_gid);
      if (g != nullptr && g->gr_name != nullptr) {
        return std::string("; the device belongs to group ") + g->gr_name +
               ": add the user to it (adduser $USER " + g->gr_name + ") and log in again";
      }
    }
  }
  return {};
}

}  // namespace

HostPortOpener::HostPortOpener(Environment environment, std::chrono::milliseconds timeout)
    : environment_(std::move(environment)), timeout_(timeout) {}

HostPortOpener::Environment HostPortOpener::ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

void HostPortOpener::Protect(std::string canonicalPath) {
  struct stat st;
  protected_.reset();
  if (!canonicalPath.empty() && stat(canonicalPath.c_str(), &st) == 0) {
    protected_ = std::make_pair(st.st_dev, st.st_ino);
  }
}

std::unique_ptr<Port> HostPortOpener::Open(PortId id, std::string_view options) {
  static constexpr const char* kVariables[] = {"QUILLET_LPT1", "QUILLET_LPT2", "QUILLET_COM1",
                                               "QUILLET_COM2"};
  static constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};
  const int index = static_cast<int>(id);
  // Whatever has been drawn is on the screen before the open may wait.
  WaitingGoesOn();
  std::optional<std::string> value;
  if (environment_) value = environment_(kVariables[index]);
  const bool redirected = value && !value->empty();
  const std::string path = redirected ? *value : DefaultPortPath(id, PathExists);
  PortContext context{this,
                      std::string(kNames[index]) + " (" +
                          (redirected ? std::string(kVariables[index]) + "=" : "") + path + ")",
                      timeout_, false};

  std::unique_ptr<Port> port;
  std::optional<SerialSettings> serial;
  try {
    if (IsSerial(id)) serial = ParseSerialOptions(options);
    if (!redirected) {
      port = OpenPath(path, false, false, serial, context);
    } else {
      PortTarget target = ParsePortTarget(*value);
      switch (target.kind) {
        case PortTarget::Kind::kPath: {
          // The printer stream must never overwrite the document.
          struct stat st;
          if (protected_ && stat(target.path.c_str(), &st) == 0 &&
              std::make_pair(st.st_dev, st.st_ino) == *protected_) {
            throw TrappedError(err::kFileAlreadyOpen);
          }
          if (pdf_ && target.path.ends_with(".pdf")) {
            port = pdf_(target.path, !opened_[index]);
            break;
          }
          // Under /dev a missing device stays missing rather than becoming a file.
          bool create = !target.path.starts_with("/dev/");
          port = OpenPath(target.path, create, !opened_[index], serial, context);
          break;
        }
        case PortTarget::Kind::kCommand:
          port = OpenCommand(target.path, context);
          break;
        case PortTarget::Kind::kTcp:
          port = OpenTcp(target, context);
          break;
      }
    }
  } catch (const TrappedError& e) {
    std::string why = e.detail().empty() ? std::string() : ": " + e.detail();
    throw TrappedError(e.number(),
                       context.where + why +
                           HintFor(e.number(), kVariables[index],
                                   redirected && (*value)[0] == '|' ? "" : path, redirected));
  }
  opened_[index] = true;
  return port;
}

}  // namespace quillet::platform
