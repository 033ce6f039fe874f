// The print job: what every stage of printing works with, handed from the driver to the passes
// and from the passes to the sheet line composer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.hpp"
#include "platform/files/file_system.hpp"
#include "platform/ports/port.hpp"
#include "printer/job_view.hpp"
#include "printer/output_channel.hpp"
#include "printer/page_reader.hpp"
#include "printer/printer_state.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// What one print job works with; every path returns when it is finished, stopped by a key or
// quit at the turn-paper prompt, and the completion follows.
struct Job {
  JobView& view;
  platform::Clock& clock;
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
  // How the printer takes the backs when the paper is turned over by hand: side two's sheets in
  // reverse order, or turned half a turn (the port's word, from the ports file).
  platform::Backs backs = {};
  // Why the job ended before all of it was printed ("Q at the turn-paper prompt: only side one
  // was printed"); empty while it has not.
  std::string stopped = {};
};

// Waits `ticks` clock ticks (18.2 a second; a second counts as 18), with what the view tells
// shown first.
inline void WaitTicks(JobView& view, platform::Clock& clock, std::uint32_t ticks) {
  if (ticks == 0) return;
  view.Waiting();
  const std::uint64_t start = clock.Ticks();
  clock.SleepUntil(start + ticks);
}

}  // namespace quillet::printer
