// The print settings of a document and the run state kept beside them. Values stay texts as a
// settings file brings them: each odd value has its own meaning downstream.
#pragma once

#include <cstdint>
#include <string>

namespace quillet::settings {

struct Settings {
  std::int16_t BorderCode = 255;
  std::string Orientation = "P";
  std::string OutputDevice = "LPT1:";
  std::string Sides = "S";
  std::string Numbers = "N";
  std::string Header = std::string(35, ' ');
  std::string Footer = std::string(35, ' ');
  std::string PortNumber = "1";
  std::string BlankPageMessage = "Y";
  std::string CoverSheetFile = std::string(12, ' ');
  std::string FontFile = std::string(12, ' ');
  std::int16_t Copies = 1;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Set at start-up, never stored in the settings file.
struct RunState {
  std::string SettingsFileName;
  std::string SaveChoice = "N";
  std::int16_t SaveAllowed = 0;
  std::string CoverSheetAnswer = "N";
  std::int16_t CoverFilesFound = 0;
  std::string BlankPageRule = std::string(24, '\xC4');

  friend bool operator==(const RunState&, const RunState&) = default;
};

}  // namespace quillet::settings
