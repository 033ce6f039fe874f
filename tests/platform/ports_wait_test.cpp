// The host ports that talk to another process: TCP printers and commands, and the waits of every
// kind of port (the hook a blocked write calls, a job's end acknowledged, time-outs that end a
// peer that never reads).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "platform/errors.hpp"
#include "platform/ports/device_port.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/ports/serial_line.hpp"
#include "platform/termination.hpp"
#include "ports_fixture.hpp"
#include "printer/output_channel.hpp"
#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

using namespace ports_testing;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// --- TCP -------------------------------------------------------------------------------------

// A loopback TCP port that reads one connection to the end, drops it at once, or is bound
// without listening so that nothing answers.
class Listener {
 public:
  enum class Mode { kRead, kDrop, kDeaf };
  Listener(int family, Mode mode) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t size;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      size = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *in;
    }
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (!ok_ || mode == Mode::kDeaf) return;
    ok_ = listen(fd_, 1) == 0;
    if (ok_) {
      thread_ = std::thread([this, mode] {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (mode == Mode::kRead) received_ = ReadAll(c);
        close(c);
      });
    }
  }
  ~Listener() {
    if (thread_.joinable()) {
      shutdown(fd_, SHUT_RDWR);  // ends an accept that never got a connection
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  std::string Url(const std::string& host) const {
    return "tcp://" + host + ":" + std::to_string(port_);
  }
  // What the connection carried, once the listener has finished with it.
  const std::string& Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int fd_ = -1, port_ = 0;
  bool ok_ = false;
  std::thread thread_;
  std::string received_;
};

TEST_F(HostPortOpenerTest, TcpPortsCarryTheWholeStream) {
  std::string data = Pattern(4 << 20);
  struct Case {
    int family;
    std::string host;
  };
  for (const Case& c :
       {Case{AF_INET, "127.0.0.1"}, Case{AF_INET, "localhost"}, Case{AF_INET6, "[::1]"}}) {
    Listener printer(c.family, Listener::Mode::kRead);
    if (!printer.ok()) {
      ASSERT_EQ(c.family, AF_INET6) << "no IPv4 loopback";
      continue;  // a host without IPv6
    }
    env_["QUILLET_LPT1"] = printer.Url(c.host);
    HostPortOpener ports = Ports();
    auto port = ports.Open(PortId::kLpt1, "");
    EXPECT_EQ(port->Write(data), data.size()) << c.host;
    port->Close();
    EXPECT_EQ(printer.Received(), data) << c.host;
  }
}

TEST_F(HostPortOpenerTest, TcpRefusalGives68AndAnEarlyHangUpGives57) {
  Listener deaf(AF_INET, Listener::Mode::kDeaf);
  ASSERT_TRUE(deaf.ok());
  env_["QUILLET_LPT1"] = deaf.Url("127.0.0.1");
  EXPECT_EQ(ErrorOf(), err::kDeviceUnavailable);

  Listener rude(AF_INET, Listener::Mode::kDrop);
  ASSERT_TRUE(rude.ok());
  env_["QUILLET_LPT1"] = rude.Url("127.0.0.1");
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  rude.Received();  // the peer has hung up
  int number = 0;
  for (auto end = SteadyClock::now() + std::chrono::seconds(10);
       number == 0 && SteadyClock::now() < end;) {
    try {
      port->Write(std::string(1024, 'x'));
      std::this_thread::sleep_for(milliseconds(5));
    } catch (const TrappedError& e) {
      number = e.number();
    }
  }
  EXPECT_EQ(number, err::kDeviceIo);
}

// --- Commands --------------------------------------------------------------------------------

TEST_F(HostPortOpenerTest, ACommandGetsTheStreamAndCloseWaitsForIt) {
  std::string out = Path("queued.prn");
  env_["QUILLET_LPT1"] = "|cat > '" + out + "'";
  std::string data = Pattern(4 << 20);
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  EXPECT_EQ(port->Write(data), data.size());
  port->Close();
  EXPECT_EQ(Slurp(out), data);
}

TEST_F(HostPortOpenerTest, AFailingCommandGives57) {
  for (const char* command : {"|exit 3", "|kill -9 $$"}) {
    env_["QUILLET_LPT1"] = command;
    EXPECT_EQ(ErrorOf("one line\n"), err::kDeviceIo) << command;
  }
  // A command that stops reading early breaks the pipe under a long stream.
  env_["QUILLET_LPT1"] = "|exit 0";
  EXPECT_EQ(ErrorOf(Pattern(4 << 20)), err::kDeviceIo);
}

// The process id a command wrote into a file, once it has: 0 when none comes in 10 s.
pid_t WrittenPid(const std::string& path) {
  for (auto end = SteadyClock::now() + std::chrono::seconds(10); SteadyClock::now() < end;) {
    const std::string text = Slurp(path);
    if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
    std::this_thread::sleep_for(milliseconds(10));
  }
  return 0;
}

// Whether a process still runs (a zombie waiting for its parent does not).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

TEST_F(HostPortOpenerTest, ACommandThatStopsReadingTimesOutAndIsEndedWhenDropped) {
  std::string pidFile = Path("pid");
  env_["QUILLET_LPT1"] = "|sleep 30 & echo $! > '" + pidFile + "'; wait";
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  std::string data = Pattern(1 << 20);
  EXPECT_LT(port->Write(data), data.size());
  auto start = SteadyClock::now();
  port.reset();
  EXPECT_LT(MillisecondsSince(start), 2000);
  const pid_t sleeper = WrittenPid(pidFile);
  ASSERT_GT(sleeper, 0);
  for (auto end = SteadyClock::now() + std::chrono::seconds(10);
       Running(sleeper) && SteadyClock::now() < end;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(Running(sleeper)) << "the command's child outlived it";
}

// --- Waits: the hook, the end of a job --------------------------------------------------------

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A FIFO whose reader never reads: the write blocks. It calls the hook at once and then about ten
// times a second, sleeps in between, and gives up as soon as the hook says so.
TEST_F(FifoTest, ABlockedWriteCallsTheHookSleepsAndStopsWhenTheHookSaysSo) {
  int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);
  HostPortOpener ports = Ports(milliseconds(1000));
  int calls = 0;
  auto start = SteadyClock::now();
  bool giveUp = false;
  ports.SetWaitHook([&] {
    ++calls;
    if (giveUp && MillisecondsSince(start) >= 300) return false;
    return true;
  });
  auto port = ports.Open(PortId::kLpt1, "");
  EXPECT_EQ(calls, 1) << "the screen is drawn before the open";

  const std::string data = Pattern(64 * 1024);
  calls = 0;
  const double cpu = ThreadCpuSeconds();
  start = SteadyClock::now();
  const std::size_t taken = port->Write(data);
  EXPECT_LT(taken, data.size());
  EXPECT_GE(MillisecondsSince(start), 950) << "the time-out";
  EXPECT_GE(calls, 8);
  EXPECT_LE(calls, 15);
  EXPECT_LT(ThreadCpuSeconds() - cpu, 0.05) << "a blocked port costs no CPU";

  giveUp = true;
  start = SteadyClock::now();
  EXPECT_EQ(port->Write(data), 0u);
  EXPECT_LT(MillisecondsSince(start), 500) << "given up at the hook's word, not at the time-out";
  close(reader);
}

TEST_F(FifoTest, TheWaitForAReaderKeepsCallingTheHook) {
  HostPortOpener ports = Ports(milliseconds(500));
  int calls = 0;
  ports.SetWaitHook([&] {
    ++calls;
    return true;
  });
  try {
    ports.Open(PortId::kLpt1, "");
    ADD_FAILURE() << "opened without a reader";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceTimeout);
    EXPECT_NE(e.detail().find("LPT1 (QUILLET_LPT1=" + fifo_ + "): the FIFO has no reader"),
              std::string::npos)
        << e.detail();
  }
  EXPECT_GE(calls, 5);

  // The hook gives the wait up (a key): it ends there.
  calls = 0;
  ports.SetWaitHook([&] { return ++calls < 3; });
  try {
    ports.Open(PortId::kLpt1, "");
    ADD_FAILURE() << "opened without a reader";
  } catch (const TrappedError& e) {
    EXPECT_NE(e.detail().find("the FIFO has no reader; the wait was given up"), std::string::npos)
        << e.detail();
  }
  EXPECT_EQ(calls, 3);
}

// A loopback printer that accepts the connection and never reads, with a small receive buffer.
class DeafPrinter {
 public:
  DeafPrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0 && listen(fd_, 4) == 0;
    port_ = ntohs(a.sin_port);
  }
  ~DeafPrinter() { close(fd_); }
  bool ok() const { return ok_; }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1, port_ = 0;
  bool ok_ = false;
};

TEST_F(HostPortOpenerTest, ATcpJobIsTakenOnlyWhenThePeerHasAcknowledgedIt) {
  DeafPrinter deaf;
  ASSERT_TRUE(deaf.ok());
  env_["QUILLET_LPT1"] = deaf.Url();
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  // The socket takes far more than the peer will: the bytes wait in its queue.
  const std::string data = Pattern(100 * 1024);
  EXPECT_EQ(port->Write(data), data.size());
  auto start = SteadyClock::now();
  EXPECT_FALSE(port->Drain(false));
  EXPECT_GE(MillisecondsSince(start), kTimeout.count() - 5);

  Listener printer(AF_INET, Listener::Mode::kRead);
  ASSERT_TRUE(printer.ok());
  env_["QUILLET_LPT1"] = printer.Url("127.0.0.1");
  auto good = ports.Open(PortId::kLpt1, "");
  EXPECT_EQ(good->Write(data), data.size());
  EXPECT_TRUE(good->Drain(false));
  good->Close();
  EXPECT_EQ(printer.Received(), data);
}

// Through the output channel: the job is not done until the peer has it, and a peer that never
// reads uses up the time-out allowance and gives 24.
TEST_F(HostPortOpenerTest, ANetworkPrinterThatNeverReadsEndsIn24) {
  DeafPrinter deaf;
  ASSERT_TRUE(deaf.ok());
  env_["QUILLET_LPT1"] = deaf.Url();
  HostPortOpener ports = Ports();
  printer::PrinterState state;
  printer::OutputChannel channel(ports, state, "LPT1:");
  // More than the peer's receive buffer takes; the rest waits in our socket, unacknowledged.
  auto start = SteadyClock::now();
  try {
    for (int i = 0; i < 1000; ++i) channel.WriteLine(std::string(79, 'x'));
    channel.Deliver();
    ADD_FAILURE() << "a job nobody read was taken as printed";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceTimeout);
    EXPECT_TRUE(e.detail().starts_with("LPT1 (QUILLET_LPT1=" + deaf.Url() + "): the printer "))
        << e.detail();
  }
  EXPECT_GE(MillisecondsSince(start), 8 * (kTimeout.count() - 5)) << "eight time-outs";
}

TEST_F(HostPortOpenerTest, ACommandThatNeverEndsIsEndedWithItsChildrenAndGives24) {
  std::string pidFile = Path("pid");
  env_["QUILLET_LPT1"] = "|cat >/dev/null; sleep 100 & echo $! > '" + pidFile + "'; wait";
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  EXPECT_EQ(port->Write("a job\r\n"), 7u);
  EXPECT_TRUE(port->Drain(false)) << "the pipe has it; the command may still be printing";
  EXPECT_FALSE(port->Drain(true));
  auto start = SteadyClock::now();
  try {
    port->Close();
    ADD_FAILURE() << "a command that never ended was taken as done";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceTimeout);
    EXPECT_NE(e.detail().find("did not end in time"), std::string::npos) << e.detail();
  }
  EXPECT_LT(MillisecondsSince(start), 2000);
  const pid_t sleeper = WrittenPid(pidFile);
  ASSERT_GT(sleeper, 0);
  for (auto end = SteadyClock::now() + std::chrono::seconds(10);
       Running(sleeper) && SteadyClock::now() < end;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(Running(sleeper)) << "the command's child outlived it";
}

// The line a failure leaves on stderr names the port, where it leads and why, with the
// command's own message. The first command reads the job before it fails, so that the job's
// byte never meets a command that has already gone, however slowly this test runs beside it.
TEST_F(HostPortOpenerTest, FailuresSayWhereThePortLeadsAndWhy) {
  struct Case {
    std::string value;
    std::string data;
    int number;
    std::string detail;
  } cases[] = {
      {"|cat >/dev/null; echo 'lp: The printer or class does not exist.' >&2; exit 1", "x",
       err::kDeviceIo,
       "LPT1 (QUILLET_LPT1=|cat >/dev/null; echo 'lp: The printer or class does not exist.' >&2; "
       "exit 1): the command failed with exit status 1: lp: The printer or class does not exist."},
      {"|echo gone >&2; exit 2", Pattern(1 << 20), err::kDeviceIo,
       "the command stopped reading; the command failed with exit status 2: gone"},
      {Path("no/such/folder/out.prn"), "x", err::kDeviceUnavailable,
       "LPT1 (QUILLET_LPT1=" + Path("no/such/folder/out.prn") + "): No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    env_["QUILLET_LPT1"] = c.value;
    try {
      HostPortOpener ports = Ports();
      auto port = ports.Open(PortId::kLpt1, "");
      port->Write(c.data);
      port->Close();
      ADD_FAILURE() << "no failure";
    } catch (const TrappedError& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_NE(e.detail().find(c.detail), std::string::npos) << e.detail();
    }
  }
  // A port left to its usual device that is missing says how to lead it elsewhere.
  env_.clear();
  if (!std::filesystem::exists("/dev/usb/lp1") && !std::filesystem::exists("/dev/lp1")) {
    try {
      HostPortOpener ports = Ports();
      ports.Open(PortId::kLpt2, "");
      ADD_FAILURE() << "no failure";
    } catch (const TrappedError& e) {
      EXPECT_EQ(e.number(), err::kDeviceUnavailable);
      EXPECT_EQ(e.detail(),
                "LPT2 (/dev/lp1): No such file or directory; set QUILLET_LPT2, or a line LPT2 = "
                "VALUE in the ports file, to the printer's device, |command, tcp://host:port or "
                "cups:DESTINATION");
    }
  }
}

}  // namespace
}  // namespace quillet::platform
