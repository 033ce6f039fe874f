#include "platform/ports/host_port_opener.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/errors.hpp"
#include "platform/ports/command_port.hpp"
#include "platform/ports/device_port.hpp"
#include "platform/ports/network_port.hpp"
#include "platform/ports/port_duplex.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/ports/serial_line.hpp"

namespace quillet::platform {
namespace {

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

constexpr const char* kVariables[] = {"QUILLET_LPT1", "QUILLET_LPT2", "QUILLET_COM1",
                                      "QUILLET_COM2"};
constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};
// How long the default CUPS destination is looked for when LPT1 has no device.
constexpr std::chrono::milliseconds kDefaultLookup{3000};

// A hint for an error that the user can mend: where to lead a missing port, which group a
// refused device belongs to.
std::string HintFor(int number, int index, const std::string& path, bool redirected,
                    const std::string& portsFile) {
  if (number == err::kDeviceUnavailable && !redirected) {
    return std::string("; set ") + kVariables[index] + ", or a line " + kNames[index] +
           " = VALUE in " + (portsFile.empty() ? std::string("the ports file") : portsFile) +
           ", to the printer's device, |command, tcp://host:port or cups:DESTINATION";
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

bool HostPortOpener::Duplex(PortId id) const {
  return DeclaredDuplex(id, environment_, portsFile_.Duplex(id));
}

HostPortOpener::Route HostPortOpener::RouteOf(PortId id) const {
  const int index = static_cast<int>(id);
  std::optional<std::string> value;
  if (environment_) value = environment_(kVariables[index]);
  if (value && !value->empty()) {
    return {Route::Source::kVariable, *value, kVariables[index]};
  }
  if (const std::optional<PortsFile::Lead>& lead = portsFile_.LeadOf(id)) {
    return {Route::Source::kPortsFile, lead->value,
            portsFile_.path() + ":" + std::to_string(lead->line)};
  }
  const std::string path = DefaultPortPath(id, PathExists);
  if (id == PortId::kLpt1 && !PathExists(path)) {
    UseCupsServer(environment_ ? environment_("CUPS_SERVER") : std::nullopt);
    if (std::optional<std::string> name =
            DefaultCupsDestination(std::min(timeout_, kDefaultLookup))) {
      return {Route::Source::kCupsDefault, "cups:" + *name,
              "the default CUPS destination, as no printer device exists"};
    }
  }
  return {Route::Source::kDevice, path, PathExists(path) ? "the device" : "the device, missing"};
}

std::unique_ptr<Port> HostPortOpener::Open(PortId id, std::string_view options) {
  const int index = static_cast<int>(id);
  // Whatever has been drawn is on the screen before the open may wait.
  WaitingGoesOn();
  const Route route = RouteOf(id);
  const bool redirected = route.source != Route::Source::kDevice;
  const std::optional<std::string> value =
      redirected ? std::optional<std::string>(route.value) : std::nullopt;
  const std::string& path = route.value;
  std::string where = std::string(kNames[index]) + " (";
  switch (route.source) {
    case Route::Source::kVariable:
      where += std::string(kVariables[index]) + "=" + path + ")";
      break;
    case Route::Source::kPortsFile:
      where += route.why + ": " + path + ")";
      break;
    case Route::Source::kCupsDefault:
      where += path + ", the default destination)";
      break;
    case Route::Source::kDevice:
      where += path + ")";
      break;
  }
  PortContext context{this, where, timeout_, false};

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
        case PortTarget::Kind::kCups: {
          UseCupsServer(environment_ ? environment_("CUPS_SERVER") : std::nullopt);
          CupsContext cups{this, context.where, timeout_, jobPdf_, !opened_[index]};
          port = OpenCupsPort(target.cups, std::move(cups));
          break;
        }
      }
    }
  } catch (const TrappedError& e) {
    std::string why = e.detail().empty() ? std::string() : ": " + e.detail();
    throw TrappedError(e.number(),
                       context.where + why +
                           HintFor(e.number(), index, redirected && (*value)[0] == '|' ? "" : path,
                                   redirected, portsFile_.path()));
  }
  opened_[index] = true;
  return port;
}

}  // namespace quillet::platform
