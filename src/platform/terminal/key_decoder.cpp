#include "platform/terminal/key_decoder.hpp"

#include <array>
#include <vector>

#include "platform/cp437.hpp"
#include "platform/terminal/keyboard.hpp"
#include "platform/utf8.hpp"

namespace quillet::platform {
namespace {

constexpr unsigned char kEscByte = 0x1B;

// Modifier bits as xterm numbers them (its parameter minus one); Meta counts as Alt.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

enum class Base {
  kNone,
  kChar,
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kBackTab,
  kFunction
};

// A key as the terminal names it: which key (with its function-key number or character) and
// which modifiers were held.
struct Press {
  Base base = Base::kNone;
  int n = 0;
  int mods = 0;
};

enum class Status {
  kIncomplete,  // more bytes may follow
  kComplete,    // the sequence ends here
  kBroken,      // the bytes make no sequence: the Esc is a key of its own, the rest taken afresh
  kLoneEsc,     // the first Esc is a key of its own: take the rest afresh
};

struct Parsed {
  Status status;
  Press press{};
};

Parsed Complete(Press p) {
  return {Status::kComplete, p};
}
Parsed Complete(Base b, int n = 0, int mods = 0) {
  return {Status::kComplete, {b, n, mods}};
}
Parsed Dropped() {
  return Complete(Base::kNone);
}

int ModsOf(int param) {
  if (param < 1) return 0;
  int bits = (param - 1) & 0xF;
  if (bits & kMeta) bits = (bits & ~kMeta) | kAlt;
  return bits;
}

// The numbers of the CSI n ~ keys.
Press NumberedKey(int n, bool shiftedAsF11Up) {
  switch (n) {
    case 1:
    case 7:
      return {Base::kHome};
    case 2:
      return {Base::kIns};
    case 3:
      return {Base::kDel};
    case 4:
    case 8:
      return {Base::kEnd};
    case 5:
      return {Base::kPgUp};
    case 6:
      return {Base::kPgDn};
    default:
      break;
  }
  if (n >= 11 && n <= 15) return {Base::kFunction, n - 10};
  if (n >= 17 && n <= 21) return {Base::kFunction, n - 11};
  if (shiftedAsF11Up) {
    static constexpr std::array<int, 12> kShifted = {1, 2, 3, 4, 0, 5, 6, 0, 7, 8, 9, 10};
    if (n >= 23 && n <= 34 && kShifted[n - 23] != 0)
      return {Base::kFunction, kShifted[n - 23], kShift};
    return {};
  }
  if (n == 23 || n == 24) return {Base::kFunction, n - 12};
  return {};
}

// The parameters of a sequence: numbers separated by ';' (sub-parameters after ':' ignored);
// -1 for an empty one.
std::vector<int> Numbers(std::string_view s) {
  std::vector<int> out;
  int value = -1;
  bool sub = false;
  for (char c : s) {
    if (c == ';') {
      out.push_back(value);
      value = -1;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub) {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 1'000'000) value = 1'000'000;
    }
  }
  out.push_back(value);
  return out;
}

int At(const std::vector<int>& v, std::size_t i) {
  return i < v.size() ? v[i] : -1;
}

Press LetterKey(char final) {
  switch (final) {
    case 'A':
      return {Base::kUp};
    case 'B':
      return {Base::kDown};
    case 'C':
      return {Base::kRight};
    case 'D':
      return {Base::kLeft};
    case 'H':
      return {Base::kHome};
    case 'F':
      return {Base::kEnd};
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return {Base::kFunction, final - 'P' + 1};
    default:
      return {};
  }
}

// ESC [ ... : xterm, tmux, screen, rxvt and the Linux console.
Parsed ParseCsi(std::string_view s, const KeyDecoder::Options& options) {
  if (s.size() == 2) return {Status::kIncomplete};
  if (s[2] == '[') {  // Linux console F1-F5: ESC [ [ A .. E
    if (s.size() == 3) return {Status::kIncomplete};
    if (s[3] >= 'A' && s[3] <= 'E') return Complete(Base::kFunction, s[3] - 'A' + 1);
    return Dropped();
  }
  if (s[2] == 'M') {  // an X10 mouse report: three raw bytes follow
    return s.size() < 6 ? Parsed{Status::kIncomplete} : Dropped();
  }
  std::size_t i = 2;
  bool intermediate = false;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '$') break;  // rxvt's Shift suffix
    if (c >= 0x30 && c <= 0x3F) continue;
    if (c >= 0x20 && c <= 0x2F) {
      intermediate = true;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) break;
    return {Status::kBroken};
  }
  if (i == s.size()) return s.size() > 40 ? Dropped() : Parsed{Status::kIncomplete};
  char final = s[i];
  std::string_view params = s.substr(2, i - 2);
  if (intermediate || (!params.empty() && params[0] >= '<' && params[0] <= '?')) return Dropped();
  std::vector<int> p = Numbers(params);
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (At(p, 0) == 27 && final == '~' && p.size() >= 3) {  // xterm's modifyOtherKeys form
      return Complete(Base::kChar, At(p, 2), ModsOf(At(p, 1)));
    }
    Press key = NumberedKey(At(p, 0), options.shiftedFunctionKeysAsF11Up);
    key.mods |= ModsOf(At(p, 1));
    if (final == '$') key.mods |= kShift;
    if (final == '^') key.mods |= kCtrl;
    if (final == '@') key.mods |= kCtrl | kShift;
    return Complete(key);
  }
  if (final == 'u') return Complete(Base::kChar, At(p, 0), ModsOf(At(p, 1)));
  if (final == 'Z') return Complete(Base::kBackTab);
  if (final >= 'a' && final <= 'd') {  // rxvt's Shift+arrows
    Press key = LetterKey(static_cast<char>(final - 'a' + 'A'));
    key.mods = kShift;
    return Complete(key);
  }
  Press key = LetterKey(final);
  key.mods = ModsOf(At(p, 1));
  return Complete(key);
}

// ESC O ... : application-mode cursor keys, F1-F4, the keypad, rxvt's Ctrl+arrows.
Parsed ParseSs3(std::string_view s) {
  std::size_t i = 2;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= '0' && c <= '9') || c == ';') continue;
    if (c >= 0x40 && c <= 0x7E) break;
    return {Status::kBroken};
  }
  if (i == s.size()) return s.size() > 12 ? Dropped() : Parsed{Status::kIncomplete};
  char final = s[i];
  std::vector<int> p = Numbers(s.substr(2, i - 2));
  int mods = ModsOf(p.back());
  if (final >= 'a' && final <= 'd') {
    Press key = LetterKey(static_cast<char>(final - 'a' + 'A'));
    key.mods = kCtrl;
    return Complete(key);
  }
  if (final == 'M') return Complete(Base::kChar, 13, mods);
  if (final == 'X') return Complete(Base::kChar, '=', mods);
  if (final >= 'j' && final <= 'y') return Complete(Base::kChar, final - 0x40, mods);
  Press key = LetterKey(final);
  key.mods = mods;
  return Complete(key);
}

Parsed ParseEscape(std::string_view s, const KeyDecoder::Options& options) {
  if (s.size() == 1) return {Status::kIncomplete};
  unsigned char b = static_cast<unsigned char>(s[1]);
  if (b == kEscByte) {  // Esc as the Alt prefix of a sequence (rxvt), or two Esc keys
    if (s.size() > 2 && static_cast<unsigned char>(s[2]) == kEscByte) return {Status::kLoneEsc};
    Parsed inner = ParseEscape(s.substr(1), options);
    if (inner.status == Status::kComplete) inner.press.mods |= kAlt;
    return inner;
  }
  if (b == '[') return ParseCsi(s, options);
  if (b == 'O') return ParseSs3(s);
  // Esc and then an ordinary key, typed fast or pasted: two keys.
  return {Status::kLoneEsc};
}

// PC codes of the grey keys: plain (or with Shift), with Ctrl, with Alt.
struct NavCodes {
  Base base;
  int plain, ctrl, alt;
};
constexpr std::array<NavCodes, 10> kNavCodes = {{
    {Base::kHome, key::kHome, key::kCtrlHome, key::kAltHome},
    {Base::kUp, key::kUp, key::kCtrlUp, key::kAltUp},
    {Base::kPgUp, key::kPgUp, key::kCtrlPgUp, key::kAltPgUp},
    {Base::kLeft, key::kLeft, key::kCtrlLeft, key::kAltLeft},
    {Base::kRight, key::kRight, key::kCtrlRight, key::kAltRight},
    {Base::kEnd, key::kEnd, key::kCtrlEnd, key::kAltEnd},
    {Base::kDown, key::kDown, key::kCtrlDown, key::kAltDown},
    {Base::kPgDn, key::kPgDn, key::kCtrlPgDn, key::kAltPgDn},
    {Base::kIns, key::kIns, key::kCtrlIns, key::kAltIns},
    {Base::kDel, key::kDel, key::kCtrlDel, key::kAltDel},
}};

int CharCode(int c, int mods) {
  if (mods & kAlt) return 0;
  bool ctrl = mods & kCtrl, shift = mods & kShift;
  switch (c) {
    case '\r':
      return ctrl ? key::kCtrlEnter : key::kEnter;
    case '\t':
      return shift ? key::kShiftTab : ctrl ? key::kCtrlTab : key::kTab;
    case '\x1b':
      return key::kEsc;
    case '\b':
    case 0x7F:
      return ctrl ? key::kCtrlBackspace : key::kBackspace;
    default:
      break;
  }
  if (ctrl) {
    if ((c >= '@' && c <= '_') || (c >= 'a' && c <= 'z')) return c & 0x1F;
    return 0;
  }
  if (shift && c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 32 && c <= 126) return c;
  if (c >= 0xA0) {
    std::optional<std::uint8_t> pc = UnicodeToCp437(static_cast<char32_t>(c));
    if (pc && *pc >= 128) return *pc;
  }
  return 0;
}

// The PC code of a key, or 0 when the PC keyboard has none for it.
int PcCode(const Press& p) {
  switch (p.base) {
    case Base::kNone:
      return 0;
    case Base::kChar:
      return CharCode(p.n, p.mods);
    case Base::kBackTab:
      return (p.mods & kAlt) ? 0 : key::kShiftTab;
    case Base::kFunction: {
      int i = p.n - 1;
      if (i >= 0 && i < 10) {
        if (p.mods & kAlt) return key::kAltF1 - i;
        if (p.mods & kCtrl) return key::kCtrlF1 - i;
        if (p.mods & kShift) return key::kShiftF1 - i;
        return key::kF1 - i;
      }
      if (i == 10 || i == 11) {  // F11, F12
        int j = i - 10;
        if (p.mods & kAlt) return key::kAltF11 - j;
        if (p.mods & kCtrl) return key::kCtrlF11 - j;
        if (p.mods & kShift) return key::kShiftF11 - j;
        return key::kF11 - j;
      }
      return 0;
    }
    default:
      for (const NavCodes& n : kNavCodes) {
        if (n.base != p.base) continue;
        if (p.mods & kAlt) return n.alt;
        if (p.mods & kCtrl) return n.ctrl;
        return n.plain;
      }
      return 0;
  }
}

}  // namespace

void KeyDecoder::AddSequence(std::string_view bytes, int code) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != kEscByte) return;
  taught_[std::string(bytes)] = code;
}

void KeyDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(static_cast<unsigned char>(c));
}

void KeyDecoder::Feed(unsigned char byte) {
  if (!pending_.empty()) {
    if (static_cast<unsigned char>(pending_[0]) == kEscByte) {
      FeedEscape(byte);
    } else {
      FeedUtf8(byte);
    }
    return;
  }
  if (byte == kEscByte) {
    pending_.push_back(static_cast<char>(byte));
  } else if (byte >= 0x80 && options_.utf8) {
    FeedUtf8(byte);
  } else {
    Emit(PlainKey(byte));
  }
}

int KeyDecoder::PlainKey(unsigned char byte) const {
  if (byte == options_.backspaceByte) return key::kBackspace;
  if (byte == 8 || byte == 127) return key::kCtrlBackspace;
  if (byte >= 0x80) {  // a Latin-1 character
    std::optional<std::uint8_t> pc = UnicodeToCp437(byte);
    return pc && *pc >= 128 ? *pc : 0;
  }
  return byte;  // 0 (Ctrl+Space) has no code and is dropped
}

void KeyDecoder::FeedEscape(unsigned char byte) {
  pending_.push_back(static_cast<char>(byte));
  if (auto it = taught_.find(pending_); it != taught_.end()) {
    pending_.clear();
    Emit(it->second);
    return;
  }
  Parsed p = ParseEscape(pending_, options_);
  switch (p.status) {
    case Status::kIncomplete:
      return;
    case Status::kComplete: {
      int code = PcCode(p.press);
      if (code == 0 && IsPrefixOfTaught()) return;
      pending_.clear();
      Emit(code);
      return;
    }
    case Status::kBroken:
    case Status::kLoneEsc:
      if (IsPrefixOfTaught()) return;
      SplitOffEsc();
      return;
  }
}

void KeyDecoder::FeedUtf8(unsigned char byte) {
  const bool open = !utf8_.idle();
  switch (utf8_.Feed(byte)) {
    case Utf8Sequence::Step::kMore:
      pending_.push_back(static_cast<char>(byte));
      return;
    case Utf8Sequence::Step::kCharacter: {
      pending_.clear();
      std::optional<std::uint8_t> pc = UnicodeToCp437(utf8_.character());
      if (pc && *pc >= 128) Emit(*pc);
      return;
    }
    case Utf8Sequence::Step::kInvalid:
      // A stray continuation or an invalid lead byte is dropped; a character cut short by
      // another byte is dropped and that byte read afresh.
      pending_.clear();
      if (open && (byte & 0xC0) != 0x80) Feed(byte);
      return;
  }
}

void KeyDecoder::SplitOffEsc() {
  std::string rest = pending_.substr(1);
  pending_.clear();
  Emit(key::kEsc);
  Feed(rest);
}

void KeyDecoder::Timeout() {
  // An unfinished escape sequence is the keys it was made of; an unfinished character is dropped.
  while (!pending_.empty() && static_cast<unsigned char>(pending_[0]) == kEscByte) SplitOffEsc();
  pending_.clear();
  utf8_.Reset();
}

std::optional<int> KeyDecoder::Next() {
  if (keys_.empty()) return std::nullopt;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Emit(int code) {
  if (code != 0) keys_.push_back(code);
}

bool KeyDecoder::IsPrefixOfTaught() const {
  auto it = taught_.lower_bound(pending_);
  return it != taught_.end() && it->first.size() > pending_.size() &&
         it->first.compare(0, pending_.size(), pending_) == 0;
}

}  // namespace quillet::platform
