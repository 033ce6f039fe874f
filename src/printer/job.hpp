// The print job: what every stage of printing works with, handed from the driver to the passes
// and from the passes to the sheet line composer.
#pragma once

#include <functional>
#include <string>

#include "platform/files/file_system.hpp"
#include "printer/output_channel.hpp"
#include "printer/page_reader.hpp"
#include "printer/printer_state.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// What one print job works with; every path returns when it is finished, stopped by a key or
// quit at the turn-paper prompt, and the completion follows.
struct Job {
  screen::Console& console;
  platform::FileSystem& files;
  const settings::Settings& settings;
  PrinterState& printer;
  OutputChannel& channel;
  int PageCount;
  // The pages read ahead for the pass under way; none: each is opened when it is needed.
  PageReader* reader = nullptr;
  // The printer prints both sides of a sheet itself: a double-sided job goes out in one pass,
  // each sheet's front and then its back, and nobody turns the paper.
  bool duplex = false;
  // Told of each sheet side as it begins ("Printing sheet 3 front: pages 5 and 12").
  std::function<void(const std::string&)> sideBegins = {};
  // Asks for the stack to be turned over in place of the screen's prompt, after the wait and
  // the bell: true goes on with side two.
  std::function<bool()> askTurnOver = {};
};

}  // namespace quillet::printer
