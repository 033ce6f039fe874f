// quillet-render: draws a printer capture as the PCL printer would print it, into a PDF or PNG
// files, and says what did not fit.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/paper.hpp"
#include "platform/replacement_file.hpp"
#include "render/cairo_writer.hpp"
#include "render/render.hpp"

namespace {

// A capture of a few kilobytes can ask for a million pages (copies of form feeds); the output
// stops here unless --max-pages says otherwise.
constexpr int kDefaultMaxPages = 10000;

constexpr char kUsage[] =
    "Usage: quillet-render CAPTURE [OUT.pdf | OUT.png] [--paper letter|legal|a4] [--check]\n"
    "                      [--max-pages N]\n"
    "Renders a PCL printer capture (such as the out/printer.prn that scripts/try leaves) as\n"
    "the printer would print it: OUT.pdf holds one page per sheet side, OUT.png becomes\n"
    "OUT-1.png, OUT-2.png, ... at 150 dpi, greyscale (one bit a pixel where nothing is grey)\n"
    "and compressed for speed. Pages are drawn on as many threads as the machine runs at once.\n"
    "The paper is the system's (libpaper) unless --paper names it.\n"
    "--check prints the report and exits with status 1 when anything was clipped or spilled, or\n"
    "sheet sides ran together. OUT gets at most 10000 pages unless --max-pages N says how many\n"
    "(0: no limit); past the limit the rest are counted, not written, and the status is 2.\n";

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Whether argv[i] is the option, as "--name VALUE" (then i moves on to the value) or
// "--name=VALUE"; missing: the option came last, without its value.
bool OptionValue(std::string_view name, int& i, int argc, char** argv, std::string_view& value,
                 bool& missing) {
  const std::string_view a = argv[i];
  if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
    return true;
  }
  if (a != name) return false;
  missing = ++i >= argc;
  if (!missing) value = argv[i];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace render = quillet::render;
  std::string capture, out;
  std::optional<render::PaperSize> paper;
  bool check = false;
  int maxPages = kDefaultMaxPages;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    std::string_view value;
    bool missing = false;
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--check") {
      check = true;
    } else if (OptionValue("--paper", i, argc, argv, value, missing)) {
      if (missing) return Usage();
      paper = render::ParsePaper(value);
      if (!paper) {
        std::fprintf(stderr, "quillet-render: unknown paper %.*s (letter, legal or a4)\n",
                     static_cast<int>(value.size()), value.data());
        return 2;
      }
    } else if (OptionValue("--max-pages", i, argc, argv, value, missing)) {
      if (missing) return Usage();
      const std::string number(value);
      char* end = nullptr;
      const long n = std::strtol(number.c_str(), &end, 10);
      if (number.empty() || *end != '\0' || n < 0 || n > 100000000) {
        std::fprintf(stderr, "quillet-render: --max-pages takes a number of pages, not %s\n",
                     number.c_str());
        return 2;
      }
      maxPages = static_cast<int>(n);
    } else if (a.starts_with("--")) {
      return Usage();
    } else if (capture.empty()) {
      capture = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  if (capture.empty()) return Usage();
  if (!out.empty() && !EndsWith(out, ".pdf") && !EndsWith(out, ".png")) {
    std::fprintf(stderr, "quillet-render: %s: the output must end in .pdf or .png\n", out.c_str());
    return 2;
  }
  struct stat inSt, outSt;
  if (!out.empty() && stat(capture.c_str(), &inSt) == 0 && stat(out.c_str(), &outSt) == 0 &&
      inSt.st_dev == outSt.st_dev && inSt.st_ino == outSt.st_ino) {
    std::fprintf(stderr, "quillet-render: cannot write %s: it is the capture\n", out.c_str());
    return 2;
  }
  std::ifstream in(capture, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quillet-render: cannot read %s\n", capture.c_str());
    return 2;
  }
  const render::PaperSize size = paper.value_or(quillet::platform::SystemPaperSize());
  try {
    render::Report report;
    if (EndsWith(out, ".pdf")) {
      // A new file beside OUT, renamed into its place once whole; nothing planted at OUT is
      // written through.
      quillet::platform::ReplacementFile file(out);
      render::PdfWriter pdf([&file](std::string_view bytes) { file.Write(bytes); }, out);
      report = render::RenderStream(in, size, pdf, maxPages);
      if (!in.bad()) file.Commit();
    } else if (EndsWith(out, ".png")) {
      render::PngWriter png(out, 150);
      report = render::RenderStream(in, size, png, maxPages);
    } else {
      render::NullSink none;
      report = render::RenderStream(in, size, none);
    }
    if (in.bad()) {
      std::fprintf(stderr, "quillet-render: reading %s failed\n", capture.c_str());
      return 2;
    }
    if (check || out.empty()) std::fputs(render::FormatReport(report).c_str(), stdout);
    if (report.undrawn > 0) {
      std::fprintf(stderr,
                   "quillet-render: the capture prints %d pages; %s holds only the first %d "
                   "(--max-pages N raises the limit, 0 lifts it)\n",
                   report.pages, out.c_str(), report.pages - report.undrawn);
      return 2;
    }
    return check && !report.clean() ? 1 : 0;
  } catch (const quillet::TrappedError& e) {
    std::fprintf(stderr, "quillet-render: cannot write %s\n", e.detail().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-render: %s\n", e.what());
    return 2;
  }
}
