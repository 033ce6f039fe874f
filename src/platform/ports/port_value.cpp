#include "platform/ports/port_value.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "platform/errors.hpp"

namespace quillet::platform {
namespace {

// A value that cannot be read: the reason (the value itself is shown where it came from).
[[noreturn]] void BadName(const std::string& why) {
  throw TrappedError(err::kBadFileName, why);
}

// The length of the UTF-8 sequence at the start of s, or 0 when it is none (or a C1 control).
std::size_t Utf8Length(std::string_view s) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5) n = 0;
  if (n == 0 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  if (n == 2 && lead == 0xC2 && byte(1) < 0xA0) return 0;  // U+0080 to U+009F
  if (n == 3 && lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
  if (n == 4 && lead == 0xF0 && byte(1) < 0x90) return 0;
  if (n == 4 && lead == 0xF4 && byte(1) > 0x8F) return 0;
  return n;
}

// "NAME[/INSTANCE][?pcl|?pdf]", what follows "cups:".
CupsTarget ParseCups(std::string_view value) {
  std::string_view rest = value.substr(5);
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
      BadName("the format after '?' is pcl or pdf");
    }
    rest = rest.substr(0, query);
  }
  const std::size_t slash = rest.find('/');
  t.name = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) {
    t.instance = std::string(rest.substr(slash + 1));
    if (t.name.empty() || t.instance.empty() || t.instance.find('/') != std::string::npos) {
      BadName("a destination reads cups:NAME or cups:NAME/INSTANCE");
    }
  }
  // Names as the scheduler allows them: printable, no blank, no '#'.
  for (char c : t.name + t.instance) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '#') {
      BadName("a destination's name has no blank, control character or '#'");
    }
  }
  return t;
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t shown = 0;
  while (!text.empty()) {
    if (shown == limit) return out + "...";
    const unsigned char c = static_cast<unsigned char>(text.front());
    std::size_t take = 1;
    if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80 && (take = Utf8Length(text)) > 0) {
      out += text.substr(0, take);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      take = 1;
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    text.remove_prefix(take);
    ++shown;
  }
  return out;
}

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
    t.cups = ParseCups(value);
    return t;
  }
  if (value.starts_with('|')) {
    t.kind = PortTarget::Kind::kCommand;
    t.path = std::string(value.substr(1));
    if (TrimBlanks(t.path).empty()) BadName("no command after '|'");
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
      if (close == std::string_view::npos) BadName("no ']' after the address");
      host = rest.substr(1, close - 1);
      std::string_view after = rest.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') BadName("only :PORT may follow ']'");
        port = after.substr(1);
      }
    } else {
      std::size_t colon = rest.rfind(':');
      host = rest.substr(0, colon);
      if (colon != std::string_view::npos) port = rest.substr(colon + 1);
      if (host.find(':') != std::string_view::npos) {
        BadName("an IPv6 address goes in [ ]");
      }
    }
    std::optional<int> number = DecimalField(port);
    if (host.empty()) BadName("no host after tcp://");
    if (!number || *number < 1 || *number > 65535) {
      BadName("the port after ':' is a number from 1 to 65535");
    }
    t.host = std::string(host);
    t.service = std::to_string(*number);
    return t;
  }
  if (value.find('\0') != std::string_view::npos) BadName("a NUL byte in it");
  t.path = std::string(value);
  return t;
}

}  // namespace quillet::platform
