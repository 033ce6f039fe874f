// The sheet line composer: one side of one sheet, built line by line from one or two page files,
// framed, with header, footer and page numbers; each line told to the job view, which may stop
// the job.
#pragma once

#include "printer/job.hpp"

namespace quillet::printer {

enum class SideResult { kDone, kStopped };

// Stopped: a key was pressed; ResetString has been sent and nothing more may be printed.
// creepDots moves both pages toward the fold by that many dots (300 an inch): the left page's
// lines begin that far to the right, the right page's that far to the left.
SideResult PrintLandscapeSide(Job& job, Pass pass, int LowPage, int HighPage, int creepDots = 0);
SideResult PrintPortraitSide(Job& job, Pass pass, int LowPage);

}  // namespace quillet::printer
