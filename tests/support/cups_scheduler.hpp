// A print scheduler of the test's own: cupsd started on a free loopback port with its
// configuration, spool, cache, state and logs in a temporary folder, so that a test never
// touches the system's scheduler or its /etc/cups. Queues lead to the test's own listener, so
// the bytes that reach "the printer" can be checked exactly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillet::testing {

// A socket bound to a free loopback port and not listening, its number in `port`: every
// connection is refused until listen(). -1 when none could be made.
int LoopbackBound(int& port);
// A listening socket on a free loopback port, its number in `port`; -1 when none could be made.
int LoopbackListener(int backlog, int& port);

class TestScheduler {
 public:
  // Starts the scheduler and waits for its port; ok() tells whether it came up (why() says
  // what went wrong: no cupsd installed, or the scheduler's own error log). filters: programs
  // copied into the scheduler's own filter folder (beside links to the system's filters and
  // backends), as `cmake --install` would put them into the system's.
  explicit TestScheduler(const std::vector<std::string>& filters = {});
  ~TestScheduler();
  TestScheduler(const TestScheduler&) = delete;
  TestScheduler& operator=(const TestScheduler&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  // "127.0.0.1:PORT", the value for CUPS_SERVER.
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  // The environment a client of this scheduler runs with: CUPS_SERVER, and a HOME of its own
  // so that no lpoptions or client.conf of the user's is read.
  std::vector<std::pair<std::string, std::string>> ClientEnvironment() const;

  // Runs a client command (lpadmin, cupsdisable, cancel, lpstat ...) against this scheduler;
  // returns its exit status, its output in *output when given.
  int Run(const std::string& command, std::string* output = nullptr) const;
  // A queue that sends its jobs to device (socket://127.0.0.1:PORT) with the given model
  // ("raw", or a PPD file's path); false when lpadmin refused it.
  bool AddQueue(const std::string& name, const std::string& device,
                const std::string& model = "raw") const;
  // A driver file for a printer that takes PCL as it is: a queue made with it lists
  // application/vnd.hp-PCL among the formats it supports.
  std::string PclModel() const;
  // The names of the queue's jobs, oldest first; with `pending` only those not yet ended.
  std::vector<std::string> JobNames(const std::string& queue, bool pending = false) const;
  // The "sides" each of the queue's jobs asked for, oldest first ("" where it asked none).
  std::vector<std::string> JobSides(const std::string& queue) const;
  // The scheduler's error log, to explain a failure.
  std::string Log() const;
  // The page log: a line per page a filter reported.
  std::string PageLog() const;
  // The folder the scheduler gives its filters as TMPDIR.
  std::string TempFolder() const { return dir_.str() + "/spool/tmp"; }

 private:
  TempDir dir_;
  TempDir home_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

// A loopback printer: accepts connections one after another and keeps each one's bytes, and
// when its last byte came.
class LoopbackPrinter {
 public:
  LoopbackPrinter();
  ~LoopbackPrinter();
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string Device() const { return "socket://127.0.0.1:" + std::to_string(port_); }

  struct Job {
    std::string bytes;
    std::chrono::steady_clock::time_point lastByte;
  };
  // Waits up to `timeout` until `count` connections have ended; returns those that have.
  std::vector<Job> WaitForJobs(std::size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void Serve();

  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
};

}  // namespace quillet::testing
