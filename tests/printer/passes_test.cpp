#include "printer/passes.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "platform/errors.hpp"
#include "printer/setup.hpp"
#include "printer_fixture.hpp"

namespace quillet::printer {
namespace {

using platform::PortId;
using testing::Count;
using testing::Lines;

using Sheet = std::pair<int, int>;

// The pages of each sheet side in print order, found by their first lines: (left, right) in
// landscape, (page, 0) in portrait.
std::vector<Sheet> SidesPrinted(const std::string& bytes) {
  std::vector<Sheet> sides;
  for (const std::string& line : Lines(bytes)) {
    if (line.size() >= 176 && line.compare(5, 3, "l01") == 0) {
      sides.emplace_back(std::stoi(line.substr(3, 2)), std::stoi(line.substr(95, 2)));
    } else if (line.size() == 80 && line[0] == 'p' && line.compare(3, 3, "l01") == 0) {
      sides.emplace_back(std::stoi(line.substr(1, 2)), 0);
    }
  }
  return sides;
}

struct PassRig {
  PassRig(const char* orientation, const char* sides, int copies, int pages) : pages(pages) {
    rig.settings.Orientation = orientation;
    rig.settings.Sides = sides;
    rig.settings.Copies = static_cast<std::int16_t>(copies);
    PrinterSetup(rig.settings, rig.printer);
    rig.WritePages(pages);
    rig.Open();
  }
  // Runs the path the layout takes and closes the channel, as the completion would.
  void Run() {
    Job job = rig.MakeJob(pages);
    running = &job;
    if (rig.settings.Orientation == "P") {
      PrintPortraitPath(job);
    } else if (rig.settings.Sides == "D") {
      PrintBookletPath(job);
    } else {
      PrintLandscapeSinglePath(job);
    }
    rig.channel->Close();
    running = nullptr;
  }
  const std::string& Received() { return rig.Received(); }

  testing::Rig rig;
  int pages;
  Job* running = nullptr;  // the job while Run() prints it
};

TEST(PrintPasses, BookletOfEightPagesInTwoCopies) {
  PassRig p("L", "D", 2, 8);
  std::size_t sentAtPrompt = 0;
  p.rig.keyboard.probe = [&] {
    sentAtPrompt = p.Received().size();
    EXPECT_EQ(p.rig.printer.TimeoutRetries, 0);
    EXPECT_EQ(p.rig.ScreenText(14, 6, 47), "Turn paper over and place back in sheet feeder.");
    EXPECT_EQ(p.rig.ScreenText(15, 6, 41), "Press any key to continue or -Q- to quit.");
  };
  p.rig.keyboard.AddScript("@1000000 <Enter>");
  p.rig.printer.TimeoutRetries = 5;
  p.Run();
  EXPECT_EQ(SidesPrinted(p.Received()), (std::vector<Sheet>{{8, 1},
                                                            {6, 3},
                                                            {8, 1},
                                                            {6, 3},  //
                                                            {2, 7},
                                                            {4, 5},
                                                            {2, 7},
                                                            {4, 5}}));
  // Side one is on paper before the user is asked to turn it over.
  EXPECT_EQ(SidesPrinted(p.Received().substr(0, sentAtPrompt)).size(), 4u);
  EXPECT_EQ(p.Received().substr(sentAtPrompt - 6, 6), " \r\n \r\n");
  EXPECT_EQ(Count(p.Received(), p.rig.printer.SetupString), 2);
  EXPECT_EQ(Count(p.Received().substr(sentAtPrompt), p.rig.printer.SetupString), 0);
  ASSERT_EQ(p.rig.machine.clock.sleeps.size(), 1u);
  EXPECT_EQ(p.rig.machine.clock.sleeps[0].ticks, 8u * 18);
  EXPECT_EQ(p.rig.machine.display.bells, 1);
  EXPECT_EQ(p.rig.ScreenText(13, 6, 17), "Printing side one");
  EXPECT_EQ(p.rig.ScreenText(14, 6, 47), "Turn paper over and place back in sheet feeder.");
  EXPECT_EQ(p.rig.ScreenText(16, 6, 17), "Printing side two");
  EXPECT_EQ(p.rig.ScreenText(16, 24, 32), "pages 4 and 5 line 66  Copy 2   ");
  EXPECT_EQ(p.rig.printer.CopiesDone, 2);
}

// Every pass opens its pages in the order its read-ahead expects, copy after copy: at every page
// line the reader is still serving them from its thread, never fallen back to opening each on
// the spot. (The output would be the same either way; only the waiting for the disk differs.)
TEST(PrintPasses, EveryPassTakesItsPagesInTheOrderTheyWereReadAhead) {
  struct Layout {
    const char* orientation;
    const char* sides;
    int pages;
  };
  for (const Layout& l :
       {Layout{"L", "D", 8}, Layout{"L", "S", 6}, Layout{"P", "S", 3}, Layout{"P", "D", 4}}) {
    SCOPED_TRACE(std::string(l.orientation) + l.sides);
    PassRig p(l.orientation, l.sides, 2, l.pages);
    p.rig.keyboard.AddScript("@1000000 x");
    int lines = 0, readingAhead = 0;
    p.rig.keyboard.pollProbe = [&] {
      if (p.running == nullptr || p.running->reader == nullptr) return;
      ++lines;
      readingAhead += p.running->reader->ReadingAhead() ? 1 : 0;
    };
    p.Run();
    EXPECT_GT(lines, 0);
    EXPECT_EQ(readingAhead, lines);
  }
}

TEST(PrintPasses, PortraitDoubleSidedPrintsOddThenEvenPages) {
  PassRig p("P", "D", 1, 4);
  p.rig.keyboard.AddScript("@1000000 x");
  p.Run();
  EXPECT_EQ(SidesPrinted(p.Received()), (std::vector<Sheet>{{1, 0}, {3, 0}, {2, 0}, {4, 0}}));
  ASSERT_EQ(p.rig.machine.clock.sleeps.size(), 1u);
  EXPECT_EQ(p.rig.machine.clock.sleeps[0].ticks, 5u * 18);
  EXPECT_EQ(Lines(p.Received())[0], p.rig.printer.SetupString + p.rig.settings.Header);
  EXPECT_EQ(Count(p.Received(), p.rig.printer.SetupString), 1);
}

TEST(PrintPasses, PortraitSingleSidedSetsUpEachCopy) {
  PassRig p("P", "S", 3, 3);
  p.Run();
  EXPECT_EQ(
      SidesPrinted(p.Received()),
      (std::vector<Sheet>{{1, 0}, {2, 0}, {3, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(Count(p.Received(), p.rig.printer.SetupString), 3);
  EXPECT_EQ(p.rig.ScreenText(13, 6, 20), "Printing single side");
  EXPECT_EQ(p.rig.keyboard.waits, 0);
}

TEST(PrintPasses, LandscapeSingleSidedSetsUpOnceForTheJob) {
  PassRig p("L", "S", 3, 4);
  p.Run();
  EXPECT_EQ(SidesPrinted(p.Received()),
            (std::vector<Sheet>{{1, 2}, {3, 4}, {1, 2}, {3, 4}, {1, 2}, {3, 4}}));
  EXPECT_EQ(Count(p.Received(), p.rig.printer.SetupString), 1);
  const auto lines = Lines(p.Received());
  const std::string& H = p.rig.settings.Header;
  // The first header line goes on from the set-up string; later copies start afresh.
  EXPECT_EQ(lines[0], p.rig.printer.SetupString + H + std::string(68, ' ') + H);
  EXPECT_EQ(lines[144], H + std::string(102, ' ') + H);
}

TEST(PrintPasses, QAtTheTurnPaperPromptResetsAndSkipsSideTwo) {
  for (const char* key : {"q", "Q"}) {
    PassRig p("L", "D", 1, 4);
    p.rig.keyboard.AddScript(std::string("@1000000 ") + key);
    p.Run();
    EXPECT_EQ(SidesPrinted(p.Received()), (std::vector<Sheet>{{4, 1}}));
    EXPECT_EQ(p.Received().substr(p.Received().size() - 4),
              "\r\n\x1b"
              "E");
  }
  PassRig p("L", "D", 1, 4);
  p.rig.keyboard.AddScript("@1000000 <F1>");
  p.Run();
  EXPECT_EQ(SidesPrinted(p.Received()), (std::vector<Sheet>{{4, 1}, {2, 3}}));
}

TEST(PrintPasses, AKeyWhilePrintingEndsThePath) {
  PassRig p("L", "D", 1, 8);
  p.rig.keyboard.AddScript("@70 x");
  p.Run();
  // Sheet (8, 1) and four lines of sheet (6, 3), then the reset; no prompt.
  EXPECT_EQ(SidesPrinted(p.Received()), (std::vector<Sheet>{{8, 1}, {6, 3}}));
  EXPECT_EQ(p.Received().substr(p.Received().size() - 2),
            "\x1b"
            "E");
  EXPECT_EQ(Lines(p.Received()).size(), 72u + 2 + 4 + 1);
  EXPECT_EQ(p.rig.keyboard.waits, 0);
}

TEST(PrintPasses, TimeoutAllowanceStartsAfreshForSideTwo) {
  PassRig reference("L", "D", 1, 8);
  std::size_t sideOne = 0;
  reference.rig.keyboard.probe = [&] { sideOne = reference.Received().size(); };
  reference.rig.keyboard.AddScript("@1000000 <Space>");
  reference.Run();

  PassRig p("L", "D", 1, 8);
  std::vector<std::uint64_t> timeouts;
  for (std::uint64_t i = 1; i <= 7; ++i) {
    timeouts.push_back(i * 3000);
    timeouts.push_back(sideOne + i * 3000);
  }
  p.rig.machine.ports[PortId::kLpt1].timeouts = timeouts;
  p.rig.keyboard.AddScript("@1000000 <Space>");
  p.Run();
  EXPECT_EQ(p.Received(), reference.Received());
  EXPECT_EQ(p.rig.printer.TimeoutRetries, 7);

  PassRig eight("L", "D", 1, 8);
  eight.rig.machine.ports[PortId::kLpt1].timeouts = {100, 200, 300, 400, 500, 600, 700, 800};
  eight.rig.keyboard.AddScript("@1000000 <Space>");
  try {
    eight.Run();
    ADD_FAILURE();
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceTimeout);
  }
}

}  // namespace
}  // namespace quillet::printer
