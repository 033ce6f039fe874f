// What the host-port tests share: a port opener over redirections the test sets, a FIFO for
// LPT1, and helpers that make and read byte streams.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/ports/host_port_opener.hpp"
#include "support/temp_dir.hpp"

namespace quillet::platform::ports_testing {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Short, so that tests which sit out a whole time-out stay quick; tests that need other timing
// pass their own value to Ports.
constexpr milliseconds kTimeout{150};

// The i / 251 term shifts the sequence by one every 251 bytes, so that it does not repeat each
// 256: byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF = 1. A block lost or sent twice therefore
// shows in a comparison.
inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Blocks until every writer has closed its end, as only then does read return 0; a read error ends
// the loop as well. The caller still owns fd.
inline std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
  return out;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline long long MillisecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start).count();
}

class HostPortOpenerTest : public ::testing::Test {
 protected:
  // Ports whose redirections come from env_.
  HostPortOpener Ports(milliseconds timeout = kTimeout) {
    // The lambda holds this and reads env_ when called, so the opener must not outlive the
    // fixture.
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

  // Declared ahead of dir_, which is initialised from it.
  quillet::testing::TempDir temp_;
  std::string dir_ = temp_.str();
  std::map<std::string, std::string> env_;
};

class FifoTest : public HostPortOpenerTest {
 protected:
  void SetUp() override {
    HostPortOpenerTest::SetUp();
    fifo_ = Path("printer.fifo");
    // If this fails, the assertion ends SetUp and the test body is not run.
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    env_["QUILLET_LPT1"] = fifo_;
  }
  std::string fifo_;
};

}  // namespace quillet::platform::ports_testing
