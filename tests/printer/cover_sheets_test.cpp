#include "printer/cover_sheets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.hpp"
#include "printer_fixture.hpp"

namespace quillet::printer {
namespace {

using platform::PortId;
using testing::Lines;

const std::string kFont = std::string("\x1b)s64W\0\r\n\x1a\xff", 11) + std::string(300, 'F');
const std::string kReset =
    "\x1b"
    "E";

struct CoverRig {
  // Names as the options form leaves them: 12-character fields, in any case.
  explicit CoverRig(const std::string& coverText = "Line one\r\nLine two\r\n",
                    const char* keys = "y", const char* arrival = "@100000 ") {
    rig.WriteFile("FONT1.SFP", kFont);
    rig.WriteFile("COVER.TXT", coverText);
    rig.settings.FontFile = "font1.sfp   ";
    rig.settings.CoverSheetFile = "Cover.txt   ";
    // The answer comes when the question is asked, not typed ahead during the printing.
    rig.keyboard.AddScript(std::string(arrival) + keys);
  }
  bool Run() {
    return CoverSheetStage(rig.view, rig.machine.files, rig.machine.ports, rig.settings, rig.state,
                           rig.printer, rig.channel);
  }
  int OpensOfAnyPort() {
    int n = 0;
    for (PortId id : {PortId::kLpt1, PortId::kLpt2, PortId::kCom1, PortId::kCom2}) {
      n += rig.machine.ports[id].opens;
    }
    return n;
  }

  testing::Rig rig;
};

TEST(CoverSheets, SendsResetFontLayoutSheetsAndResetByteForByte) {
  struct Case {
    const char* orientation;
    const char* sides;
    std::string layout;
  };
  const Case cases[] = {
      {"P", "S", "\x1b&l0O"},
      {"P", "D", "\x1b&l0O"},
      {"L", "D", "\x1b&l1O\x1b&a56L"},
      {"L", "S", "\x1b&l1O\x1b&a05L"},
  };
  for (const Case& c : cases) {
    CoverRig r;
    r.rig.settings.Orientation = c.orientation;
    r.rig.settings.Sides = c.sides;
    EXPECT_TRUE(r.Run());
    EXPECT_EQ(r.rig.Received(), kReset + "\x1b*c1D" + kFont + c.layout + "\x1b(1X" +
                                    "Line one\r\nLine two\r\n\f" + kReset)
        << c.orientation << c.sides;
    EXPECT_FALSE(r.rig.channel);
    EXPECT_EQ(r.rig.machine.ports[PortId::kLpt1].closes, 1);
  }
}

TEST(CoverSheets, EachCopyIsTheWholeFileAndAFormFeed) {
  std::string ten, sent;
  for (int i = 1; i <= 10; ++i) {
    ten += "Cover line " + std::to_string(i) + "\r\n";
  }
  CoverRig r(ten);
  r.rig.settings.Copies = 3;
  EXPECT_TRUE(r.Run());
  const std::string& got = r.rig.Received();
  const std::string sheets = got.substr(got.find("\x1b(1X") + 4);
  EXPECT_EQ(sheets, ten + "\f" + ten + "\f" + ten + "\f" + kReset);

  CoverRig empty("");
  empty.rig.settings.Copies = 2;
  EXPECT_TRUE(empty.Run());
  EXPECT_EQ(empty.rig.Received().substr(empty.rig.Received().find("\x1b(1X") + 4), "\f\f" + kReset);
}

TEST(CoverSheets, ALongCoverFileIsSentWhole) {
  std::string text;
  for (int i = 1; i <= 70; ++i) text += "L" + std::to_string(i) + "\r\n";
  CoverRig r(text);
  EXPECT_TRUE(r.Run());
  const std::string& got = r.rig.Received();
  auto lines = Lines(got.substr(got.find("\x1b(1X") + 4));
  ASSERT_EQ(lines.size(), 71u);
  EXPECT_EQ(lines[0], "L1");
  EXPECT_EQ(lines[69], "L70");
  EXPECT_EQ(lines[70], "\f" + kReset);
}

TEST(CoverSheets, TextFileLinesMayEndInLineFeedsAndStopAtControlZ) {
  CoverRig r("one\ntwo\r\nlast\x1agarbage");
  EXPECT_TRUE(r.Run());
  EXPECT_NE(r.rig.Received().find("\x1b(1Xone\r\ntwo\r\nlast\r\n\f\x1b"
                                  "E"),
            std::string::npos);
}

TEST(CoverSheets, ALoneCarriageReturnEndsACoverLine) {
  for (const char* text : {"one\rtwo\r", "one\rtwo\r\x1a", "one\r\ntwo\r"}) {
    CoverRig r(text);
    EXPECT_TRUE(r.Run());
    const std::string& got = r.rig.Received();
    EXPECT_EQ(got.substr(got.find("\x1b(1X") + 4), "one\r\ntwo\r\n\f" + kReset) << text;
  }
}

// A cover sheet file written in UTF-8 is printed in the PC character set, as the document is,
// with its stand-ins, and its characters counted as columns one by one; a file already in the
// PC set, or one that is not UTF-8 throughout, goes out byte for byte.
TEST(CoverSheets, AUtf8CoverFileIsPrintedInThePcSet) {
  const std::string box = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97";  // the top of a box
  const std::string wide(60, 'w');
  std::string rule, pcRule;
  for (int i = 0; i < 6; ++i) rule += "\xE2\x95\x90", pcRule += "\xCD";
  struct Case {
    const char* name;
    std::string file, sent;
  } cases[] = {
      {"UTF-8 letters, a box and stand-ins",
       "\xEF\xBB\xBFZo\xC3\xAB\r\n" + box +
           "\r\n\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x80\x94 5 \xE2\x82\xAC\r\n",
       "Zo\x89\r\n\xC9\xCD\xBB\r\n\"Hi\" - 5 EUR\r\n"},
      {"the PC set as it stands", "Zo\x89\r\n\xC9\xCD\xBB\r\n", "Zo\x89\r\n\xC9\xCD\xBB\r\n"},
      {"UTF-8 but for one line", "Zo\xC3\xAB\r\nZo\x89\r\n", "Zo\xC3\xAB\r\nZo\x89\r\n"},
      {"plain ASCII", "Title\r\n", "Title\r\n"},
      // 60 columns and six box characters are 66 columns: after the 12 printable set-up
      // bytes the line stays within the 80 the port takes before it ends a line itself (their
      // 78 bytes of UTF-8 would not).
      {"a wide UTF-8 line", wide + rule + "\r\n", wide + pcRule + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverRig r(c.file);
    EXPECT_TRUE(r.Run());
    const std::string& got = r.rig.Received();
    EXPECT_EQ(got.substr(got.find("\x1b(1X") + 4), c.sent + "\f" + kReset);
  }
}

TEST(CoverSheets, AKeyWhileTheyStreamStopsThemAndGoesBackToTheMenu) {
  // A cover line of 1 MB goes out in pieces; a key typed meanwhile stops the sheets.
  CoverRig r(std::string(1 << 20, 'c'), "x", "@3 ");
  r.rig.settings.Copies = 3;
  EXPECT_FALSE(r.Run());
  const std::string& got = r.rig.Received();
  EXPECT_LT(got.size(), std::size_t{1} << 20);
  EXPECT_EQ(got.substr(got.size() - 2), kReset);
  EXPECT_FALSE(r.rig.channel);
  EXPECT_EQ(r.rig.machine.ports[PortId::kLpt1].closes, 1);
}

TEST(CoverSheets, AMissingFileShowsTheErrorScreenAndSendsNothing) {
  for (const char* missing : {"FONT1.SFP", "COVER.TXT"}) {
    CoverRig r;
    std::filesystem::remove(r.rig.folder / missing);
    r.rig.keyboard.probe = [&] {
      EXPECT_EQ(r.rig.ScreenText(13, 32, 14), "Qiullet Error!");
      EXPECT_EQ(r.rig.console.video().attr(13, 32), 0x84);  // blinking red on black
      EXPECT_EQ(r.rig.ScreenText(14, 8, 64),
                "Cannot locate either the Cover sheet data file or the Font file.");
      EXPECT_EQ(r.rig.ScreenText(15, 8, 60),
                "Please verify that these files exits or change your options.");
      EXPECT_EQ(r.rig.ScreenText(16, 25, 33), "Please press any key to continue.");
    };
    EXPECT_FALSE(r.Run()) << missing;
    EXPECT_EQ(r.rig.state.CoverFilesFound, 0);
    EXPECT_EQ(r.rig.machine.display.bells, 2);
    EXPECT_EQ(r.OpensOfAnyPort(), 0);
    EXPECT_EQ(r.rig.ScreenText(13, 32, 14), std::string(14, ' '));
  }
}

TEST(CoverSheets, SkippedUnlessBothNamesAreSet) {
  for (int blank = 0; blank < 2; ++blank) {
    CoverRig r;
    (blank == 0 ? r.rig.settings.FontFile : r.rig.settings.CoverSheetFile) = std::string(12, ' ');
    EXPECT_TRUE(r.Run());
    EXPECT_EQ(r.OpensOfAnyPort(), 0);
    EXPECT_EQ(r.rig.keyboard.remaining(), 1u);
    EXPECT_EQ(r.rig.ScreenText(14, 35, 10), std::string(10, '\0'));
  }
}

TEST(CoverSheets, AsksToGoOnAndRestoresTheMainScreen) {
  for (const char* key : {"y", "Y", "n", "<Enter>"}) {
    CoverRig r("Line one\r\n", key);
    r.rig.console.Locate(1, 1);
    r.rig.console.Print("MAIN SCREEN");
    r.rig.keyboard.probe = [&] {
      EXPECT_EQ(r.rig.ScreenText(1, 1, 11), "MAIN SCREEN");
      EXPECT_EQ(r.rig.ScreenText(13, 8, 33), "Cover sheets have been printed.  ");
      EXPECT_EQ(r.rig.ScreenText(14, 8, 52),
                "Please enter -Y- to continue any other key to abort.");
    };
    const bool goOn = r.Run();
    EXPECT_EQ(goOn, key[0] == 'y' || key[0] == 'Y') << key;
    EXPECT_EQ(r.rig.state.CoverFilesFound, 1);
    EXPECT_EQ(r.rig.machine.display.bells, 1);
    EXPECT_EQ(r.rig.ScreenText(13, 8, 33), std::string(33, ' '));
  }
}

TEST(CoverSheets, ASerialDeviceGetsTheFontAndTheSheets) {
  CoverRig r;
  r.rig.settings.OutputDevice = "COM1:9600,n,8,1,asc,lf,tb1024";
  EXPECT_TRUE(r.Run());
  EXPECT_EQ(r.rig.Received(PortId::kCom1), kReset + "\x1b*c1D" + kFont + "\x1b&l0O\x1b(1X" +
                                               "Line one\r\nLine two\r\n\f" + kReset);
  EXPECT_EQ(r.rig.Received(PortId::kLpt1), "");
}

TEST(CoverSheets, ParallelPortCountCarriesIntoTheJob) {
  // The 12 counted layout characters plus a 70-character line pass the starting width of 80.
  CoverRig r(std::string(70, 'a') + "\r\n");
  EXPECT_TRUE(r.Run());
  EXPECT_NE(r.rig.Received().find("\x1b(1X" + std::string(68, 'a') + "\r\naa\r\n\f"),
            std::string::npos);
  EXPECT_EQ(r.rig.printer.parallel[0].column, 1);
  EXPECT_EQ(r.rig.Open().column(), 1);
}

TEST(CoverSheets, AnUnreadableFontIsReportedAndTheSheetsStillPrint) {
  CoverRig r;
  std::filesystem::create_directory(r.rig.folder / "FONTS");
  r.rig.settings.FontFile = "FONTS";
  EXPECT_TRUE(r.Run());
  EXPECT_EQ(r.rig.Received(),
            kReset + "\x1b*c1D\x1b&l0O\x1b(1XLine one\r\nLine two\r\n\f" + kReset);
  // The reason stays on the download screen for a second; a whole download does not wait.
  ASSERT_EQ(r.rig.machine.clock.sleeps.size(), 1u);
  EXPECT_EQ(r.rig.machine.clock.sleeps[0].ticks, 18u);
}

TEST(DownloadFont, FollowsEarlierBytesWithoutMovingTheColumnAndTellsTheOutcome) {
  CoverRig r;
  OutputChannel& out = r.rig.Open();
  out.Write("abc");
  EXPECT_EQ(DownloadFont(r.rig.machine.files, "font1.sfp", "LPT1:", out),
            "311 bytes of font sent to LPT1:");
  EXPECT_EQ(r.rig.Received(), "abc" + kFont);
  EXPECT_EQ(out.column(), 3);
  EXPECT_EQ(DownloadFont(r.rig.machine.files, "NOFONT", "LPT1:", out),
            "The font file could not be read (error 53); no font was sent to LPT1:");
}

TEST(DownloadFont, AStopEndsTheCopyOfAFontWithoutEnd) {
  CoverRig r;
  OutputChannel& out = r.rig.Open();
  int asked = 0;
  bool whole = true;
  EXPECT_EQ(DownloadFont(r.rig.machine.files, "/dev/zero", "LPT1:", out, &whole,
                         [&] { return ++asked == 3; }),
            "The font download was stopped after 196608 bytes were sent to LPT1:");
  EXPECT_FALSE(whole);
  EXPECT_EQ(r.rig.Received().size(), 196608u);
}

TEST(CoverSheets, APortFailureLeavesTheChannelForTheCompletion) {
  CoverRig r;
  r.rig.console.Print("MAIN SCREEN");
  r.rig.machine.ports[PortId::kLpt1].failAt = 20;
  try {
    r.Run();
    ADD_FAILURE();
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceIo);
  }
  ASSERT_TRUE(r.rig.channel);
  EXPECT_TRUE(r.rig.channel->open());
  EXPECT_EQ(r.rig.ScreenText(1, 1, 11), "MAIN SCREEN");
}

}  // namespace
}  // namespace quillet::printer
