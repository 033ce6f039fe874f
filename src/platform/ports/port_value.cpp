#include "platform/ports/port_value.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/errors.hpp"

namespace quillet::platform {
namespace {

[[noreturn]] void BadName() {
  throw TrappedError(err::kBadFileName);
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::optional<int> DecimalField(std::string_view s) {
  int value = 0;
  if (s.empty() || s.size() > 9) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.front() == '-') return std::nullopt;
  return value;
}

PortTarget ParsePortTarget(std::string_view value) {
  PortTarget t;
  if (value.starts_with('|')) {
    t.kind = PortTarget::Kind::kCommand;
    t.path = std::string(value.substr(1));
    if (TrimBlanks(t.path).empty()) BadName();
    return t;
  }
  constexpr std::string_view kScheme = "tcp://";
  if (value.size() >= kScheme.size() &&
      std::equal(kScheme.begin(), kScheme.end(), value.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    t.kind = PortTarget::Kind::kTcp;
    std::string_view rest = value.substr(kScheme.size());
    std::string_view host, port = "9100";
    if (rest.starts_with('[')) {
      std::size_t close = rest.find(']');
      if (close == std::string_view::npos) BadName();
      host = rest.substr(1, close - 1);
      std::string_view after = rest.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') BadName();
        port = after.substr(1);
      }
    } else {
      std::size_t colon = rest.rfind(':');
      host = rest.substr(0, colon);
      if (colon != std::string_view::npos) port = rest.substr(colon + 1);
      if (host.find(':') != std::string_view::npos) BadName();  // an IPv6 address needs [ ]
    }
    std::optional<int> number = DecimalField(port);
    if (host.empty() || !number || *number < 1 || *number > 65535) BadName();
    t.host = std::string(host);
    t.service = std::to_string(*number);
    return t;
  }
  t.path = std::string(value);
  return t;
}

}  // namespace quillet::platform
