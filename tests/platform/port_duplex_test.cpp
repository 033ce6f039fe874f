// Which ports are declared to lead to a printer with a duplexer.
#include "platform/ports/port_duplex.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/ports/host_port_opener.hpp"

namespace quillet::platform {
namespace {

TEST(DeclaredDuplex, TheVariableDecidesElseThePortsFile) {
  struct Case {
    const char* value;              // nullptr: the variable is not set
    std::optional<bool> portsFile;  // "LPT2.duplex = yes|no", or no such line
    bool duplex;
  };
  for (const Case& c : {
           Case{"yes", std::nullopt, true},
           Case{"YES", std::nullopt, true},
           Case{"Yes", false, true},
           Case{nullptr, std::nullopt, false},
           Case{nullptr, true, true},
           Case{nullptr, false, false},
           Case{"", true, false},
           Case{"no", true, false},
           Case{"1", std::nullopt, false},
           Case{"true", std::nullopt, false},
           Case{"yes ", std::nullopt, false},
           Case{"yess", std::nullopt, false},
       }) {
    SCOPED_TRACE(std::string(c.value == nullptr ? "(unset)" : c.value) + ", file " +
                 (c.portsFile ? (*c.portsFile ? "yes" : "no") : "silent"));
    std::map<std::string, std::string> env;
    if (c.value != nullptr) env["QUILLET_LPT2_DUPLEX"] = c.value;
    const HostPortOpener::Environment lookup = [&env](const std::string& name) {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(DeclaredDuplex(PortId::kLpt2, lookup, c.portsFile), c.duplex);
    // Another port's declaration is not this one's.
    for (PortId other : {PortId::kLpt1, PortId::kCom1, PortId::kCom2}) {
      EXPECT_FALSE(DeclaredDuplex(other, lookup));
    }
    HostPortOpener opener(lookup);
    if (c.portsFile) {
      opener.UsePortsFile(PortsFile::Parse(
          std::string("LPT2.duplex = ") + (*c.portsFile ? "yes" : "no") + "\n", "ports.conf"));
    }
    EXPECT_EQ(opener.Duplex(PortId::kLpt2), c.duplex);
  }
  EXPECT_FALSE(DeclaredDuplex(PortId::kLpt1, nullptr));
}

}  // namespace
}  // namespace quillet::platform
