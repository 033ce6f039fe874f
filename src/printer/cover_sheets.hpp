// Cover sheets printed with a downloaded soft font before the document.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_system.hpp"
#include "platform/ports/port.hpp"
#include "printer/job_view.hpp"
#include "printer/output_channel.hpp"
#include "printer/printer_state.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// Tests that the font file and the cover sheet file both exist; tells the view when they do not
// (the full screen shows its error and waits for a key). Sets CoverFilesFound.
void CheckCoverFiles(JobView& view, const platform::FileSystem& files,
                     const settings::Settings& settings, settings::RunState& state);

// Copies the font file into the channel's port byte for byte, after everything written to the
// channel before it, without moving the column count. Returns the one line of outcome shown
// under the download heading. A font file that cannot be read is reported there, not raised;
// a failing port raises its error. *whole, when given, tells whether the whole font went out.
// stopRequested, asked after each piece sent, ends the copy early when it says so.
std::string DownloadFont(const platform::FileSystem& files, std::string_view FontFile,
                         std::string_view PortName, OutputChannel& channel, bool* whole = nullptr,
                         const std::function<bool()>& stopRequested = {});

// Opens the channel in the slot, downloads the font, prints the cover sheet Copies times, resets
// the printer and closes the channel again. A key pressed meanwhile stops it early (the printer
// is reset all the same) and it returns false. When a failure is raised the channel is left open
// in the slot, so the completion can still reset the printer.
bool SendFontAndCovers(JobView& view, const platform::FileSystem& files,
                       platform::PortOpener& ports, const settings::Settings& settings,
                       PrinterState& printer, std::optional<OutputChannel>& channel);

// The first stage of a print job. True when the job goes on (no cover sheets set, or the view
// said to go on after them); false to go back to the main menu (also when a key stopped them).
bool CoverSheetStage(JobView& view, const platform::FileSystem& files, platform::PortOpener& ports,
                     const settings::Settings& settings, settings::RunState& state,
                     PrinterState& printer, std::optional<OutputChannel>& channel);

}  // namespace quillet::printer
