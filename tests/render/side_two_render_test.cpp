// Side two as the printer on the port takes it, played on paper: the job cases' bytes rendered,
// then the sheets stacked as such a printer stacks them (the turned stack fed from its first or
// its last sheet, each back the right way up or upside down), and every sheet read as the
// folded booklet or the bound pages need it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render_support.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;
using testing::LineText;

// The page numbers a sheet side's footer line (line 70) prints: at column 40, and in landscape
// again at column 132.
std::vector<int> PagesOf(const Page& page) {
  const std::string footer = LineText(page, 70);
  std::vector<int> pages;
  for (std::size_t column : {39u, 131u}) {
    if (footer.size() <= column) continue;
    const std::string rest = footer.substr(column, 8);
    if (rest.find_first_of("0123456789") != std::string::npos) {
      pages.push_back(std::stoi(rest.substr(rest.find_first_of("0123456789"))));
    }
  }
  return pages;
}

struct Case {
  const char* name;
  bool reversed, turned;  // how the printer on the case's port takes the backs
  int copies;
};

class SideTwoOnPaper : public ::testing::TestWithParam<Case> {};

TEST_P(SideTwoOnPaper, EverySheetGetsItsOwnBackTheRightWayUp) {
  const Case& c = GetParam();
  const fs::path folder = fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs" / c.name;
  const auto r = testing::Render(TempDir::ReadFile(folder / "printer.expected"));
  ASSERT_EQ(r.pages.size() % 2, 0u);
  const std::size_t sheets = r.pages.size() / 2;
  const bool landscape = r.pages.front().landscape;
  // Pages of one copy: a booklet's sheets hold four, bound pages two.
  const int n = static_cast<int>(sheets) / c.copies * (landscape ? 4 : 2);
  for (std::size_t k = 0; k < sheets; ++k) {
    const Page& back = r.pages[sheets + k];
    // The k-th back printed goes on the sheet the printer feeds k-th: side one's k-th, or
    // with the stack fed from its last sheet, the k-th from the end.
    const Page& front = r.pages[c.reversed ? sheets - 1 - k : k];
    SCOPED_TRACE("back " + std::to_string(k + 1) + " on sheet of page " +
                 LineText(front, 70).substr(35));
    EXPECT_FALSE(front.turned);
    // A printer that puts the backs upside down gets them turned half a turn: they come out
    // the right way up. Today's printer gets them as they always were.
    EXPECT_EQ(back.turned, c.turned);
    const std::vector<int> f = PagesOf(front), b = PagesOf(back);
    if (landscape) {
      // Front: pages n - 2j + 2 and 2j - 1; back: 2j and n - 2j + 1.
      ASSERT_EQ(f.size(), 2u);
      ASSERT_EQ(b.size(), 2u);
      EXPECT_EQ(b[0], f[1] + 1);
      EXPECT_EQ(b[1], n - f[1]);
    } else {
      // Page 2j - 1 and page 2j; a blank last back carries its number all the same.
      ASSERT_EQ(f.size(), 1u);
      ASSERT_EQ(b.size(), 1u);
      EXPECT_EQ(b[0], f[0] + 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(JobCases, SideTwoOnPaper,
                         ::testing::Values(Case{"booklet-five-pages", false, false, 1},
                                           Case{"serial-booklet-com2", false, false, 1},
                                           Case{"copies-booklet", false, false, 2},
                                           Case{"portrait-double-sided", false, false, 1},
                                           Case{"booklet-backs-reversed", true, false, 2},
                                           Case{"booklet-backs-turned", false, true, 1},
                                           Case{"booklet-backs-both", true, true, 2},
                                           Case{"portrait-backs-both-odd", true, true, 2}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quillet::render
