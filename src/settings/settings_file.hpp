// The settings file beside a document: a line per setting (settings_table.hpp says which), ten
// in all so far, each ended by CR LF.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/file_system.hpp"
#include "settings/settings.hpp"

namespace quillet::settings {

// The document's folder and its file name up to and including the name's first ".", followed
// by "qlt" ("d.v2/report.txt" gives "d.v2/report.qlt"); a name without a "." is followed by
// ".qlt" ("README" gives "README.qlt").
std::string DeriveSettingsFileName(std::string_view DocumentName);

// Sets SettingsFileName, every Settings field and the run state; the defaults when the file is
// absent. Each line's text is kept as it came, up to what its setting keeps, and reads as its
// row of the settings table says (an Orientation of "x" reads as P, and is saved back as "x").
// A file may end after its tenth line: the settings of later lines then keep their defaults.
// Failures throw TrappedError (62 for a short file, for one
// that gives no ten lines in its first 64 KB and for a FIFO, device or socket under the name; 6
// for an oversized border code).
void LoadSettings(platform::FileSystem& files, std::string_view DocumentName, Settings& settings,
                  RunState& state);

// The lines of the file, as written.
std::string FormatSettingsFile(const Settings& settings);

// Writes the settings file: to a temporary file beside it, then renamed over the old one.
void SaveSettings(platform::FileSystem& files, const Settings& settings, const RunState& state);

}  // namespace quillet::settings
