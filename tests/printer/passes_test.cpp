#include "printer/passes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "platform/errors.hpp"
#include "printer/imposition.hpp"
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
    job.duplex = duplex;
    job.backs = backs;
    rig.view.sides.clear();
    if (rig.settings.Orientation == "P") {
      PrintPortraitPath(job);
    } else if (rig.settings.Sides == "D") {
      PrintBookletPath(job);
    } else {
      PrintLandscapeSinglePath(job);
    }
    rig.channel->Close();
    running = nullptr;
    announced = rig.view.sides;
  }
  const std::string& Received() { return rig.Received(); }

  testing::Rig rig;
  int pages;
  Job* running = nullptr;  // the job while Run() prints it
  bool duplex = false;
  platform::Backs backs;
  std::vector<std::string> announced;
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

// Side two as the printer on the port takes it: each copy's backs from its last sheet when it
// feeds the turned stack that way, and opened by the set-up in the reverse orientation (the
// margins after it, no column counted) when it would put them upside down. The prompt says how
// to turn the stack on the row it leaves blank, and side two's progress finds that row blank.
TEST(PrintPasses, SideTwoGoesInAsThePortsPrinterTakesIt) {
  struct Case {
    const char* orientation;
    int pages;
    platform::Backs backs;
    std::vector<Sheet> sideTwo;  // one copy's
    const char* advice;
  };
  const Case cases[] = {
      {"L",
       12,
       {false, false},
       {{2, 11}, {4, 9}, {6, 7}},
       "Over its long edge, not reversed; side two starts at sheet 1."},
      {"L",
       12,
       {true, false},
       {{6, 7}, {4, 9}, {2, 11}},
       "Over its long edge, not reversed; side two starts at the last sheet."},
      {"L",
       12,
       {false, true},
       {{2, 11}, {4, 9}, {6, 7}},
       "Over its long edge, not reversed; side two starts at sheet 1."},
      {"P",
       6,
       {true, true},
       {{6, 0}, {4, 0}, {2, 0}},
       "Over its short edge, not reversed; side two starts at the last sheet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.orientation) + (c.backs.reversed ? " reversed" : "") +
                 (c.backs.turned ? " turned" : ""));
    PassRig p(c.orientation, "D", 2, c.pages);
    p.backs = c.backs;
    std::size_t sentAtPrompt = 0;
    std::string row16AtPrompt;
    p.rig.keyboard.probe = [&] {
      sentAtPrompt = p.Received().size();
      row16AtPrompt = p.rig.ScreenText(16, 6, 70);
    };
    p.rig.keyboard.AddScript("@1000000 <Enter>");
    p.Run();
    std::vector<Sheet> sideTwo = c.sideTwo;
    sideTwo.insert(sideTwo.end(), c.sideTwo.begin(), c.sideTwo.end());
    const std::vector<Sheet> printed = SidesPrinted(p.Received());
    ASSERT_EQ(printed.size(), 2 * sideTwo.size());
    EXPECT_EQ(
        std::vector<Sheet>(printed.begin() + static_cast<long>(sideTwo.size()), printed.end()),
        sideTwo);
    EXPECT_EQ(row16AtPrompt, std::string(c.advice) + std::string(70 - std::strlen(c.advice), ' '));
    const std::string after = p.Received().substr(sentAtPrompt);
    const std::string turned = c.orientation == std::string("L") ? "&l3O" : "&l2O";
    if (c.backs.turned) {
      std::string setup = p.rig.printer.SetupString;
      setup.replace(0, turned.size(), turned);
      EXPECT_TRUE(after.starts_with(setup + p.rig.printer.MarginString + p.rig.settings.Header))
          << after.substr(0, 80);
    } else {
      EXPECT_EQ(after.find(turned), std::string::npos);
      EXPECT_TRUE(after.starts_with(p.rig.settings.Header)) << after.substr(0, 80);
    }
    // Side two's progress stands on a row blank but for it.
    EXPECT_EQ(p.rig.ScreenText(16, 6, 18), "Printing side two ");
    const std::string row = p.rig.ScreenText(16, 24, 36);
    EXPECT_EQ(row.substr(row.find("Copy 2") + 9),
              std::string(row.size() - row.find("Copy 2") - 9, ' '))
        << row;
  }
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

// A spooler that has said side one is printed leaves nothing to wait for: the prompt comes at
// once. A port that cannot say so keeps the wait (the cases above).
TEST(PrintPasses, ThePromptComesAtOnceWhenTheSpoolerSaysSideOneIsPrinted) {
  for (const char* orientation : {"L", "P"}) {
    SCOPED_TRACE(orientation);
    PassRig p(orientation, "D", 1, 8);
    p.rig.machine.ports[PortId::kLpt1].saysPrinted = true;
    int closesAtPrompt = -1;
    p.rig.keyboard.probe = [&] { closesAtPrompt = p.rig.machine.ports[PortId::kLpt1].closes; };
    p.rig.keyboard.AddScript("@1000000 <Enter>");
    p.Run();
    EXPECT_EQ(closesAtPrompt, 1) << "side one's job ended before the prompt";
    EXPECT_TRUE(p.rig.machine.clock.sleeps.empty());
    EXPECT_EQ(p.rig.machine.display.bells, 1);
    EXPECT_EQ(p.rig.machine.ports[PortId::kLpt1].opens, 2);
  }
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

// The stream cut into sheet sides of `lines` lines each.
std::vector<std::string> SidesOf(const std::string& bytes, int lines) {
  std::vector<std::string> sides;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = start;
    for (int k = 0; k < lines && end != std::string::npos; ++k) {
      end = bytes.find("\r\n", end);
      if (end != std::string::npos) end += 2;
    }
    if (end == std::string::npos) end = bytes.size();
    sides.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return sides;
}

// On a duplex printer each sheet gets, front then back, the two sides that the manual job puts
// on it: the k-th side of its second pass goes on the back of the k-th sheet of its first, as
// the stack, turned over from the rear tray and put back, is fed again sheet 1 first. Nothing
// else changes but the duplex command ahead of each set-up string; there is no wait and no
// prompt.
TEST(PrintPasses, DuplexPrintsEachSheetsFrontAndBackAsTheManualJobPutsThem) {
  struct Case {
    const char* orientation;
    int pages, copies;
    bool lastPageBlank;  // an odd portrait count, rounded up with a blank page
    int sideLines;
    const char* command;
  };
  for (const Case& c :
       {Case{"L", 8, 2, false, 72, "\x1b&l2S"}, Case{"L", 4, 1, false, 72, "\x1b&l2S"},
        Case{"L", 12, 1, false, 72, "\x1b&l2S"}, Case{"P", 4, 1, true, 71, "\x1b&l1S"},
        Case{"P", 6, 2, false, 71, "\x1b&l1S"}}) {
    SCOPED_TRACE(std::string(c.orientation) + " " + std::to_string(c.pages) + " pages");
    PassRig manual(c.orientation, "D", c.copies, c.pages);
    PassRig duplex(c.orientation, "D", c.copies, c.pages);
    if (c.lastPageBlank) {
      manual.rig.WritePage(c.pages, 66, true);
      duplex.rig.WritePage(c.pages, 66, true);
    }
    manual.rig.keyboard.AddScript("@1000000 x");
    manual.Run();
    duplex.duplex = true;
    duplex.Run();

    const std::vector<std::string> sides = SidesOf(manual.Received(), c.sideLines);
    ASSERT_EQ(sides.size() % 2, 0u);
    const std::size_t perPass = sides.size() / 2;
    std::string want;
    for (std::size_t k = 0; k < perPass; ++k) want += sides[k] + sides[perPass + k];
    const std::string& setup = manual.rig.printer.SetupString;
    for (std::size_t at = want.find(setup); at != std::string::npos;
         at = want.find(setup, at + setup.size() + 5)) {
      want.insert(at, c.command);
    }
    EXPECT_TRUE(duplex.Received() == want) << testing::Lines(duplex.Received()).size()
                                           << " lines against " << testing::Lines(want).size();
    EXPECT_EQ(Count(duplex.Received(), c.command), c.copies);
    EXPECT_EQ(Count(manual.Received(), "\x1b&l"), Count(duplex.Received(), "\x1b&l") - c.copies);
    EXPECT_TRUE(duplex.rig.machine.clock.sleeps.empty());
    EXPECT_EQ(duplex.rig.keyboard.waits, 0);
    EXPECT_EQ(duplex.rig.machine.display.bells, 0);
    EXPECT_EQ(duplex.rig.printer.CopiesDone, c.copies);
  }
}

TEST(PrintPasses, EachSideIsAnnouncedByItsSheetAndFace) {
  PassRig duplex("L", "D", 2, 8);
  duplex.duplex = true;
  duplex.Run();
  EXPECT_EQ(duplex.announced, (std::vector<std::string>{
                                  "Printing sheet 1 front: pages 1 and 8, copy 1 of 2",
                                  "Printing sheet 1 back: pages 2 and 7, copy 1 of 2",
                                  "Printing sheet 2 front: pages 3 and 6, copy 1 of 2",
                                  "Printing sheet 2 back: pages 4 and 5, copy 1 of 2",
                                  "Printing sheet 1 front: pages 1 and 8, copy 2 of 2",
                                  "Printing sheet 1 back: pages 2 and 7, copy 2 of 2",
                                  "Printing sheet 2 front: pages 3 and 6, copy 2 of 2",
                                  "Printing sheet 2 back: pages 4 and 5, copy 2 of 2",
                              }));
  EXPECT_EQ(duplex.rig.ScreenText(13, 6, 15), "Printing duplex");
  EXPECT_EQ(duplex.rig.ScreenText(14, 6, 52),
            "Printing sheet 2 back: pages 4 and 5, copy 2 of 2   ");

  PassRig manual("P", "D", 1, 4);
  manual.rig.keyboard.AddScript("@1000000 x");
  manual.Run();
  EXPECT_EQ(manual.announced,
            (std::vector<std::string>{
                "Printing side one, sheet 1: page 1", "Printing side one, sheet 2: page 3",
                "Printing side two, sheet 1: page 2", "Printing side two, sheet 2: page 4"}));
  // The manual job's screen is as it always was.
  EXPECT_EQ(manual.rig.ScreenText(14, 6, 47), "Turn paper over and place back in sheet feeder.");

  PassRig single("L", "S", 1, 4);
  single.duplex = true;
  single.Run();
  EXPECT_EQ(single.announced, (std::vector<std::string>{"Printing sheet 1: pages 1 and 2",
                                                        "Printing sheet 2: pages 3 and 4"}));
  EXPECT_EQ(Count(single.Received(), "\x1b&l2S"), 0);
}

TEST(PrintPasses, TheTurnOverQuestionCanBeAskedElsewhere) {
  for (bool goOn : {true, false}) {
    PassRig p("L", "D", 1, 4);
    int asked = 0;
    std::size_t sentWhenAsked = 0;
    // No key is scripted: a question on the screen would find none.
    Job job = p.rig.MakeJob(4);
    p.rig.view.turnOver = [&] {
      ++asked;
      sentWhenAsked = p.Received().size();
      return goOn;
    };
    PrintBookletPath(job);
    p.rig.channel->Close();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p.rig.keyboard.waits, 0);
    EXPECT_EQ(SidesPrinted(p.Received().substr(0, sentWhenAsked)), (std::vector<Sheet>{{4, 1}}));
    EXPECT_EQ(SidesPrinted(p.Received()),
              goOn ? (std::vector<Sheet>{{4, 1}, {2, 3}}) : (std::vector<Sheet>{{4, 1}}));
    ASSERT_EQ(p.rig.machine.clock.sleeps.size(), 1u);
  }
}

std::vector<Sheet> FirstSides(const std::vector<Sheet>& sides) {
  return {sides.begin(), sides.begin() + static_cast<std::ptrdiff_t>(sides.size() / 2)};
}

// Each signature is imposed on its own, its first sheet's front carrying its last and first
// pages; the last signature is as short as its pages, and 0 is one signature of every sheet.
TEST(BookletSignatures, EachSignatureIsImposedOnItsOwn) {
  struct Case {
    int pages, perSignature;
    std::vector<Sheet> fronts, firstBacks;
  };
  const std::vector<Case> cases = {
      {40,
       4,
       {{16, 1},
        {14, 3},
        {12, 5},
        {10, 7},
        {32, 17},
        {30, 19},
        {28, 21},
        {26, 23},
        {40, 33},
        {38, 35}},
       {{2, 15}, {4, 13}, {6, 11}, {8, 9}, {18, 31}}},
      // 41 pages make 44: the last signature of 3 sheets carries the blank pages at its end.
      {44,
       4,
       {{16, 1},
        {14, 3},
        {12, 5},
        {10, 7},
        {32, 17},
        {30, 19},
        {28, 21},
        {26, 23},
        {44, 33},
        {42, 35},
        {40, 37}},
       {{2, 15}}},
      {12, 1, {{4, 1}, {8, 5}, {12, 9}}, {{2, 3}, {6, 7}, {10, 11}}},
      {12, 0, {{12, 1}, {10, 3}, {8, 5}}, {{2, 11}, {4, 9}, {6, 7}}},
      {12, 99, {{12, 1}, {10, 3}, {8, 5}}, {{2, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages in signatures of " +
                 std::to_string(c.perSignature));
    PassRig p("L", "D", 1, c.pages);
    p.rig.settings.Signature = static_cast<std::int16_t>(c.perSignature);
    p.rig.keyboard.AddScript("@1000000 <Enter>");
    p.Run();
    const std::vector<Sheet> sides = SidesPrinted(p.Received());
    ASSERT_EQ(sides.size(), static_cast<std::size_t>(c.pages / 2));
    EXPECT_EQ(FirstSides(sides), c.fronts);
    EXPECT_EQ(std::vector<Sheet>(sides.begin() + static_cast<std::ptrdiff_t>(sides.size() / 2),
                                 sides.begin() + static_cast<std::ptrdiff_t>(sides.size() / 2 +
                                                                             c.firstBacks.size())),
              c.firstBacks);
  }
}

TEST(BookletSignatures, TheFoldingInWords) {
  EXPECT_EQ(SignatureSheets(40, 4), (std::vector<int>{4, 4, 2}));
  EXPECT_EQ(SignatureSheets(44, 0), (std::vector<int>{11}));
  EXPECT_EQ(FoldingText(SignatureSheets(40, 4)),
            "3 signatures of 4, 4 and 2 sheets: fold each, stack them in order");
  EXPECT_EQ(FoldingText(SignatureSheets(32, 4)),
            "2 signatures of 4 sheets: fold each, stack them in order");
  EXPECT_EQ(FoldingText(SignatureSheets(40, 0)), "10 sheets in one signature: fold them together");
}

// Chosen sheets print both their sides, numbered as the whole job numbers them; the manual
// job still asks for the turn, and the set-up goes out although page 1's sheet is not printed.
TEST(BookletSignatures, ChosenSheetsPrintBothSidesAsTheWholeJobNumbersThem) {
  PassRig p("L", "D", 1, 40);
  p.rig.settings.Signature = 4;
  p.rig.settings.Sheets = "2,5-6";
  bool asked = false;
  std::string folding, more;
  p.rig.keyboard.probe = [&] { asked = true; };
  p.rig.view.turnOver = [&] {
    folding = p.rig.ScreenText(14, 6, 69);
    folding.erase(folding.find_last_not_of(' ') + 1);
    more = p.rig.ScreenText(15, 6, 69);
    return p.rig.view.ScreenJobView::TurnedOver();
  };
  p.rig.keyboard.AddScript("@1000000 <Enter>");
  p.Run();
  EXPECT_TRUE(asked);
  // The folding stood under the first pass's heading; the prompt took its row.
  EXPECT_EQ(folding, "3 signatures of 4, 4 and 2 sheets: fold each, stack them in order");
  EXPECT_EQ(more, "sheets 2,5-6 of 10; after side one, turn the stack over on its long e");
  EXPECT_EQ(p.rig.ScreenText(14, 6, 69),
            "Turn paper over and place back in sheet feeder." + std::string(22, ' '));
  EXPECT_EQ(SidesPrinted(p.Received()),
            (std::vector<Sheet>{{14, 3}, {32, 17}, {30, 19}, {4, 13}, {18, 31}, {20, 29}}));
  EXPECT_EQ(Count(p.Received(), p.rig.printer.SetupString), 1);
  EXPECT_TRUE(p.Received().starts_with(p.rig.printer.SetupString));
  EXPECT_EQ(p.announced.front(), "Printing side one, sheet 2: pages 3 and 14");

  PassRig twoUp("L", "S", 1, 8);
  twoUp.rig.settings.Sheets = "3";
  twoUp.Run();
  EXPECT_EQ(SidesPrinted(twoUp.Received()), (std::vector<Sheet>{{5, 6}}));
}

// Sheet k of a signature (0 outermost) has both pages moved toward the fold by k times the
// creep in whole dots: every line of its sides begins k x C to the right and moves back twice
// that before the right page; the next signature starts again at none.
TEST(BookletSignatures, CreepMovesEachSheetsPagesTowardTheFold) {
  EXPECT_EQ(CreepDots(250, 0), 0);
  EXPECT_EQ(CreepDots(250, 1), 3);    // 2.95 dots
  EXPECT_EQ(CreepDots(250, 2), 6);    // 5.91
  EXPECT_EQ(CreepDots(100, 1), 1);    // 1.18
  EXPECT_EQ(CreepDots(500, 12), 71);  // 70.87

  PassRig p("L", "D", 1, 16);
  p.rig.settings.Signature = 2;
  p.rig.settings.Creep = "0.25";
  p.rig.keyboard.AddScript("@1000000 <Enter>");
  p.Run();
  const std::string& out = p.Received();
  // Two signatures of two sheets: places 0, 1, 0, 1 on each pass.
  EXPECT_EQ(Count(out, "\x1b*p+3X"), 4 * 70);
  EXPECT_EQ(Count(out, "\x1b*p-6X"), 4 * 70);
  EXPECT_EQ(Count(out, "\x1b*p+6X"), 0);
  // The moves count no columns: without them the sides are what they are without a creep.
  std::string bare = out;
  for (const std::string move : {"\x1b*p+3X", "\x1b*p-6X"}) {
    for (std::size_t at; (at = bare.find(move)) != std::string::npos;) bare.erase(at, move.size());
  }
  PassRig flat("L", "D", 1, 16);
  flat.rig.settings.Signature = 2;
  flat.rig.keyboard.AddScript("@1000000 <Enter>");
  flat.Run();
  EXPECT_EQ(bare, flat.Received());
}

}  // namespace
}  // namespace quillet::printer
