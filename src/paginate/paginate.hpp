// The page splitter: the document cut into page files of 66 lines of 80 characters.
#pragma once

#include <string_view>

#include "platform/files.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::paginate {

enum class PrintPath { kPortrait, kBooklet, kLandscapeSingle, kNone };

// Writes 1.qpg .. N.qpg into the current folder, showing progress, and returns PageCount.
int Paginate(screen::Console& console, platform::FileSystem& files,
             const settings::Settings& settings, const settings::RunState& state,
             std::string_view DocumentName);

// Raises PageCount to a multiple of multiple with blank pages.
void PadPageCount(platform::FileSystem& files, const settings::Settings& settings,
                  const settings::RunState& state, int& PageCount, int multiple);

// Chooses the print path from Orientation, Sides and PageCount, padding the count and turning
// Sides "D" into "S" where the layout asks.
PrintPath ChoosePrintPath(platform::FileSystem& files, settings::Settings& settings,
                          const settings::RunState& state, int& PageCount);

}  // namespace quillet::paginate
