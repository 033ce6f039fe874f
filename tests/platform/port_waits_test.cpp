// Ports at printers that pause or wait: a serial printer's handshake on a pseudo-terminal, a
// printer out of paper, a network printer that refuses the connection until it is free.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "platform/ports/serial_line.hpp"
#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class PortWaitsTest : public ::testing::Test {
 protected:
  HostPortOpener Ports(milliseconds timeout = 150ms) {
    return HostPortOpener(
        [this](const std::string& name) -> std::optional<std::string> {
          auto it = env_.find(name);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        },
        timeout);
  }
  std::map<std::string, std::string> env_;
};

TEST(SerialHandshakeTest, AFieldAfterTheStopBitsNamesIt) {
  const std::pair<const char*, Handshake> cases[] = {
      {"9600,n,8,1,asc,lf,tb1024", Handshake::kNone},
      {"9600,n,8,1,asc,lf,tb1024,xon", Handshake::kXonXoff},
      {"9600,n,8,1,XON,lf", Handshake::kXonXoff},
      {",,,,rts", Handshake::kRtsCts},
      {"9600,n,8,1, Rts ", Handshake::kRtsCts},
      {"9600,n,8,1,xonx,rt", Handshake::kNone},
      {"", Handshake::kNone},
  };
  for (const auto& [options, handshake] : cases) {
    EXPECT_EQ(ParseSerialOptions(options).handshake, handshake) << options;
  }
}

// The printer's end of a pseudo-terminal, and COM1 leading to the other end.
class SerialHandshakeLine : public PortWaitsTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&printer_, &line_, nullptr, nullptr, nullptr), 0);
    env_["QUILLET_COM1"] = ttyname(line_);
  }
  void TearDown() override {
    close(printer_);
    close(line_);
  }
  // Everything the printer's end has received within a while of quiet.
  std::string Received() {
    std::string got;
    char buffer[4096];
    pollfd p{printer_, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
      const ssize_t n = read(printer_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  void PrinterSends(char c) { ASSERT_EQ(write(printer_, &c, 1), 1); }
  termios Line() const {
    termios t{};
    tcgetattr(line_, &t);
    return t;
  }
  int printer_ = -1, line_ = -1;
};

// With "xon" an XOFF from the printer holds the output until its XON, and nothing is lost;
// without it the line is raw and the XOFF is only a byte.
TEST_F(SerialHandshakeLine, XoffFromThePrinterHoldsTheLineOnlyWithXon) {
  HostPortOpener ports = Ports();
  {
    auto port = ports.Open(PortId::kCom1, "9600,n,8,1,asc,lf,tb1024,xon");
    EXPECT_NE(Line().c_iflag & IXON, 0u);
    EXPECT_EQ(Line().c_cflag & CRTSCTS, 0u);
    PrinterSends('\x13');
    // Once the line has seen the XOFF, a write takes nothing for the time-out.
    std::string sent;
    std::size_t took = 1;
    for (const auto end = Clock::now() + 3s; took == 1 && Clock::now() < end;) {
      took = port->Write("a");
      if (took == 1) sent += 'a';
    }
    ASSERT_EQ(took, 0u) << "the line never paused";
    EXPECT_EQ(Received(), sent);
    PrinterSends('\x11');
    const std::string rest(3000, 'b');
    std::size_t done = 0;
    for (const auto end = Clock::now() + 3s; done < rest.size() && Clock::now() < end;) {
      done += port->Write(std::string_view(rest).substr(done));
    }
    EXPECT_EQ(done, rest.size());
    ASSERT_TRUE(port->Drain(true));
    port->Close();
    EXPECT_EQ(Received(), rest);
  }
  {
    auto port = ports.Open(PortId::kCom1, "9600,n,8,1,asc,lf,tb1024");
    EXPECT_EQ(Line().c_iflag & (IXON | IXOFF), 0u);
    PrinterSends('\x13');
    Received();
    const std::string job(3000, 'c');
    EXPECT_EQ(port->Write(job), job.size());
    ASSERT_TRUE(port->Drain(true));
    port->Close();
    EXPECT_EQ(Received(), job);
  }
}

TEST_F(SerialHandshakeLine, RtsAsksForTheModemLines) {
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kCom1, "19200,n,8,1,rts");
  EXPECT_NE(Line().c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(Line().c_iflag & IXON, 0u);
  port->Close();
}

}  // namespace
}  // namespace quillet::platform
