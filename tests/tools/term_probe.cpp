// A small program around the real Terminal for end-to-end tests: it shows a known pattern and
// writes every key code it receives to a log file, one "key N" line each, until it gets 'q'.
//
//   term_probe LOG [--flood N]
//
// Pattern: rows 1-8, columns 1-32 hold the codes 0-255 in grey on black; row 10 holds coloured
// cells (see kColourCells); row 12 says "PROBE READY"; row 25 has 'A' in column 1 and 'Z' in
// column 80; row 20 shows the last key. Keys with a meaning beyond being logged: i, o, n, h set
// the cursor to insert, overwrite, 11-12 and hidden; b rings the bell; e throws an error, a
// aborts, s raises SIGSEGV, q quits. --flood N first changes the screen N times with Touch()
// and logs "flood draws D ms T".
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/terminal/terminal.hpp"
#include "platform/termination.hpp"

namespace {

using quillet::platform::Terminal;
using quillet::platform::Video;

struct ColourCell {
  int col;
  char ch;
  unsigned char attr;
};
// Red on black, yellow on blue, black on cyan, bright white on brown, blinking red, light green.
constexpr ColourCell kColourCells[] = {{1, 'R', 0x04}, {2, 'b', 0x1E}, {3, 'C', 0x30},
                                       {4, 'W', 0x6F}, {5, 'K', 0x84}, {6, 'G', 0x0A}};

void Put(Video& v, int row, int col, const std::string& text, unsigned char attr = 0x07) {
  for (std::size_t i = 0; i < text.size() && col + static_cast<int>(i) <= 80; ++i) {
    v.ch(row, col + static_cast<int>(i)) = static_cast<unsigned char>(text[i]);
    v.attr(row, col + static_cast<int>(i)) = attr;
  }
}

void FillPattern(Video& v) {
  for (int r = 1; r <= 25; ++r) Put(v, r, 1, std::string(80, ' '));
  for (int code = 0; code < 256; ++code) {
    v.ch(code / 32 + 1, code % 32 + 1) = static_cast<unsigned char>(code);
  }
  for (const ColourCell& c : kColourCells) {
    v.ch(10, c.col) = static_cast<unsigned char>(c.ch);
    v.attr(10, c.col) = c.attr;
  }
  Put(v, 12, 1, "PROBE READY");
  Put(v, 25, 1, "A");
  Put(v, 25, 80, "Z");
  v.cursor = {12, 20, 6, 7, false};
}

void Log(FILE* log, const std::string& line) {
  std::fprintf(log, "%s\n", line.c_str());
  std::fflush(log);
}

void SetCursor(Video& v, int key) {
  switch (key) {
    case 'i':
      v.cursor.startLine = 4, v.cursor.endLine = 7, v.cursor.visible = true;
      break;
    case 'o':
      v.cursor.startLine = 6, v.cursor.endLine = 7, v.cursor.visible = true;
      break;
    case 'n':
      v.cursor.startLine = 11, v.cursor.endLine = 12, v.cursor.visible = true;
      break;
    case 'h':
      v.cursor.visible = false;
      break;
    default:
      break;
  }
}

int Run(FILE* log, long flood) {
  Video video;
  FillPattern(video);
  Terminal terminal(video);
  terminal.Present();
  if (flood > 0) {
    long before = terminal.draws();
    auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= flood; ++i) {
      Put(video, 22, 1, "flood " + std::to_string(i));
      terminal.Touch();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    terminal.Present();
    Log(log, "flood draws " + std::to_string(terminal.draws() - before - 1) + " ms " +
                 std::to_string(ms));
  }
  Log(log, "ready");
  while (true) {
    int key = terminal.WaitKey();
    Log(log, "key " + std::to_string(key));
    Put(video, 20, 1, "last key: " + std::to_string(key) + "      ");
    SetCursor(video, key);
    if (key == 'b') terminal.Bell();
    if (key == 'e') throw std::runtime_error("asked to fail");
    if (key == 'a') std::abort();
    if (key == 's') std::raise(SIGSEGV);
    if (key == 'q') return 0;
    terminal.Present();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: term_probe LOG [--flood N]\n");
    return 2;
  }
  FILE* log = std::fopen(argv[1], "a");
  if (log == nullptr) return 2;
  long flood = argc >= 4 && std::strcmp(argv[2], "--flood") == 0 ? std::atol(argv[3]) : 0;
  quillet::platform::InstallTerminationHandlers();
  Log(log, "pid " + std::to_string(getpid()));
  try {
    return Run(log, flood);
  } catch (const quillet::platform::Terminated& t) {
    Log(log, "terminated " + std::to_string(t.signal));
    std::signal(t.signal, SIG_DFL);
    std::raise(t.signal);
    return 1;
  } catch (const std::exception& e) {
    Log(log, std::string("error ") + e.what());
    return 3;
  }
}
