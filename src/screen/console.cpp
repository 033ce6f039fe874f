#include "screen/console.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/text_row.hpp"

namespace quillet::screen {

using platform::kCols;
using platform::kRows;

void Console::Color(int foreground, int background) {
  attribute_ = (foreground & 15) + (background & 7) * 16 + (foreground >= 16 ? 128 : 0);
}

void Console::Locate(int row, int col) {
  MoveTo(row, col);
  video_.cursor.visible = false;
}

void Console::MoveTo(int row, int col) {
  video_.cursor.row = std::clamp(row, 1, kRows);
  video_.cursor.col = std::clamp(col, 1, kCols);
  pendingWrap_ = false;
}

void Console::NewLine() {
  pendingWrap_ = false;
  video_.cursor.col = 1;
  if (video_.cursor.row < kRows) {
    ++video_.cursor.row;
    return;
  }
  // Below the last row: the screen scrolls up one row.
  auto& page = video_.pages[0];
  std::memmove(page.data(), page.data() + kCols * 2, (kRows - 1) * kCols * 2);
  for (int c = 1; c <= kCols; ++c) {
    video_.ch(kRows, c) = ' ';
    video_.attr(kRows, c) = static_cast<std::uint8_t>(attribute_);
  }
}

namespace {

// Character and attribute bytes of a run of cells; four cells at a time where the byte order
// allows, as this runs for every character the program shows.
void PutCells(std::uint8_t* cell, std::string_view text, std::uint8_t attr) {
  std::size_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t attrs = 0x0100010001000100ULL * attr;
    for (; k + 4 <= text.size(); k += 4, cell += 8) {
      std::uint32_t four;
      std::memcpy(&four, text.data() + k, 4);
      std::uint64_t spread = four;
      spread = (spread | spread << 16) & 0x0000FFFF0000FFFFULL;
      spread = (spread | spread << 8) & 0x00FF00FF00FF00FFULL;
      spread |= attrs;
      std::memcpy(cell, &spread, 8);
    }
  }
  for (; k < text.size(); ++k) {
    *cell++ = static_cast<std::uint8_t>(text[k]);
    *cell++ = attr;
  }
}

}  // namespace

void Console::Print(std::string_view text, bool lineEnd) {
  const auto attr = static_cast<std::uint8_t>(attribute_);
  std::size_t i = 0;
  while (i < text.size()) {
    if (pendingWrap_) NewLine();
    const int row = video_.cursor.row;
    const platform::RowLayout laid = platform::LayOutRow(
        text.substr(i), video_.cursor.col, [this, row, attr](int column, std::string_view cells) {
          PutCells(&video_.ch(row, column), cells, attr);
        });
    i += laid.used;
    if (laid.column > kCols) {
      video_.cursor.col = kCols;
      pendingWrap_ = true;
    } else {
      video_.cursor.col = laid.column;
    }
  }
  if (lineEnd) NewLine();
  display_.Touch();
}

namespace {

// The text of FormatNumber in `text`; returns its end.
char* NumberText(long value, char (&text)[24]) {
  // The magnitude is taken unsigned so that the most negative value has one too.
  const unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  text[0] = value < 0 ? '-' : ' ';
  char* end = std::to_chars(text + 1, text + sizeof text - 1, magnitude).ptr;
  *end++ = ' ';
  return end;
}

}  // namespace

std::string Console::FormatNumber(long value) {
  char text[24];
  return std::string(text, NumberText(value, text));
}

void Console::AppendNumber(std::string& out, long value) {
  char text[24];
  out.append(text, NumberText(value, text));
}

void Console::PrintNumber(long value, bool lineEnd) {
  char text[24];
  Print(std::string_view(text, static_cast<std::size_t>(NumberText(value, text) - text)), lineEnd);
}

void Console::Cls() {
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      video_.ch(r, c) = ' ';
      video_.attr(r, c) = static_cast<std::uint8_t>(attribute_);
    }
  }
  MoveTo(1, 1);
  display_.Touch();
}

int Console::ScreenChar(int row, int col) const {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return 0;
  return video_.ch(row, col);
}

int Console::WaitKey() {
  display_.Present();
  if (heldKey_) return *std::exchange(heldKey_, std::nullopt);
  return keyboard_.WaitKey();
}

std::optional<int> Console::PollKey() {
  display_.Touch();
  if (heldKey_) return std::exchange(heldKey_, std::nullopt);
  return keyboard_.PollKey();
}

bool Console::KeyWaiting() {
  if (!heldKey_) heldKey_ = keyboard_.PollKey();
  return heldKey_.has_value();
}

}  // namespace quillet::screen
