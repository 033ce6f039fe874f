// A double-sided job on a printer with a duplexer, played on paper: its pages, in the order the
// printer prints them, are the sides the manual job prints, paired sheet by sheet. The manual
// job's first pass prints the fronts; its stack comes out of the rear tray face up with the first
// sheet at the bottom, is turned over and put back, and is fed again first sheet first; so the
// k-th side of its second pass is the back of the k-th sheet. The duplex job prints sheet k's
// front and then that back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "control/run.hpp"
#include "platform/scripted.hpp"
#include "render_support.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

fs::path JobFile(const std::string& name, const std::string& file) {
  return fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs" / name / file;
}

// The printer bytes of one whole run of the program on the scripted machine.
std::string PrintedBy(const std::string& document, const std::string& settings,
                      const std::string& keys, bool duplex) {
  TempDir dir;
  fs::copy_file(JobFile(document, "document.txt"), dir.path() / "document.txt");
  fs::copy_file(JobFile(settings, "settings.qlt"), dir.path() / "document.qlt");
  platform::ScriptedPlatform machine(dir.str());
  machine.ports[platform::PortId::kLpt1].duplex = duplex;
  machine.keyboard.AddScript(keys);
  EXPECT_EQ(control::RunProgram(machine.platform(), "document.txt"), 0);
  return machine.ports[platform::PortId::kLpt1].received;
}

// What a page shows: every glyph where it stands and in what face, and every rule.
using Mark = std::tuple<int, float, float, double, double>;
std::vector<Mark> MarksOf(const Page& page) {
  std::vector<Mark> marks;
  for (const Glyph& g : page.glyphs) {
    const Face& f = page.faces.at(g.face);
    marks.emplace_back(g.code, g.x, g.y, f.cellWidth, f.lineHeight);
  }
  for (const Rule& r : page.rules) {
    marks.emplace_back(-1, static_cast<float>(r.x), static_cast<float>(r.y), r.width, r.height);
  }
  return marks;
}

TEST(DuplexOnPaper, EachSheetsBackIsTheManualJobsBackOfThatSheet) {
  struct Case {
    const char* document;
    const char* settings;
    const char* keys;  // up to B; the manual job then goes on at the turn-paper prompt
    int sheets;        // of all copies
  };
  const std::string kCopies2 = "C { Copies: <Space> 2 <Enter> } B";
  for (const Case& c : {
           Case{"booklet-five-pages", "booklet-five-pages", "B", 2},  // 8 pages, pages 6-8 blank
           Case{"copies-booklet", "copies-booklet", kCopies2.c_str(), 2},
           Case{"portrait-double-sided", "portrait-double-sided", "B", 2},
           // Three portrait pages: the back of the second sheet is the blank page 4.
           Case{"booklet-three-pages", "portrait-double-sided", "B", 2},
           // Signatures, creep and sheets printed again pair alike.
           Case{"signatures-forty-pages-of-four", "signatures-forty-pages-of-four", "B", 10},
           Case{"signatures-creep", "signatures-creep", "B", 4},
           Case{"signatures-sheets-again", "signatures-sheets-again",
                "C { Sheets: 2 , 5 - 6 <Enter> } B", 3},
       }) {
    SCOPED_TRACE(std::string(c.document) + " with the settings of " + c.settings);
    const std::string manualBytes =
        PrintedBy(c.document, c.settings, std::string(c.keys) + " @100000 x", false);
    const std::string duplexBytes = PrintedBy(c.document, c.settings, c.keys, true);
    const testing::Rendered manual = testing::Render(manualBytes);
    const testing::Rendered duplex = testing::Render(duplexBytes);
    EXPECT_TRUE(manual.report.clean()) << FormatReport(manual.report);
    EXPECT_TRUE(duplex.report.clean()) << FormatReport(duplex.report);
    ASSERT_EQ(manual.pages.size(), static_cast<std::size_t>(2 * c.sheets));
    ASSERT_EQ(duplex.pages.size(), manual.pages.size());
    const std::size_t sheets = manual.pages.size() / 2;
    for (std::size_t k = 0; k < sheets; ++k) {
      SCOPED_TRACE("sheet " + std::to_string(k + 1));
      const Page& front = duplex.pages[2 * k];
      const Page& back = duplex.pages[2 * k + 1];
      EXPECT_FALSE(MarksOf(front).empty());
      EXPECT_FALSE(MarksOf(back).empty());
      EXPECT_TRUE(MarksOf(front) == MarksOf(manual.pages[k])) << "front";
      EXPECT_TRUE(MarksOf(back) == MarksOf(manual.pages[sheets + k])) << "back";
      EXPECT_EQ(front.landscape, manual.pages[k].landscape);
      // The printer puts the two on one sheet, front and back.
      EXPECT_FALSE(front.back);
      EXPECT_TRUE(back.back);
      EXPECT_EQ(front.sheet, static_cast<int>(k + 1));
      EXPECT_EQ(back.sheet, front.sheet);
    }
    EXPECT_EQ(duplex.report.backs, static_cast<int>(sheets));
    EXPECT_EQ(manual.report.backs, 0);
    EXPECT_EQ(SignaturesOf(duplex.report), SignaturesOf(manual.report));
  }
}

}  // namespace
}  // namespace quillet::render
