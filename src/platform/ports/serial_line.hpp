// Serial lines: the settings a serial port takes from its option string, and setting a terminal
// device to them.
#pragma once

#include <string_view>

namespace quillet::platform {

// How a serial printer asks the line to pause: not at all (the line is raw), by XOFF and XON
// on its data line, or by dropping CTS.
enum class Handshake { kNone, kXonXoff, kRtsCts };

// The settings a serial port takes from its option string ("9600,n,8,1,asc,lf,tb1024,xon").
// Empty or missing fields keep the defaults. Of the fields after the stop bits, "xon" or "rts"
// names the handshake; the others are the output channel's.
struct SerialSettings {
  int baud = 9600;
  char parity = 'n';  // 'n', 'e' or 'o'
  int dataBits = 8;
  int stopBits = 1;
  Handshake handshake = Handshake::kNone;
};

// Throws TrappedError 64 for a baud rate, parity, word length or stop-bit count the port lacks,
// its detail naming the field, what it may be and the text given ("data bits must be 5-8, not
// \"9\"").
SerialSettings ParseSerialOptions(std::string_view options);

// Sets the terminal device fd to raw output with the settings' speed and framing, no modem
// lines, and flow control only as the handshake names it (XOFF from the printer holds the
// output: IXON; CTS holds it: CRTSCTS). Throws the device's error number.
void ApplySerial(int fd, const SerialSettings& s);

}  // namespace quillet::platform
