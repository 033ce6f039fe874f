// The change-options form: every print setting asked in turn in the message window, each answer
// stored and shown in the settings window at once, and the settings file saved on request.
#pragma once

#include "platform/files/file_system.hpp"
#include "printer/printer_state.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::control {

// Runs the whole form once, from the border question to the save question, and returns with the
// message window blank. Failures throw TrappedError (5 for a file name longer than 12 characters,
// the file errors of a save).
void RunOptionsEditor(screen::Console& console, platform::FileSystem& files,
                      settings::Settings& settings, settings::RunState& state,
                      printer::Borders& borders);

}  // namespace quillet::control
