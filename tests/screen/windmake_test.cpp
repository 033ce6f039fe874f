#include "screen/windmake.hpp"

#include <utility>
#include <vector>

#include "screen/screen_fixture.hpp"

namespace quillet::screen {
namespace {

using testing::ScreenTest;

constexpr std::uint8_t kFill = 0x4E;

class Windmake : public ScreenTest {
 protected:
  // Draws with fresh argument variables and gives back what the call left in them.
  struct Result {
    int style, grow, shadow;
  };
  Result Draw(int top, int left, int bottom, int right, int style, int fg, int bg, int grow,
              int shadow, std::string_view title = "") {
    WINDMAKE(console, top, left, bottom, right, style, fg, bg, grow, shadow, title);
    return {style, grow, shadow};
  }
};

TEST_F(Windmake, EveryFrameStyleUsesItsCharacters) {
  struct Case {
    int style;
    const char* top;  // top-left, top edge, top-right
    const char* side;
    const char* bottom;
  };
  const Case cases[] = {
      {0, "   ", "   ", "   "},
      {1, "\xDA\xC4\xBF", "\xB3 \xB3", "\xC0\xC4\xD9"},
      {2, "\xC9\xCD\xBB", "\xBA \xBA", "\xC8\xCD\xBC"},
      {3, "\xD6\xC4\xB7", "\xBA \xBA", "\xD3\xC4\xBD"},
      {4, "\xDB\xDF\xDB", "\xDB \xDB", "\xDB\xDC\xDB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    FillPattern(kFill);
    const Result r = Draw(5, 10, 6, 12, c.style, 14, 1, 0, 0);
    EXPECT_EQ(r.style, c.style);
    auto line = [](const char* three) {
      return std::string(1, three[0]) + std::string(3, three[1]) + three[2];
    };
    EXPECT_EQ(Row(4, 9, 13), line(c.top));
    EXPECT_EQ(Row(5, 9, 13), line(c.side));
    EXPECT_EQ(Row(6, 9, 13), line(c.side));
    EXPECT_EQ(Row(7, 9, 13), line(c.bottom));
    for (int row = 4; row <= 7; ++row) {
      for (int col = 9; col <= 13; ++col) ASSERT_EQ(video().attr(row, col), 0x1E);
      EXPECT_EQ(video().attr(row, 8), kFill);
      EXPECT_EQ(video().attr(row, 14), kFill);
    }
    EXPECT_EQ(video().attr(3, 9), kFill);
    EXPECT_EQ(video().attr(8, 9), kFill);
  }
}

TEST_F(Windmake, SettingsWindowCellByCell) {
  FillPattern(kFill);
  const platform::Video before = video();
  console.SetAttribute(0x2F);
  console.Locate(20, 30);
  const Result r = Draw(2, 5, 10, 75, 4, 3, 1, 0, 1);
  EXPECT_EQ(r.style, 4);
  EXPECT_EQ(r.grow, 0);
  EXPECT_EQ(r.shadow, 1);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      int ch = before.ch(row, col), attr = kFill;
      const bool frameRow = row >= 1 && row <= 11, frameCol = col >= 4 && col <= 76;
      if (frameRow && frameCol) {
        attr = 19;
        if (col == 4 || col == 76) {
          ch = 219;
        } else {
          ch = row == 1 ? 223 : row == 11 ? 220 : ' ';
        }
      } else if ((row >= 2 && row <= 11 && (col == 77 || col == 78)) ||
                 (row == 12 && col >= 6 && col <= 78)) {
        attr = 8;  // shadowed: the old character, dimmed
      }
      ASSERT_EQ(video().ch(row, col), ch) << row << "," << col;
      ASSERT_EQ(video().attr(row, col), attr) << row << "," << col;
    }
  }
  EXPECT_EQ(console.attribute(), 0x2F);
  EXPECT_EQ(video().cursor.row, 20);
  EXPECT_EQ(video().cursor.col, 30);
}

TEST_F(Windmake, AttributeTakesThreeBackgroundBitsAndTheWholeForeground) {
  Draw(5, 10, 6, 12, 1, 3, 9, 0, 0);
  EXPECT_EQ(video().attr(4, 9), 0x13);
  Draw(5, 10, 6, 12, 1, 20, 1, 0, 0);
  EXPECT_EQ(video().attr(6, 11), 16 + 20);
}

TEST_F(Windmake, TitleSitsInTheTopEdgeRoundedHalfToEven) {
  struct Case {
    int length;
    int bracketColumn;  // 0: not shown
  };
  const Case cases[] = {{7, 35}, {5, 37}, {6, 36}, {1, 39}, {68, 5}, {69, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FillPattern(kFill);
    const std::string title(c.length, 'T');
    Draw(2, 5, 10, 75, 2, 15, 1, 0, 0, title);
    std::string expected(73, '\xCD');
    expected.front() = '\xC9';
    expected.back() = '\xBB';
    if (c.bracketColumn != 0) {
      expected.replace(c.bracketColumn - 4, title.size() + 2, "[" + title + "]");
    }
    EXPECT_EQ(Row(1, 4, 76), expected);
    EXPECT_EQ(video().attr(1, 40), 0x1F);
  }
}

// Notes where each newly drawn frame puts its top-left and bottom-right corner (style 1), so the
// order and size of the growing frames can be read off.
class CornerWatch : public platform::Display {
 public:
  explicit CornerWatch(const platform::Video& video) : video_(video), last_(video.pages[0]) {}
  void Touch() override {
    for (int row = 1; row <= platform::kRows; ++row) {
      for (int col = 1; col <= platform::kCols; ++col) {
        const int i = platform::Video::offset(row, col);
        const std::uint8_t now = video_.pages[0][i];
        if (now == last_[i]) continue;
        if (now == 0xDA) topLefts.emplace_back(row, col);
        if (now == 0xD9) bottomRights.emplace_back(row, col);
      }
    }
    last_ = video_.pages[0];
  }
  void Present() override {}
  void Bell() override {}
  std::vector<std::pair<int, int>> topLefts, bottomRights;

 private:
  const platform::Video& video_;
  platform::Video::Page last_;
};

TEST_F(Windmake, GrowDrawsTwelveFramesOutOfTheCentre) {
  CornerWatch watch(video());
  Console watched(video(), watch, machine.keyboard, machine.clock);
  int style = 1, grow = 1, shadow = 0;
  WINDMAKE(watched, 2, 5, 10, 75, style, 7, 0, grow, shadow, "Hi");
  EXPECT_EQ(grow, 0);

  std::vector<std::pair<int, int>> topLefts, bottomRights;
  const int lefts[] = {37, 34, 31, 28, 25, 22, 19, 16, 13, 10, 7, 5};
  for (int step = 0; step < 12; ++step) {
    const int top = std::max(5 - step, 2), bottom = std::min(7 + step, 10);
    const int right = 80 - lefts[step];
    topLefts.emplace_back(top - 1, lefts[step] - 1);
    bottomRights.emplace_back(bottom + 1, right + 1);
  }
  EXPECT_EQ(watch.topLefts, topLefts);
  EXPECT_EQ(watch.bottomRights, bottomRights);

  // The last frame is the whole window, as drawn without growing.
  const platform::Video::Page grown = video().pages[0];
  video().pages[0].fill(0);
  Draw(2, 5, 10, 75, 1, 7, 0, 0, 0, "Hi");
  EXPECT_EQ(grown, video().pages[0]);
}

TEST_F(Windmake, GrowOnAOneCellWindowDrawsOnce) {
  CornerWatch watch(video());
  Console watched(video(), watch, machine.keyboard, machine.clock);
  int style = 1, grow = 5, shadow = 0;
  WINDMAKE(watched, 8, 8, 8, 8, style, 7, 0, grow, shadow, "");
  EXPECT_EQ(watch.topLefts.size(), 1u);
  EXPECT_EQ(grow, 0);
  EXPECT_EQ(Row(8, 7, 9), "\xB3 \xB3");  // a one-column window has a three-character middle line
}

TEST_F(Windmake, ShadowNeedsItsFirstColumnOnTheScreen) {
  FillPattern(kFill);
  const platform::Video before = video();
  Result r = Draw(5, 10, 8, 79, 1, 7, 0, 0, 1);
  EXPECT_EQ(r.shadow, 0);
  EXPECT_EQ(video().attr(10, 12), kFill);
  EXPECT_EQ(video().attr(10, 80), kFill);

  // With right 78 only column 80 is on the screen: it is dimmed and nothing runs on into the
  // next row; a bottom of 24 leaves the shadow row off the screen.
  FillPattern(kFill);
  r = Draw(5, 10, 24, 78, 1, 7, 0, 0, 1);
  EXPECT_EQ(r.shadow, 1);
  for (int row = 5; row <= 25; ++row) {
    EXPECT_EQ(video().attr(row, 80), 8);
    EXPECT_EQ(video().ch(row, 80), before.ch(row, 80));
  }
  for (int row = 6; row <= 25; ++row) EXPECT_EQ(video().attr(row, 1), kFill) << row;
  EXPECT_EQ(video().attr(4, 80), kFill);
}

TEST_F(Windmake, StyleOutsideTheTableBecomesBlankFrame) {
  for (int bad : {7, -1, 5}) {
    FillPattern(kFill);
    const Result r = Draw(5, 10, 6, 12, bad, 7, 1, 0, 0);
    EXPECT_EQ(r.style, 0);
    EXPECT_EQ(Row(4, 9, 13), "     ");
    EXPECT_EQ(Row(7, 9, 13), "     ");
    EXPECT_EQ(video().attr(4, 9), 0x17);
  }
}

TEST_F(Windmake, FrameCellsOffTheScreenAreDroppedNotWrapped) {
  FillPattern(kFill);
  const platform::Video before = video();
  Draw(1, 1, 24, 80, 1, 7, 0, 0, 0);
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(Row(24, 80, 80), " ");  // not the bottom-left corner run back from column 0
  EXPECT_EQ(Row(25), std::string(80, '\xC4'));

  FillPattern(kFill);
  Draw(3, 5, 6, 80, 1, 7, 0, 0, 0);
  EXPECT_EQ(video().ch(8, 1), before.ch(8, 1));  // the bottom-right corner would wrap here
  EXPECT_EQ(video().ch(3, 1), before.ch(3, 1));
}

TEST_F(Windmake, InvertedRectangleDrawsNothingAndNeverHangs) {
  FillPattern(kFill);
  const platform::Video before = video();
  Result r = Draw(10, 40, 5, 30, 1, 7, 0, 1, 1);
  EXPECT_EQ(r.grow, 0);
  r = Draw(5, 40, 10, 38, 1, 7, 0, 1, 1);
  EXPECT_EQ(r.grow, 0);
  EXPECT_EQ(video().pages[0], before.pages[0]);
}

}  // namespace
}  // namespace quillet::screen
