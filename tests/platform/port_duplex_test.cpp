// Which ports are declared to lead to a printer with a duplexer.
#include "platform/ports/port_duplex.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/ports/host_port_opener.hpp"

namespace quillet::platform {
namespace {

TEST(DeclaredDuplex, OnlyYesDeclaresTheNamedPort) {
  struct Case {
    const char* value;  // nullptr: not set
    bool duplex;
  };
  for (const Case& c : {Case{"yes", true}, Case{"YES", true}, Case{"Yes", true},
                        Case{nullptr, false}, Case{"", false}, Case{"no", false}, Case{"1", false},
                        Case{"true", false}, Case{"yes ", false}, Case{"yess", false}}) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    std::map<std::string, std::string> env;
    if (c.value != nullptr) env["QUILLET_LPT2_DUPLEX"] = c.value;
    const HostPortOpener::Environment lookup = [&env](const std::string& name) {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(DeclaredDuplex(PortId::kLpt2, lookup), c.duplex);
    // Another port's declaration is not this one's.
    for (PortId other : {PortId::kLpt1, PortId::kCom1, PortId::kCom2}) {
      EXPECT_FALSE(DeclaredDuplex(other, lookup));
    }
    EXPECT_EQ(HostPortOpener(lookup).Duplex(PortId::kLpt2), c.duplex);
  }
  EXPECT_FALSE(DeclaredDuplex(PortId::kLpt1, nullptr));
}

}  // namespace
}  // namespace quillet::platform
