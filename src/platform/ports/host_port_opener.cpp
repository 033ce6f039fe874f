#include "platform/ports/host_port_opener.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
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

namespace {

// The absolute path of a name with its folder's links resolved, the last part kept as it is
// (it may not exist yet, or be a link); empty when the folder does not exist.
std::string AbsoluteInFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return (out == "/" ? "" : out) + "/" + name;
}

// Whether a name ends in "." and the extension, without regard to case.
bool HasExtension(std::string_view name, std::string_view extension) {
  if (extension.empty() || name.size() <= extension.size() + 1) return false;
  if (name[name.size() - extension.size() - 1] != '.') return false;
  const std::string_view end = name.substr(name.size() - extension.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) !=
        std::tolower(static_cast<unsigned char>(extension[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void HostPortOpener::Protect(std::string path) {
  RunFile file;
  struct stat st;
  if (!path.empty() && stat(path.c_str(), &st) == 0) {
    file.inode = std::make_pair(st.st_dev, st.st_ino);
  }
  file.path = AbsoluteInFolder(path);
  if (file.inode || !file.path.empty()) protected_.push_back(std::move(file));
}

void HostPortOpener::UsePortsFile(PortsFile file) {
  portsFile_ = std::move(file);
  if (portsFile_.found()) Protect(portsFile_.path());
}

void HostPortOpener::ProtectPageFiles(std::string folder, std::string_view extension) {
  pageExtension_ = std::string(extension);
  char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  pageFolder_ = real != nullptr ? real : "";
  std::free(real);
}

std::optional<std::string> HostPortOpener::RunFileAt(const std::string& path) const {
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  // Where the path leads: through its links when it exists, else where it would be made.
  std::string where;
  if (exists) {
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) where = real;
    std::free(real);
  } else {
    where = AbsoluteInFolder(path);
  }
  for (const RunFile& file : protected_) {
    if ((exists && file.inode && *file.inode == std::make_pair(st.st_dev, st.st_ino)) ||
        (!where.empty() && where == file.path)) {
      return "it leads to a file of this run (" + file.path + ")";
    }
  }
  const std::size_t slash = where.find_last_of('/');
  if (!pageFolder_.empty() && slash != std::string::npos &&
      where.substr(0, std::max<std::size_t>(slash, 1)) == pageFolder_ &&
      HasExtension(std::string_view(where).substr(slash + 1), pageExtension_)) {
    return "it leads to a file of this run (the page file " + where + ")";
  }
  return std::nullopt;
}

bool HostPortOpener::Duplex(PortId id) const {
  return DeclaredDuplex(id, environment_, portsFile_.Duplex(id));
}

std::optional<HostPortOpener::Route> HostPortOpener::RedirectionOf(PortId id) const {
  const int index = static_cast<int>(id);
  if (commandLine_) return Route{Route::Source::kCommandLine, *commandLine_, "--port"};
  std::optional<std::string> value;
  if (environment_) value = environment_(kVariables[index]);
  if (value && !value->empty()) {
    return Route{Route::Source::kVariable, *value, kVariables[index]};
  }
  if (const std::optional<PortsFile::Lead>& lead = portsFile_.LeadOf(id)) {
    return Route{Route::Source::kPortsFile, lead->value,
                 portsFile_.path() + ":" + std::to_string(lead->line)};
  }
  return std::nullopt;
}

std::string HostPortOpener::WhereOf(PortId id, const Route& route) {
  const int index = static_cast<int>(id);
  std::string where = std::string(kNames[index]) + " (";
  switch (route.source) {
    case Route::Source::kCommandLine:
      return where + "--port " + ShownText(route.value) + ")";
    case Route::Source::kVariable:
      return where + kVariables[index] + "=" + ShownText(route.value) + ")";
    case Route::Source::kPortsFile:
      return where + ShownText(route.why, 200) + ": " + ShownText(route.value) + ")";
    case Route::Source::kCupsDefault:
      return where + route.value + ", the default destination)";
    case Route::Source::kDevice:
      break;
  }
  return where + route.value + ")";
}

void HostPortOpener::RefuseRunFile(PortId id) const {
  const std::optional<Route> route = RedirectionOf(id);
  if (!route) return;  // the system's device
  PortTarget target;
  try {
    target = ParsePortTarget(route->value);
  } catch (const TrappedError&) {
    return;  // the open says what is wrong with it
  }
  if (target.kind != PortTarget::Kind::kPath) return;
  if (std::optional<std::string> why = RunFileAt(target.path)) {
    throw TrappedError(err::kFileAlreadyOpen, WhereOf(id, *route) + ": " + *why);
  }
}

HostPortOpener::Route HostPortOpener::RouteOf(PortId id) const {
  if (std::optional<Route> route = RedirectionOf(id)) return *route;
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

bool HostPortOpener::PaperSizeSet() const {
  const std::optional<std::string> size = environment_ ? environment_("PAPERSIZE") : std::nullopt;
  return size && !size->empty();
}

std::optional<PaperSize> HostPortOpener::OwnPaper(PortId id) const {
  if (PaperSizeSet()) return std::nullopt;
  const Route route = RouteOf(id);
  if (route.source == Route::Source::kDevice) return std::nullopt;
  try {
    const PortTarget target = ParsePortTarget(route.value);
    if (target.kind != PortTarget::Kind::kCups) return std::nullopt;
    UseCupsServer(environment_ ? environment_("CUPS_SERVER") : std::nullopt);
    return CupsDestinationPaper(target.cups, std::min(timeout_, kDefaultLookup));
  } catch (const TrappedError&) {
    return std::nullopt;
  }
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
  PortContext context{this, WhereOf(id, route), timeout_, false};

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
          // The printer stream must never overwrite the document or another file of the run.
          if (std::optional<std::string> why = RunFileAt(target.path)) {
            throw TrappedError(err::kFileAlreadyOpen, *why);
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
          CupsContext cups{
              this, context.where, timeout_, jobPdf_, !opened_[index], !PaperSizeSet(), queueWait_};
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
