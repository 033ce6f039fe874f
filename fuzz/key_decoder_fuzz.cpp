// The terminal key decoder on any bytes, with pauses longer than the Esc delay between them:
// every key it gives is one a PC keyboard delivers, it never holds more than one escape
// sequence's worth of bytes, a plain byte is one key at once, and a pause leaves nothing held
// (an unfinished escape sequence becomes its keys, an Esc first).
//
// Input: one byte of options (bit 0 UTF-8, bit 1 Backspace sends 8, bit 2 Shift+F keys as
// F11 and up, bit 3 teach a few sequences), then the bytes; 0xFF stands for a pause.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "platform/terminal/key_decoder.hpp"
#include "platform/terminal/keyboard.hpp"

namespace quillet::fuzz {

namespace {

namespace key = platform::key;

// No escape sequence a terminal sends for a key is longer; the decoder may hold no more.
constexpr std::size_t kMaxHeld = 48;
constexpr unsigned char kPause = 0xFF;
constexpr unsigned char kEsc = 0x1B;

// The extended codes of the PC's enhanced keyboard (the negatives of these scan codes): Alt
// with letters, digits and signs, the function keys F1-F12 plain and with Shift, Ctrl and Alt,
// the grey keys plain and with Ctrl and Alt, and the keypad with Ctrl and Alt.
bool IsPcExtendedScanCode(int s) {
  return s == 1 || s == 3 || (s >= 14 && s <= 28) || (s >= 30 && s <= 41) || (s >= 43 && s <= 53) ||
         s == 55 || (s >= 59 && s <= 68) || (s >= 71 && s <= 153) || s == 155 || s == 157 ||
         (s >= 159 && s <= 166);
}

bool IsKnownKey(int code) {
  if (code >= 1 && code <= 255) return true;
  return code < 0 && IsPcExtendedScanCode(-code);
}

class Harness {
 public:
  explicit Harness(std::uint8_t options) : decoder_(OptionsOf(options)) {
    backspace_ = (options & 2) ? 8 : 127;
    if (options & 8) {
      decoder_.AddSequence("\x1b[200~", 0);  // the start of a paste: dropped
      decoder_.AddSequence("\x1bOw", key::kHome);
      decoder_.AddSequence("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16~", key::kAltF1 - 9);
    }
  }

  void Feed(unsigned char byte) {
    const bool wasIdle = !decoder_.Waiting();
    decoder_.Feed(byte);
    const int keys = Drain();
    FUZZ_CHECK(
        decoder_.held().size() <= kMaxHeld,
        std::to_string(decoder_.held().size()) + " bytes held: " + Printable(decoder_.held()));
    FUZZ_CHECK(decoder_.Waiting() == !decoder_.held().empty(), std::string("Waiting() lies"));
    // A plain byte that arrives with nothing held is one key at once (a NUL none).
    if (wasIdle && byte < 0x80 && byte != kEsc) {
      FUZZ_CHECK(!decoder_.Waiting(), "byte " + std::to_string(byte) + " held");
      const int expected = byte == backspace_         ? key::kBackspace
                           : byte == 8 || byte == 127 ? key::kCtrlBackspace
                                                      : byte;
      if (byte == 0) {
        FUZZ_CHECK(keys == 0, std::string("a NUL gave a key"));
      } else {
        FUZZ_CHECK(keys == 1 && last_ == expected, "byte " + std::to_string(byte) + " gave " +
                                                       std::to_string(keys) + " keys, the last " +
                                                       std::to_string(last_));
      }
    }
  }

  void Pause() {
    const std::string held = decoder_.held();
    decoder_.Timeout();
    const int keys = Drain();
    FUZZ_CHECK(!decoder_.Waiting() && decoder_.held().empty(),
               "still held after a pause: " + Printable(decoder_.held()));
    // Esc bytes alone are Esc keys once no more bytes come; an unfinished escape sequence is the
    // keys it was made of, an Esc first; an unfinished character is dropped.
    if (!held.empty() && held.find_first_not_of(static_cast<char>(kEsc)) == std::string::npos) {
      FUZZ_CHECK(keys == static_cast<int>(held.size()) && last_ == key::kEsc,
                 std::to_string(held.size()) + " Esc bytes gave " + std::to_string(keys) + " keys");
    } else if (!held.empty() && static_cast<unsigned char>(held[0]) == kEsc) {
      FUZZ_CHECK(keys >= 1 && first_ == key::kEsc,
                 "a pause after " + Printable(held) + " gave no Esc first");
    } else {
      FUZZ_CHECK(keys == 0, "a pause after " + Printable(held) + " gave keys");
    }
  }

 private:
  static platform::KeyDecoder::Options OptionsOf(std::uint8_t options) {
    platform::KeyDecoder::Options o;
    o.utf8 = options & 1;
    o.backspaceByte = (options & 2) ? 8 : 127;
    o.shiftedFunctionKeysAsF11Up = options & 4;
    return o;
  }

  // Takes every decoded key, checks it and counts them.
  int Drain() {
    int n = 0;
    while (std::optional<int> k = decoder_.Next()) {
      FUZZ_CHECK(IsKnownKey(*k), "unknown key code " + std::to_string(*k));
      if (n == 0) first_ = *k;
      last_ = *k;
      ++n;
    }
    return n;
  }

  platform::KeyDecoder decoder_;
  int backspace_;
  int first_ = 0, last_ = 0;
};

void Run(Bytes& in) {
  Harness harness(in.Take());
  for (unsigned char byte : in.Rest()) {
    if (byte == kPause) {
      harness.Pause();
    } else {
      harness.Feed(byte);
    }
  }
  harness.Pause();
}

}  // namespace
}  // namespace quillet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::fuzz::Bytes in(data, size);
  quillet::fuzz::Run(in);
  return 0;
}
