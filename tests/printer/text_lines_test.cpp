#include "printer/text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillet::printer {
namespace {

std::vector<std::string> Lines(const testing::TempDir& dir, bool views) {
  platform::FileSystem files(dir.str());
  LineReader reader(files.OpenRead("page.qpg"), LineEnds::kCrLf);
  std::vector<std::string> lines;
  std::string storage;
  std::string_view view;
  while (views ? reader.NextView(view, storage) : reader.Next(storage)) {
    lines.emplace_back(views ? view : std::string_view(storage));
  }
  return lines;
}

// A line seen in place is the line a copy gives, whatever ends it and wherever it lies in the
// reader's buffer (64 KB: the long case puts a CR LF across its end).
TEST(LineReader, ViewsGiveTheSameLinesAsCopies) {
  const std::string longLine(64 * 1024 - 1, 'x');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"plain lines", "one\r\n\r\ntwo\r\n", {"one", "", "two"}},
      {"lone CR and LF belong to the line", "a\rb\nc\r\n\r\r\n", {"a\rb\nc", "\r"}},
      {"last line without its end", "one\r\nlast", {"one", "last"}},
      {"a CR ends the file", "one\r", {"one\r"}},
      {"CR LF across the buffer's end", longLine + "\r\nnext\r\n", {longLine, "next"}},
      {"a line longer than the buffer", longLine + "yz\r\n", {longLine + "yz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.Write("page.qpg", c.bytes);
    EXPECT_EQ(Lines(dir, false), c.lines);
    EXPECT_EQ(Lines(dir, true), c.lines);
  }
}

}  // namespace
}  // namespace quillet::printer
