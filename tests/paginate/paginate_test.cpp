#include "paginate/paginate.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/screen_job_view.hpp"
#include "paginate/document_reader.hpp"
#include "paginate/line_wrapper.hpp"
#include "platform/errors.hpp"
#include "platform/files/page_files.hpp"
#include "platform/scripted.hpp"
#include "support/temp_dir.hpp"

namespace quillet::paginate {
namespace {

namespace fs = std::filesystem;
using platform::PageFileName;

const std::string kRule(24, '\xC4');
const std::string kMessage = kRule + " THIS PAGE INTENTIONALLY BLANK " + kRule;

// A page file line: the text padded to 80 columns, then CR LF.
std::string Row(std::string_view text) {
  std::string r(text);
  r.resize(80, ' ');
  return r + "\r\n";
}

// A page file holding these lines and blank lines up to 66.
std::string Page(const std::vector<std::string>& lines) {
  std::string p;
  for (const std::string& l : lines) p += Row(l);
  for (std::size_t i = lines.size(); i < 66; ++i) p += Row("");
  return p;
}

std::string BlankPage(bool message) {
  std::string p;
  for (int i = 0; i < 65; ++i) p += Row("");
  return p + (message ? kMessage + "\r\n" : Row(""));
}

std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back("line " + std::to_string(i));
  return v;
}

std::string Document(const std::vector<std::string>& lines) {
  std::string d;
  for (const std::string& l : lines) d += l + "\r\n";
  return d;
}

template <typename... T>
std::vector<std::string> Join(std::vector<std::string> a, const T&... rest) {
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}

class PaginateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<platform::ScriptedPlatform>(dir_);
    console_ = std::make_unique<screen::Console>(machine_->platform());
    view_ = std::make_unique<control::ScreenJobView>(*console_);
  }

  void WriteFile(const std::string& name, std::string_view bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) { return fs::exists(dir_ + "/" + name); }

  int Run(std::string_view document) {
    WriteFile("DOC.TXT", document);
    return Paginate(*view_, files(), settings_, state_, "DOC.TXT");
  }
  // The page files 1.qpg .. n.qpg are exactly these, and there is no page file after them.
  void ExpectPages(const std::vector<std::string>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_EQ(ReadFile(PageFileName(i + 1)), pages[i]);
    }
    EXPECT_FALSE(Exists(PageFileName(pages.size() + 1)));
  }
  std::string ScreenRow(int row, int from = 1, int to = 80) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(machine_->video.ch(row, c)));
    return s;
  }
  void FillRow(int row, char c) {
    for (int col = 1; col <= 80; ++col) machine_->video.ch(row, col) = c;
  }

  platform::FileSystem& files() { return machine_->files; }

  quillet::testing::TempDir temp_;
  std::string dir_ = temp_.str();
  std::unique_ptr<platform::ScriptedPlatform> machine_;
  std::unique_ptr<screen::Console> console_;
  std::unique_ptr<control::ScreenJobView> view_;
  settings::Settings settings_;
  settings::RunState state_;
};

struct DocumentCase {
  std::string name;
  std::string document;
  std::vector<std::string> pages;
};

std::vector<DocumentCase> DocumentCases() {
  const std::string x100(100, 'x');
  const std::string a74(74, 'a'), a72(72, 'a');
  const std::string z64k(65535, 'z');
  return {
      {"empty document", "", {Page({})}},
      {"66 lines", Document(Numbered(1, 66)), {Page(Numbered(1, 66))}},
      {"67 lines", Document(Numbered(1, 67)), {Page(Numbered(1, 66)), Page({"line 67"})}},
      {"bare form feed first", "\f\r\nx\r\n", {BlankPage(true), Page({"x"})}},
      {"bare form feed with blanks first", "\f   \r\nx", {BlankPage(true), Page({"x"})}},
      // A form feed after a full page has no page left to end: no blank page follows it.
      {"bare form feed after a full page",
       Document(Join(Numbered(1, 66), std::vector<std::string>{"\f", "x"})),
       {Page(Numbered(1, 66)), Page({"x"})}},
      {"two bare form feeds after a full page",
       Document(Join(Numbered(1, 66), std::vector<std::string>{"\f", "\f", "x"})),
       {Page(Numbered(1, 66)), BlankPage(true), Page({"x"})}},
      {"form feed and text after a full page",
       Document(Join(Numbered(1, 66), std::vector<std::string>{"\fCHAPTER TWO", "x"})),
       {Page(Numbered(1, 66)), Page({"CHAPTER TWO", "x"})}},
      {"ends with a bare form feed after a full page",
       Document(Join(Numbered(1, 66), std::vector<std::string>{"\f"})),
       {Page(Numbered(1, 66))}},
      {"bare form feed after another",
       "a\r\n\f\r\n\f\r\nb\r\n",
       {Page({"a"}), BlankPage(true), Page({"b"})}},
      {"bare form feed mid page", "a\r\nb\r\n\f\r\nc", {Page({"a", "b"}), Page({"c"})}},
      {"abc FF def on line 5",
       Document(Join(Numbered(1, 4), std::vector<std::string>{"abc\fdef", "next"})),
       {Page(Join(Numbered(1, 4), std::vector<std::string>{"abc def"})), Page({"next"})}},
      // The text after a form feed that opens its line starts the next page, its tabs counted
      // from its own first column.
      {"form feed then text mid page",
       "first\r\n\fCHAPTER TWO\r\nbody\r\n",
       {Page({"first"}), Page({"CHAPTER TWO", "body"})}},
      {"form feed then a tab mid page", "a\r\n\f\tx\r\n", {Page({"a"}), Page({"        x"})}},
      {"form feed then text as first line", "\ftext\r\nb", {Page({}), Page({"text", "b"})}},
      {"form feed then text as the last line", "a\r\n\fend", {Page({"a"}), Page({"end"})}},
      {"form feed then text holding another", "a\r\n\fb\fc", {Page({"a"}), Page({"b\fc"})}},
      {"blank then form feed is not bare", " \f\r\nb", {Page({"  "}), Page({"b"})}},
      {"ends with a bare form feed", "a\r\n\f\r\n", {Page({"a"})}},
      {"ends with a bare form feed, no line end", "a\r\n\f", {Page({"a"})}},
      {"ends with text and form feed", "a\r\nb\f\r\n", {Page({"a", "b "})}},
      {"form-feed line as line 66",
       Document(Join(Numbered(1, 65), std::vector<std::string>{"x\f", "y"})),
       {Page(Join(Numbered(1, 65), std::vector<std::string>{"x "})), Page({"y"})}},
      {"only the first form feed becomes a blank", "a\fb\fc", {Page({"a b\fc"})}},
      {"tabs",
       "\tx\r\nab\tc\r\n" + a74 + "\tzz\r\n" + a72 + "\tz\r\nq",
       {Page({"        x", "ab      c", a74 + "      ", a72 + "        ", "q"})}},
      {"line ends", "a\r\nb\nc\rd\r\r\ne\x1aignored\r\n", {Page({"a", "b", "c", "d", "", "e"})}},
      {"byte 26 after a line end", "a\r\n\x1a\r\nmore\r\n", {Page({"a"})}},
      {"CR LF split across the read buffer", z64k + "\r\nw", {Page({z64k.substr(0, 80), "w"})}},
      {"UTF-8 converted",
       "caf\xC3\xA9 \xE2\x94\x80 \xE2\x98\x83\tx\r\n",
       {Page({"caf\x82 \xC4 ?        x"})}},
      {"typographic characters get readable stand-ins",
       "\xE2\x80\x9CIt\xE2\x80\x99s\xE2\x80\xA6\xE2\x80\x9D \xE2\x80\x93 5\xC2\xA0\xE2\x82\xAC "
       "\xE2\x80\x94 \xC2\xAB\xE2\x80\xA2\xC2\xBB\r\n",
       {Page({"\"It's...\" - 5 EUR - \xAE\xF9\xAF"})}},
      {"invalid UTF-8 taken byte for byte",
       "caf\xE9 \xE2\x94\x80\r\n\xC0\xAF\r\n",
       {Page({"caf\xE9 \xE2\x94\x80", "\xC0\xAF"})}},
      {"UTF-8 cut short at the line end", "ab\xE2\x94\r\n", {Page({"ab\xE2\x94"})}},
      {"byte-order mark skipped", "\xEF\xBB\xBF\f\r\nx", {BlankPage(true), Page({"x"})}},
      {"no carry-over after a long line",
       x100 + "\r\nabcde\r\n",
       {Page({x100.substr(0, 80), "abcde"})}},
      {"control and high bytes drawn as cells",
       std::string("\0\x1b[1m\x07\x80\xff", 7) + "\r\n",
       {Page({std::string("\0\x1b[1m\x07\x80\xff", 7)})}},
  };
}

TEST_F(PaginateTest, DocumentsBecomePageFiles) {
  for (const DocumentCase& c : DocumentCases()) {
    SCOPED_TRACE(c.name);
    files().RemoveByExtension("qpg");
    EXPECT_EQ(Run(c.document), static_cast<int>(c.pages.size()));
    ExpectPages(c.pages);
  }
}

TEST_F(PaginateTest, BlankPageMessageOnlyForExactY) {
  for (const char* value : {"Y", "N", "y", "", "Y "}) {
    SCOPED_TRACE(value);
    settings_.BlankPageMessage = value;
    files().RemoveByExtension("qpg");
    EXPECT_EQ(Run("\f"), 1);
    ExpectPages({BlankPage(std::string(value) == "Y")});
    int count = 1;
    PadPageCount(files(), settings_, state_, count, 2);
    EXPECT_EQ(ReadFile("2.qpg"), BlankPage(std::string(value) == "Y"));
  }
}

TEST_F(PaginateTest, LongLinesKeepOnlyWhatTheyDraw) {
  const std::string big(5'000'000, 'x');
  EXPECT_EQ(Run(big + "\r\nnext\r\n"), 1);
  ExpectPages({Page({big.substr(0, 80), "next"})});

  files().RemoveByExtension("qpg");
  EXPECT_EQ(Run(std::string(3'000'000, 'y') + "\ftail\r\nnext"), 2);
  ExpectPages({Page({std::string(80, 'y')}), Page({"next"})});

  files().RemoveByExtension("qpg");
  EXPECT_EQ(Run("\f" + std::string(4'000'000, ' ') + "\r\nx"), 2);
  ExpectPages({BlankPage(true), Page({"x"})});

  // Thousands of tabs draw 160 cells at most: rows 23-25 of the main screen stay as they are.
  for (int r = 23; r <= 25; ++r) FillRow(r, '#');
  files().RemoveByExtension("qpg");
  EXPECT_EQ(Run(std::string(100'000, '\t') + "x\r\n" + std::string(200, 'w') + "\r\nabc"), 1);
  for (int r = 23; r <= 25; ++r) EXPECT_EQ(ScreenRow(r), std::string(80, '#'));
  EXPECT_EQ(ScreenRow(20), std::string(80, 'w'));
  EXPECT_EQ(ScreenRow(21), "abc" + std::string(77, ' '));
  EXPECT_EQ(ScreenRow(22), std::string(80, ' '));
  EXPECT_EQ(machine_->video.attr(21, 1), 13);
  ExpectPages({Page({std::string(80, ' '), std::string(80, 'w'), "abc"})});
}

TEST_F(PaginateTest, BinaryDocumentGivesWholePages) {
  std::mt19937 rng(7);
  std::string blob(300'000, '\0');
  for (char& c : blob) c = static_cast<char>(rng() & 0xFF);
  blob.erase(std::remove(blob.begin(), blob.end(), '\x1a'), blob.end());
  const int count = Run(blob);
  ASSERT_GT(count, 1);
  for (int p = 1; p <= count; ++p) {
    const std::string page = ReadFile(PageFileName(p));
    ASSERT_TRUE(page.size() == 66 * 82 || page.size() == 66 * 82 - 1) << p;
    for (std::size_t at = 80; at < page.size(); at += 82) ASSERT_EQ(page.substr(at, 2), "\r\n");
  }
  EXPECT_FALSE(Exists(PageFileName(count + 1)));
}

TEST_F(PaginateTest, ProgressCountsTextLinesOnly) {
  FillRow(13, 'X');
  FillRow(14, 'X');
  Run("a\r\nb\fc\r\n\f\r\n");
  EXPECT_EQ(ScreenRow(13, 6, 31), "Building page 1 - Line 2 X");
  EXPECT_EQ(machine_->video.attr(13, 6), 14);
  EXPECT_EQ(machine_->video.attr(13, 19), 7);
  EXPECT_EQ(ScreenRow(14, 31, 73), "X" + std::string(41, ' ') + "X");
}

// The text after a form feed that opens its line is cut at 80 columns of its own: the form
// feed takes no column.
TEST_F(PaginateTest, TextAfterAFormFeedIsCutAtItsOwnEightyColumns) {
  const std::string a80(80, 'a');
  long cut = -1;
  WriteFile("DOC.TXT", "x\r\n\f" + a80 + "\r\n\f" + a80 + "b\r\n");
  EXPECT_EQ(Paginate(*view_, files(), settings_, state_, "DOC.TXT", &cut), 3);
  EXPECT_EQ(cut, 1);
  ExpectPages({Page({"x"}), Page({a80}), Page({a80})});
}

TEST_F(PaginateTest, FailuresRaiseTheirNumbers) {
  auto expectError = [&](int number, auto&& run) {
    try {
      run();
      ADD_FAILURE() << "no error, expected " << number;
    } catch (const TrappedError& e) {
      EXPECT_EQ(e.number(), number);
    }
  };
  {
    SCOPED_TRACE("missing document");
    expectError(53, [&] { Paginate(*view_, files(), settings_, state_, "NONE.TXT"); });
  }
  {
    SCOPED_TRACE("document is a folder");
    fs::create_directory(dir_ + "/folder.txt");
    expectError(75, [&] { Paginate(*view_, files(), settings_, state_, "FOLDER.TXT"); });
  }
  {
    SCOPED_TRACE("document cannot be read");
    expectError(57, [&] { Paginate(*view_, files(), settings_, state_, "/proc/self/mem"); });
  }
  {
    SCOPED_TRACE("page file name taken by a folder");
    fs::create_directory(dir_ + "/2.qpg");
    expectError(75, [&] { Run(Document(Numbered(1, 67))); });
    EXPECT_EQ(ReadFile("1.qpg"), Page(Numbered(1, 66)));
    fs::remove(dir_ + "/2.qpg");
  }
  {
    SCOPED_TRACE("no folder for the page files");
    WriteFile("DOC.TXT", "a\r\n");
    platform::FileSystem nowhere(dir_ + "/missing");
    expectError(76, [&] { Paginate(*view_, nowhere, settings_, state_, dir_ + "/DOC.TXT"); });
  }
  {
    SCOPED_TRACE("disk full while pages are written");
    files().LimitWrites(100'000);
    expectError(61, [&] { Run(Document(Numbered(1, 2000))); });
    files().LimitWrites(std::nullopt);
  }
  {
    SCOPED_TRACE("disk full while pages are padded");
    int count = 1;
    files().LimitWrites(5000);
    expectError(61, [&] { PadPageCount(files(), settings_, state_, count, 4); });
    files().LimitWrites(std::nullopt);
  }
}

TEST_F(PaginateTest, PageCountStopsAtSixteenBits) {
  int count = 32765;
  PadPageCount(files(), settings_, state_, count, 2);
  EXPECT_EQ(count, 32766);
  EXPECT_EQ(ReadFile("32766.qpg"), BlankPage(true));
  count = 32767;
  EXPECT_THROW(PadPageCount(files(), settings_, state_, count, 2), TrappedError);
  EXPECT_FALSE(Exists("32768.qpg"));
}

// Long lines wrapped: each case is a line and the page lines it becomes (padded to 80 here).
TEST(WrapLine, BreaksAtABlankInTheLastColumnsAndMarksEachContinuation) {
  const std::string m(1, kContinuationMark);
  auto n = [](int count, char c) { return std::string(count, c); };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"short", "short", {"short"}},
      {"empty", "", {""}},
      {"exactly 80 columns", n(80, 'a'), {n(80, 'a')}},
      {"blanks past column 80 make no continuation", n(80, 'a') + "   \t ", {n(80, 'a')}},
      {"no blank: cut at 80", n(81, 'a'), {n(80, 'a'), m + "a"}},
      {"continuations take 79 columns", n(200, 'b'), {n(80, 'b'), m + n(79, 'b'), m + n(41, 'b')}},
      {"a blank in the last 20 columns",
       n(65, 'a') + " " + n(20, 'b'),
       {n(65, 'a'), m + n(20, 'b')}},
      {"a blank at column 61", n(60, 'a') + " " + n(30, 'b'), {n(60, 'a'), m + n(30, 'b')}},
      {"a blank at column 60 is too early",
       n(59, 'a') + " " + n(30, 'b'),
       {n(59, 'a') + " " + n(20, 'b'), m + n(10, 'b')}},
      {"the blank just past the row", n(80, 'a') + " next", {n(80, 'a'), m + "next"}},
      {"the blanks at the break are left out",
       n(70, 'a') + "    " + n(20, 'b'),
       {n(70, 'a'), m + n(20, 'b')}},
      {"the last blank of the window wins",
       n(62, 'a') + " " + n(8, 'c') + " " + n(20, 'b'),
       {n(62, 'a') + " " + n(8, 'c'), m + n(20, 'b')}},
      {"a continuation breaks at its own blank",
       n(80, 'a') + n(70, 'b') + " " + n(20, 'c'),
       {n(80, 'a'), m + n(70, 'b'), m + n(20, 'c')}},
      {"a tab in the last columns is a blank",
       n(72, 'a') + "\t" + n(20, 'z'),
       {n(72, 'a'), m + n(20, 'z')}},
      {"a tab in a continuation counts from its own row",
       n(80, 'a') + "b\tx",
       {n(80, 'a'), m + "b      x"}},
      {"control characters take a cell each", n(81, '\x1b'), {n(80, '\x1b'), m + "\x1b"}},
  };
  std::vector<std::string> rows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrapLine(c.text, rows);
    std::vector<std::string> want;
    for (std::string r : c.rows) want.push_back(r.append(80 - r.size(), ' '));
    EXPECT_EQ(rows, want);
  }
}

// With Wrap on, every row of a wrapped line is a page line: pages fill by rows, a form feed
// opening the line acts before its first row and one later in it after its last.
TEST_F(PaginateTest, WrappedLinesAreCountedAsPageLines) {
  const std::string m(1, kContinuationMark);
  const std::string x100(100, 'x'), x80(80, 'x'), x20(20, 'x');
  std::vector<std::string> seventy(70, x100), rows;
  for (int i = 0; i < 70; ++i) rows.insert(rows.end(), {x80, m + x20});
  const std::vector<DocumentCase> cases = {
      {"two rows a line",
       Document(seventy),
       {Page({rows.begin(), rows.begin() + 66}), Page({rows.begin() + 66, rows.begin() + 132}),
        Page({rows.begin() + 132, rows.end()})}},
      {"a line's rows run on to the next page",
       Document(Join(Numbered(1, 65), std::vector<std::string>{x100, "after"})),
       {Page(Join(Numbered(1, 65), std::vector<std::string>{x80})), Page({m + x20, "after"})}},
      {"a form feed in a wrapped line ends the page after its last row",
       x100 + "\fb\r\nnext\r\n",
       {Page({x80, m + x20 + " b"}), Page({"next"})}},
      {"a form feed opening a wrapped line starts the page before its first row",
       "first\r\n\f" + x100 + "\r\nbody\r\n",
       {Page({"first"}), Page({x80, m + x20, "body"})}},
      {"a bare form feed still makes a blank page",
       "\f\r\n" + x100,
       {BlankPage(true), Page({x80, m + x20})}},
  };
  settings_.Wrap = "Y";
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    files().RemoveByExtension("qpg");
    EXPECT_EQ(Run(c.document), static_cast<int>(c.pages.size()));
    ExpectPages(c.pages);
  }
}

// A wrapped line keeps its first kWrappedCells cells, some 50 pages; only what stands past them
// is cut and counted.
TEST_F(PaginateTest, AWrappedLineIsCutOnlyPastWhatItKeeps) {
  settings_.Wrap = "Y";
  long cut = -1;
  WriteFile("DOC.TXT", std::string(kWrappedCells + 500, 'y') + "\r\n" + std::string(90, 'z'));
  // 80 cells, then 79 a row: 3319 rows of the long line and 2 of the short one.
  EXPECT_EQ(Paginate(*view_, files(), settings_, state_, "DOC.TXT", &cut), (3319 + 2 + 65) / 66);
  EXPECT_EQ(cut, 1);
  const std::string last = ReadFile(PageFileName(51));
  // Rows 3301-3319 of the long line open page 51; its last row holds the 21 cells left.
  EXPECT_EQ(last.substr(18 * 82, 82),
            Row(std::string(1, kContinuationMark) + std::string(21, 'y')));
  EXPECT_EQ(last.substr(19 * 82, 82), Row(std::string(80, 'z')));
  EXPECT_EQ(last.substr(20 * 82, 82), Row(std::string(1, kContinuationMark) + "zzzzzzzzzz"));
}

struct PathCase {
  const char* orientation;
  const char* sides;
  int pagesBefore;
  PrintPath path;
  const char* sidesAfter;
  int pagesAfter;
};

TEST_F(PaginateTest, PrintPathTable) {
  const PathCase cases[] = {
      {"P", "S", 3, PrintPath::kPortrait, "S", 3},
      {"P", "D", 1, PrintPath::kPortrait, "S", 1},
      {"P", "D", 3, PrintPath::kPortrait, "D", 4},
      {"P", "D", 4, PrintPath::kPortrait, "D", 4},
      {"L", "D", 1, PrintPath::kLandscapeSingle, "S", 2},
      {"L", "D", 2, PrintPath::kLandscapeSingle, "S", 2},
      {"L", "D", 3, PrintPath::kBooklet, "D", 4},
      {"L", "D", 5, PrintPath::kBooklet, "D", 8},
      {"L", "D", 8, PrintPath::kBooklet, "D", 8},
      {"L", "S", 3, PrintPath::kLandscapeSingle, "S", 4},
      {"L", "S", 1, PrintPath::kLandscapeSingle, "S", 2},
      {"p", "S", 3, PrintPath::kNone, "S", 3},
      {"l", "D", 3, PrintPath::kNone, "D", 3},
      {"L", "d", 1, PrintPath::kNone, "d", 1},
      {"P", "s", 3, PrintPath::kNone, "s", 3},
      {"P ", "S", 3, PrintPath::kNone, "S", 3},
      {"", "", 1, PrintPath::kNone, "", 1},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.orientation) + "/" + c.sides + "/" + std::to_string(c.pagesBefore));
    files().RemoveByExtension("qpg");
    for (int p = 1; p <= c.pagesBefore; ++p) WriteFile(PageFileName(p), "text page");
    settings_.Orientation = c.orientation;
    settings_.Sides = c.sides;
    int count = c.pagesBefore;
    EXPECT_EQ(ChoosePrintPath(files(), settings_, state_, count), c.path);
    EXPECT_EQ(settings_.Sides, c.sidesAfter);
    EXPECT_EQ(count, c.pagesAfter);
    for (int p = 1; p <= c.pagesAfter; ++p) {
      EXPECT_EQ(ReadFile(PageFileName(p)), p <= c.pagesBefore ? "text page" : BlankPage(true));
    }
    EXPECT_FALSE(Exists(PageFileName(c.pagesAfter + 1)));
  }
}

}  // namespace
}  // namespace quillet::paginate
