// The ports-file reader on any bytes: it either reads the leads or refuses one line with its
// place and reason. A lead it read is a value the port takes, free of control characters; a
// message it gives shows no control character; and the file on disk reads as its text does.
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/errors.hpp"
#include "platform/ports/port.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/ports/ports_file.hpp"

namespace quillet::fuzz {
namespace {

using platform::PortId;

constexpr PortId kPorts[] = {PortId::kLpt1, PortId::kLpt2, PortId::kCom1, PortId::kCom2};

bool FreeOfControls(std::string_view text, bool tabs) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && !(tabs && u == '\t')) || u == 0x7F) return false;
  }
  return true;
}

// The lines of the text, as LF, CR LF and CR end them.
int Lines(std::string_view text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++n;
    }
  }
  return n + (text.empty() || text.back() == '\n' || text.back() == '\r' ? 0 : 1);
}

// What a reading gave, in one line: the leads and duplex declarations, or the refusal.
std::string Outcome(const std::function<platform::PortsFile()>& read) {
  try {
    const platform::PortsFile file = read();
    std::string out = "read";
    for (PortId id : kPorts) {
      if (const auto& lead = file.LeadOf(id)) {
        out += " " + std::to_string(lead->line) + ":" + lead->value;
      } else {
        out += " -";
      }
      const std::optional<bool> duplex = file.Duplex(id);
      out += duplex ? (*duplex ? "+" : "/") : "";
    }
    return out;
  } catch (const platform::PortsFileError& e) {
    return std::string("refused ") + e.what();
  }
}

void Run(std::string_view text) {
  const std::string path = ScratchFolder() + "/ports.conf";
  const int lines = Lines(text);
  try {
    const platform::PortsFile file = platform::PortsFile::Parse(text, path);
    for (PortId id : kPorts) {
      const auto& lead = file.LeadOf(id);
      if (!lead) continue;
      FUZZ_CHECK(!lead->value.empty(), std::string("an empty lead"));
      FUZZ_CHECK(FreeOfControls(lead->value, true), platform::ShownText(lead->value));
      FUZZ_CHECK(lead->line >= 1 && lead->line <= lines, std::to_string(lead->line));
      FUZZ_CHECK(lead->value.front() != ' ' && lead->value.back() != ' ', lead->value);
      try {
        platform::ParsePortTarget(lead->value);
      } catch (const TrappedError&) {
        FUZZ_CHECK(false, "a lead the port cannot take: " + platform::ShownText(lead->value));
      }
    }
  } catch (const platform::PortsFileError& e) {
    const std::string message = e.what();
    FUZZ_CHECK(message.starts_with(path + ":"), platform::ShownText(message));
    FUZZ_CHECK(FreeOfControls(message, false), platform::ShownText(message));
    FUZZ_CHECK(message.size() < 600, std::to_string(message.size()));
  }

  // Read from disk, the same bytes give the same outcome.
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.good(), std::string("cannot write the ports file"));
  }
  const std::string parsed = Outcome([&] { return platform::PortsFile::Parse(text, path); });
  const std::string read = Outcome([&] { return platform::PortsFile::Read(path); });
  if (text.size() <= platform::PortsFile::kMaxBytes) {
    FUZZ_CHECK(parsed == read, platform::ShownText(parsed) + " | " + platform::ShownText(read));
  } else {
    FUZZ_CHECK(read.starts_with("refused "), platform::ShownText(read));
  }

  // Whatever is shown of a text is free of control characters.
  FUZZ_CHECK(FreeOfControls(platform::ShownText(text, 200), false), std::string("ShownText"));
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::fuzz::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
