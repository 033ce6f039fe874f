// The key decoder on byte streams: what a fast typist or a paste sends after an Esc.
#include "platform/terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/key_names.hpp"
#include "platform/terminal/keyboard.hpp"

namespace quillet::platform {
namespace {

std::vector<int> Decode(const std::string& bytes, bool pauseAtEnd = true) {
  KeyDecoder decoder;
  decoder.Feed(bytes);
  if (pauseAtEnd) decoder.Timeout();
  std::vector<int> keys;
  while (auto k = decoder.Next()) keys.push_back(*k);
  return keys;
}

TEST(KeyDecoder, EscBeforeWhatMakesNoSequenceIsTheSeparateKeys) {
  struct Case {
    const char* bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"\x1b"
       "x",
       {key::kEsc, 'x'}},
      {"\x1b"
       "B",
       {key::kEsc, 'B'}},
      {"\x1b\r", {key::kEsc, key::kEnter}},
      {"\x1b\x1b"
       "q",
       {key::kEsc, key::kEsc, 'q'}},
      {"\x1b[\r", {key::kEsc, '[', key::kEnter}},  // no sequence goes on with a CR
      {"\x1b[", {key::kEsc, '['}},                 // cut short by the pause
      {"\x1b\xc3\xa9", {key::kEsc, 0x82}},         // Esc, then an e acute
      {"\x1bO\r", {key::kEsc, 'O', key::kEnter}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyNames(Decode(c.bytes)), KeyNames(c.keys)) << c.bytes + 1;
}

TEST(KeyDecoder, KnownSequencesStayOneKey) {
  struct Case {
    const char* bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"\x1b[A", {key::kUp}},
      {"\x1bOP", {key::kF1}},
      {"\x1b[1;3P", {key::kAltF1}},
      {"\x1b\x1b[A"
       "x",
       {-152, 'x'}},           // Alt+Up from rxvt, then x
      {"\x1b[23~", {-133}},    // F11
      {"\x1b[24;5~", {-138}},  // Ctrl+F12
      {"\x1b[1;5D", {-115}},   // Ctrl+Left
      {"\x1b[5;5~", {-132}},   // Ctrl+PgUp
      {"\x1b[3;3~", {-163}},   // Alt+Del
      {"\x1b[I", {}},          // a focus report has no key
      {"\x1b", {key::kEsc}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyNames(Decode(c.bytes)), KeyNames(c.keys)) << c.bytes + 1;
  // Without the pause a sequence's start is still held.
  EXPECT_EQ(Decode("\x1b[", false), std::vector<int>{});
}

}  // namespace
}  // namespace quillet::platform
