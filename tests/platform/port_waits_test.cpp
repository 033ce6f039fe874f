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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "platform/ports/serial_line.hpp"
#include "support/cups_scheduler.hpp"
#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class PortWaitsTest : public ::testing::Test {
 protected:
  HostPortOpener Ports(milliseconds timeout = 150ms) {
    HostPortOpener ports(
        [this](const std::string& name) -> std::optional<std::string> {
          auto it = env_.find(name);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        },
        timeout);
    ports.SetStatusHook([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      told_.push_back(text);
    });
    ports.SetWaitHook([this] {
      ++hookCalls_;
      return !keyAt_ || hookCalls_ < *keyAt_;
    });
    return ports;
  }
  std::vector<std::string> Told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  std::map<std::string, std::string> env_;
  std::mutex mutex_;
  std::vector<std::string> told_;  // what the status line was told
  int hookCalls_ = 0;
  std::optional<int> keyAt_;  // the wait hook call at which a key gives waits up
};

// A printer device out of paper (ENOSPC: /dev/full says it always) is waited for, said once, and
// after the bound is error 27; a key gives the wait up at once.
TEST_F(PortWaitsTest, APrinterOutOfPaperIsWaitedForUpToTheBound) {
  env_["QUILLET_LPT1"] = "/dev/full";
  {
    HostPortOpener ports = Ports(60ms);  // a bound of 30 x 60 ms
    auto port = ports.Open(PortId::kLpt1, "");
    const auto start = Clock::now();
    try {
      port->Write("x");
      ADD_FAILURE() << "the write went through";
    } catch (const TrappedError& e) {
      EXPECT_EQ(e.number(), err::kOutOfPaper);
      EXPECT_NE(e.detail().find("waited 2 seconds for the printer"), std::string::npos)
          << e.detail();
    }
    EXPECT_GE(Clock::now() - start, 1800ms);
    EXPECT_LT(Clock::now() - start, 3s);
    // Said when the wait began, not at each of its tries, and cleared at its end.
    EXPECT_EQ(Told(), (std::vector<std::string>{
                          "LPT1 is out of paper: waiting for it, up to 2 seconds", ""}));
  }
  told_.clear();
  hookCalls_ = 0;
  keyAt_ = 5;
  HostPortOpener ports = Ports(10s);
  auto port = ports.Open(PortId::kLpt1, "");
  const auto start = Clock::now();
  EXPECT_EQ(port->Write("xyz"), 0u);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(Told(), (std::vector<std::string>{
                        "LPT1 is out of paper: waiting for it, up to 5 minutes", ""}));
}

// A network printer that refuses the connection (busy with another job) is tried again after a
// growing pause while the waiting hook says so; one that stays away is 68 after the bound.
TEST_F(PortWaitsTest, ARefusingNetworkPrinterIsTriedAgainUntilItTakesTheJob) {
  int port = 0;
  // Bound, not listening: every connection is refused until listen().
  const int fd = testing::LoopbackBound(port);
  ASSERT_GE(fd, 0);
  env_["QUILLET_LPT1"] = "tcp://127.0.0.1:" + std::to_string(port);
  const std::string waiting = "LPT1: the printer at 127.0.0.1:" + std::to_string(port) +
                              " refuses the connection: trying again, up to ";

  // The printer frees itself once the wait has begun.
  std::atomic<bool> listening = false;
  std::thread frees([&] {
    for (const auto end = Clock::now() + 5s; Told().empty() && Clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
    }
    listening = listen(fd, 4) == 0;
  });
  HostPortOpener ports = Ports(500ms);
  const auto start = Clock::now();
  auto printer = ports.Open(PortId::kLpt1, "");
  frees.join();
  ASSERT_TRUE(listening);
  EXPECT_GE(Clock::now() - start, 900ms);  // the first try again comes after a second
  EXPECT_EQ(Told(), (std::vector<std::string>{waiting + "15 seconds", ""}));
  EXPECT_EQ(printer->Write("job"), 3u);
  const int taken = accept(fd, nullptr, nullptr);
  ASSERT_GE(taken, 0);
  printer->Close();
  char got[8] = {};
  EXPECT_EQ(read(taken, got, sizeof got), 3);
  close(taken);
  close(fd);

  // Nobody there at all: the tries end after the bound (30 x 60 ms: pauses of 1 and 0.8 s).
  told_.clear();
  HostPortOpener gone = Ports(60ms);
  const auto from = Clock::now();
  try {
    gone.Open(PortId::kLpt1, "");
    ADD_FAILURE() << "a connection was made";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceUnavailable);
    EXPECT_NE(e.detail().find("Connection refused; tried for 2 seconds"), std::string::npos)
        << e.detail();
  }
  EXPECT_GE(Clock::now() - from, 1800ms);
  EXPECT_LT(Clock::now() - from, 3s);
  EXPECT_EQ(Told(), (std::vector<std::string>{waiting + "2 seconds", ""}));
}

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
