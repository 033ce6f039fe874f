#include "printer/sheet_composer.hpp"

#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "printer/setup.hpp"
#include "printer_fixture.hpp"

namespace quillet::printer {
namespace {

using platform::PortId;
using testing::Lines;
using testing::PageLine;

std::string Padded(const std::string& text, char fill) {
  std::string s = text;
  s.resize(35, fill);
  return s;
}

// One rig per case: a landscape or portrait job on a port, with eight page files.
struct ComposerRig {
  void SetUpJob(const char* orientation, const char* device = "LPT1:") {
    rig.settings.Orientation = orientation;
    rig.settings.OutputDevice = device;
    rig.settings.BorderCode = 201;
    rig.settings.Header = Padded("HEADER", '-');
    rig.settings.Footer = Padded("FOOTER", '=');
    rig.settings.Numbers = "Y";
    PrinterSetup(rig.settings, rig.printer);
    rig.WritePages(8);
  }
  std::vector<std::string> Sent(PortId id = PortId::kLpt1) {
    rig.channel->Close();
    return Lines(rig.Received(id));
  }
  SideResult Landscape(Pass pass, int low, int high) {
    Job job = rig.MakeJob(8);
    return PrintLandscapeSide(job, pass, low, high);
  }
  SideResult Portrait(Pass pass, int low) {
    Job job = rig.MakeJob(8);
    return PrintPortraitSide(job, pass, low);
  }

  testing::Rig rig;
};

const std::string side = "\xBA";

TEST(SheetComposer, LandscapeSideFramesTwoPagesSideBySide) {
  ComposerRig c;
  c.SetUpJob("L");
  ASSERT_EQ(c.Landscape(Pass::kBookletSideTwo, 2, 7), SideResult::kDone);
  const auto lines = c.Sent();
  ASSERT_EQ(lines.size(), 72u);
  const std::string& H = c.rig.settings.Header;
  const std::string& F = c.rig.settings.Footer;
  const std::string pad92 = std::string(92 - 35, ' ');
  EXPECT_EQ(lines[0], H + pad92 + H);
  const std::string& top = c.rig.printer.borders.TopBorder;
  EXPECT_EQ(lines[1], top + std::string(8, ' ') + top);
  for (int k = 1; k <= 66; ++k) {
    // Borders at columns 1, 84, 93 and 176; page 2 from column 3, page 7 from column 95.
    EXPECT_EQ(lines[k + 1], side + " " + PageLine(2, k) + " " + side + std::string(8, ' ') + side +
                                " " + PageLine(7, k) + " " + side);
  }
  const std::string& bottom = c.rig.printer.borders.BottomBorder;
  EXPECT_EQ(lines[68], bottom + std::string(8, ' ') + bottom);
  EXPECT_EQ(lines[69],
            F + std::string(4, ' ') + " 2" + std::string(51, ' ') + F + std::string(4, ' ') + " 7");
  EXPECT_EQ(lines[70], " ");
  EXPECT_EQ(lines[71], " ");
}

TEST(SheetComposer, BookletSideOnePutsTheHigherPageLeftAndOpensWithTheSetUp) {
  ComposerRig c;
  c.SetUpJob("L");
  c.rig.WritePage(8, 66, true);
  ASSERT_EQ(c.Landscape(Pass::kBookletSideOne, 1, 8), SideResult::kDone);
  const auto lines = c.Sent();
  const std::string& H = c.rig.settings.Header;
  // 34 counted set-up characters and the header bring the count to 69: 57 blanks to 127.
  EXPECT_EQ(lines[0], c.rig.printer.SetupString + H + std::string(57, ' ') + H);
  EXPECT_EQ(lines[2].substr(0, 8), side + " " + PageLine(8, 1).substr(0, 6));
  EXPECT_EQ(lines[2].substr(92, 8), side + " " + PageLine(1, 1).substr(0, 6));
  // The 79-character message line leaves two blanks before the border at column 84.
  EXPECT_EQ(lines[67].substr(0, 84), side + " " + testing::kMessageLine + "  " + side);
  EXPECT_EQ(lines[69].substr(39, 2), " 8");
  EXPECT_EQ(lines[69].substr(131), " 1");
}

TEST(SheetComposer, LandscapeSingleFirstHeaderTabsTo138) {
  ComposerRig c;
  c.SetUpJob("L");
  ASSERT_EQ(c.Landscape(Pass::kLandscapeSingle, 1, 2), SideResult::kDone);
  const std::string& H = c.rig.settings.Header;
  EXPECT_EQ(c.Sent()[0], H + std::string(102, ' ') + H);
}

TEST(SheetComposer, PageNumbersOnlyForNumbersExactlyY) {
  for (const char* numbers : {"y", "N", ""}) {
    ComposerRig c;
    c.SetUpJob("L");
    c.rig.settings.Numbers = numbers;
    c.Landscape(Pass::kLandscapeSingle, 3, 4);
    const std::string& F = c.rig.settings.Footer;
    // The tabs still blank the line up to column 131.
    EXPECT_EQ(c.Sent()[69], F + std::string(57, ' ') + F + std::string(4, ' ')) << numbers;
  }
}

TEST(SheetComposer, PortraitSideIsOnePageUnderItsBordersWithoutSideBorders) {
  ComposerRig c;
  c.SetUpJob("P");
  ASSERT_EQ(c.Portrait(Pass::kPortraitSideOne, 1), SideResult::kDone);
  const auto lines = c.Sent();
  ASSERT_EQ(lines.size(), 71u);
  EXPECT_EQ(lines[0], c.rig.printer.SetupString + c.rig.settings.Header);
  EXPECT_EQ(lines[1], c.rig.printer.borders.TopBorder);
  for (int k = 1; k <= 66; ++k) EXPECT_EQ(lines[k + 1], PageLine(1, k));
  EXPECT_EQ(lines[68], c.rig.printer.borders.BottomBorder);
  EXPECT_EQ(lines[69], c.rig.settings.Footer + std::string(4, ' ') + " 1");
  EXPECT_EQ(lines[70], " ");
}

// A header or footer longer than its place is cut to the room it has on every side of the
// layout, so no sheet side gains a line; blanks past the room are no cut.
TEST(SheetComposer, LongHeadersAndFootersAreCutToTheirRoom) {
  struct Case {
    Pass pass;
    int low, high;
    std::size_t headerRoom;
  };
  const Case cases[] = {
      {Pass::kBookletSideOne, 1, 8, 53},  {Pass::kBookletSideTwo, 2, 7, 53},
      {Pass::kLandscapeSingle, 1, 2, 39}, {Pass::kPortraitSingle, 1, 0, 60},
      {Pass::kPortraitSideOne, 1, 0, 60}, {Pass::kPortraitSideTwo, 4, 0, 60},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(static_cast<int>(t.pass));
    ComposerRig c;
    c.SetUpJob(t.high != 0 ? "L" : "P");
    std::string header(255, 'H'), footer(255, 'F');
    for (std::size_t i = 0; i < 255; i += 10) header[i] = footer[i] = ' ';
    c.rig.settings.Header = header;
    c.rig.settings.Footer = footer;
    const bool landscape = t.high != 0;
    if (landscape) {
      c.Landscape(t.pass, t.low, t.high);
    } else {
      c.Portrait(t.pass, t.low);
    }
    const auto lines = c.Sent();
    ASSERT_EQ(lines.size(), landscape ? 72u : 71u);
    const std::string h = header.substr(0, t.headerRoom), f = footer.substr(0, 39);
    EXPECT_TRUE(lines[0].ends_with(h)) << lines[0];
    EXPECT_TRUE(lines[69].starts_with(f + (landscape ? "" : " "))) << lines[69];
    EXPECT_EQ(c.rig.printer.HeaderCutAt, static_cast<int>(t.headerRoom));
    EXPECT_EQ(c.rig.printer.FooterCutAt, 39);
  }

  ComposerRig c;
  c.SetUpJob("L");
  c.rig.settings.Header = std::string(53, 'H') + std::string(200, ' ');
  c.rig.settings.Footer = std::string(39, 'F') + " ";
  c.Landscape(Pass::kBookletSideOne, 1, 8);
  EXPECT_EQ(c.Sent().size(), 72u);
  EXPECT_EQ(c.rig.printer.HeaderCutAt, 0);
  EXPECT_EQ(c.rig.printer.FooterCutAt, 0);
}

TEST(SheetComposer, ShowsProgressForEachPass) {
  struct Case {
    Pass pass;
    int low, high, row, col;
    const char* text;
  };
  const Case cases[] = {
      {Pass::kBookletSideOne, 1, 8, 13, 24, "pages 1 and 8 line 66  Copy 2   "},
      {Pass::kBookletSideTwo, 4, 5, 16, 24, "pages 4 and 5 line 66  Copy 2   "},
      {Pass::kLandscapeSingle, 3, 4, 13, 27, "pages 3 and 4 line 66  Copy 2   "},
      {Pass::kPortraitSingle, 3, 0, 13, 27, "page 3 line 66  Copy 2   "},
      {Pass::kPortraitSideOne, 3, 0, 13, 25, "page 3 line 66  Copy 2   "},
      {Pass::kPortraitSideTwo, 4, 0, 16, 25, "Page 4 line 66  Copy 2   "},
  };
  for (const Case& t : cases) {
    ComposerRig c;
    c.SetUpJob(t.high != 0 ? "L" : "P");
    c.rig.printer.CopiesDone = 1;
    if (t.high != 0) {
      c.Landscape(t.pass, t.low, t.high);
    } else {
      c.Portrait(t.pass, t.low);
    }
    const std::string text(t.text);
    EXPECT_EQ(c.rig.ScreenText(t.row, t.col, static_cast<int>(text.size())), text);
    EXPECT_EQ(c.rig.ScreenText(t.row, 60, 15), "Any key aborts!");
  }
}

TEST(SheetComposer, SerialPortsArePacedAfterEachPageLineOnlyForExactNames) {
  struct Case {
    const char* device;
    PortId port;
    std::size_t sleeps;
  };
  const Case cases[] = {
      {"COM2:9600,n,8,1,asc,lf,tb1024", PortId::kCom2, 66},
      {"COM1:9600,n,8,1,asc,lf,tb1024", PortId::kCom1, 66},
      {"com2:9600,n,8,1,asc,lf,tb1024", PortId::kCom2, 0},
      {"LPT1:", PortId::kLpt1, 0},
  };
  for (const Case& t : cases) {
    ComposerRig c;
    c.SetUpJob("P", t.device);
    c.Portrait(Pass::kPortraitSingle, 2);
    EXPECT_EQ(c.rig.machine.clock.sleeps.size(), t.sleeps) << t.device;
    for (const auto& s : c.rig.machine.clock.sleeps) EXPECT_EQ(s.ticks, 5u);
    EXPECT_EQ(c.Sent(t.port).size(), 71u) << t.device;
  }
}

TEST(SheetComposer, AKeyStopsBeforeTheNextPageLineAndResetsThePrinter) {
  ComposerRig c;
  c.SetUpJob("L");
  c.rig.keyboard.AddScript("@1 <F1>");
  ASSERT_EQ(c.Landscape(Pass::kBookletSideTwo, 2, 7), SideResult::kStopped);
  EXPECT_EQ(c.rig.keyboard.remaining(), 0u);
  const auto lines = c.Sent();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].substr(2, 6), "p02l01");
  EXPECT_EQ(lines[3],
            "\x1b"
            "E");
}

TEST(SheetComposer, MissingOrShortPageFilesRaiseTheirErrors) {
  ComposerRig c;
  c.SetUpJob("L");
  c.rig.WritePage(4, 10);
  try {
    c.Landscape(Pass::kLandscapeSingle, 9, 10);
    ADD_FAILURE();
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kFileNotFound);
  }
  try {
    c.Landscape(Pass::kLandscapeSingle, 3, 4);
    ADD_FAILURE();
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kInputPastEnd);
  }
  EXPECT_EQ(c.Sent().size(), 12u);  // header, top border and the ten lines page 4 has
}

}  // namespace
}  // namespace quillet::printer
