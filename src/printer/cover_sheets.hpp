// Cover sheets printed with a downloaded soft font before the document.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_system.hpp"
#include "platform/ports/port.hpp"
#include "printer/output_channel.hpp"
#include "printer/printer_state.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// Tests that the font file and the cover sheet file both exist; shows the error screen in the
// message window and waits for a key when they do not. Sets CoverFilesFound.
void CheckCoverFiles(screen::Console& console, const platform::FileSystem& files,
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
bool SendFontAndCovers(screen::Console& console, const platform::FileSystem& files,
                       platform::PortOpener& ports, const settings::Settings& settings,
                       PrinterState& printer, std::optional<OutputChannel>& channel);

// The first stage of a print job. True when the job goes on (no cover sheets set, or the user
// answered Y after them, or askToGoOn is false); false to go back to the main menu (also when a
// key stopped them).
bool CoverSheetStage(screen::Console& console, const platform::FileSystem& files,
                     platform::PortOpener& ports, const settings::Settings& settings,
                     settings::RunState& state, PrinterState& printer,
                     std::optional<OutputChannel>& channel, bool askToGoOn = true);

}  // namespace quillet::printer
