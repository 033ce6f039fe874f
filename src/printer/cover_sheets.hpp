// Cover sheets printed with a downloaded soft font before the document.
#pragma once

#include "platform/files.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::printer {

// Tests that the font file and the cover sheet file both exist; shows the error screen in the
// message window and waits for a key when they do not. Sets CoverFilesFound.
void CheckCoverFiles(screen::Console& console, const platform::FileSystem& files,
                     const settings::Settings& settings, settings::RunState& state);

}  // namespace quillet::printer
