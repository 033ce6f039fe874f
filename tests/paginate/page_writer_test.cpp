#include "paginate/page_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace quillet::paginate {
namespace {

using quillet::testing::ErrorOf;

// Page 2 cannot be created (its name is a folder), nor page 3 (its folder is missing): page 2's
// error is the one raised, whichever thread meets which first; page 1 is on disk whole, and
// nothing handed over once the failure is known is written.
TEST(PageWriter, TheEarliestFailureIsRaisedAndNothingAfterItIsWritten) {
  for (bool background : {true, false}) {
    SCOPED_TRACE(background ? "on threads" : "at once");
    for (int round = 0; round < 20; ++round) {
      quillet::testing::TempDir dir;
      std::filesystem::create_directory(dir.path() / "2.qpg");
      platform::FileSystem files(dir.str());
      PageWriter writer(files, background);
      const int error = ErrorOf([&] {
        writer.Put("1.qpg", "one\r\n");
        writer.Put("2.qpg", "two\r\n");
        writer.Put("missing/3.qpg", "three\r\n");
        writer.Finish();
      });
      ASSERT_EQ(error, 75);
      EXPECT_EQ(ErrorOf([&] { writer.Put("4.qpg", "four\r\n"); }), background ? 75 : 0);
      EXPECT_EQ(ErrorOf([&] { writer.Finish(); }), background ? 75 : 0);
      EXPECT_EQ(dir.Read("1.qpg"), "one\r\n");
      if (background) {
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "4.qpg"));
      }
    }
  }
}

// A page cut short by the splitter's own failure holds what it got; a full disk met only when
// such a page is closed is not reported.
TEST(PageWriter, APageCutShortIsWrittenAsFarAsItGot) {
  quillet::testing::TempDir dir;
  platform::FileSystem files(dir.str());
  files.LimitWrites(3);
  PageWriter writer(files, true);
  writer.Put("1.qpg", "line\r\n", false);
  EXPECT_EQ(ErrorOf([&] { writer.Finish(); }), 0);
  EXPECT_EQ(dir.Read("1.qpg"), "lin");
}

}  // namespace
}  // namespace quillet::paginate
