// The renderer on booklet captures: a 100-page booklet (50 sheet sides) rendered to a PDF and
// to the report alone, and the peak memory of rendering a 50 MB capture, in a child process of
// its own so that each figure is that run's alone.
//
//   build/render_bench              the timings
//   build/render_bench --memory     peak memory of a 50 MB capture, to a PDF and to the report
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "render/cairo_writer.hpp"
#include "render/render.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet::render;

// One booklet sheet side as the printer receives it: two framed pages of 66 lines side by side.
std::string Side(int left, int right, bool first) {
  const std::string esc = "\x1b";
  std::string s;
  if (first) {
    s += esc + "&l1O" + esc + "(10U" + esc + "(s0p16.66h8.5v0s0b0T" + esc + "&l5.0C";
  }
  const std::string top = "\xd5" + std::string(82, '\xcd') + "\xb8";
  const std::string bottom = "\xd4" + std::string(82, '\xcd') + "\xbe";
  s += "A booklet of a hundred pages" + std::string(64, ' ') + "A booklet of a hundred pages\r\n";
  s += top + std::string(8, ' ') + top + "\r\n";
  for (int k = 1; k <= 66; ++k) {
    std::string a = "Page " + std::to_string(left) + ", line " + std::to_string(k) +
                    ": the quick brown fox jumps over the lazy dog";
    std::string b = "Page " + std::to_string(right) + ", line " + std::to_string(k) +
                    ": pack my box with five dozen liquor jugs";
    a.resize(80, ' ');
    b.resize(80, ' ');
    s += "\xb3 " + a + "  \xb3" + std::string(8, ' ') + "\xb3 " + b + "  \xb3\r\n";
  }
  s += bottom + std::string(8, ' ') + bottom + "\r\n";
  s += "Footer" + std::string(86, ' ') + "Footer\r\n \r\n \r\n";
  return s;
}

std::string Booklet(int pages) {
  std::string s =
      "\x1b"
      "E";
  for (int side = 0; side < pages / 2; ++side) s += Side(pages - side, side + 1, side == 0);
  return s +
         "\x1b"
         "E";
}

// Named once, in the parent, so that the children measured below write into it too.
const fs::path& WorkFolder() {
  static const fs::path path =
      fs::temp_directory_path() / ("quillet-render-bench-" + std::to_string(::getpid()));
  return path;
}

void BM_BookletToPdf(benchmark::State& state) {
  const std::string capture = Booklet(static_cast<int>(state.range(0)));
  fs::create_directories(WorkFolder());
  const std::string pdf = (WorkFolder() / "booklet.pdf").string();
  for (auto _ : state) {
    std::istringstream in(capture);
    PdfWriter writer(pdf);
    const Report r = RenderStream(in, PaperSize::kLetter, writer);
    benchmark::DoNotOptimize(r.pages);
  }
  state.counters["pdf_kB"] = static_cast<double>(fs::file_size(pdf)) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.size()));
  fs::remove_all(WorkFolder());
}
BENCHMARK(BM_BookletToPdf)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BookletReportOnly(benchmark::State& state) {
  const std::string capture = Booklet(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CheckStream(capture, PaperSize::kLetter).pages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.size()));
}
BENCHMARK(BM_BookletReportOnly)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes a capture of about mb megabytes: booklet sides one after another.
std::string MakeCapture(std::size_t mb) {
  fs::create_directories(WorkFolder());
  const std::string path = (WorkFolder() / "capture.prn").string();
  std::ofstream out(path, std::ios::binary);
  const std::string side = Side(2, 1, false);
  out << "\x1b"
         "E"
      << Side(2, 1, true);
  for (std::size_t written = 0; written < mb << 20; written += side.size()) out << side;
  out << "\x1b"
         "E";
  return path;
}

// Peak resident memory of one rendering, in a child process of its own, in MB.
double PeakMemoryMb(const std::string& capture, bool pdf) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ifstream in(capture, std::ios::binary);
    try {
      if (pdf) {
        PdfWriter writer((WorkFolder() / "capture.pdf").string());
        RenderStream(in, PaperSize::kLetter, writer);
      } else {
        NullSink none;
        RenderStream(in, PaperSize::kLetter, none);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the rendering failed\n");
    std::exit(1);
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
    const std::string capture = MakeCapture(50);
    std::printf("capture of %.1f MB\n", static_cast<double>(fs::file_size(capture)) / (1 << 20));
    std::printf("peak memory, report only:  %6.1f MB\n", PeakMemoryMb(capture, false));
    const double toPdf = PeakMemoryMb(capture, true);
    std::printf("peak memory, to a PDF:     %6.1f MB (PDF of %.1f MB)\n", toPdf,
                static_cast<double>(fs::file_size(WorkFolder() / "capture.pdf")) / (1 << 20));
    fs::remove_all(WorkFolder());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
