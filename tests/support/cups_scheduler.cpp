#include "support/cups_scheduler.hpp"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/command_output.hpp"

extern char** environ;

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCupsd = "/usr/sbin/cupsd";

bool Answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Single quotes for sh.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int LoopbackBound(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int LoopbackListener(int backlog, int& port) {
  const int fd = LoopbackBound(port);
  if (fd < 0 || listen(fd, backlog) == 0) return fd;
  close(fd);
  return -1;
}

TestScheduler::TestScheduler(const std::vector<std::string>& filters) {
  if (access(kCupsd, X_OK) != 0) {
    why_ = "cupsd is not installed (scripts/deps.sh --test installs cups and cups-client)";
    return;
  }
  const fs::path root = dir_.path();
  // The scheduler's children (backends) run as lp and must reach the spool.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log"}) {
    fs::create_directory(root / sub);
  }
  // The scheduler's programs: the system's, and in a folder of its own the filters given.
  std::string serverBin = "/usr/lib/cups";
  if (!filters.empty()) {
    const fs::path bin = root / "serverbin";
    fs::create_directories(bin / "filter");
    std::error_code e;
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups", e)) {
      if (entry.path().filename() != "filter") {
        fs::create_symlink(entry.path(), bin / entry.path().filename(), e);
      }
    }
    for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter", e)) {
      fs::create_symlink(entry.path(), bin / "filter" / entry.path().filename(), e);
    }
    for (const std::string& filter : filters) {
      const fs::path to = bin / "filter" / fs::path(filter).filename();
      fs::copy_file(filter, to, fs::copy_options::overwrite_existing, e);
      fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    }
    serverBin = bin.string();
  }
  const int probe = LoopbackListener(8, port_);
  if (probe < 0) {
    why_ = "no free loopback port";
    return;
  }
  close(probe);
  std::ofstream(root / "cupsd.conf") << "Listen 127.0.0.1:" << port_ << "\n"
                                     << "LogLevel warn\n"
                                        "Browsing No\n"
                                        "WebInterface No\n"
                                        "DefaultAuthType None\n"
                                        "JobRetryInterval 1\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n"
                                        "</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                        "  </Limit>\n</Policy>\n";
  // PCL is a format of its own here, so that a driver can say that it takes it.
  std::ofstream(root / "local.types") << "application/vnd.hp-PCL\n";
  const std::string r = root.string();
  std::ofstream(root / "cups-files.conf")
      << (geteuid() == 0 ? "User lp\nGroup lp\n" : "") << "ServerRoot " << r << "\n"
      << "RequestRoot " << r << "/spool\n"
      << "TempDir " << r << "/spool/tmp\n"
      << "CacheDir " << r << "/cache\n"
      << "StateDir " << r << "/state\n"
      << "AccessLog " << r << "/log/access_log\n"
      << "ErrorLog " << r << "/log/error_log\n"
      << "PageLog " << r << "/log/page_log\n"
      << "ServerBin " << serverBin << "\nDataDir /usr/share/cups\nFatalErrors none\n";

  const std::string conf = r + "/cupsd.conf", files = r + "/cups-files.conf";
  std::string cupsd = kCupsd, f = "-f", c = "-c", s = "-s";
  char* argv[] = {cupsd.data(), f.data(),
                  c.data(),     const_cast<char*>(conf.c_str()),
                  s.data(),     const_cast<char*>(files.c_str()),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = r + "/log/stdout";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kCupsd, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why_ = "cupsd could not be started";
    return;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!Answers(port_)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      why_ = "the scheduler did not come up: " + TempDir::ReadFile(out) + Log();
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

TestScheduler::~TestScheduler() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::pair<std::string, std::string>> TestScheduler::ClientEnvironment() const {
  return {{"CUPS_SERVER", Server()}, {"HOME", home_.str()}};
}

int TestScheduler::Run(const std::string& command, std::string* output) const {
  std::string line = "unset PRINTER LPDEST; export CUPS_SERVER=" + Server() +
                     " HOME=" + Quoted(home_.str()) + "; { " + command + "; } 2>&1";
  return RunCommand(line, output);
}

bool TestScheduler::AddQueue(const std::string& name, const std::string& device,
                             const std::string& model) const {
  const bool ppd = model != "raw";
  return Run("lpadmin -p " + Quoted(name) + " -E -v " + Quoted(device) + (ppd ? " -P " : " -m ") +
             Quoted(model)) == 0;
}

std::string TestScheduler::PclModel() const {
  const fs::path path = dir_.path() / "pcl.ppd";
  std::ofstream(path) << R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TESTPCL.PPD"
*Manufacturer: "Test"
*Product: "(Test PCL)"
*ModelName: "Test PCL"
*ShortNickName: "Test PCL"
*NickName: "Test PCL"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.hp-PCL 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
)PPD";
  return path.string();
}

std::vector<std::string> TestScheduler::JobNames(const std::string& queue, bool pending) const {
  std::vector<std::string> names;
  http_t* http =
      httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) return names;
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(http, &jobs, queue.c_str(), 0,
                             pending ? CUPS_WHICHJOBS_ACTIVE : CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < n; ++i) names.push_back(jobs[i].title);
  cupsFreeJobs(n, jobs);
  httpClose(http);
  return names;
}

std::vector<std::string> TestScheduler::JobSides(const std::string& queue) const {
  std::vector<std::string> sides;
  http_t* http =
      httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) return sides;
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(http, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < n; ++i) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobs[i].id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "sides");
    ipp_t* response = cupsDoRequest(http, request, "/");
    ipp_attribute_t* attr =
        response ? ippFindAttribute(response, "sides", IPP_TAG_KEYWORD) : nullptr;
    const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    sides.push_back(value ? value : "");
    ippDelete(response);
  }
  cupsFreeJobs(n, jobs);
  httpClose(http);
  return sides;
}

std::string TestScheduler::Log() const {
  return TempDir::ReadFile(dir_.path() / "log" / "error_log");
}

std::string TestScheduler::PageLog() const {
  return TempDir::ReadFile(dir_.path() / "log" / "page_log");
}

LoopbackPrinter::LoopbackPrinter() {
  fd_ = LoopbackListener(8, port_);
  if (fd_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { Serve(); });
}

LoopbackPrinter::~LoopbackPrinter() {
  if (thread_.joinable()) {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void LoopbackPrinter::Serve() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    Job job;
    for (;;) {
      pollfd q[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(q, 2, -1) < 0) continue;
      if (q[1].revents != 0) {
        close(c);
        return;
      }
      char buffer[16384];
      const ssize_t n = read(c, buffer, sizeof buffer);
      if (n <= 0) break;
      job.bytes.append(buffer, static_cast<std::size_t>(n));
      job.lastByte = std::chrono::steady_clock::now();
    }
    close(c);
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
}

std::vector<LoopbackPrinter::Job> LoopbackPrinter::WaitForJobs(std::size_t count,
                                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
  return jobs_;
}

}  // namespace quillet::testing
