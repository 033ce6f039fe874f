#include "platform/ports/ports_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/errors.hpp"
#include "platform/ports/port_value.hpp"

namespace quillet::platform {
namespace {

constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

int PortIndex(std::string_view name) {
  for (int i = 0; i < 4; ++i) {
    if (Upper(name) == kNames[i]) return i;
  }
  return -1;
}

}  // namespace

std::string PortsFile::DefaultPath(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
  std::optional<std::string> config = environment("XDG_CONFIG_HOME");
  if (config && !config->empty()) return *config + "/quillet/ports.conf";
  std::optional<std::string> home = environment("HOME");
  if (home && !home->empty()) return *home + "/.config/quillet/ports.conf";
  return {};
}

PortsFile PortsFile::Read(const std::string& path) {
  if (path.empty()) return PortsFile{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) {
      PortsFile none;
      none.path_ = path;
      return none;
    }
    throw PortsFileError(path + ": " + std::strerror(errno));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PortsFileError(path + ": the file could not be read");
  PortsFile file = Parse(text, path);
  file.found_ = true;
  return file;
}

PortsFile PortsFile::Parse(std::string_view text, const std::string& path) {
  PortsFile file;
  file.path_ = path;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    auto refuse = [&](const std::string& why) {
      throw PortsFileError(path + ":" + std::to_string(number) + ": " + why);
    };
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) refuse("no '=' (a line reads PORT = VALUE)");
    std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    bool duplex = false;
    const std::size_t dot = key.find('.');
    if (dot != std::string_view::npos) {
      if (Upper(key.substr(dot + 1)) != "DUPLEX") {
        refuse("unknown setting \"" + std::string(key) + "\" (only PORT.duplex)");
      }
      duplex = true;
      key = key.substr(0, dot);
    }
    const int index = PortIndex(key);
    if (index < 0) {
      refuse("unknown port \"" + std::string(key) + "\" (LPT1, LPT2, COM1 or COM2)");
    }
    const std::string name = std::string(kNames[index]) + (duplex ? ".duplex" : "");
    if (duplex) {
      if (file.duplex_[index]) refuse(name + " is given twice");
      const std::string word = Upper(value);
      if (word != "YES" && word != "NO") refuse(name + " takes yes or no");
      file.duplex_[index] = word == "YES";
      continue;
    }
    if (file.leads_[index]) {
      refuse(name + " is led already on line " + std::to_string(file.leads_[index]->line));
    }
    if (value.empty()) refuse("no value for " + name);
    try {
      ParsePortTarget(value);
    } catch (const TrappedError&) {
      refuse("a malformed value for " + name + ": " + std::string(value));
    }
    file.leads_[index] = Lead{std::string(value), number};
  }
  return file;
}

}  // namespace quillet::platform
