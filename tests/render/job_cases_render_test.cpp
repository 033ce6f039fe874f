// Every job case's printer bytes, played on paper: each sheet side the job prints must land on
// exactly one page, with nothing clipped and nothing spilled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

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
    {"booklet-backs-both", 12},          // 12 pages, booklet, 2 copies, backs reversed, turned
    {"booklet-backs-reversed", 12},      // 12 pages, booklet, 2 copies, backs reversed
    {"booklet-backs-turned", 6},         // 12 pages, booklet, backs turned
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
    {"letters-past-the-row", 1},         // 1 page, two-up
    {"letters-two-fonts", 1},            // 2 pages, two-up
    {"letters-wrapped-creep", 4},        // 8 pages, booklet, wrapped Cyrillic, creep
    {"line-ends", 1},                    // 1 page, portrait
    {"long-header-booklet", 2},          // 3 pages padded to 4, booklet
    {"long-header-footer-portrait", 1},  // 1 page, portrait
    {"long-header-two-up", 2},           // 3 pages padded to 4, two-up
    {"long-line", 1},                    // 1 page, portrait
    {"long-lines-wrapped", 4},           // 4 pages, portrait, long lines wrapped
    {"long-lines-wrapped-form", 2},      // 4 pages, booklet, wrapped by the form's answer
    {"numbers-lowercase-y", 1},          // 2 pages, two-up
    {"odd-orientation", 2},              // an orientation that is neither: 2 pages, portrait
    {"portrait-backs-both-odd", 12},     // 5 pages padded to 6, portrait, 2 copies, backs both
    {"portrait-double-one-page", 1},     // 1 page, portrait
    {"portrait-double-sided", 4},        // 4 pages, portrait, both sides
    {"portrait-single-sided", 3},        // 3 pages, portrait
    {"quit-at-turn-paper", 1},           // 4 pages, booklet, quit after side one
    {"serial-booklet-com2", 2},          // 4 pages, booklet
    {"serial-com1", 2},                  // 2 pages, portrait
    {"serial-com1-one-page", 1},         // 1 page, portrait
    {"signatures-creep", 8},             // 16 pages, booklet
    {"signatures-forty-one-pages-of-one", 22},  // 41 pages padded to 44, booklet
    {"signatures-forty-pages-of-four", 20},     // 40 pages, booklet
    {"signatures-garbage-later-lines", 4},      // 8 pages, booklet
    {"signatures-sheets-again", 6},             // 40 pages, booklet, 3 sheets of 10
    {"tabs", 1},                                // 1 page, portrait
    {"utf8", 1},                                // 1 page, portrait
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
  // Its footers number the pages: the report says how the sheets fold.
  EXPECT_EQ(dir.Read("report"),
            "Letter: 4 pages, nothing clipped, nothing spilled\n1 signature of 2 sheets\n");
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

// The set-up strings with the margins that make a landscape side fit Legal.
std::string WithLegalSetup(std::string s) {
  const std::string after = "\x1b&l5.0C";
  const std::string add = "\x1b&l5e72F\x1b&k182.15H\x1b&a1L\x1b(s16.66H";
  for (std::size_t at = s.find(after); at != std::string::npos; at = s.find(after, at + 1)) {
    s.insert(at + after.size(), add);
  }
  return s;
}

// A rendered booklet side's two pages, by the text their first lines open with ("This is page
// 17 of the document."): left and right, 0 for a blank page. A creep of a few dots leaves the
// columns as they are; the positions show the move.
struct SidePages {
  int left = 0, right = 0;
  float leftX = 0, rightX = 0;  // where each page's first line begins, in dots
};

SidePages PagesOf(const Page& page) {
  const std::string text = testing::LineText(page, 3);
  SidePages side;
  const std::string opening = "This is page ";
  for (std::size_t at = text.find(opening); at != std::string::npos;
       at = text.find(opening, at + 1)) {
    const int column = static_cast<int>(at) + 1;
    const Glyph* g = testing::GlyphAt(page, 3, column);
    const float x = g != nullptr ? g->x : -1;
    const int n = std::atoi(text.c_str() + at + opening.size());
    // The left page's lines begin at column 3, the right page's at 95.
    if (column < 90) {
      side.left = n;
      side.leftX = x;
    } else {
      side.right = n;
      side.rightX = x;
    }
  }
  return side;
}

// Folds a manual booklet's sheets as a person would: the first half of the sides are the
// fronts and the second half the backs, sheet for sheet; each signature of `sizes` sheets is
// nested and folded, and the signatures are stacked in order. The pages in reading order.
std::vector<int> ReadFolded(const std::vector<Page>& pages, const std::vector<int>& sizes) {
  const std::size_t sheets = pages.size() / 2;
  std::vector<int> read;
  std::size_t first = 0;
  for (int size : sizes) {
    std::vector<int> outer, inner;  // the pages read going in, and coming out again
    for (std::size_t k = first; k < first + static_cast<std::size_t>(size); ++k) {
      const SidePages front = PagesOf(pages[k]);
      const SidePages back = PagesOf(pages[sheets + k]);
      outer.push_back(front.right);
      outer.push_back(back.left);
      inner.insert(inner.begin(), {back.right, front.left});
    }
    read.insert(read.end(), outer.begin(), outer.end());
    read.insert(read.end(), inner.begin(), inner.end());
    first += static_cast<std::size_t>(size);
  }
  EXPECT_EQ(first, sheets) << "the signatures hold every sheet";
  return read;
}

std::vector<int> PagesUpTo(int last, int blanks = 0) {
  std::vector<int> pages;
  for (int n = 1; n <= last; ++n) pages.push_back(n);
  pages.insert(pages.end(), static_cast<std::size_t>(blanks), 0);
  return pages;
}

// Rendered, the sheets of each signature case fold into the pages in order: signatures of 4
// sheets of a 40-page document are 4, 4 and 2 sheets; of 1 sheet, 41 pages make 11 sheets with
// the three blank pages at the end; one signature of 2 in the creep case, twice.
TEST(JobCasesRenderTest, SignaturesFoldIntoThePagesInOrder) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    std::vector<int> pages;
  };
  const std::vector<Case> cases = {
      {"signatures-forty-pages-of-four", {4, 4, 2}, PagesUpTo(40)},
      {"signatures-forty-one-pages-of-one", std::vector<int>(11, 1), PagesUpTo(41, 3)},
      {"signatures-creep", {2, 2}, PagesUpTo(16)},
      {"booklet-eight-pages", {2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (PaperSize paper : {PaperSize::kLetter, PaperSize::kA4, PaperSize::kLegal}) {
      SCOPED_TRACE(PaperName(paper));
      std::string capture = Capture(JobsDir() / c.name);
      if (paper == PaperSize::kA4) capture = WithA4Setup(capture);
      if (paper == PaperSize::kLegal) capture = WithLegalSetup(capture);
      const auto rendered = testing::Render(capture, paper);
      EXPECT_TRUE(rendered.report.clean()) << FormatReport(rendered.report);
      if (c.pages.empty()) continue;
      EXPECT_EQ(ReadFolded(rendered.pages, c.sizes), c.pages);
    }
  }
}

// With a creep of 0.25 mm, the two pages of sheet k of a signature stand 2 x k x 0.25 mm
// closer (5.9 dots a sheet, within one dot), and the next signature starts again at none.
TEST(JobCasesRenderTest, CreepBringsEachSheetsPagesTowardTheFold) {
  for (PaperSize paper : {PaperSize::kLetter, PaperSize::kA4, PaperSize::kLegal}) {
    SCOPED_TRACE(PaperName(paper));
    std::string capture = Capture(JobsDir() / "signatures-creep");
    if (paper == PaperSize::kA4) capture = WithA4Setup(capture);
    if (paper == PaperSize::kLegal) capture = WithLegalSetup(capture);
    const auto rendered = testing::Render(capture, paper);
    ASSERT_EQ(rendered.pages.size(), 8u);
    const SidePages outer = PagesOf(rendered.pages[0]);
    const float apart = outer.rightX - outer.leftX;
    const double perSheet = 2 * 0.25 / 25.4 * 300;
    for (std::size_t i = 0; i < rendered.pages.size(); ++i) {
      const SidePages side = PagesOf(rendered.pages[i]);
      const int place = static_cast<int>(i % 2);  // two signatures of two sheets, each pass
      SCOPED_TRACE("side " + std::to_string(i + 1));
      ASSERT_NE(side.left, 0);
      ASSERT_NE(side.right, 0);
      EXPECT_NEAR(apart - (side.rightX - side.leftX), place * perSheet, 1.0);
      // Both move alike: the pair stays centred where the outer sheet's pair is.
      EXPECT_NEAR(side.leftX + side.rightX, outer.leftX + outer.rightX, 1.0);
    }
  }
}

// The report reads a booklet's signatures from its footers' page numbers, and says nothing of a
// capture whose pages do not read as a booklet's.
TEST(JobCasesRenderTest, TheReportSaysHowTheSignaturesFold) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"signatures-forty-pages-of-four", "3 signatures of 4, 4 and 2 sheets\n"},
      {"signatures-forty-one-pages-of-one", "11 signatures of 1 sheet\n"},
      {"signatures-creep", "2 signatures of 2 sheets\n"},
      {"signatures-sheets-again", ""},  // 3 sheets of 10
      {"booklet-eight-pages", ""},      // no page numbers
      {"landscape-single-sided", ""},
  };
  for (const auto& [name, words] : cases) {
    const std::string report =
        FormatReport(CheckStream(Capture(JobsDir() / name), PaperSize::kLetter));
    EXPECT_EQ(report.substr(report.find('\n') + 1), words) << name;
  }
}

// The sheets printed again are exactly the sides the whole job prints for them.
TEST(JobCasesRenderTest, ChosenSheetsAreTheWholeJobsSidesForThem) {
  const auto whole = testing::Render(Capture(JobsDir() / "signatures-forty-pages-of-four"));
  const auto again = testing::Render(Capture(JobsDir() / "signatures-sheets-again"));
  ASSERT_EQ(whole.pages.size(), 20u);
  ASSERT_EQ(again.pages.size(), 6u);
  const std::vector<std::size_t> sides = {1, 4, 5, 11, 14, 15};  // sheets 2, 5, 6: fronts, backs
  for (std::size_t i = 0; i < sides.size(); ++i) {
    SCOPED_TRACE("side " + std::to_string(i + 1));
    // The page lines and the footer; the header is each case's own.
    for (int line = 2; line <= 72; ++line) {
      EXPECT_EQ(testing::LineText(again.pages[i], line),
                testing::LineText(whole.pages[sides[i]], line))
          << "line " << line;
    }
  }
}

}  // namespace
}  // namespace quillet::render
