// The progress of quillet --print as its reader gets it: on a terminal one line drawn again in
// place, on a pipe or a file a line a pass and one at the end, never one a sheet.
#include "control/script_job_view.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillet::control {
namespace {

using printer::Pass;
using printer::SheetSide;

// A booklet of 8 pages in 2 copies, then the wait of a spooler that counts its sheets and stops,
// then the end: what standard error receives.
std::string Played(bool onTerminal) {
  ScriptJobView view("report.txt", nullptr);
  view.ReadOnTerminal(onTerminal);
  ::testing::internal::CaptureStderr();
  for (int copy = 1; copy <= 2; ++copy) {
    view.SideBegins({Pass::kBookletSideOne, 1, 1, 8, copy, 2, false});
    view.SideBegins({Pass::kBookletSideOne, 2, 3, 6, copy, 2, false});
  }
  view.Waiting("Side one at OFFICE: processing, 1 sheet printed");
  view.Waiting("Side one at OFFICE: processing, 3 sheets printed");
  view.Waiting("OFFICE is stopped: Out of toner");
  view.Waiting("OFFICE is stopped: Out of toner");
  for (int copy = 1; copy <= 2; ++copy) {
    view.SideBegins({Pass::kBookletSideTwo, 1, 2, 7, copy, 2, false});
    view.SideBegins({Pass::kBookletSideTwo, 2, 4, 5, copy, 2, false});
  }
  view.Done();
  view.EndLine();
  return ::testing::internal::GetCapturedStderr();
}

TEST(ScriptJobView, OnAFileALineAPassAndOneForTheDocument) {
  EXPECT_EQ(Played(false),
            "report.txt: printing side one, copy 1 of 2\n"
            "report.txt: printing side one, copy 2 of 2\n"
            "report.txt: Side one at OFFICE: processing, 1 sheet printed\n"
            "report.txt: OFFICE is stopped: Out of toner\n"
            "report.txt: printing side two, copy 1 of 2\n"
            "report.txt: printing side two, copy 2 of 2\n"
            "report.txt: printed, 4 sheets\n");
}

TEST(ScriptJobView, OnATerminalOneLineDrawnAgainInPlace) {
  const std::string k = "\x1b[K";
  EXPECT_EQ(Played(true),
            "\rreport.txt: Printing side one, sheet 1: pages 1 and 8, copy 1 of 2" + k +
                "\rreport.txt: Printing side one, sheet 2: pages 3 and 6, copy 1 of 2" + k +
                "\rreport.txt: Printing side one, sheet 1: pages 1 and 8, copy 2 of 2" + k +
                "\rreport.txt: Printing side one, sheet 2: pages 3 and 6, copy 2 of 2" + k +
                "\nreport.txt: Side one at OFFICE: processing, 1 sheet printed\n"
                "\rreport.txt: Side one at OFFICE: processing, 3 sheets printed" +
                k + "\nreport.txt: OFFICE is stopped: Out of toner\n" +
                "\rreport.txt: Printing side two, sheet 1: pages 2 and 7, copy 1 of 2" + k +
                "\rreport.txt: Printing side two, sheet 2: pages 4 and 5, copy 1 of 2" + k +
                "\rreport.txt: Printing side two, sheet 1: pages 2 and 7, copy 2 of 2" + k +
                "\rreport.txt: Printing side two, sheet 2: pages 4 and 5, copy 2 of 2" + k +
                "\rreport.txt: printed, 4 sheets" + k + "\n");
}

// A printer with a duplexer prints each sheet's front and back in one pass: one sheet each.
TEST(ScriptJobView, ADuplexSheetIsOneSheet) {
  ScriptJobView view("report.txt", nullptr);
  view.ReadOnTerminal(false);
  ::testing::internal::CaptureStderr();
  view.SideBegins({Pass::kPortraitSideOne, 1, 1, 0, 1, 1, true});
  view.SideBegins({Pass::kPortraitSideTwo, 1, 2, 0, 1, 1, true});
  view.SideBegins({Pass::kPortraitSideOne, 2, 3, 0, 1, 1, true});
  view.Done();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "report.txt: printing both sides\nreport.txt: printed, 2 sheets\n");
}

}  // namespace
}  // namespace quillet::control
