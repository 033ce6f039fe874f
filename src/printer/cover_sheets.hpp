// Cover sheets printed with a downloaded soft font before the document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/file_system.hpp"
#include "platform/ports/port.hpp"
#include "printer/job_view.hpp"
#include "printer/output_channel.hpp"
#include "printer/printer_state.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// The cover's own soft font as the header in its file describes it: what the fonts for the
// cover's letters beyond the PC set are made like.
struct CoverFontLook {
  bool proportional = false;
  bool bold = false, italic = false;
  double pitchDots = 30;  // a fixed font's advance (its cell's width where it gives none)
  double points = 12;     // its height (its cell's where it gives none)
  std::string name;       // the header's name field, its trailing blanks off: a made font's family
};

// The look of the first font header (ESC ) s # W, a bitmap font's 64 bytes or more) in the
// font file's first bytes; nothing when they hold none. A field out of range is left at its
// default.
std::optional<CoverFontLook> ReadFontLook(std::string_view fontStart);

// The soft-font IDs of the fonts made for the cover's letters: their own, apart from the
// cover's font (1) and the document's (from 100).
inline constexpr int kCoverExtraFontFirstId = 200;

// What the cover's letters beyond the PC set need, and the fonts made for them.
struct CoverFontsWanted {
  CoverFontLook look;  // the cover font's, or a 10-pitch 12-point one's when it has no header
  bool landscape = false;
  // The characters by their places (platform::ExtraFont and ExtraCode of the place), the fonts
  // sent under kCoverExtraFontFirstId, the next, ...
  std::vector<char32_t> characters;
};
struct CoverFonts {
  std::string bytes;  // each font's ESC * c # D, header and characters
  // Characters no installed font has: they print as the stand-in.
  std::vector<char32_t> missing;
};
// The printer makes no fonts itself: the caller's maker does. It may throw only what a failing
// font maker throws; the cover then prints every such letter as the stand-in.
using CoverFontMaker = std::function<CoverFonts(const CoverFontsWanted&)>;

// The cover's letters: how their fonts are made, and how many printed as the stand-in.
struct CoverLetters {
  CoverFontMaker make;
  std::uint64_t standIns = 0;
};

// Tests that the font file and the cover sheet file both exist; tells the view when they do not
// (the full screen shows its error and waits for a key). Sets CoverFilesFound.
void CheckCoverFiles(JobView& view, const platform::FileSystem& files,
                     const settings::Settings& settings, settings::RunState& state);

// Copies the font file into the channel's port byte for byte, after everything written to the
// channel before it, without moving the column count. Returns the one line of outcome shown
// under the download heading. A font file that cannot be read is reported there, not raised;
// a failing port raises its error. *whole, when given, tells whether the whole font went out.
// stopRequested, asked after each piece sent, ends the copy early when it says so. *start, when
// given, gets the font's first 64 KB (the file is read once: it may be a FIFO).
std::string DownloadFont(const platform::FileSystem& files, std::string_view FontFile,
                         std::string_view PortName, OutputChannel& channel, bool* whole = nullptr,
                         const std::function<bool()>& stopRequested = {},
                         std::string* start = nullptr);

// Opens the channel in the slot, downloads the font, prints the cover sheet Copies times, resets
// the printer and closes the channel again. A key pressed meanwhile stops it early (the printer
// is reset all the same) and it returns false. When a failure is raised the channel is left open
// in the slot, so the completion can still reset the printer. A UTF-8 cover's letters beyond the
// PC set print from fonts letters->make makes, downloaded after the cover's font; without
// letters (or a maker), and where no font has one, they print as the stand-in, counted in
// letters->standIns.
bool SendFontAndCovers(JobView& view, const platform::FileSystem& files,
                       platform::PortOpener& ports, const settings::Settings& settings,
                       PrinterState& printer, std::optional<OutputChannel>& channel,
                       CoverLetters* letters = nullptr);

// The first stage of a print job. True when the job goes on (no cover sheets set, or the view
// said to go on after them); false to go back to the main menu (also when a key stopped them).
bool CoverSheetStage(JobView& view, const platform::FileSystem& files, platform::PortOpener& ports,
                     const settings::Settings& settings, settings::RunState& state,
                     PrinterState& printer, std::optional<OutputChannel>& channel,
                     CoverLetters* letters = nullptr);

}  // namespace quillet::printer
