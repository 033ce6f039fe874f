// Every job case's printer bytes, played on paper: each sheet side the job prints must land on
// exactly one page, with nothing clipped and nothing spilled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "render/render.hpp"
#include "render_support.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

// The sheet sides each case prints, worked out from its document and settings: a booklet or a
// two-up job prints half its pages (padded to 4 or 2), a portrait job one side per page, each
// copy again; a job stopped by a key ends at the side it was on.
const std::map<std::string, int> kSheetSides = {
    {"blank-page-message-off", 4},       // 8 pages, booklet
    {"booklet-eight-pages", 4},          // 8 pages, booklet
    {"booklet-five-pages", 4},           // 5 pages padded to 8, booklet
    {"booklet-one-page", 1},             // 1 page padded to 2, two-up
    {"booklet-three-pages", 2},          // 3 pages padded to 4, booklet
    {"booklet-two-pages", 1},            // 2 pages, two-up
    {"control-characters", 1},           // 2 pages, two-up
    {"copies-booklet", 4},               // 4 pages, booklet, 2 copies
    {"copies-landscape-single", 3},      // 2 pages, two-up, 3 copies
    {"copies-portrait", 4},              // 2 pages, portrait, 2 copies
    {"form-all-settings", 4},            // 4 pages, booklet, 2 copies
    {"form-feed-at-end", 1},             // 1 page, portrait
    {"form-feed-report", 2},             // 4 pages, booklet
    {"form-feeds", 6},                   // 6 pages, portrait
    {"key-at-first-line", 1},            // stopped on the first side
    {"key-during-printing", 2},          // 3 pages, portrait, stopped on the second side
    {"landscape-single-sided", 2},       // 4 pages, two-up
    {"letters-two-fonts", 1},            // 2 pages, two-up
    {"line-ends", 1},                    // 1 page, portrait
    {"long-header-booklet", 2},          // 3 pages padded to 4, booklet
    {"long-header-footer-portrait", 1},  // 1 page, portrait
    {"long-header-two-up", 2},           // 3 pages padded to 4, two-up
    {"long-line", 1},                    // 1 page, portrait
    {"numbers-lowercase-y", 1},          // 2 pages, two-up
    {"odd-orientation", 2},              // an orientation that is neither: 2 pages, portrait
    {"portrait-double-one-page", 1},     // 1 page, portrait
    {"portrait-double-sided", 4},        // 4 pages, portrait, both sides
    {"portrait-single-sided", 3},        // 3 pages, portrait
    {"quit-at-turn-paper", 1},           // 4 pages, booklet, quit after side one
    {"serial-booklet-com2", 2},          // 4 pages, booklet
    {"serial-com1", 2},                  // 2 pages, portrait
    {"serial-com1-one-page", 1},         // 1 page, portrait
    {"tabs", 1},                         // 1 page, portrait
    {"utf8", 1},                         // 1 page, portrait
};

// The cases whose side does not fit its sheet. Headers and footers longer than their place are
// cut to it, so none is left.
const std::map<std::string, int> kKnownSpills = {};
const std::set<std::string> kKnownRunOns = {};

// The page count a PDF's page tree gives.
int PdfPages(const std::string& pdf) {
  const std::size_t at = pdf.find("/Type /Pages");
  const std::size_t count = at == std::string::npos ? at : pdf.find("/Count ", at);
  return count == std::string::npos ? -1 : std::stoi(pdf.substr(count + 7));
}

fs::path JobsDir() {
  return fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs";
}

std::string Capture(const fs::path& dir) {
  return TempDir::ReadFile(dir / "printer.expected");
}

bool Landscape(const std::string& capture) {
  return capture.find(testing::kEsc + "&l1O") != std::string::npos;
}

// The set-up strings with the top margin and text length that make a side fit A4.
std::string WithA4Setup(std::string s) {
  for (const auto& [after, add] : {std::pair<std::string, std::string>{"\x1b&l5.0C", "\x1b&l3e72F"},
                                   {"\x1b&l6.7C", "\x1b&l3e71F"}}) {
    for (std::size_t at = s.find(after); at != std::string::npos; at = s.find(after, at + 1)) {
      s.insert(at + after.size(), add);
    }
  }
  return s;
}

// Checks one case on one paper; returns the report for further looks.
Report ExpectFits(const std::string& name, const std::string& capture, PaperSize paper,
                  bool widthToo = true) {
  const Report r = CheckStream(capture, paper);
  SCOPED_TRACE(name + " on " + PaperName(paper) + ":\n" + FormatReport(r));
  EXPECT_EQ(r.pages, kSheetSides.at(name));
  EXPECT_EQ(r.spilled, 0);
  EXPECT_EQ(r.runOn, kKnownRunOns.count(name) != 0 ? 1 : 0);
  if (widthToo) {
    EXPECT_EQ(r.clipped, 0);
  }
  return r;
}

TEST(JobCasesRenderTest, EveryCaseFitsItsSheetsOnLetter) {
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(JobsDir())) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    ASSERT_EQ(kSheetSides.count(name), 1u) << name << ": record its sheet sides above";
    ++cases;
    const std::string capture = Capture(entry.path());
    if (auto known = kKnownSpills.find(name); known != kKnownSpills.end()) {
      const Report r = CheckStream(capture, PaperSize::kLetter);
      EXPECT_EQ(r.pages, known->second) << name;
      EXPECT_EQ(r.spilled, 1) << name;
      continue;
    }
    ExpectFits(name, capture, PaperSize::kLetter);
  }
  EXPECT_EQ(static_cast<std::size_t>(cases), kSheetSides.size());
}

// On Legal the Letter set-up leaves 93 lines a sheet for sides of 71: nothing spills (the breaks
// fall on blank lines), but the sides run together, and the report says so.
TEST(JobCasesRenderTest, TheLetterSetUpRunsPortraitSidesTogetherOnLegal) {
  const Report legal = CheckStream(Capture(JobsDir() / "form-feeds"), PaperSize::kLegal);
  EXPECT_EQ(legal.pages, 5);  // 6 sides
  EXPECT_EQ(legal.spilled, 0);
  EXPECT_EQ(legal.runOn, 4);
  EXPECT_FALSE(legal.clean());
  EXPECT_NE(FormatReport(legal).find("page 2 (ended by the text length): runs on"),
            std::string::npos)
      << FormatReport(legal);
  // Landscape sides of 72 lines fill the Legal sheet exactly.
  EXPECT_TRUE(CheckStream(Capture(JobsDir() / "booklet-eight-pages"), PaperSize::kLegal).clean());
}

TEST(JobCasesRenderTest, TheLetterSetUpSpillsOnA4) {
  const Report landscape = CheckStream(Capture(JobsDir() / "booklet-eight-pages"), PaperSize::kA4);
  EXPECT_FALSE(landscape.clean());
  EXPECT_EQ(landscape.spilled, 4);  // every side: 72 lines on a sheet of 69
  EXPECT_EQ(landscape.pages, 5);

  // Portrait sides are shorter than the A4 text area (76 lines): the breaks drift and side
  // two's header lands at the foot of sheet one.
  const auto portrait =
      testing::Render(Capture(JobsDir() / "portrait-double-sided"), PaperSize::kA4);
  ASSERT_FALSE(portrait.pages.empty());
  const std::string header = testing::LineText(portrait.pages[0], 1);
  EXPECT_FALSE(header.empty());
  EXPECT_EQ(testing::LineText(portrait.pages[0], 72), header);
}

// With a top margin and text length in the set-up, every side fits A4. Portrait lines of 80
// columns at 10 pitch are 8 inches, wider than the A4 logical page (7.79 inches): what stands
// in columns 79 and 80 is clipped, so portrait cases are held to the lengthwise fit here.
TEST(JobCasesRenderTest, TheA4SetUpFitsEverySideOnA4) {
  for (const auto& entry : fs::directory_iterator(JobsDir())) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    if (kKnownSpills.count(name) != 0) continue;
    const std::string capture = WithA4Setup(Capture(entry.path()));
    ExpectFits(name, capture, PaperSize::kA4, Landscape(capture));
  }
  const Report wide =
      CheckStream(WithA4Setup(Capture(JobsDir() / "portrait-single-sided")), PaperSize::kA4);
  EXPECT_GT(wide.clipped, 0);
}

TEST(JobCasesRenderTest, TheToolChecksACaptureAndSaysWhatSpilled) {
  TempDir dir;
  const fs::path capture = JobsDir() / "booklet-five-pages" / "printer.expected";
  const std::string tool = QUILLET_RENDER_BINARY;
  const std::string out = (dir.path() / "report").string();
  const auto run = [&](const std::string& args) {
    const int status =
        std::system((tool + " " + capture.string() + " " + args + " >" + out).c_str());
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(run("--paper letter --check"), 0);
  EXPECT_EQ(dir.Read("report"), "Letter: 4 pages, nothing clipped, nothing spilled\n");
  EXPECT_EQ(run("--paper a4 --check"), 1);
  EXPECT_NE(dir.Read("report").find("A4: 5 pages, nothing clipped, 4 spilled"), std::string::npos);

  EXPECT_EQ(run((dir.path() / "booklet.pdf").string() + " --paper letter"), 0);
  const std::string pdf = dir.Read("booklet.pdf");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_NE(pdf.find("/Count 4"), std::string::npos);

  EXPECT_EQ(run((dir.path() / "side.png").string() + " --paper letter"), 0);
  EXPECT_EQ(dir.Read("side-4.png").substr(1, 3), "PNG");
  EXPECT_FALSE(fs::exists(dir.path() / "side-5.png"));

  EXPECT_EQ(run("--paper b5"), 2);
  EXPECT_EQ(run("out.txt"), 2);
  EXPECT_EQ(run("--max-pages many"), 2);
}

// Copies of form feeds: a capture of a few bytes asks for pages without end. The output stops
// at the page limit with a word on stderr; --max-pages moves the limit.
TEST(JobCasesRenderTest, TheToolWritesNoMoreThanThePageLimit) {
  TempDir dir;
  dir.Write("ff.prn", "\x1b&l99X" + std::string(200, '\f'));  // 19,800 pages
  const std::string tool = QUILLET_RENDER_BINARY;
  const auto run = [&](const std::string& args) {
    const std::string command = tool + " " + (dir.path() / "ff.prn").string() + " " + args +
                                " --paper letter >" + (dir.path() / "out").string() + " 2>" +
                                (dir.path() / "err").string();
    return WEXITSTATUS(std::system(command.c_str()));
  };
  EXPECT_EQ(run((dir.path() / "ff.pdf").string()), 2);
  EXPECT_EQ(PdfPages(dir.Read("ff.pdf")), 10000);
  EXPECT_NE(dir.Read("err").find("prints 19800 pages"), std::string::npos) << dir.Read("err");
  EXPECT_NE(dir.Read("err").find("--max-pages"), std::string::npos);

  EXPECT_EQ(run((dir.path() / "few.png").string() + " --max-pages 3"), 2);
  EXPECT_TRUE(fs::exists(dir.path() / "few-3.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "few-4.png"));

  dir.Write("ten.prn", "\x1b&l10X\f");
  const std::string ten = tool + " " + (dir.path() / "ten.prn").string() + " " +
                          (dir.path() / "ten.pdf").string() + " --max-pages 10 --paper letter";
  EXPECT_EQ(WEXITSTATUS(std::system(ten.c_str())), 0);
  EXPECT_EQ(PdfPages(dir.Read("ten.pdf")), 10);

  // The report alone has no limit.
  EXPECT_EQ(run("--check"), 0);
  EXPECT_EQ(dir.Read("out"), "Letter: 19800 pages, nothing clipped, nothing spilled\n");
}

}  // namespace
}  // namespace quillet::render
