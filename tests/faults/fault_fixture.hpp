// The real program in a real 80 x 25 terminal (tmux), in a folder of its own, for the fault
// tests: starting it on a document, watching its screen until it ends, the page files it left
// behind, and a FIFO printer whose reader a test thread plays (taking bytes, pausing, stalling
// or going away).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/real_program.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

namespace quillet::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file of a job case (tests/jobs/<name>/<file>).
inline std::string JobCaseFile(const std::string& name, const std::string& file) {
  return TempDir::ReadFile(std::filesystem::path(QUILLET_SOURCE_DIR) / "tests/jobs" / name / file);
}

// The regular files named *.qpg (any case) in a folder.
inline std::vector<std::string> PageFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.size() < 5 || !e.is_regular_file()) continue;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".qpg") found.push_back(name);
  }
  return found;
}

// A printer at the end of a FIFO. The read end is opened (with a pipe buffer of one page, so the
// program feels a stop at once) before the program starts, so the program's open finds a reader.
class FifoPrinter {
 public:
  struct Plan {
    std::size_t first = SIZE_MAX;  // bytes taken before `then`
    enum Then { kReadOn, kClose, kStall } then = kReadOn;
    std::chrono::milliseconds pause{0};     // kReadOn: a pause before reading on (or Resume)
    std::size_t chunk = 4096;               // bytes taken at a time
    std::chrono::milliseconds interval{0};  // a rest after each chunk (a slow printer)
  };

  FifoPrinter(const std::filesystem::path& path, Plan plan) : plan_(plan) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
    fcntl(fd_, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] { Read(); });
  }
  ~FifoPrinter() { Stop(); }
  FifoPrinter(const FifoPrinter&) = delete;
  FifoPrinter& operator=(const FifoPrinter&) = delete;

  // Ends the reader; a stalled one first takes what is still in the pipe.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  std::string Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t ReceivedSize() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  // When the reader stopped taking bytes (kStall) or went away (kClose).
  std::optional<Clock::time_point> StoppedAt() const {
    std::lock_guard lock(mutex_);
    return stoppedAt_;
  }
  // Ends the pause of kReadOn now: a test that has done what the pause was for goes on.
  void Resume() { resume_ = true; }
  // Whether the program has closed its end after sending something: it let the port go.
  bool WriterGone() const { return writerGone_; }

 private:
  // Takes up to `limit` bytes, waiting up to waitMs for them: how many came (0: none yet), or -1
  // when the writer has closed its end.
  long Take(std::size_t limit, int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return 0;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, std::min(limit, sizeof buffer));
    if (n > 0) {
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
      return n;
    }
    if (n == 0 && ReceivedSize() > 0) {
      writerGone_ = true;
      return -1;
    }
    std::this_thread::sleep_for(10ms);  // no writer yet
    return 0;
  }
  void Read() {
    while (!stop_ && ReceivedSize() < plan_.first) {
      long n = Take(std::min(plan_.chunk, plan_.first - ReceivedSize()), 50);
      if (n < 0) return;
      if (n > 0 && plan_.interval.count() > 0) std::this_thread::sleep_for(plan_.interval);
    }
    if (stop_) return;
    {
      std::lock_guard lock(mutex_);
      stoppedAt_ = Clock::now();
    }
    switch (plan_.then) {
      case Plan::kClose:
        close(fd_);
        fd_ = -1;
        return;
      case Plan::kStall:
        while (!stop_) std::this_thread::sleep_for(20ms);
        while (Take(4096, 0) > 0) {
        }
        return;
      case Plan::kReadOn:
        break;
    }
    for (auto end = Clock::now() + plan_.pause; !stop_ && !resume_ && Clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
    }
    while (!stop_) {
      long n = Take(plan_.chunk, 50);
      if (n < 0) return;
      if (n > 0 && plan_.interval.count() > 0) std::this_thread::sleep_for(plan_.interval);
    }
  }

  Plan plan_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> writerGone_{false};
  std::atomic<bool> resume_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::optional<Clock::time_point> stoppedAt_;
  std::thread thread_;
};

// A network printer on a loopback port: it accepts each connection and takes its bytes as
// planned (at a rate, or not at all), and may drop a connection that has been idle a while, as
// some printers do.
class TcpPrinter {
 public:
  struct Plan {
    bool read = true;                       // false: accept and never read
    std::size_t bytesPerSecond = 0;         // 0: as fast as they come
    int receiveBuffer = 0;                  // the socket's receive buffer; 0: the system's
    std::chrono::milliseconds dropIdle{0};  // close a connection idle this long; 0: never
  };

  explicit TcpPrinter(Plan plan) : plan_(plan) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (plan_.receiveBuffer > 0) {
      setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &plan_.receiveBuffer,
                 sizeof plan_.receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TcpPrinter() { Stop(); }
  TcpPrinter(const TcpPrinter&) = delete;
  TcpPrinter& operator=(const TcpPrinter&) = delete;

  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Connection& c : connections_) {
      if (c.fd >= 0) close(c.fd);
      c.fd = -1;
    }
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  // From now on the printer reads what reaches it, as fast as it comes.
  void ReadFromNowOn() { readNow_ = true; }
  // The bytes of each connection so far, in the order they were accepted.
  std::vector<std::string> Jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> jobs;
    for (const Connection& c : connections_) jobs.push_back(c.received);
    return jobs;
  }
  std::size_t ReceivedSize() const {
    std::size_t n = 0;
    for (const std::string& job : Jobs()) n += job.size();
    return n;
  }

 private:
  struct Connection {
    int fd;
    std::string received;
    Clock::time_point lastByte;
  };
  void Serve() {
    auto started = Clock::now();
    std::size_t taken = 0;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      }
      const bool reading = plan_.read || readNow_;
      if (!reading) fds.resize(1);
      poll(fds.data(), fds.size(), 10);
      if (fds[0].revents & POLLIN) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        std::lock_guard lock(mutex_);
        if (fd >= 0) connections_.push_back({fd, {}, Clock::now()});
      }
      std::lock_guard lock(mutex_);
      for (Connection& c : connections_) {
        if (c.fd < 0) continue;
        if (reading) {
          std::size_t limit = 65536;
          if (plan_.bytesPerSecond > 0 && !readNow_) {
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            const double allowed = seconds * static_cast<double>(plan_.bytesPerSecond);
            limit = allowed > static_cast<double>(taken)
                        ? std::min<std::size_t>(limit, static_cast<std::size_t>(allowed) - taken)
                        : 0;
          }
          if (limit > 0) {
            char buffer[65536];
            const ssize_t n = recv(c.fd, buffer, limit, 0);
            if (n > 0) {
              c.received.append(buffer, static_cast<std::size_t>(n));
              c.lastByte = Clock::now();
              taken += static_cast<std::size_t>(n);
              continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
              close(c.fd);
              c.fd = -1;
              continue;
            }
          }
        }
        if (plan_.dropIdle.count() > 0 && Clock::now() - c.lastByte > plan_.dropIdle) {
          close(c.fd);
          c.fd = -1;
        }
      }
    }
  }

  Plan plan_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, readNow_{false};
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

// One run of the real program in tmux, in the test's folder (or one given), watched until it
// ends.
class RealProgramTest : public RealProgram {
 protected:
  struct Watch {
    std::optional<TmuxSession::Exit> exit;               // nothing when the run did not end in time
    std::string seen;                                    // every distinct screen shown meanwhile
    std::map<std::string, Clock::time_point> firstSeen;  // when each watched-for text showed
    bool Saw(std::string_view text) const { return seen.find(text) != std::string::npos; }
    // The numbers of the error messages shown.
    std::set<int> Errors() const {
      std::set<int> numbers;
      const std::string lead = "Error encountered.  Error number ";
      for (auto at = seen.find(lead); at != std::string::npos; at = seen.find(lead, at + 1)) {
        numbers.insert(std::atoi(seen.c_str() + at + lead.size()));
      }
      return numbers;
    }
  };

  std::filesystem::path Folder() const { return folder_.empty() ? dir_.path() : folder_; }

  // The document and, when given, its settings file (document.qlt) in the folder.
  void PutDocument(const std::string& bytes, const std::string& settings = {}) {
    WriteFile(Folder() / "document.txt", bytes);
    if (!settings.empty()) WriteFile(Folder() / "document.qlt", settings);
  }
  static void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // Starts `quillet document.txt` (or the given command) with the first parallel port led to
  // `lpt1` (a path), and waits for the main menu when asked.
  void Start(const std::string& lpt1, std::vector<std::string> command = {},
             bool waitForMenu = true) {
    if (command.empty()) {
      StartProgram({"document.txt"}, {{"QUILLET_LPT1", lpt1}}, /*keepOpen=*/false, Folder());
    } else {
      StartCommand(std::move(command), {{"QUILLET_LPT1", lpt1}}, Folder());
    }
    if (waitForMenu) {
      ASSERT_TRUE(tmux_->WaitForText("egin print", 10s)) << tmux_->Text();
    }
  }

  // Watches the screen until the program ends or the time runs out, noting when each of the
  // texts first showed.
  Watch WatchUntilExit(std::chrono::milliseconds timeout,
                       const std::vector<std::string>& marks = {}) {
    Watch w;
    std::string last;
    auto deadline = Clock::now() + timeout;
    for (;;) {
      std::string screen = tmux_->Text();
      if (screen != last) w.seen += screen;
      last = screen;
      for (const std::string& m : marks) {
        if (!w.firstSeen.contains(m) && screen.find(m) != std::string::npos) {
          w.firstSeen[m] = Clock::now();
        }
      }
      w.exit = tmux_->WaitForExit(0ms);
      if (w.exit) {
        w.seen += tmux_->Text();
        return w;
      }
      if (Clock::now() >= deadline) return w;
      std::this_thread::sleep_for(50ms);
    }
  }

  // An ordinary end: the exit status (0, or the number of the error that ended the run), not a
  // signal, and no page files left.
  void ExpectCleanEnd(const Watch& w, int status = 0) {
    ASSERT_TRUE(w.exit.has_value()) << "still running:\n" << tmux_->Text();
    EXPECT_EQ(w.exit->signal, 0);
    EXPECT_EQ(NotedStatus().value_or(w.exit->status), status);
    EXPECT_EQ(PageFilesIn(Folder()), std::vector<std::string>{});
  }

  // Runs the program from a shell that records the terminal settings before and after it and
  // its exit status ("ended N", 128 + N for a signal). trap: what the shell does with signals
  // for itself (the program still gets their defaults).
  void StartInShell(const std::string& lpt1, const std::string& trap = "") {
    const std::string script =
        trap + "stty -a > before.txt; sh -c 'echo $$ > quillet.pid; exec \"$0\" \"$@\"' '" +
        std::string(QUILLET_BINARY) + "' document.txt 2>'" + StderrFile() +
        "'; echo \"ended $?\"; stty -a > after.txt; echo AFTER; exec sleep 60";
    Start(lpt1, {"sh", "-c", script});
  }
  int ProgramPid() const { return std::stoi(TempDir::ReadFile(Folder() / "quillet.pid")); }

  // After a run started in the shell: it ended by the signal, the terminal is as it was, no page
  // file is left.
  void ExpectEndedBy(int signal) {
    ASSERT_TRUE(tmux_->WaitForText("AFTER", 15s)) << tmux_->Text();
    const std::string screen = tmux_->Text();
    EXPECT_NE(screen.find("ended " + std::to_string(128 + signal)), std::string::npos) << screen;
    EXPECT_EQ(TempDir::ReadFile(Folder() / "after.txt"),
              TempDir::ReadFile(Folder() / "before.txt"));
    EXPECT_EQ(PageFilesIn(Folder()), std::vector<std::string>{});
  }

  // Waits until the screen no longer shows the text; the time it took, or nothing when it still
  // shows after the timeout.
  std::optional<std::chrono::milliseconds> TimeUntilGone(std::string_view text,
                                                         std::chrono::milliseconds timeout) {
    const auto from = Clock::now();
    while (Clock::now() - from < timeout) {
      if (tmux_->Text().find(text) == std::string::npos) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::filesystem::path folder_;  // when set, the program runs here instead of in dir_
};

}  // namespace quillet::testing
