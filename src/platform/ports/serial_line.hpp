// Serial lines: the settings a serial port takes from its option string, setting a terminal
// device to them, and the filter that keeps the line feed of each line end off the line unless
// the "lf" option asks for it.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ports/port.hpp"

namespace quillet::platform {

// The settings a serial port takes from its option string ("9600,n,8,1,asc,lf,tb1024"). Empty
// or missing fields keep the defaults; of the fields after the stop bits only "lf" is looked at.
struct SerialSettings {
  int baud = 9600;
  char parity = 'n';  // 'n', 'e' or 'o'
  int dataBits = 8;
  int stopBits = 1;
  bool lineFeeds = false;  // "lf": a line feed follows each carriage return
};

// Throws TrappedError 64 for a baud rate, parity, word length or stop-bit count the port lacks.
SerialSettings ParseSerialOptions(std::string_view options);

// Sets the terminal device fd to raw output with the settings' speed and framing, no modem
// lines and no flow control. Throws the device's error number.
void ApplySerial(int fd, const SerialSettings& s);

// A serial port opened without the "lf" option: the line feed that follows each carriage return
// of the channel's line ends is not sent.
std::unique_ptr<Port> WithoutLineFeeds(std::unique_ptr<Port> port);

}  // namespace quillet::platform
