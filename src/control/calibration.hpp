// `quillet --calibrate`: learns how the printer on a port takes the backs of a job turned over
// by hand. It prints the fronts of two sheets, has the user put them back as for side two,
// prints the backs as today's side two goes out, asks where the back of sheet 1 landed and
// which way up, and stores the answer for the port in the ports file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ports/port.hpp"

namespace quillet::control {

// The user's terminal, as the calibration talks to it.
class CalibrationTalk {
 public:
  virtual ~CalibrationTalk() = default;
  virtual void Say(std::string_view text) = 0;
  // Writes the question and returns the answer line; nothing at the terminal's end of input. A
  // signal ends the wait (platform::Terminated).
  virtual std::optional<std::string> Ask(std::string_view question) = 0;
};

struct CalibrationRequest {
  platform::PortId port = platform::PortId::kLpt1;
  std::string device;     // the device text the port opens with ("LPT1:", "COM1:9600,n,...")
  std::string where;      // where the port leads, in words for the user
  std::string portsFile;  // where the answers are stored
};

// The whole calibration. Returns 0 once the answers are stored (and said, with how to undo
// them); 80 when the user quit (q, or the terminal's end of input) before both answers:
// nothing is stored; a port's error number when the sheets could not be printed, or 2 when
// the ports file could not take the answers (looked at before anything is printed, and again
// when they are stored; it stays as it was, and the lines to add by hand are said); failure
// then receives the line for stderr. A signal ends it at any wait
// with nothing stored (platform::Terminated, the port let go).
int Calibrate(platform::PortOpener& ports, CalibrationTalk& talk, const CalibrationRequest& request,
              std::string* failure);

}  // namespace quillet::control
