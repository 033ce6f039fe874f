// The settings file beside a document: ten lines ended by CR LF.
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
// absent. Each line keeps what its field can hold; an Orientation or Sides that is none of the
// known letters gives the default. Failures throw TrappedError (62 for a short file, for one
// that gives no ten lines in its first 64 KB and for a FIFO, device or socket under the name; 6
// for an oversized border code).
void LoadSettings(platform::FileSystem& files, std::string_view DocumentName, Settings& settings,
                  RunState& state);

// The ten lines of the file, as written.
std::string FormatSettingsFile(const Settings& settings);

// Writes the settings file: to a temporary file beside it, then renamed over the old one.
void SaveSettings(platform::FileSystem& files, const Settings& settings, const RunState& state);

}  // namespace quillet::settings
