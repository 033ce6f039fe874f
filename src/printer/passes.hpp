// The print passes: which pages go on which sheet side, how often, and the turn-paper prompt.
#pragma once

#include "printer/job.hpp"

namespace quillet::printer {

void PrintBookletPath(Job& job);
void PrintLandscapeSinglePath(Job& job);
// Single-sided unless the job is double-sided.
void PrintPortraitPath(Job& job);

// Between the two passes of a double-sided job: waits, asks for the stack to be turned over and
// starts the second pass's counters afresh. False when the user quit with Q (the printer has
// been reset).
bool TurnPaperPrompt(Job& job, int seconds);

// How far the pages of the sheet at `place` of its signature (0 outermost) move toward the
// fold for a creep of `microns` a sheet: whole dots at 300 an inch, rounded.
int CreepDots(int microns, int place);

}  // namespace quillet::printer
