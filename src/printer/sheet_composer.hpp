// The sheet line composer: one side of one sheet, built line by line from one or two page files,
// framed, with header, footer and page numbers, progress on screen and a key to stop the job.
#pragma once

#include "printer/job.hpp"

namespace quillet::printer {

// The pass a sheet side belongs to; each has its own layout of pages, header and progress.
enum class Pass {
  kBookletSideOne,
  kBookletSideTwo,
  kLandscapeSingle,
  kPortraitSingle,
  kPortraitSideOne,
  kPortraitSideTwo,
};

enum class SideResult { kDone, kStopped };

// Stopped: a key was pressed; ResetString has been sent and nothing more may be printed.
SideResult PrintLandscapeSide(Job& job, Pass pass, int LowPage, int HighPage);
SideResult PrintPortraitSide(Job& job, Pass pass, int LowPage);

}  // namespace quillet::printer
