#include "screen/routines.hpp"

#include <filesystem>
#include <fstream>

#include "screen/screen_fixture.hpp"

namespace quillet::screen {
namespace {

using testing::ScreenTest;

TEST(Attrcalc, AddsTheBackgroundModulo16AndLeavesTheForegroundUnmasked) {
  EXPECT_EQ(ATTRCALC(3, 15), 243);
  EXPECT_EQ(ATTRCALC(7, 1), 23);
  EXPECT_EQ(ATTRCALC(3, 17), 19);
  EXPECT_EQ(ATTRCALC(20, 0), 20);
}

class Routines : public ScreenTest {};

TEST_F(Routines, FilefindLooksAtTheNameUpToItsNul) {
  std::ofstream(folder / "Doc.txt") << "x";
  std::filesystem::create_directory(folder / "papers");
  EXPECT_EQ(FILEFIND(machine.files, std::string("DOC.TXT\0", 8)), 0);
  EXPECT_EQ(FILEFIND(machine.files, std::string("doc.txt\0junk", 12)), 0);
  EXPECT_EQ(FILEFIND(machine.files, std::string("PAPERS\0", 7)), 0);
  EXPECT_EQ(FILEFIND(machine.files, std::string("MISSING.TXT\0", 12)), -1);
  EXPECT_EQ(FILEFIND(machine.files, std::string("\0DOC.TXT", 8)), -1);
  EXPECT_EQ(FILEFIND(machine.files, ""), -1);
}

TEST_F(Routines, WindclrBlanksTheWindowInTheColourOfItsTopLeftCell) {
  FillPattern(0x70);
  video().attr(13, 5) = 0x1E;
  const platform::Video before = video();
  WINDCLR(console, 13, 5, 16, 75, 0);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const bool inside = r >= 13 && r <= 16 && c >= 5 && c <= 75;
      ASSERT_EQ(video().ch(r, c), inside ? ' ' : before.ch(r, c)) << r << "," << c;
      ASSERT_EQ(video().attr(r, c), inside ? 0x1E : 0x70) << r << "," << c;
    }
  }
  EXPECT_EQ(video().cursor.row, 13);
  EXPECT_EQ(video().cursor.col, 5);
}

TEST_F(Routines, WindclrScrollsUpAndBlanksTheFreedRows) {
  FillPattern();
  for (int c = 1; c <= 80; ++c) video().attr(21, c) = video().attr(22, c) = 0x2A;
  video().attr(20, 1) = 0x1F;
  const platform::Video before = video();
  WINDCLR(console, 20, 1, 22, 80, 1);
  for (int c = 1; c <= 80; ++c) {
    ASSERT_EQ(video().ch(20, c), before.ch(21, c));
    ASSERT_EQ(video().ch(21, c), before.ch(22, c));
    ASSERT_EQ(video().attr(20, c), 0x2A);
    ASSERT_EQ(video().ch(22, c), ' ');
    ASSERT_EQ(video().attr(22, c), 0x1F);
    ASSERT_EQ(video().ch(19, c), before.ch(19, c));
    ASSERT_EQ(video().ch(23, c), before.ch(23, c));
  }
}

TEST_F(Routines, ScrnreadCopiesCodesInReadingOrderWithinBufferAndPage) {
  FillPattern();
  struct Case {
    int row, col, count;
    std::size_t bufferLength;
    std::string expected;  // '-' marks a buffer character left alone
  };
  const std::string row21 = Row(21);
  const Case cases[] = {
      {21, 1, 80, 80, row21},
      {21, 1, 80, 10, row21.substr(0, 10)},
      {21, 1, 3, 10, row21.substr(0, 3) + "-------"},
      {1, 80, 3, 3, Row(1, 80, 80) + Row(2, 1, 2)},
      {25, 75, 10, 10, Row(25, 75, 80) + "----"},
      {26, 1, 5, 5, "-----"},
      {1, 0, 5, 5, "-----"},
      {1, 81, 5, 5, "-----"},
      {5, 5, 0, 5, "-----"},
      {5, 5, -4, 5, "-----"},
  };
  for (const Case& c : cases) {
    std::string buffer(c.bufferLength, '-');
    SCRNREAD(console, c.row, c.col, c.count, buffer);
    EXPECT_EQ(buffer, c.expected) << c.row << "," << c.col << " count " << c.count;
  }
  std::string empty;
  SCRNREAD(console, 1, 1, 5, empty);
  EXPECT_TRUE(empty.empty());
}

TEST_F(Routines, ScrnwritWritesInReadingOrderAndNothingOffThePage) {
  FillPattern();
  const platform::Video before = video();
  console.SetAttribute(0x07);
  console.Locate(7, 7);
  SCRNWRIT(console, "abcde", 1, 78, 0x1234);
  EXPECT_EQ(Row(1, 78, 80), "abc");
  EXPECT_EQ(Row(2, 1, 2), "de");
  EXPECT_EQ(video().attr(1, 78), 0x34);
  EXPECT_EQ(video().attr(2, 2), 0x34);
  EXPECT_EQ(video().ch(2, 3), before.ch(2, 3));

  SCRNWRIT(console, "wxyz", 25, 79, 0x20);
  EXPECT_EQ(Row(25, 79, 80), "wx");
  SCRNWRIT(console, "pq", 0, 80, 0x20);  // the cell before the page is skipped
  EXPECT_EQ(Row(1, 1, 1), "q");
  SCRNWRIT(console, "", 5, 5, 0x20);
  EXPECT_EQ(video().ch(5, 5), before.ch(5, 5));
  SCRNWRIT(console, "far", 30, 1, 0x20);
  SCRNWRIT(console, "far", -3, 1, 0x20);

  int changed = 0;
  for (int i = 0; i < platform::kPageBytes; i += 2)
    changed += video().pages[0][i] != before.pages[0][i];
  EXPECT_EQ(changed, 5 + 2 + 1);
  EXPECT_EQ(console.attribute(), 0x07);
  EXPECT_EQ(video().cursor.row, 7);
  EXPECT_EQ(video().cursor.col, 7);
}

TEST_F(Routines, ScrnsaveAndScrnrestRefuseBadPagesAndRoundTrip) {
  platform::Video::Page buffer;
  buffer.fill(0xAA);
  for (int page : {-1, 4}) {
    EXPECT_EQ(SCRNSAVE(console, buffer, page), -1);
    EXPECT_EQ(SCRNREST(console, buffer, page), -1);
  }
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(buffer[3999], 0xAA);

  FillPattern(0x1F);
  const platform::Video before = video();
  ASSERT_EQ(SCRNSAVE(console, buffer, 0), 0);
  console.Color(4, 2);
  console.Cls();
  ASSERT_EQ(SCRNREST(console, buffer, 0), 0);
  EXPECT_EQ(video().pages[0], before.pages[0]);

  // Another page takes the copy without touching the displayed one.
  console.Cls();
  const platform::Video::Page cleared = video().pages[0];
  ASSERT_EQ(SCRNREST(console, buffer, 3), 0);
  EXPECT_EQ(video().pages[3], before.pages[0]);
  EXPECT_EQ(video().pages[0], cleared);
}

TEST_F(Routines, WaitsCountUnsigned16BitTicksOnTheClock) {
  struct Case {
    bool seconds;
    int count;
    std::uint64_t ticks;
  };
  const Case cases[] = {{false, 0, 0}, {false, 5, 5}, {false, -1, 65535}, {false, 65537, 1},
                        {true, 0, 0},  {true, 1, 18}, {true, 8, 144},     {true, -1, 65535 * 18}};
  for (const Case& c : cases) {
    machine.clock.sleeps.clear();
    const std::uint64_t start = machine.clock.now;
    if (c.seconds) {
      SECWAIT(console, c.count);
    } else {
      TICKWAIT(console, c.count);
    }
    EXPECT_EQ(machine.clock.now - start, c.ticks)
        << (c.seconds ? "SECWAIT " : "TICKWAIT ") << c.count;
    EXPECT_EQ(machine.clock.sleeps.size(), c.ticks == 0 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace quillet::screen
