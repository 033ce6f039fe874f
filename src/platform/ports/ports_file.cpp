#include "platform/ports/ports_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/replacement_file.hpp"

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

// Reads the file to its end into text, up to the ports file's bound: nothing when it is whole,
// an empty reason when it is longer than the bound, else why it could not be read.
std::optional<std::string> ReadUpToBound(int fd, std::string& text) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("the file could not be read: ") + std::strerror(errno);
    if (n == 0) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > PortsFile::kMaxBytes) return std::string();
  }
}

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
  if (const std::optional<std::string> why = ReadUpToBound(file.fd, text)) {
    refuse(why->empty() ? "longer than " + std::to_string(kMaxBytes / 1024) +
                              " KiB; a ports file holds a few lines"
                        : *why);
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
    // PORT.duplex, PORT.backs or PORT.backs-turned: a word of the port's printer.
    enum class Word { kNone, kDuplex, kBacks, kBacksTurned } word = Word::kNone;
    const std::size_t dot = key.find('.');
    std::string suffix;
    if (dot != std::string_view::npos) {
      const std::string setting = Upper(key.substr(dot + 1));
      if (setting == "DUPLEX") {
        word = Word::kDuplex;
        suffix = ".duplex";
      } else if (setting == "BACKS") {
        word = Word::kBacks;
        suffix = ".backs";
      } else if (setting == "BACKS-TURNED") {
        word = Word::kBacksTurned;
        suffix = ".backs-turned";
      } else {
        refuse("unknown setting \"" + ShownText(key, 40) +
               "\" (only PORT.duplex, PORT.backs or PORT.backs-turned)");
      }
      key = key.substr(0, dot);
    }
    const int index = PortIndex(key);
    if (index < 0) {
      refuse("unknown port \"" + ShownText(key, 40) + "\" (LPT1, LPT2, COM1 or COM2)");
    }
    const std::string name = std::string(kNames[index]) + suffix;
    // A yes/no word (or its like) of the port's printer, given once.
    auto take = [&](std::optional<bool>& slot, const char* yes, const char* no, const char* words) {
      if (slot) refuse(name + " is given twice");
      const std::string said = Upper(value);
      if (said != Upper(yes) && said != Upper(no)) refuse(name + " takes " + words);
      slot = said == Upper(yes);
    };
    if (word == Word::kDuplex) {
      take(file.duplex_[index], "yes", "no", "yes or no");
      continue;
    }
    if (word == Word::kBacks) {
      take(file.reversed_[index], "reversed", "in-order", "in-order or reversed");
      continue;
    }
    if (word == Word::kBacksTurned) {
      take(file.turned_[index], "yes", "no", "no or yes");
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

namespace quillet::platform {

std::string PortsFile::WithBacks(std::string_view text, PortId id, const Backs& backs) {
  const std::string port = kNames[Index(id)];
  const std::string keys[] = {Upper(port + ".backs"), Upper(port + ".backs-turned")};
  const std::string lines[] = {port + ".backs = " + OrderWord(backs.reversed),
                               port + ".backs-turned = " + TurnedWord(backs.turned)};
  bool placed[] = {false, false};
  // The file's own line end, taken from its first line; LF for a file without one.
  std::string lineEnd = "\n";
  if (const std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos) {
    lineEnd = text[at] == '\n' ? "\n" : (text.substr(at, 2) == "\r\n" ? "\r\n" : "\r");
  }
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
        text[next] == '\n') {
      ++next;
    }
    const std::string_view whole = text.substr(0, next);
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(next);
    const std::size_t equals = line.find('=');
    int which = -1;
    if (!line.empty() && line.front() != '#' && equals != std::string_view::npos) {
      const std::string key = Upper(Trim(line.substr(0, equals)));
      for (int k = 0; k < 2; ++k) {
        if (key == keys[k]) which = k;
      }
    }
    if (which < 0 || placed[which]) {
      out += whole;
      continue;
    }
    // The line takes the new value where it stood, with its own line end.
    out += lines[which];
    out += whole.substr(end == std::string_view::npos ? whole.size() : end);
    placed[which] = true;
  }
  if (placed[0] && placed[1]) return out;
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += lineEnd;
  out += "# " + port + "'s printer takes the backs of a job turned over by hand so" + lineEnd;
  out += "# (quillet --calibrate --port " + port + " finds out again)." + lineEnd;
  for (int k = 0; k < 2; ++k) {
    if (!placed[k]) out += lines[k] + lineEnd;
  }
  return out;
}

namespace {

// Makes the folder and the folders above it that are missing, for the owner alone.
bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) == 0) return true;
  if (!MakeFolders(FolderOf(folder))) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

void PortsFile::RequireStorable(const std::string& path, uid_t user) {
  auto refuse = [&path](const std::string& why) {
    throw PortsFileError(ShownText(path, 200) + ": " + why);
  };
  if (path.empty()) refuse("no place for the ports file (neither XDG_CONFIG_HOME nor HOME is set)");
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) refuse("a link stands there; only a regular file is replaced");
    if (!S_ISREG(st.st_mode)) {
      refuse(std::string(KindOf(st.st_mode)) + " stands there; only a regular file is replaced");
    }
    Read(path, user);  // the trust and the lines
  } else if (errno != ENOENT && errno != ENOTDIR) {
    refuse(std::strerror(errno));
  }
}

void PortsFile::StoreBacks(const std::string& path, PortId id, const Backs& backs, uid_t user) {
  auto refuse = [&path](const std::string& why) {
    throw PortsFileError(ShownText(path, 200) + ": " + why);
  };
  RequireStorable(path, user);
  struct stat st;
  mode_t mode = 0644;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  // Never group- or world-writable: Read would not trust it.
  if (exists) mode = st.st_mode & 0755;
  const std::string folder = FolderOf(path);
  if (!MakeFolders(folder))
    refuse("its folder could not be made: " + std::string(std::strerror(errno)));
  // RequireStorable has had Read refuse what it would not trust (the file, its folder, the
  // folders above it) and any line that cannot be read: the file is then left as it is. The
  // text is read again, without following a link put there since.
  std::string text;
  if (exists) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) refuse(std::strerror(errno));
    if (const std::optional<std::string> why = ReadUpToBound(file.fd, text)) {
      refuse(why->empty() ? "it grew past its bound while it was read" : *why);
    }
  } else {
    struct stat fs;
    if (::stat(folder.c_str(), &fs) == 0) {
      if (std::optional<std::string> why = Distrust(fs, user, "its folder")) {
        refuse(*why + " (" + folder + ")");
      }
    }
  }
  const std::string edited = WithBacks(text, id, backs);
  try {
    ReplacementFile file(path, mode);
    file.Write(edited);
    file.Commit();
  } catch (const TrappedError& e) {
    // Said after the ports file's name, as every other refusal here.
    std::string why = e.detail().empty() ? std::string(ErrorMeaning(e.number())) : e.detail();
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
    refuse("it could not be written again: " + why);
  }
}

}  // namespace quillet::platform
