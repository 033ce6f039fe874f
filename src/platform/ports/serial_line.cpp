#include "platform/ports/serial_line.hpp"

#include <strings.h>
#include <termios.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/ports/descriptor_port.hpp"
#include "platform/ports/port_value.hpp"

namespace quillet::platform {
namespace {

speed_t SpeedFor(int baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

// A field the port cannot take: which field, the text given and what it may be.
[[noreturn]] void BadField(std::string_view text, const char* rule) {
  throw TrappedError(err::kBadFileName,
                     std::string(rule) + ", not \"" + ShownText(text, 40) + "\"");
}

}  // namespace

SerialSettings ParseSerialOptions(std::string_view options) {
  SerialSettings s;
  std::string_view fields[4];
  bool more = true;
  for (std::string_view& field : fields) {
    std::size_t comma = options.find(',');
    field = TrimBlanks(options.substr(0, comma));
    more = comma != std::string_view::npos;
    if (!more) break;
    options.remove_prefix(comma + 1);
  }
  // The fields after the stop bits: a handshake among the output channel's options.
  while (more) {
    const std::size_t comma = options.find(',');
    const std::string_view field = TrimBlanks(options.substr(0, comma));
    if (field.size() == 3 && strncasecmp(field.data(), "xon", 3) == 0) {
      s.handshake = Handshake::kXonXoff;
    } else if (field.size() == 3 && strncasecmp(field.data(), "rts", 3) == 0) {
      s.handshake = Handshake::kRtsCts;
    }
    more = comma != std::string_view::npos;
    if (more) options.remove_prefix(comma + 1);
  }
  if (!fields[0].empty()) {
    std::optional<int> baud = DecimalField(fields[0]);
    if (!baud || SpeedFor(*baud) == B0) {
      BadField(fields[0],
               "the speed must be one of 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, "
               "4800, 9600, 19200, 38400, 57600, 115200 or 230400");
    }
    s.baud = *baud;
  }
  if (!fields[1].empty()) {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(fields[1].front())));
    if (fields[1].size() != 1 || (p != 'n' && p != 'e' && p != 'o')) {
      BadField(fields[1], "the parity must be n, e or o");
    }
    s.parity = p;
  }
  if (!fields[2].empty()) {
    std::optional<int> bits = DecimalField(fields[2]);
    if (!bits || *bits < 5 || *bits > 8) BadField(fields[2], "data bits must be 5-8");
    s.dataBits = *bits;
  }
  if (!fields[3].empty()) {
    std::optional<int> stop = DecimalField(fields[3]);
    if (!stop || (*stop != 1 && *stop != 2)) BadField(fields[3], "stop bits must be 1 or 2");
    s.stopBits = *stop;
  }
  return s;
}

void ApplySerial(int fd, const SerialSettings& s) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) Fail(errno, Sink::kDevice);
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
  if (s.parity != 'n') t.c_cflag |= PARENB;
  if (s.parity == 'o') t.c_cflag |= PARODD;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  if (s.handshake == Handshake::kXonXoff) t.c_iflag |= IXON;
  if (s.handshake == Handshake::kRtsCts) t.c_cflag |= CRTSCTS;
  cfsetispeed(&t, SpeedFor(s.baud));
  cfsetospeed(&t, SpeedFor(s.baud));
  if (tcsetattr(fd, TCSANOW, &t) != 0) Fail(errno, Sink::kDevice);
}

}  // namespace quillet::platform
