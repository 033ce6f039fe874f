// A scripted machine in a temporary folder of its own, with a console on it, and helpers to
// fill and read back the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/scripted.hpp"
#include "screen/console.hpp"
#include "support/temp_dir.hpp"

namespace quillet::screen::testing {

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() : machine(folder.str()), console(machine.platform()) {}

  platform::Video& video() { return machine.video; }

  // Every cell of page 0 gets a character that depends on its place, in one attribute, so that
  // moved, kept and overwritten cells can be told apart.
  void FillPattern(std::uint8_t attribute = 0x4E) {
    for (int r = 1; r <= platform::kRows; ++r) {
      for (int c = 1; c <= platform::kCols; ++c) {
        video().ch(r, c) = static_cast<std::uint8_t>('A' + (r * 7 + c) % 26);
        video().attr(r, c) = attribute;
      }
    }
  }

  // The characters of row r, columns from..to.
  std::string Row(int r, int from = 1, int to = platform::kCols) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(video().ch(r, c)));
    return s;
  }

  quillet::testing::TempDir folder;
  platform::ScriptedPlatform machine;
  Console console;
};

}  // namespace quillet::screen::testing
