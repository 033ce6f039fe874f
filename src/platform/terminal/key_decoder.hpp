// Turns the bytes a terminal sends for key presses into the PC's key codes (see keyboard.hpp).
// Knows the sequences of xterm and its kin, tmux and screen, the Linux console and rxvt, and can
// be taught further ones (from the terminal description). Pure: bytes in, codes out; the caller
// says when no further byte came within the Esc delay, so that a lone Esc can be told from the
// start of a sequence.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quillet::platform {

class KeyDecoder {
 public:
  struct Options {
    // Bytes 128-255 are UTF-8; otherwise each is one Latin-1 character.
    bool utf8 = true;
    // The byte the terminal's Backspace key sends (its erase character); the other of 8 and 127
    // is Ctrl+Backspace. The PC calls them 8 and 127.
    unsigned char backspaceByte = 127;
    // rxvt and the Linux console send Shift+F1..F10 as F11..F20 (ESC [23~ ... ESC [34~); others
    // send ESC [23~ and ESC [24~ for F11 and F12.
    bool shiftedFunctionKeysAsF11Up = false;
  };

  KeyDecoder() : KeyDecoder(Options{}) {}
  explicit KeyDecoder(Options options) : options_(options) {}

  // Teaches one more escape sequence; code 0 makes its key one that is dropped. A taught
  // sequence wins over the built-in rules. Sequences must start with Esc.
  void AddSequence(std::string_view bytes, int code);

  void Feed(std::string_view bytes);
  void Feed(unsigned char byte);
  // No byte arrived within the Esc delay: the held bytes of an unfinished escape sequence become
  // the separate keys they were (Esc, then each byte); an unfinished UTF-8 character is dropped.
  void Timeout();

  // Bytes are held that wait for more (the caller should wait no longer than the Esc delay).
  bool Waiting() const { return !pending_.empty(); }
  // The oldest decoded key, if any.
  std::optional<int> Next();

  // The bytes of an unfinished escape or UTF-8 sequence, held until it completes or times out.
  const std::string& held() const { return pending_; }

 private:
  void FeedEscape(unsigned char byte);
  void FeedUtf8(unsigned char byte);
  // The held Esc becomes a key of its own and the bytes after it are taken afresh.
  void SplitOffEsc();
  void Emit(int code);
  int PlainKey(unsigned char byte) const;
  bool IsPrefixOfTaught() const;

  Options options_;
  std::string pending_;  // an unfinished escape or UTF-8 sequence
  Utf8Sequence utf8_;    // the UTF-8 sequence pending_ holds
  std::deque<int> keys_;
  std::map<std::string, int> taught_;
};

}  // namespace quillet::platform
