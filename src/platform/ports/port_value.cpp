#include "platform/ports/port_value.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "platform/errors.hpp"

namespace quillet::platform {
namespace {

[[noreturn]] void BadName() {
  throw TrappedError(err::kBadFileName);
}

// "NAME[/INSTANCE][?pcl|?pdf]", what follows "cups:".
CupsTarget ParseCups(std::string_view rest) {
  CupsTarget t;
  const std::size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    std::string format(rest.substr(query + 1));
    for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (format == "pcl") {
      t.format = CupsTarget::Format::kPcl;
    } else if (format == "pdf") {
      t.format = CupsTarget::Format::kPdf;
    } else {
      BadName();
    }
    rest = rest.substr(0, query);
  }
  const std::size_t slash = rest.find('/');
  t.name = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) {
    t.instance = std::string(rest.substr(slash + 1));
    if (t.name.empty() || t.instance.empty() || t.instance.find('/') != std::string::npos) {
      BadName();
    }
  }
  // Names as the scheduler allows them: printable, no blank, no '#'.
  for (char c : t.name + t.instance) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '#') BadName();
  }
  return t;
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
  if (value.size() >= 5 && strncasecmp(value.data(), "cups:", 5) == 0) {
    t.kind = PortTarget::Kind::kCups;
    t.cups = ParseCups(value.substr(5));
    return t;
  }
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
