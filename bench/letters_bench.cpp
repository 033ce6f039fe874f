// The cost of the letters the PC set lacks: the whole headless job (booklet, both sides) on a
// document of 1 MB of Cyrillic prose, and on the same document written in Latin letters, one
// for one (the same lines, words and pages, half the bytes). The Cyrillic job also makes and
// sends its soft font; the figure to read is the ratio of the two times. A third job prints
// 1 MB of the Latin text, as many bytes as the Cyrillic document.
//
//   build/quillet_bench --benchmark_filter=Letters
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet;

fs::path Folder() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quillet-letters-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The same words in Cyrillic and in Latin letters, letter for letter.
constexpr const char* kCyrillic[] = {"книга",   "лист", "сгиб",   "страница", "принтер",
                                     "и",       "в",    "поле",   "стопка",   "бумага",
                                     "сторона", "на",   "жёлтый", "щука",     "объявление"};
constexpr const char* kLatin[] = {"kniga",   "list", "sgib",   "stranica", "printer",
                                  "i",       "v",    "pole",   "stopka",   "bumaga",
                                  "storona", "na",   "zhltyj", "shuka",    "objavlenie"};

// About 1 MB of Cyrillic (2 bytes a letter), or its Latin twin: lines of 20 to 79 letters.
// whole: the Latin text goes on to 1 MB of its own.
std::string MakeDocument(bool cyrillic, bool whole = false) {
  const std::string name = cyrillic ? "CYRILLIC.TXT" : whole ? "LATIN1MB.TXT" : "LATIN.TXT";
  if (fs::exists(Folder() / name)) return name;
  std::mt19937 rng(27);
  std::ofstream out(Folder() / name, std::ios::binary);
  std::size_t cyrillicBytes = 0;
  while (cyrillicBytes < (1u << 20)) {
    const std::size_t len = 20 + rng() % 60;
    std::size_t letters = 0;
    std::string line;
    while (letters < len) {
      const std::size_t w = rng() % 15;
      // Letters of the Latin twin; the Cyrillic word has as many.
      const std::string latin = kLatin[w];
      letters += latin.size() + 1;
      line += (cyrillic ? std::string(kCyrillic[w]) : latin) + ' ';
      cyrillicBytes += whole ? latin.size() + 1 : std::string(kCyrillic[w]).size() + 1;
    }
    out << line << "\r\n";
    cyrillicBytes += 2;
  }
  return name;
}

void WriteSettings(const std::string& doc) {
  bench::WriteBookletSettings(Folder() / (doc.substr(0, doc.find('.') + 1) + "QLT"));
}

void RunJob(const std::string& doc) {
  bench::RunBookletJob(Folder(), doc);
}

void BM_LettersJob(benchmark::State& state) {
  const bool cyrillic = state.range(0) == 1;
  const std::string doc = MakeDocument(cyrillic, state.range(0) == 2);
  WriteSettings(doc);
  for (auto _ : state) RunJob(doc);
  state.SetLabel(cyrillic              ? "Cyrillic, 1 MB"
                 : state.range(0) == 2 ? "Latin letters, 1 MB"
                                       : "the same in Latin letters");
  state.counters["doc_MB"] = static_cast<double>(fs::file_size(Folder() / doc)) / 1e6;
  state.counters["out_MB"] = static_cast<double>(fs::file_size(Folder() / "printer.out")) / 1e6;
}
BENCHMARK(BM_LettersJob)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
