// Printing from a script on the scripted platform: a document printed as key B prints it, with
// no key and no screen to hold; a job that cannot run to its end is refused before anything is
// printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/run.hpp"
#include "control/script_job_view.hpp"
#include "fonts/soft_font_maker.hpp"
#include "platform/scripted.hpp"
#include "support/temp_dir.hpp"

namespace quillet::control {
namespace {

namespace fs = std::filesystem;
using platform::PortId;
using testing::TempDir;

fs::path JobFile(const std::string& name, const std::string& file) {
  return fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs" / name / file;
}

// A script's view as the tests see it: the words of each side noted, the turn-over question
// answered by askTurnOver (unset: nobody to ask).
class NotingView : public QuietJobView {
 public:
  void SideBegins(const printer::SheetSide& side) override {
    sides.push_back(printer::SideText(side));
  }
  bool TurnedOver() override { return askTurnOver(); }
  bool CanAskTurnOver() const override { return static_cast<bool>(askTurnOver); }
  void Begins(Step step) override { steps.push_back(step); }
  void PageLineBuilt(int page, int line, std::string_view) override {
    built.emplace_back(page, line);
  }
  void Printed(const printer::LinePrinted& at) override { printed.push_back(at); }
  void Done() override { ++done; }

  std::vector<std::string> sides;
  std::function<bool()> askTurnOver;
  std::vector<Step> steps;
  std::vector<std::pair<int, int>> built;
  std::vector<printer::LinePrinted> printed;
  int done = 0;
};

// A job case's document and settings in a folder of their own; no key is scripted, so any wait
// for a key fails the run.
struct CaseMachine {
  explicit CaseMachine(const std::string& name) : m(Prepared(name, dir)) {}
  static std::string Prepared(const std::string& name, const TempDir& dir) {
    fs::copy_file(JobFile(name, "document.txt"), dir.path() / "document.txt");
    if (fs::exists(JobFile(name, "settings.qlt"))) {
      fs::copy_file(JobFile(name, "settings.qlt"), dir.path() / "document.qlt");
    }
    return dir.str();
  }
  int Print(PrintRequest request = {}) {
    request.view = &view;
    request.duplexOption = [](PortId) { return std::string("DUPLEX-OPTION"); };
    const int status = PrintDocument(m.platform(), "document.txt", request, &failure);
    sides = view.sides;
    return status;
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
    return names;
  }
  std::string& Received() { return m.ports[PortId::kLpt1].received; }

  TempDir dir;
  platform::ScriptedPlatform m;
  std::string failure;
  NotingView view;
  std::vector<std::string> sides;
};

TEST(PrintDocument, PrintsTheBytesOfKeyBWithoutKeysOrHeldMessages) {
  for (const char* name : {"landscape-single-sided", "portrait-single-sided", "serial-com1"}) {
    SCOPED_TRACE(name);
    CaseMachine t(name);
    EXPECT_EQ(t.Print(), 0);
    const PortId port = std::string(name) == "serial-com1" ? PortId::kCom1 : PortId::kLpt1;
    EXPECT_TRUE(t.m.ports[port].received == TempDir::ReadFile(JobFile(name, "printer.expected")));
    EXPECT_EQ(t.m.keyboard.waits, 0);
    EXPECT_FALSE(t.sides.empty());
    // Only a serial port's pacing waits; "Document printed." is not held for two seconds.
    for (const auto& sleep : t.m.clock.sleeps) EXPECT_LT(sleep.ticks, 18u) << name;
    EXPECT_EQ(t.Files(), (std::set<std::string>{"document.txt", "document.qlt"}));
  }
}

// The letters the PC set lacks: the job's fonts sent once, before the set-up string, and the
// stand-ins counted in the notice after what was cut.
TEST(PrintDocument, TheJobsFontsGoFirstAndTheStandInsAreTold) {
  CaseMachine t("letters-two-fonts");
  t.view = NotingView();
  PrintRequest request;
  request.view = &t.view;
  std::string notice;
  EXPECT_EQ(PrintDocument(t.m.platform(), "document.txt", request, &t.failure, &notice), 0);
  const std::string& got = t.Received();
  EXPECT_TRUE(got == TempDir::ReadFile(JobFile("letters-two-fonts", "printer.expected")));
  EXPECT_EQ(got.find("\x1b*c100D"), 0u);
  EXPECT_LT(got.find("\x1b*c101D"), got.find("\x1b&l1O"));
  EXPECT_EQ(got.find("\x1b*c100D", 1), std::string::npos) << "the fonts are sent once";
  EXPECT_EQ(notice,
            "quillet: 1 line was cut at 80 columns; 7 characters had no glyph in any installed "
            "font");

  // Copies follow on the same job, which keeps the fonts: they are not sent again.
  CaseMachine copies("letters-two-fonts");
  PrintRequest two;
  two.view = &copies.view;
  two.copies = 2;
  EXPECT_EQ(PrintDocument(copies.m.platform(), "document.txt", two, &copies.failure), 0);
  const std::string& both = copies.Received();
  EXPECT_EQ(both.find("\x1b*c100D", 1), std::string::npos);
  EXPECT_GT(both.size(), got.size());
}

// A UTF-8 cover sheet's letters print from fonts of their own, sent after the cover's font;
// one no installed font has (Vai) is the stand-in, counted with the document's in one notice.
TEST(PrintDocument, TheCoversLettersGetFontsAndItsStandInsAreCountedWithTheDocuments) {
  TempDir dir;
  dir.Write("document.txt", "Vai \xEA\x94\x80 in the body.\r\n");
  dir.Write("cover.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xEA\x94\x80\r\n");
  dir.Write("cover.sfp", fonts::MakeSoftFont({"DejaVu Sans Mono", 12, false, false}).bytes);
  dir.Write("document.qlt", " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n" + std::string(35, ' ') + "\r\n" +
                                std::string(35, ' ') + "\r\nY\r\ncover.txt   \r\ncover.sfp   \r\n");
  platform::ScriptedPlatform m(dir.str());
  NotingView view;
  PrintRequest request;
  request.view = &view;
  std::string failure, notice;
  EXPECT_EQ(PrintDocument(m.platform(), "document.txt", request, &failure, &notice), 0) << failure;
  EXPECT_EQ(notice, "quillet: 2 characters had no glyph in any installed font");
  const std::string& got = m.ports[PortId::kLpt1].received;
  const std::size_t fonts = got.find("\x1b*c200D"), select = got.find("\x1b(1X");
  ASSERT_NE(fonts, std::string::npos);
  EXPECT_LT(got.find("\x1b*c1D"), fonts);
  EXPECT_LT(fonts, select);
  // The six Cyrillic letters shifted out to their font and back, then the stand-in.
  EXPECT_EQ(got.substr(select + 4, 16), "\x1b)200X\x0e!\"#$%&\x0f ?");
}

TEST(PrintDocument, ADoubleSidedJobIsRefusedUnprintedWithNobodyToTurnThePaper) {
  CaseMachine t("booklet-five-pages");
  EXPECT_EQ(t.Print(), 68);
  EXPECT_EQ(t.m.ports[PortId::kLpt1].opens, 0);
  EXPECT_TRUE(t.Received().empty());
  EXPECT_TRUE(t.sides.empty());
  EXPECT_EQ(t.Files(), (std::set<std::string>{"document.txt", "document.qlt"}));
  EXPECT_TRUE(t.failure.starts_with("quillet: error 68, device unavailable: ")) << t.failure;
  EXPECT_NE(t.failure.find("DUPLEX-OPTION"), std::string::npos) << t.failure;

  // Declared duplex, the same job prints in one pass with nothing to ask.
  CaseMachine d("booklet-five-pages");
  d.m.ports[PortId::kLpt1].duplex = true;
  EXPECT_EQ(d.Print(), 0);
  EXPECT_EQ(d.sides.front(), "Printing sheet 1 front: pages 1 and 8");
  EXPECT_EQ(d.sides.size(), 4u);
  EXPECT_TRUE(d.m.clock.sleeps.empty());
}

TEST(PrintDocument, TheTurnOverQuestionGoesToWhoeverCanAnswerIt) {
  for (bool goOn : {true, false}) {
    CaseMachine t("booklet-five-pages");
    int asked = 0;
    t.view.askTurnOver = [&] {
      ++asked;
      return goOn;
    };
    // A job stopped at the question did not print wholly, and says so.
    EXPECT_EQ(t.Print(), goOn ? 0 : 80);
    EXPECT_EQ(asked, 1);
    const std::string manual = TempDir::ReadFile(JobFile("booklet-five-pages", "printer.expected"));
    if (goOn) {
      EXPECT_TRUE(t.Received() == manual);
    } else {
      EXPECT_EQ(t.sides.size(), 2u);
      EXPECT_TRUE(t.Received().size() < manual.size());
    }
    // The 8-second wait before the question is the paper's, and stays.
    ASSERT_FALSE(t.m.clock.sleeps.empty());
    EXPECT_EQ(t.m.clock.sleeps[0].ticks, 8u * 18);
  }
}

// The stages tell the view what they do, in order, and draw nothing themselves: the preview rows
// of the full screen stay blank.
TEST(PrintDocument, TheStagesTellTheViewAndDrawNothing) {
  using Step = printer::JobView::Step;
  CaseMachine t("booklet-five-pages");
  t.view.askTurnOver = [] { return true; };
  EXPECT_EQ(t.Print(), 0);
  EXPECT_EQ(t.view.steps, (std::vector<Step>{Step::kPagination, Step::kPaginationEnds,
                                             Step::kSideOne, Step::kSideTwo, Step::kFinishing}));
  EXPECT_EQ(t.view.done, 1);
  ASSERT_FALSE(t.view.built.empty());
  EXPECT_EQ(t.view.built.front(), (std::pair{1, 1}));
  for (std::size_t k = 1; k < t.view.built.size(); ++k) {
    EXPECT_LT(t.view.built[k - 1], t.view.built[k]);
  }
  // Four sheet sides of 66 lines: (8, 1), (6, 3) on side one, (2, 7), (4, 5) on side two.
  ASSERT_EQ(t.view.printed.size(), 4u * 66);
  const std::pair<int, int> pages[] = {{1, 8}, {3, 6}, {2, 7}, {4, 5}};
  for (std::size_t k = 0; k < t.view.printed.size(); ++k) {
    const printer::LinePrinted& at = t.view.printed[k];
    EXPECT_EQ(at.pass,
              k < 2 * 66 ? printer::Pass::kBookletSideOne : printer::Pass::kBookletSideTwo);
    EXPECT_EQ(std::pair(at.low, at.high), pages[k / 66]);
    EXPECT_EQ(at.line, static_cast<int>(k % 66) + 1);
    EXPECT_EQ(at.copy, 1);
  }
  for (int row = 20; row <= 22; ++row) {
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(t.m.video.ch(row, col), ' ') << row;
  }
}

TEST(PrintDocument, CopiesStandInForTheSettings) {
  CaseMachine t("landscape-single-sided");
  PrintRequest request;
  request.copies = 3;
  EXPECT_EQ(t.Print(request), 0);
  EXPECT_EQ(t.sides.size(), 6u);
  EXPECT_EQ(t.sides.back(), "Printing sheet 2: pages 3 and 4, copy 3 of 3");
}

TEST(PrintDocument, FailsWithTheStatusAndLineOfTheFullScreen) {
  CaseMachine screen("landscape-single-sided");
  screen.m.ports[PortId::kLpt1].openError = 68;
  screen.m.keyboard.AddScript("B");
  std::string screenFailure;
  const int screenStatus = RunProgram(screen.m.platform(), "document.txt", &screenFailure);

  CaseMachine t("landscape-single-sided");
  t.m.ports[PortId::kLpt1].openError = 68;
  EXPECT_EQ(t.Print(), screenStatus);
  EXPECT_EQ(t.failure, screenFailure);
  EXPECT_EQ(screenStatus, 68);

  CaseMachine missing("landscape-single-sided");
  EXPECT_EQ(PrintDocument(missing.m.platform(), "nothere.txt", {}, &missing.failure), 53);
  EXPECT_EQ(missing.failure, "quillet: error 53, file not found: no document \"nothere.txt\"");
}

TEST(PrintDocument, CoverSheetsWhoseFilesAreMissingRefuseTheJob) {
  CaseMachine t("landscape-single-sided");
  std::string settings = TempDir::ReadFile(t.dir.path() / "document.qlt");
  // The last two lines name the cover sheet and the font.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < settings.size();) {
    const std::size_t end = settings.find("\r\n", at);
    lines.push_back(settings.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 10u);
  lines[8] = "COVER.TXT";
  lines[9] = "FONT.SFP";
  std::string changed;
  for (const std::string& line : lines) changed += line + "\r\n";
  t.dir.Write("document.qlt", changed);
  EXPECT_EQ(t.Print(), 53);
  EXPECT_EQ(t.m.ports[PortId::kLpt1].opens, 0);
  EXPECT_NE(t.failure.find("COVER.TXT"), std::string::npos) << t.failure;
}

}  // namespace
}  // namespace quillet::control
