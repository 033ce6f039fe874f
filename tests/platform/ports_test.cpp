// The host ports: the opener and its refusals, port values, FIFOs and serial lines on a
// pseudo-terminal (TCP, commands and the waits are in ports_wait_test.cpp).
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

TEST_F(HostPortOpenerTest, CaptureFileIsEmptiedAtTheRunsFirstOpenAndAppendedToLater) {
  std::string file = Path("capture.prn");
  std::ofstream(file) << "left over from an earlier run";
  env_["QUILLET_LPT2"] = file;
  std::string big = Pattern(8 << 20);
  {
    HostPortOpener ports = Ports();
    auto cover = ports.Open(PortId::kLpt2, "");
    EXPECT_EQ(cover->Write("cover\r\n"), 7u);
    cover->Close();
    auto document = ports.Open(PortId::kLpt2, "");
    EXPECT_EQ(document->Write(big), big.size());
    document->Close();
  }
  EXPECT_EQ(Slurp(file), "cover\r\n" + big);

  HostPortOpener nextRun = Ports();
  auto port = nextRun.Open(PortId::kLpt2, "");
  port->Write("again");
  port->Close();
  EXPECT_EQ(Slurp(file), "again");
}

TEST_F(HostPortOpenerTest, APortThatLeadsToTheDocumentIsRefusedWithNothingWritten) {
  const std::string document = Path("booklet.txt");
  std::ofstream(document) << "the document";
  std::filesystem::create_symlink(document, Path("link.prn"));
  for (const std::string& target : {document, Path("link.prn"), Path("./booklet.txt")}) {
    env_["QUILLET_LPT1"] = target;
    HostPortOpener ports = Ports();
    ports.Protect(std::filesystem::canonical(document).string());
    try {
      ports.Open(PortId::kLpt1, "");
      ADD_FAILURE() << target;
    } catch (const TrappedError& e) {
      EXPECT_EQ(e.number(), err::kFileAlreadyOpen) << target;
    }
    EXPECT_EQ(Slurp(document), "the document");
  }
  env_["QUILLET_LPT1"] = Path("out.prn");
  HostPortOpener ports = Ports();
  ports.Protect(std::filesystem::canonical(document).string());
  EXPECT_EQ(ports.Open(PortId::kLpt1, "")->Write("x"), 1u);
}

TEST_F(HostPortOpenerTest, OpenAndWriteFailuresGiveTheirNumbers) {
  std::string folder = Path("folder");
  std::filesystem::create_directory(folder);
  struct Case {
    std::string value;
    int number;
  };
  std::vector<Case> cases = {
      {Path("no-such-folder/capture.prn"), err::kDeviceUnavailable},
      {"/dev/quillet-no-such-printer", err::kDeviceUnavailable},
      {folder, err::kPathFileAccess},
      {"|", err::kBadFileName},
      {"tcp://", err::kBadFileName},
      {"tcp://[::1:9100", err::kBadFileName},
      {"tcp://::1:9100", err::kBadFileName},
      {"tcp://laser:0", err::kBadFileName},
      {"tcp://laser:65536", err::kBadFileName},
      {"tcp://laser:", err::kBadFileName},
  };
  // A read-only kernel attribute refuses writing even to root.
  if (access("/sys/devices/system/cpu/online", F_OK) == 0) {
    cases.push_back({"/sys/devices/system/cpu/online", err::kPermissionDenied});
  }
  if (geteuid() != 0) {
    std::string locked = Path("locked.prn");
    std::ofstream(locked) << "x";
    chmod(locked.c_str(), 0444);
    cases.push_back({locked, err::kPermissionDenied});
  }
  for (const Case& c : cases) {
    env_["QUILLET_LPT1"] = c.value;
    EXPECT_EQ(ErrorOf(), c.number) << c.value;
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/quillet-no-such-printer"));
}

TEST(PortTargetTest, ReadsPathsCommandsAndAddresses) {
  struct Case {
    std::string value;
    PortTarget::Kind kind;
    std::string path, host, service;
  };
  using K = PortTarget::Kind;
  const Case cases[] = {
      {"/dev/usb/lp0", K::kPath, "/dev/usb/lp0", "", ""},
      {"capture.prn", K::kPath, "capture.prn", "", ""},
      {"|lp -d laser -o raw", K::kCommand, "lp -d laser -o raw", "", ""},
      {"tcp://laser", K::kTcp, "", "laser", "9100"},
      {"tcp://192.168.1.20:9101", K::kTcp, "", "192.168.1.20", "9101"},
      {"TCP://Laser:515", K::kTcp, "", "Laser", "515"},
      {"tcp://[fe80::1]:9100", K::kTcp, "", "fe80::1", "9100"},
      {"tcp://[::1]", K::kTcp, "", "::1", "9100"},
  };
  for (const Case& c : cases) {
    PortTarget t = ParsePortTarget(c.value);
    EXPECT_EQ(t.kind, c.kind) << c.value;
    EXPECT_EQ(t.path, c.path) << c.value;
    EXPECT_EQ(t.host, c.host) << c.value;
    EXPECT_EQ(t.service, c.service) << c.value;
  }
}

TEST(DefaultPortPathTest, ParallelPortsPreferTheUsbPrinter) {
  auto usb = [](const std::string& path) { return path.starts_with("/dev/usb/"); };
  auto none = [](const std::string&) { return false; };
  EXPECT_EQ(DefaultPortPath(PortId::kLpt1, usb), "/dev/usb/lp0");
  EXPECT_EQ(DefaultPortPath(PortId::kLpt2, usb), "/dev/usb/lp1");
  EXPECT_EQ(DefaultPortPath(PortId::kLpt1, none), "/dev/lp0");
  EXPECT_EQ(DefaultPortPath(PortId::kLpt2, none), "/dev/lp1");
  EXPECT_EQ(DefaultPortPath(PortId::kCom1, usb), "/dev/ttyS0");
  EXPECT_EQ(DefaultPortPath(PortId::kCom2, none), "/dev/ttyS1");
}

// --- FIFOs -----------------------------------------------------------------------------------

TEST_F(FifoTest, AReaderThatPausesGivesAShortCountThenTakesTheRest) {
  std::promise<void> resume;
  std::string received;
  std::thread reader([&, go = resume.get_future()] {
    int fd = open(fifo_.c_str(), O_RDONLY);
    go.wait();
    received = ReadAll(fd);
    close(fd);
  });
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  std::string data = Pattern(1 << 20);

  auto start = SteadyClock::now();
  std::size_t taken = port->Write(data);
  long long waited = MillisecondsSince(start);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, data.size());
  EXPECT_GE(waited, kTimeout.count() - 10);
  EXPECT_LT(waited, 2000);

  resume.set_value();
  EXPECT_EQ(port->Write(std::string_view(data).substr(taken)), data.size() - taken);
  port->Close();
  reader.join();
  EXPECT_EQ(received, data);
}

TEST_F(FifoTest, OpenWaitsForALateReaderAndTimesOutWithoutOne) {
  // Time enough for the late reader however slowly its thread starts: the open ends when it
  // comes.
  HostPortOpener ports = Ports(milliseconds(10000));
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(100));
    int fd = open(fifo_.c_str(), O_RDONLY);
    received = ReadAll(fd);
    close(fd);
  });
  auto port = ports.Open(PortId::kLpt1, "");
  port->Write("late but there");
  port->Close();
  reader.join();
  EXPECT_EQ(received, "late but there");

  HostPortOpener impatient = Ports();
  auto start = SteadyClock::now();
  try {
    impatient.Open(PortId::kLpt1, "");
    ADD_FAILURE() << "opened a FIFO without a reader";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceTimeout);
  }
  EXPECT_GE(MillisecondsSince(start), kTimeout.count() - 10);
}

TEST_F(FifoTest, AReaderThatLeavesGives57WithoutAStraySigpipe) {
  std::promise<void> opened;
  std::thread reader([&, go = opened.get_future()] {
    int fd = open(fifo_.c_str(), O_RDONLY);
    go.wait();
    close(fd);
  });
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  opened.set_value();
  reader.join();
  try {
    port->Write("nobody reads this");
    ADD_FAILURE() << "the write succeeded";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kDeviceIo);
  }
  sigset_t pending, mask;
  sigpending(&pending);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

void NoteOnly(int) {}

TEST_F(FifoTest, SignalsRestartTheWaitAndTerminationEndsIt) {
  struct sigaction note {
  }, oldWinch{}, oldTerm{};
  note.sa_handler = NoteOnly;
  sigemptyset(&note.sa_mask);
  sigaction(SIGWINCH, &note, &oldWinch);  // no SA_RESTART: the wait sees EINTR
  sigaction(SIGTERM, nullptr, &oldTerm);
  InstallTerminationHandlers();

  int readerFd = -1;
  std::thread opener([&] { readerFd = open(fifo_.c_str(), O_RDONLY); });
  HostPortOpener ports = Ports(milliseconds(400));
  auto port = ports.Open(PortId::kLpt1, "");
  opener.join();
  std::string data = Pattern(1 << 20);

  // Interrupt the stuck write over and over; it must still wait out its time-out.
  auto Pester = [&](int signal, std::atomic<bool>& done) {
    pthread_t writer = pthread_self();
    return std::thread([&done, writer, signal] {
      while (!done) {
        pthread_kill(writer, signal);
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
  };
  std::atomic<bool> done{false};
  std::thread winch = Pester(SIGWINCH, done);
  auto start = SteadyClock::now();
  std::size_t taken = port->Write(data);
  done = true;
  winch.join();
  EXPECT_LT(taken, data.size());
  EXPECT_GE(MillisecondsSince(start), 390);

  std::atomic<bool> stopped{false};
  std::thread term = Pester(SIGTERM, stopped);
  start = SteadyClock::now();
  EXPECT_THROW(port->Write(data), Terminated);
  stopped = true;
  term.join();
  EXPECT_LT(MillisecondsSince(start), 300);

  NoteTermination(0);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGWINCH, &oldWinch, nullptr);
  port.reset();
  close(readerFd);
}

// --- Serial lines on a pseudo-terminal ----------------------------------------------------------

class PtyTest : public HostPortOpenerTest {
 protected:
  void SetUp() override {
    HostPortOpenerTest::SetUp();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    env_["QUILLET_COM1"] = env_["QUILLET_LPT1"] = ttyname(slave_);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
    HostPortOpenerTest::TearDown();
  }
  termios Termios() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  int master_ = -1, slave_ = -1;
};

TEST(SerialOptionsTest, ReadsSpeedParityWordLengthAndStopBits) {
  struct Case {
    std::string options;
    int baud;
    char parity;
    int dataBits, stopBits;
  };
  const Case cases[] = {
      {"9600,n,8,1,asc,lf,tb1024", 9600, 'n', 8, 1},
      {"", 9600, 'n', 8, 1},
      {"19200,E,7,2", 19200, 'e', 7, 2},
      {"2400,o,5", 2400, 'o', 5, 1},
      {",,6,2", 9600, 'n', 6, 2},
  };
  for (const Case& c : cases) {
    SerialSettings s = ParseSerialOptions(c.options);
    EXPECT_EQ(s.baud, c.baud) << c.options;
    EXPECT_EQ(s.parity, c.parity) << c.options;
    EXPECT_EQ(s.dataBits, c.dataBits) << c.options;
    EXPECT_EQ(s.stopBits, c.stopBits) << c.options;
  }
}

// A pseudo-terminal always keeps 8 bits without parity, so word length and parity are only seen
// above; speed, stop bits and the raw line show on it.
TEST_F(PtyTest, SerialOptionsSetTheLineAndBytesPassUnchanged) {
  struct Case {
    std::string options;
    speed_t speed;
    bool twoStops;
  };
  const Case cases[] = {
      {"9600,n,8,1,asc,lf,tb1024", B9600, false},
      {"", B9600, false},
      {"19200,e,7,2", B19200, true},
  };
  for (const Case& c : cases) {
    HostPortOpener ports = Ports();
    auto port = ports.Open(PortId::kCom1, c.options);
    termios t = Termios();
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.options;
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.options;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.options;
    EXPECT_EQ(t.c_cflag & PARENB, 0u) << c.options;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.options;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.options;
    EXPECT_NE(t.c_cflag & CLOCAL, 0u) << c.options;
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << c.options;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << c.options;

    std::string sent =
        "\x1b"
        "E line\n\r\x0c";
    EXPECT_EQ(port->Write(sent), sent.size());
    std::string got;
    char buf[64];
    while (got.size() < sent.size()) {
      pollfd p{master_, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 1000), 0) << "only " << got.size() << " bytes arrived";
      ssize_t r = read(master_, buf, sizeof buf);
      ASSERT_GT(r, 0);
      got.append(buf, static_cast<std::size_t>(r));
    }
    EXPECT_EQ(got, sent) << c.options;
    port->Close();
  }
}

TEST_F(PtyTest, BadSerialOptionsAreRefusedAndParallelPortsKeepTheLine) {
  for (const char* options : {"9601,n,8,1", "9600,x,8,1", "9600,n,9,1", "9600,n,8,3", "fast"}) {
    HostPortOpener ports = Ports();
    try {
      ports.Open(PortId::kCom1, options);
      ADD_FAILURE() << options << " was taken";
    } catch (const TrappedError& e) {
      EXPECT_EQ(e.number(), err::kBadFileName) << options;
    }
  }
  termios before = Termios();
  HostPortOpener ports = Ports();
  auto port = ports.Open(PortId::kLpt1, "");
  termios after = Termios();
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  port->Close();
}

}  // namespace
}  // namespace quillet::platform
