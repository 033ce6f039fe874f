#include "platform/ports/ports_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "platform/ports/port_value.hpp"

namespace quillet::platform {
namespace {

constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

int PortIndex(std::string_view name) {
  for (int i = 0; i < 4; ++i) {
    if (Upper(name) == kNames[i]) return i;
  }
  return -1;
}

}  // namespace

std::string PortsFile::DefaultPath(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
  std::optional<std::string> config = environment("XDG_CONFIG_HOME");
  if (config && !config->empty()) return *config + "/quillet/ports.conf";
  std::optional<std::string> home = environment("HOME");
  if (home && !home->empty()) return *home + "/.config/quillet/ports.conf";
  return {};
}

namespace {

// Closes the descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// What stands under a name that is not a regular file, in words.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether the group is the user's own: their primary group, with nobody else in it (as the
// private group each user gets where the usual mask leaves files group-writable).
bool PrivateGroupOf(gid_t group, uid_t user) {
  const passwd* pw = ::getpwuid(user);
  if (pw == nullptr || pw->pw_gid != group || pw->pw_name == nullptr) return false;
  const std::string name = pw->pw_name;
  const struct group* g = ::getgrgid(group);
  if (g == nullptr) return false;
  for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  return true;
}

// Why a file or folder of the ports file is not to be trusted: another user owns it, or others
// may write to it; nothing when it is sound. A folder that everyone may write but only the
// owner of an entry may rename or remove it (the sticky bit of /tmp) is sound, and so is one
// that only the user's private group may write.
std::optional<std::string> Distrust(const struct stat& st, uid_t user, const char* what) {
  if (st.st_uid != user && st.st_uid != 0) {
    return std::string(what) + " is owned by another user (uid " + std::to_string(st.st_uid) +
           "); only the user's own or root's is read";
  }
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  mode_t others = st.st_mode & (S_IWGRP | S_IWOTH);
  if ((others & S_IWGRP) != 0 && st.st_uid == user && PrivateGroupOf(st.st_gid, user)) {
    others &= ~S_IWGRP;
  }
  if (others != 0) {
    return std::string(what) + " may be written by other users (mode " + Octal(st.st_mode) +
           "); chmod go-w it";
  }
  return std::nullopt;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PortsFile PortsFile::Read(const std::string& path, uid_t user) {
  PortsFile none;
  none.path_ = path;
  if (path.empty()) return none;
  auto refuse = [&path](const std::string& why) {
    throw PortsFileError(ShownText(path, 200) + ": " + why);
  };
  // Never waits: a FIFO opens at once, without a writer, and is then refused.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return none;
    struct stat st;
    if (e == EACCES && ::stat(path.c_str(), &st) != 0 && errno == EACCES) {
      none.warning_ =
          ShownText(path, 200) + ": passed over, as a folder on its path may not be searched";
      return none;
    }
    refuse(std::strerror(e));
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0) refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) refuse(std::string(KindOf(st.st_mode)) + ", not a regular file");
  if (const std::optional<std::string> why = Distrust(st, user, "the file")) refuse(*why);
  // The folder it is in, as named, and every folder up to the root from where it really is
  // (through links): whoever may write to one of them may put another file in its place.
  std::vector<std::pair<std::string, const char*>> folders{{FolderOf(path), "its folder"}};
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string folder = FolderOf(real);
    std::free(real);
    folders.emplace_back(folder, "its folder");
    while (folder != "/") {
      folder = FolderOf(folder);
      folders.emplace_back(folder, "a folder on its path");
    }
  }
  for (const auto& [folder, what] : folders) {
    struct stat fs;
    if (::stat(folder.c_str(), &fs) != 0) continue;
    if (std::optional<std::string> why = Distrust(fs, user, what)) {
      refuse(*why + " (" + folder + ")");
    }
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(std::string("the file could not be read: ") + std::strerror(errno));
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxBytes) {
      refuse("longer than " + std::to_string(kMaxBytes / 1024) +
             " KiB; a ports file holds a few lines");
    }
  }
  PortsFile read = Parse(text, path);
  read.found_ = true;
  return read;
}

PortsFile PortsFile::Parse(std::string_view text, const std::string& path) {
  PortsFile file;
  file.path_ = path;
  int number = 0;
  while (!text.empty()) {
    // A line ends in LF, CR LF or a CR alone.
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = Trim(text.substr(0, end));
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
        text[next] == '\n') {
      ++next;
    }
    text.remove_prefix(next);
    ++number;
    auto refuse = [&](const std::string& why) {
      throw PortsFileError(ShownText(path, 200) + ":" + std::to_string(number) + ": " + why);
    };
    if (line.empty() || line.front() == '#') continue;
    // A control character would be cut off or act on the terminal where the value is used.
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        refuse("a control character (" + ShownText(line.substr(i, 1)) + ") at column " +
               std::to_string(i + 1));
      }
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) refuse("no '=' (a line reads PORT = VALUE)");
    std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    bool duplex = false;
    const std::size_t dot = key.find('.');
    if (dot != std::string_view::npos) {
      if (Upper(key.substr(dot + 1)) != "DUPLEX") {
        refuse("unknown setting \"" + ShownText(key, 40) + "\" (only PORT.duplex)");
      }
      duplex = true;
      key = key.substr(0, dot);
    }
    const int index = PortIndex(key);
    if (index < 0) {
      refuse("unknown port \"" + ShownText(key, 40) + "\" (LPT1, LPT2, COM1 or COM2)");
    }
    const std::string name = std::string(kNames[index]) + (duplex ? ".duplex" : "");
    if (duplex) {
      if (file.duplex_[index]) refuse(name + " is given twice");
      const std::string word = Upper(value);
      if (word != "YES" && word != "NO") refuse(name + " takes yes or no");
      file.duplex_[index] = word == "YES";
      continue;
    }
    if (file.leads_[index]) {
      refuse(name + " is led already on line " + std::to_string(file.leads_[index]->line));
    }
    if (value.empty()) refuse("no value for " + name);
    try {
      ParsePortTarget(value);
    } catch (const TrappedError& e) {
      refuse("a malformed value for " + name + ": " + ShownText(value) + " (" + e.detail() + ")");
    }
    file.leads_[index] = Lead{std::string(value), number};
  }
  return file;
}

}  // namespace quillet::platform
