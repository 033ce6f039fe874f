// Serial lines: the settings a serial port takes from its option string, and setting a terminal
// device to them.
#pragma once

#include <string_view>

namespace quillet::platform {

// The settings a serial port takes from its option string ("9600,n,8,1,asc,lf,tb1024"). Empty
// or missing fields keep the defaults; the fields after the stop bits are the output channel's.
struct SerialSettings {
  int baud = 9600;
  char parity = 'n';  // 'n', 'e' or 'o'
  int dataBits = 8;
  int stopBits = 1;
};

// Throws TrappedError 64 for a baud rate, parity, word length or stop-bit count the port lacks,
// its detail naming the field, what it may be and the text given ("data bits must be 5-8, not
// \"9\"").
SerialSettings ParseSerialOptions(std::string_view options);

// Sets the terminal device fd to raw output with the settings' speed and framing, no modem
// lines and no flow control. Throws the device's error number.
void ApplySerial(int fd, const SerialSettings& s);

}  // namespace quillet::platform
