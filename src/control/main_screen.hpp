// The main screen, its settings panel and the main menu.
#pragma once

#include "control/run.hpp"
#include "settings/settings_table.hpp"

namespace quillet::control {

inline constexpr char kMakersNotice[] = "      Copyright 2026 Quillet developers  ";

void DrawMainScreen(Run& run);
void ShowSettingsPanel(Run& run);

// A setting shown only while it is on: its label and value, or blanks where they stand.
void ShowSetWhenOn(screen::Console& console, const settings::SettingRow& row,
                   const settings::Settings& s);

enum class MenuOutcome { kQuit, kJobEnded };
MenuOutcome MainMenu(Run& run);

// The print job of key B. Returns false when the cover-sheet stage sent the user back to the
// menu; true when the job ran (its completion is then due).
bool RunPrintJob(Run& run);

// Whether the port the settings name leads to a printer declared to print both sides itself.
bool PrintsBothSides(const Run& run);

}  // namespace quillet::control
