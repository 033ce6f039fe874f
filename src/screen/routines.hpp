// The separately built screen, file and timing routines: fixed argument lists, results as 0 for
// success and -1 for failure, bad arguments corrected or ignored as each one says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/file_system.hpp"
#include "platform/terminal/video.hpp"
#include "screen/console.hpp"

namespace quillet::screen {

// foreground + (background AND 15) x 16; the foreground is not masked.
int ATTRCALC(int foreground, int background);

// 0 when a file or folder of that name (the characters up to the NUL) exists, -1 otherwise or
// for an empty string.
int FILEFIND(const platform::FileSystem& files, std::string_view name);

// Clears (lines 0) or scrolls up by lines the rectangle, in the attribute its top-left cell had;
// the cursor is left at that cell.
void WINDCLR(Console& console, int top, int left, int bottom, int right, int lines);

// Copies a whole page to or from a 4000-byte buffer; -1 for a page outside 0-3.
int SCRNSAVE(const Console& console, platform::Video::Page& buffer, int page);
int SCRNREST(Console& console, const platform::Video::Page& buffer, int page);

// Waits n clock ticks (n taken as unsigned 16 bits); SECWAIT waits n x 18 ticks.
void TICKWAIT(Console& console, int ticks);
void SECWAIT(Console& console, int seconds);

// Copies the character codes of count cells of page 0, from (row, column) on in reading order,
// into the first characters of buffer; never past the page's end or the buffer's length.
void SCRNREAD(const Console& console, int row, int column, int count, std::string& buffer);

// Writes text into page 0 from (row, column) on in reading order, each cell with the low byte of
// attribute; cells outside the page are skipped. Cursor and colours do not change.
void SCRNWRIT(Console& console, std::string_view text, int row, int column, int attribute);

}  // namespace quillet::screen
