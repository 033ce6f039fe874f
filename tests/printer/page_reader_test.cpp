#include "printer/page_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/page_files.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace quillet::printer {
namespace {

using platform::PageFileName;
using quillet::testing::ErrorOf;

std::string Content(platform::InputFile& file) {
  return std::string(file.Peek());
}

PageReader::Order Pages(std::vector<int> pages) {
  return
      [pages, next = std::size_t{0}]() mutable { return next < pages.size() ? pages[next++] : 0; };
}

// Each page handed out is its own file, whether it was read ahead, asked for out of the order,
// or asked for after the order ran out.
TEST(PageReader, EveryPageHandedOutIsItsOwnFile) {
  quillet::testing::TempDir dir;
  for (int p = 1; p <= 12; ++p) dir.Write(PageFileName(p), "page " + std::to_string(p));
  platform::FileSystem files(dir.str());
  PageReader reader(files, Pages({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (int p : {1, 2, 3, 7, 4, 11, 12}) {
    EXPECT_EQ(Content(*reader.Open(p)), "page " + std::to_string(p));
  }
}

// A missing page fails where it is asked for, with the number opening it would give; the pages
// before it are handed out as usual.
TEST(PageReader, AMissingPageFailsWhenItIsAskedFor) {
  quillet::testing::TempDir dir;
  for (int p : {1, 2, 4}) dir.Write(PageFileName(p), "page " + std::to_string(p));
  platform::FileSystem files(dir.str());
  PageReader reader(files, Pages({1, 2, 3, 4}));
  EXPECT_EQ(Content(*reader.Open(1)), "page 1");
  EXPECT_EQ(Content(*reader.Open(2)), "page 2");
  EXPECT_EQ(ErrorOf([&] { reader.Open(3); }), 53);
  EXPECT_EQ(Content(*reader.Open(4)), "page 4");
}

}  // namespace
}  // namespace quillet::printer
