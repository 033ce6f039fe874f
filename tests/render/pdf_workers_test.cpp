// Pages drawn on workers: a PDF joined from the workers' shares prints every page as one drawn
// on a single thread (soft fonts, copies and duplex among them), the join itself keeps the
// document's order, and PNGs come out grey, or one bit where nothing is grey.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "render/cairo_writer.hpp"
#include "render/pdf_merge.hpp"
#include "render/render.hpp"
#include "support/temp_dir.hpp"

namespace quillet::render {
namespace {

namespace fs = std::filesystem;
using quillet::testing::TempDir;

std::string SourceFile(const std::string& path) {
  return TempDir::ReadFile(fs::path(QUILLET_SOURCE_DIR) / path);
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::string Render(const std::string& capture, const std::string& pdf, int workers) {
  std::istringstream in(capture);
  PdfWriter writer(pdf, workers);
  RenderStream(in, PaperSize::kLetter, writer);
  return TempDir::ReadFile(pdf);
}

bool Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PdfWorkers, EveryPagePrintsAsOneDrawnOnASingleThread) {
  if (!Shell("command -v pdftoppm >/dev/null 2>&1")) GTEST_SKIP() << "pdftoppm is not installed";
  const std::string esc = "\x1b";
  // Copies of a duplex job: each copy's front waits for its back.
  std::string duplex = esc + "E" + esc + "&l2X" + esc + "&l1S";
  for (int side = 1; side <= 6; ++side) duplex += "side " + std::to_string(side) + "\f";
  duplex += esc + "E";
  std::string capture = SourceFile("tests/render/printer_cases/font-pitch8.prn") + duplex;
  for (int i = 0; i < 6; ++i) capture += SourceFile("tests/jobs/copies-booklet/printer.expected");
  capture += SourceFile("tests/render/printer_cases/font-nospace.prn");

  TempDir dir;
  const std::string one = Render(capture, dir / "one.pdf", 1);
  const std::string many = Render(capture, dir / "many.pdf", 4);
  ASSERT_GT(Count(one, "/Type /Page\n") + Count(one, "/Type /Page "), 30);
  // Joined from shares: each brings its own subset of the face. (A cairo that writes object
  // streams has the PDF drawn on one thread.)
  if (one.find("/ObjStm") == std::string::npos) {
    EXPECT_GT(Count(many, "/FontFile2"), Count(one, "/FontFile2"));
  }

  ASSERT_TRUE(Shell("pdftoppm -r 30 -gray '" + dir / "one.pdf" + "' '" + dir / "one" + "'"));
  ASSERT_TRUE(Shell("pdftoppm -r 30 -gray '" + dir / "many.pdf" + "' '" + dir / "many" + "'"));
  int pages = 0, differ = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("one-")) continue;
    ++pages;
    const fs::path twin = dir.path() / ("many-" + name.substr(4));
    if (!fs::exists(twin) || TempDir::ReadFile(entry.path()) != TempDir::ReadFile(twin)) ++differ;
  }
  EXPECT_GT(pages, 30);
  EXPECT_EQ(differ, 0);
  int manyPages = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    manyPages += entry.path().filename().string().starts_with("many-");
  }
  EXPECT_EQ(manyPages, pages);
}

// A PDF of one page, `width` points wide, as a worker's share would be.
std::FILE* Share(double width) {
  std::FILE* f = std::tmpfile();
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(
      [](void* file, const unsigned char* data, unsigned int length) {
        return std::fwrite(data, 1, length, static_cast<std::FILE*>(file)) == length
                   ? CAIRO_STATUS_SUCCESS
                   : CAIRO_STATUS_WRITE_ERROR;
      },
      f, width, 500);
  cairo_t* cr = cairo_create(s);
  cairo_rectangle(cr, 10, 10, 20, 20);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  std::fflush(f);
  return f;
}

TEST(PdfMerge, SharesAreJoinedInTheDocumentsOrderAndABrokenOneIsRefused) {
  std::FILE* a = Share(111);
  std::FILE* b = Share(222);
  std::FILE* c = Share(333);
  std::string out;
  // The document's pages 0 and 2 were drawn into a, page 1 into b... as two pages of a part:
  // here a holds page 2, b page 0, c page 1.
  MergePdfParts({{a, {2}}, {b, {0}}, {c, {1}}}, 3, [&out](std::string_view s) { out += s; });
  const std::size_t first = out.find("/MediaBox [ 0 0 222 500 ]");
  const std::size_t kids = out.find("/Kids [");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(kids, std::string::npos);
  EXPECT_NE(out.find("/Count 3"), std::string::npos);
  EXPECT_EQ(Count(out, "/Type /Catalog"), 1);
  EXPECT_EQ(Count(out, "/Producer"), 1);
  EXPECT_TRUE(out.ends_with("%%EOF\n"));

  // The cross-reference table points at every object it names.
  const std::size_t xref = std::stoul(out.substr(out.rfind("startxref") + 10));
  ASSERT_EQ(out.compare(xref, 5, "xref\n"), 0);
  std::istringstream table(out.substr(xref + 5));
  int from = 0, count = 0;
  table >> from >> count;
  std::string offset, generation, kind;
  table >> offset >> generation >> kind;
  for (int n = 1; n < count; ++n) {
    table >> offset >> generation >> kind;
    ASSERT_EQ(
        out.compare(std::stoul(offset), std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"),
        0)
        << n;
  }
  // The page tree's first page is the one 222 points wide.
  const std::size_t firstKid = std::stoul(out.substr(kids + 8));
  const std::size_t page = out.find("\n" + std::to_string(firstKid) + " 0 obj");
  ASSERT_NE(page, std::string::npos);
  EXPECT_EQ(out.find("/MediaBox", page), first);

  // A share cut short cannot be joined.
  std::fseek(b, 0, SEEK_END);
  const long size = std::ftell(b);
  std::FILE* cut = std::tmpfile();
  std::string bytes(static_cast<std::size_t>(size) - 40, '\0');
  std::fseek(b, 0, SEEK_SET);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), b), bytes.size());
  std::fwrite(bytes.data(), 1, bytes.size(), cut);
  std::fflush(cut);
  EXPECT_THROW(MergePdfParts({{a, {1}}, {cut, {0}}}, 2, [](std::string_view) {}),
               std::runtime_error);
  for (std::FILE* f : {a, b, c, cut}) std::fclose(f);
}

// The IHDR of a PNG file: its bit depth and colour type.
std::pair<int, int> DepthAndColour(const std::string& png) {
  if (png.size() < 26 || png.compare(12, 4, "IHDR") != 0) return {-1, -1};
  return {static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25])};
}

TEST(PngPreview, GreyWhereTextIsDrawnOneBitWhereOnlyRulesAre) {
  Page rules;
  rules.number = 1;
  rules.width = 2550;
  rules.height = 3300;
  rules.rules.push_back({300, 300, 600, 30});
  Page text = rules;
  text.number = 2;
  text.faces.push_back(Face{});
  text.glyphs.push_back(Glyph{400, 600, 0, 'A', 1, 1});

  TempDir dir;
  PngWriter png(dir / "p.png", 300, 2);
  png.Take(rules);
  png.Take(text);
  png.Finish();
  EXPECT_EQ(png.written(), 2);
  EXPECT_EQ(DepthAndColour(TempDir::ReadFile(dir.path() / "p-1.png")), std::make_pair(1, 0));
  EXPECT_EQ(DepthAndColour(TempDir::ReadFile(dir.path() / "p-2.png")), std::make_pair(8, 0));

  // Black on white: the rule is ink, the paper beside it is not.
  for (const char* name : {"p-1.png", "p-2.png"}) {
    cairo_surface_t* s = cairo_image_surface_create_from_png((dir.path() / name).c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    auto pixel = [&](int x, int y) { return data[y * stride + x * 4]; };  // blue of BGRx
    EXPECT_EQ(pixel(500, 310), 0) << name;
    EXPECT_EQ(pixel(500, 200), 255) << name;
    cairo_surface_destroy(s);
  }
}

}  // namespace
}  // namespace quillet::render
