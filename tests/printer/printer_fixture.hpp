// A scripted machine over a temporary folder, with helpers to write page files and to read
// back what a port received.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/screen_job_view.hpp"
#include "platform/scripted.hpp"
#include "printer/output_channel.hpp"
#include "printer/passes.hpp"
#include "printer/printer_state.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

namespace quillet::printer::testing {

using platform::PortId;

using quillet::testing::TempDir;

// A keyboard that runs a probe whenever the program waits for a key, to see the screen and the
// printer as they stand at that moment, and another whenever it looks for one (once a line).
class ProbeKeyboard : public platform::ScriptedKeyboard {
 public:
  int WaitKey() override {
    if (probe) probe();
    return ScriptedKeyboard::WaitKey();
  }
  std::optional<int> PollKey() override {
    if (pollProbe) pollProbe();
    return ScriptedKeyboard::PollKey();
  }
  std::function<void()> probe;
  std::function<void()> pollProbe;
};

// Line k of page n: its page and line number, filled to 80 characters.
inline std::string PageLine(int page, int k) {
  char head[16];
  std::snprintf(head, sizeof head, "p%02dl%02d", page, k);
  std::string line(head);
  line.resize(80, '.');
  return line;
}

inline const std::string kMessageLine =
    std::string(24, '\xC4') + " THIS PAGE INTENTIONALLY BLANK " + std::string(24, '\xC4');

// Splits a byte stream at CR LF; a last piece without a line end is kept.
inline std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

inline int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The full screen's view, noting the words of each side as it begins; turnOver, when set,
// answers the turn-over question in place of the screen.
class NotingView : public control::ScreenJobView {
 public:
  using ScreenJobView::ScreenJobView;
  void SideBegins(const SheetSide& side) override {
    sides.push_back(SideText(side));
    ScreenJobView::SideBegins(side);
  }
  bool TurnedOver() override { return turnOver ? turnOver() : ScreenJobView::TurnedOver(); }

  std::vector<std::string> sides;
  std::function<bool()> turnOver;
};

struct Rig {
  Rig()
      : machine(folder.str()),
        console(machine.video, machine.display, keyboard, machine.clock),
        view(console) {}

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  // A page file of lines lines (66 for a whole page); messageLine puts the blank-page message
  // on line 66.
  void WritePage(int page, int lines = 66, bool messageLine = false) {
    std::string bytes;
    for (int k = 1; k <= lines; ++k) {
      bytes += (messageLine && k == 66 ? kMessageLine : PageLine(page, k)) + "\r\n";
    }
    WriteFile(std::to_string(page) + ".qpg", bytes);
  }
  void WritePages(int count) {
    for (int p = 1; p <= count; ++p) WritePage(p);
  }
  std::string& Received(PortId id = PortId::kLpt1) { return machine.ports[id].received; }
  std::string ScreenText(int row, int col, int length) const {
    std::string s;
    for (int c = col; c < col + length; ++c)
      s.push_back(static_cast<char>(console.ScreenChar(row, c)));
    return s;
  }
  OutputChannel& Open() {
    channel.emplace(machine.ports, printer, settings.OutputDevice);
    return *channel;
  }
  Job MakeJob(int pageCount) {
    return Job{view,     machine.clock, machine.files,
               settings, printer,       channel ? *channel : Open(),
               pageCount};
  }

  TempDir folder;
  platform::ScriptedPlatform machine;
  ProbeKeyboard keyboard;
  screen::Console console;
  NotingView view;
  settings::Settings settings;
  settings::RunState state;
  PrinterState printer;
  std::optional<OutputChannel> channel;
};

}  // namespace quillet::printer::testing
