// The page splitter: the document cut into page files of 66 lines of 80 characters, the blank
// pages, the rounding of the page count for the layout and the choice of the print path.
#pragma once

#include <string>
#include <string_view>

#include "platform/extra_characters.hpp"
#include "platform/files/file_system.hpp"
#include "printer/job_view.hpp"
#include "settings/settings.hpp"

namespace quillet::paginate {

inline constexpr int kPageLines = 66;
inline constexpr int kLineWidth = 80;
// PageCount is a 16-bit number: a page past this one is an overflow (error 6).
inline constexpr int kMaxPageCount = 32767;

enum class PrintPath { kPortrait, kBooklet, kLandscapeSingle, kNone };

// Whether the named file is one a page file of the current folder would replace ("3.qpg", also
// reached through a link).
bool IsPageFileOfCurrentFolder(const platform::FileSystem& files, std::string_view name);

// Reads the document, writes 1.qpg .. N.qpg into the current folder and returns PageCount (N).
// Each page line is the line laid out on a row of 80 cells as the console shows it
// (platform/text_row.hpp); the view is told of each. Raises TrappedError on any file failure
// and 6 when the count would pass 32767; the page files written so far stay for the caller to
// delete. cutLines, when given, receives how many page lines lost text past column 80. extras,
// when given, takes the characters the PC set lacks, for the job's fonts; each stands in its
// page line as the three bytes of platform/extra_characters.hpp, one cell.
int Paginate(printer::JobView& view, platform::FileSystem& files,
             const settings::Settings& settings, const settings::RunState& state,
             std::string_view DocumentName, long* cutLines = nullptr,
             platform::ExtraCharacters* extras = nullptr);

// Raises PageCount to a multiple of multiple by writing blank pages.
void PadPageCount(platform::FileSystem& files, const settings::Settings& settings,
                  const settings::RunState& state, int& PageCount, int multiple);

// Chooses the print path from the layout (landscape or portrait, one side or two) and PageCount,
// padding the count, and printing one side only where the layout asks.
PrintPath ChoosePrintPath(platform::FileSystem& files, settings::Settings& settings,
                          const settings::RunState& state, int& PageCount);

}  // namespace quillet::paginate
