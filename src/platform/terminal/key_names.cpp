#include "platform/terminal/key_names.hpp"

#include <map>

#include "platform/terminal/keyboard.hpp"

namespace quillet::platform {
namespace {

struct NamedKey {
  std::string name;
  int code;
};

// Every key that has a name; the function-key rows are filled in below.
std::vector<NamedKey> Table() {
  std::vector<NamedKey> t = {
      {"CtrlA", key::kCtrlA},
      {"CtrlG", key::kBell},
      {"Backspace", key::kBackspace},
      {"Tab", key::kTab},
      {"CtrlEnter", key::kCtrlEnter},
      {"Enter", key::kEnter},
      {"Esc", key::kEsc},
      {"Space", ' '},
      {"CtrlBackspace", key::kCtrlBackspace},
      {"ShiftTab", key::kShiftTab},
      {"Home", key::kHome},
      {"Up", key::kUp},
      {"PgUp", key::kPgUp},
      {"Left", key::kLeft},
      {"Right", key::kRight},
      {"End", key::kEnd},
      {"Down", key::kDown},
      {"PgDn", key::kPgDn},
      {"Ins", key::kIns},
      {"Del", key::kDel},
      {"CtrlLeft", key::kCtrlLeft},
      {"CtrlRight", key::kCtrlRight},
      {"CtrlEnd", key::kCtrlEnd},
      {"CtrlPgDn", key::kCtrlPgDn},
      {"CtrlHome", key::kCtrlHome},
      {"CtrlPgUp", key::kCtrlPgUp},
      {"CtrlUp", key::kCtrlUp},
      {"CtrlDown", key::kCtrlDown},
      {"CtrlIns", key::kCtrlIns},
      {"CtrlDel", key::kCtrlDel},
      {"CtrlTab", key::kCtrlTab},
      {"AltHome", key::kAltHome},
      {"AltUp", key::kAltUp},
      {"AltPgUp", key::kAltPgUp},
      {"AltLeft", key::kAltLeft},
      {"AltRight", key::kAltRight},
      {"AltEnd", key::kAltEnd},
      {"AltDown", key::kAltDown},
      {"AltPgDn", key::kAltPgDn},
      {"AltIns", key::kAltIns},
      {"AltDel", key::kAltDel},
  };
  const std::pair<const char*, int> rows[] = {
      {"", key::kF1}, {"Shift", key::kShiftF1}, {"Ctrl", key::kCtrlF1}, {"Alt", key::kAltF1}};
  const std::pair<const char*, int> last[] = {
      {"", key::kF11}, {"Shift", key::kShiftF11}, {"Ctrl", key::kCtrlF11}, {"Alt", key::kAltF11}};
  for (const auto& [prefix, f1] : rows) {
    for (int i = 0; i < 10; ++i) t.push_back({prefix + ("F" + std::to_string(i + 1)), f1 - i});
  }
  for (const auto& [prefix, f11] : last) {
    for (int i = 0; i < 2; ++i) t.push_back({prefix + ("F" + std::to_string(i + 11)), f11 - i});
  }
  return t;
}

struct Maps {
  std::map<std::string, int, std::less<>> byName;
  std::map<int, std::string> byCode;
};

const Maps& TheMaps() {
  static const Maps maps = [] {
    Maps m;
    for (const NamedKey& k : Table()) {
      m.byName.emplace(k.name, k.code);
      m.byCode.emplace(k.code, k.name);
    }
    return m;
  }();
  return maps;
}

}  // namespace

std::optional<int> KeyCode(std::string_view name) {
  const auto& byName = TheMaps().byName;
  auto it = byName.find(name);
  if (it == byName.end()) return std::nullopt;
  return it->second;
}

std::string KeyName(int code) {
  const auto& byCode = TheMaps().byCode;
  if (auto it = byCode.find(code); it != byCode.end()) return it->second;
  if (code > ' ' && code < 127) return std::string(1, static_cast<char>(code));
  return std::to_string(code);
}

std::string KeyNames(const std::vector<int>& codes) {
  std::string out;
  for (int c : codes) out += (out.empty() ? "" : " ") + KeyName(c);
  return out;
}

}  // namespace quillet::platform
