#include "platform/ports/port_duplex.hpp"

#include <cctype>

namespace quillet::platform {

bool DeclaredDuplex(
    PortId id, const std::function<std::optional<std::string>(const std::string&)>& environment,
    std::optional<bool> portsFile) {
  static constexpr const char* kVariables[] = {"QUILLET_LPT1_DUPLEX", "QUILLET_LPT2_DUPLEX",
                                               "QUILLET_COM1_DUPLEX", "QUILLET_COM2_DUPLEX"};
  const std::optional<std::string> value =
      environment ? environment(kVariables[static_cast<int>(id)]) : std::nullopt;
  if (!value) return portsFile.value_or(false);
  if (value->size() != 3) return false;
  std::string lower;
  for (char c : *value)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "yes";
}

}  // namespace quillet::platform
