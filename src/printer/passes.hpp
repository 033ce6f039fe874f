// The print passes: which pages go on which sheet side, how often, and the turn-paper prompt.
#pragma once

#include "platform/files/file_system.hpp"
#include "printer/output_channel.hpp"
#include "printer/page_reader.hpp"
#include "printer/printer_state.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// What one print job works with; every path returns when it is finished, stopped by a key or
// quit at the turn-paper prompt, and the completion follows.
struct Job {
  screen::Console& console;
  platform::FileSystem& files;
  const settings::Settings& settings;
  PrinterState& printer;
  OutputChannel& channel;
  int PageCount;
  // The pages read ahead for the pass under way; none: each is opened when it is needed.
  PageReader* reader = nullptr;
};

void PrintBookletPath(Job& job);
void PrintLandscapeSinglePath(Job& job);
// Single-sided unless Sides is exactly "D".
void PrintPortraitPath(Job& job);

// Between the two passes of a double-sided job: waits, asks for the stack to be turned over and
// starts the second pass's counters afresh. False when the user quit with Q (the printer has
// been reset).
bool TurnPaperPrompt(Job& job, int seconds);

}  // namespace quillet::printer
