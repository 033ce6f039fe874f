// The terminal's drawing: page 0 of the video memory onto the screen, the cells that changed,
// the cursor's place and shape, and a notice when the terminal is too small.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/terminal/terminal_state.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {

using terminal_internal::resizePending;

void Terminal::State::HandleResize() {
  resizePending = 0;
  winsize ws{};
  if (ioctl(options.outputFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  rows = LINES;
  cols = COLS;
  fullRedraw = true;
  clearok(curscr, TRUE);
}

void Terminal::State::DrawCell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  const int fg = attr & 15, bg = (attr >> 4) & 7;
  attr_t look = (attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  if (colours == 16) {
    pair = static_cast<short>(1 + bg * 16 + fg);
  } else if (colours == 8) {
    pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
    if (fg >= 8) look |= A_BOLD;
  } else {
    if (bg != 0) look |= A_REVERSE;
    if (fg >= 8) look |= A_BOLD;
  }
  wchar_t text[2] = {glyphs[ch], L'\0'};
  cchar_t cell;
  setcchar(&cell, text, look, pair, nullptr);
  mvadd_wch(row, col, &cell);
}

void Terminal::State::DrawNotice() {
  std::string text = "Please enlarge the terminal to 80 x 25 (it is " + std::to_string(cols) +
                     " x " + std::to_string(rows) + ")";
  text.resize(static_cast<std::size_t>(cols), ' ');
  attrset(A_REVERSE);
  mvaddnstr(rows - 1, 0, text.c_str(), cols);
  attrset(A_NORMAL);
}

void Terminal::State::Draw() {
  if (resizePending) HandleResize();
  ++draws;
  frames.Restart();
  const bool small = rows < kRows || cols < kCols;
  const int shownRows = std::max(0, std::min(kRows, small ? rows - 1 : rows));
  const int shownCols = std::min(kCols, cols);
  if (fullRedraw) erase();
  const Video::Page& page = video.pages[0];
  for (int r = 0; r < shownRows; ++r) {
    for (int c = 0; c < shownCols; ++c) {
      const int i = r * kCols + c;
      const std::uint8_t ch = page[i * 2], attr = page[i * 2 + 1];
      const std::uint16_t both = static_cast<std::uint16_t>(ch | attr << 8);
      if (fullRedraw || shown[i] != both) {
        DrawCell(r, c, ch, attr);
        shown[i] = both;
      }
    }
  }
  if (fullRedraw && small && rows > 0) DrawNotice();
  fullRedraw = false;

  const Cursor& cursor = video.cursor;
  CursorShape shape = ShapeOf(cursor, video.monochrome);
  if (cursor.row < 1 || cursor.row > shownRows || cursor.col < 1 || cursor.col > shownCols) {
    shape = CursorShape::kHidden;
  }
  if (shape != CursorShape::kHidden) move(cursor.row - 1, cursor.col - 1);
  if ((shape == CursorShape::kHidden) != (shownShape == CursorShape::kHidden)) {
    curs_set(shape == CursorShape::kHidden ? 0 : 1);
  }
  wnoutrefresh(stdscr);
  doupdate();
  if (shape != shownShape && shape != CursorShape::kHidden) {
    const std::string& code = shapeCodes[static_cast<int>(shape)];
    if (!code.empty()) {
      ssize_t ignored = write(options.outputFd, code.data(), code.size());
      (void)ignored;
      shapeSent = true;
    }
  }
  shownShape = shape;
}

void Terminal::Touch() {
  // Long runs of drawing without a key wait (building the pages) end here on SIGTERM or SIGHUP.
  ThrowIfTerminated();
  if (resizePending || s_->frames.Due()) s_->Draw();
}

void Terminal::Present() {
  s_->Draw();
}

void Terminal::Bell() {
  beep();
}

long Terminal::draws() const {
  return s_->draws;
}

}  // namespace quillet::platform
