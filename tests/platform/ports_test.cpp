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
#include "printer/output_channel.hpp"
#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr milliseconds kTimeout{150};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long long MillisecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start).count();
}

class HostPortOpenerTest : public ::testing::Test {
 protected:
  // Ports whose redirections come from env_.
  HostPortOpener Ports(milliseconds timeout = kTimeout) {
    return HostPortOpener(
        [this](const std::string& name) -> std::optional<std::string> {
          auto it = env_.find(name);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        },
        timeout);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The error number an open-and-write of port LPT1 meets, or 0.
  int ErrorOf(std::string_view bytes = "x") {
    try {
      HostPortOpener ports = Ports();
      auto port = ports.Open(PortId::kLpt1, "");
      port->Write(bytes);
      port->Close();
    } catch (const TrappedError& e) {
      return e.number();
    }
    return 0;
  }

  quillet::testing::TempDir temp_;
  std::string dir_ = temp_.str();
  std::map<std::string, std::string> env_;
};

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

class FifoTest : public HostPortOpenerTest {
 protected:
  void SetUp() override {
    HostPortOpenerTest::SetUp();
    fifo_ = Path("printer.fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    env_["QUILLET_LPT1"] = fifo_;
  }
  std::string fifo_;
};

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
  HostPortOpener ports = Ports(milliseconds(1000));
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
  for (int i = 0; i < 200 && number == 0; ++i) {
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
  pid_t sleeper = std::atoi(Slurp(pidFile).c_str());
  ASSERT_GT(sleeper, 0);
  for (int i = 0; i < 100 && Running(sleeper); ++i) std::this_thread::sleep_for(milliseconds(10));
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
  pid_t sleeper = std::atoi(Slurp(pidFile).c_str());
  ASSERT_GT(sleeper, 0);
  for (int i = 0; i < 100 && Running(sleeper); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(Running(sleeper)) << "the command's child outlived it";
}

// The line a failure leaves on stderr names the port, where it leads and why, with the
// command's own message.
TEST_F(HostPortOpenerTest, FailuresSayWhereThePortLeadsAndWhy) {
  struct Case {
    std::string value;
    std::string data;
    int number;
    std::string detail;
  } cases[] = {
      {"|echo 'lp: The printer or class does not exist.' >&2; exit 1", "x", err::kDeviceIo,
       "LPT1 (QUILLET_LPT1=|echo 'lp: The printer or class does not exist.' >&2; exit 1): the "
       "command failed with exit status 1: lp: The printer or class does not exist."},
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
