// The whole print job headless (scripted keys, virtual clock, a file as the port) on generated
// documents, beside a plain copy of the same bytes: read the document, write and read back page
// files of the same size, write a stream of the same size. Peak memory of each job is measured
// in a child process of its own.
//
//   build/quillet_bench                      all benchmarks
//   build/quillet_bench --memory             peak memory of 1, 10, 50 MB and a 200 MB single line
//   build/quillet_bench --job DOC            one headless job in the current folder, in seconds
//   build/quillet_bench --floor DOC PAGES OUT  the sequential page-file floor, in seconds: the
//                                            whole, then read, create and write, read back,
//                                            delete, output
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "control/run.hpp"
#include "platform/scripted.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet;

using bench::FilePorts;

fs::path WorkFolder() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quillet-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A document of about `bytes` bytes: prose-like lines of 20-79 characters, some tabs, a form feed
// now and then.
std::string MakeDocument(std::size_t megabytes, bool oneLine = false) {
  const std::string name = (oneLine ? "line" : "doc") + std::to_string(megabytes) + ".txt";
  const fs::path path = WorkFolder() / name;
  if (fs::exists(path)) return name;
  std::ofstream out(path, std::ios::binary);
  const std::size_t target = megabytes << 20;
  std::mt19937 rng(42);
  std::string line;
  std::size_t written = 0, lines = 0;
  static const char* words[] = {"booklet", "sheet",  "fold",  "page",  "printer", "the",  "of",
                                "a",       "margin", "stack", "paper", "and",     "turn", "side"};
  while (written < target) {
    line.clear();
    const std::size_t len = oneLine ? target : 20 + rng() % 60;
    if (rng() % 10 == 0) line += '\t';
    while (line.size() < len) {
      line += words[rng() % 14];
      line += ' ';
    }
    if (!oneLine && ++lines % 500 == 0) line += '\f';
    if (!oneLine) line += "\r\n";
    out << line;
    written += line.size();
  }
  return name;
}

// One headless job: booklet, side two after the turn-paper prompt.
void RunJob(const std::string& doc) {
  bench::WriteBookletSettings(WorkFolder() / (doc.substr(0, doc.find('.') + 1) + "qlt"));
  bench::RunBookletJob(WorkFolder(), doc);
}

void BM_Job(benchmark::State& state) {
  const std::string doc = MakeDocument(static_cast<std::size_t>(state.range(0)));
  const auto size = fs::file_size(WorkFolder() / doc);
  for (auto _ : state) RunJob(doc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["out_MB"] = static_cast<double>(fs::file_size(WorkFolder() / "printer.out")) / 1e6;
}
BENCHMARK(BM_Job)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain copy: the same bytes read, written as page files and read back, and written out.
void BM_PlainCopy(benchmark::State& state) {
  const std::string doc = MakeDocument(static_cast<std::size_t>(state.range(0)));
  const fs::path docPath = WorkFolder() / doc;
  const auto size = fs::file_size(docPath);
  std::vector<char> buf(64 * 1024);
  RunJob(doc);  // for the size of the printer stream
  const auto outSize = fs::file_size(WorkFolder() / "printer.out");
  std::uintmax_t lines = 0, feeds = 0;
  {
    std::ifstream in(docPath, std::ios::binary);
    for (char c; in.get(c);) {
      lines += c == '\n';
      feeds += c == '\f';
    }
  }
  const std::uintmax_t pages = lines / 66 + feeds + 1;  // about the job's page count
  for (auto _ : state) {
    std::FILE* in = std::fopen(docPath.c_str(), "rb");
    while (std::fread(buf.data(), 1, buf.size(), in) > 0) {
    }
    std::fclose(in);
    // Page files of the same number and size, written, read back and deleted.
    for (std::uintmax_t p = 1; p <= pages; ++p) {
      const std::string name = (WorkFolder() / (std::to_string(p) + ".qpg")).string();
      std::FILE* pg = std::fopen(name.c_str(), "wb");
      std::fwrite(buf.data(), 1, 66 * 82, pg);
      std::fclose(pg);
    }
    for (std::uintmax_t p = 1; p <= pages; ++p) {
      const std::string name = (WorkFolder() / (std::to_string(p) + ".qpg")).string();
      std::FILE* pg = std::fopen(name.c_str(), "rb");
      while (std::fread(buf.data(), 1, buf.size(), pg) > 0) {
      }
      std::fclose(pg);
    }
    for (std::uintmax_t p = 1; p <= pages; ++p) {
      fs::remove(WorkFolder() / (std::to_string(p) + ".qpg"));
    }
    std::FILE* out = std::fopen((WorkFolder() / "copy.out").c_str(), "wb");
    for (std::uintmax_t left = outSize; left > 0;) {
      std::size_t n = std::min<std::uintmax_t>(left, buf.size());
      std::fwrite(buf.data(), 1, n, out);
      left -= n;
    }
    std::fclose(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The least file work a job of this design does, one step after another with plain system
// calls: the document read once, PAGES page files of 66 lines of 82 bytes created and written,
// read back and deleted in the current folder, and OUT bytes of printer stream written. The
// seconds of each step, in that order; false when a step failed.
struct FloorParts {
  double read = 0, createWrite = 0, readBack = 0, remove = 0, output = 0;
  double Total() const { return read + createWrite + readBack + remove + output; }
};

bool SequentialFloor(const char* doc, long pages, long long outBytes, FloorParts& parts) {
  std::vector<char> buf(64 * 1024, ' ');
  auto mark = std::chrono::steady_clock::now();
  auto lap = [&mark](double& part) {
    const auto now = std::chrono::steady_clock::now();
    part = std::chrono::duration<double>(now - mark).count();
    mark = now;
  };
  int fd = ::open(doc, O_RDONLY);
  if (fd < 0) return false;
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
  lap(parts.read);
  auto name = [](long p) { return "floor" + std::to_string(p) + ".qpg"; };
  for (long p = 1; p <= pages; ++p) {
    fd = ::open(name(p).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, buf.data(), 66 * 82) != 66 * 82) return false;
    ::close(fd);
  }
  lap(parts.createWrite);
  for (long p = 1; p <= pages; ++p) {
    fd = ::open(name(p).c_str(), O_RDONLY);
    if (fd < 0) return false;
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
  lap(parts.readBack);
  for (long p = 1; p <= pages; ++p) ::unlink(name(p).c_str());
  lap(parts.remove);
  fd = ::open("floor.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  for (long long left = outBytes; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<long long>(left, buf.size()));
    if (::write(fd, buf.data(), n) < 0) return false;
    left -= static_cast<long long>(n);
  }
  ::close(fd);
  ::unlink("floor.out");
  lap(parts.output);
  return true;
}

// Peak resident memory of one job, in a child process of its own, in MB.
double PeakMemoryMb(const std::string& doc) {
  pid_t pid = ::fork();
  if (pid == 0) {
    RunJob(doc);
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 1 << 20);  // as the program does
  if (argc > 2 && std::strcmp(argv[1], "--job") == 0) {
    // One headless job on a document of the current folder, with the settings beside it;
    // prints the seconds it took.
    platform::Video video;
    platform::ScriptedDisplay display(&video);
    platform::ScriptedKeyboard keyboard;
    keyboard.AddScript("B @2000000000 x");
    platform::VirtualClock clock;
    platform::FileSystem files;
    FilePorts ports("printer.headless");
    platform::Platform p{video, display, keyboard, clock, files, ports};
    const auto start = std::chrono::steady_clock::now();
    control::RunProgram(p, argv[2]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return 0;
  }
  if (argc > 4 && std::strcmp(argv[1], "--floor") == 0) {
    // The whole floor, then its steps: read, create and write, read back, delete, output.
    FloorParts parts;
    if (!SequentialFloor(argv[2], std::atol(argv[3]), std::atoll(argv[4]), parts)) {
      std::perror("quillet_bench --floor");
      return 1;
    }
    std::printf("%.3f %.3f %.3f %.3f %.3f %.3f\n", parts.Total(), parts.read, parts.createWrite,
                parts.readBack, parts.remove, parts.output);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
    for (std::size_t mb : {1, 10, 50}) {
      std::printf("peak memory, %3zu MB document:        %6.1f MB\n", mb,
                  PeakMemoryMb(MakeDocument(mb)));
    }
    std::printf("peak memory, 200 MB single line:      %6.1f MB\n",
                PeakMemoryMb(MakeDocument(200, true)));
    fs::remove_all(WorkFolder());
    return 0;
  }
  benchmark::RegisterBenchmark("BM_PlainCopy", BM_PlainCopy)
      ->Arg(1)
      ->Arg(10)
      ->Arg(50)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(WorkFolder());
  return 0;
}
