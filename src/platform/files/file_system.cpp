#include "platform/files/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "platform/replacement_file.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::string FoldCase(std::string_view s) {
  std::string f(s);
  for (char& c : f) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return f;
}

std::string FolderKey(const std::string& dir) {
  return dir.empty() ? "." : dir;
}

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string ParentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The error number for errno met on path: a missing folder on the way is "path not found".
int ErrorFor(int e, const std::string& path) {
  if (e == ENOENT && !PathExists(ParentOf(path))) return err::kPathNotFound;
  return FileErrorNumber(e);
}

// The error for errno met on path, with the path and the system's reason.
[[noreturn]] void Fail(int e, const std::string& path) {
  throw TrappedError(ErrorFor(e, path), path + ": " + std::strerror(e));
}

// A name of the current folder itself, as given: no folder part, no trailing blank.
bool PlainName(std::string_view name) {
  return !name.empty() && name.back() != ' ' && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// Opens a file the run wrote itself for reading: not through a link, without waiting for a
// FIFO's writer or a device, and without the access time written back (the run's own files
// allow it; where they do not, as for another owner's, the time is written as usual).
int OpenOwnFile(const std::string& path, bool& noAtime) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  noAtime = true;
  const int fd = ::open(path.c_str(), kFlags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  noAtime = false;
  return ::open(path.c_str(), kFlags);
}

// Deletes the files and returns how many went. Many go on a few threads at once: the system
// removes names of one folder side by side in about half the time, as most of a removal is
// freeing the file, outside the folder's lock.
int UnlinkAll(const std::vector<std::string>& paths) {
  constexpr std::size_t kFilesPerThread = 64;
  constexpr std::size_t kMostThreads = 3;
  std::atomic<std::size_t> next{0};
  std::atomic<int> removed{0};
  auto work = [&paths, &next, &removed] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
      if (::unlink(paths[i].c_str()) == 0) removed.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(kMostThreads, paths.size() / kFilesPerThread + 1) - 1;
  for (std::size_t k = 0; k < wanted; ++k) {
    try {
      helpers.push_back(StartQuietThread(work));
    } catch (const std::system_error&) {
      break;  // the files are deleted on fewer threads
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return removed.load();
}

// While the run creates many files, how many it may add to the folder before the stamp is taken
// again: whatever else changed the folder in between is taken as the run's own, as it is between
// a look and the creation that follows it.
constexpr int kEntriesPerStamp = 64;

}  // namespace

struct FileSystem::FolderIndex {
  std::string dir;
  struct stat stamp;
  std::unordered_map<std::string, std::string> byFoldedName;  // the first entry in byte order
  int addedSinceStamp = 0;  // entries the run made itself since the stamp was taken
  int creating = 0;         // names found free whose files are being created
};

FileSystem::FileSystem(std::string root) : root_(std::move(root)) {}

FileSystem::~FileSystem() {
  if (folderLock_ >= 0) ::close(folderLock_);
}

bool FileSystem::LockCurrentFolder() {
  if (folderLock_ >= 0) return true;
  const int fd = ::open(root_.empty() ? "." : root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      folderLock_ = fd;
      return true;
    }
    if (errno == EINTR) continue;
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return !taken;
  }
}

std::string FileSystem::CanonicalPath(std::string_view name) const {
  std::string path = name == "." ? (root_.empty() ? std::string(".") : root_) : Resolve(name);
  if (path.empty()) return {};
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

bool FileSystem::IndexIsCurrent(const std::string& dir, bool forCreate) const {
  if (!index_ || index_->dir != FolderKey(dir)) return false;
  // While many files are created, the folder changed by the run's own hand since the stamp:
  // good enough to tell that a name is free (the creation itself fails where something stands
  // under the name in the same case).
  if (forCreate && manyCreations_ > 0 && (index_->addedSinceStamp > 0 || index_->creating > 0)) {
    return true;
  }
  struct stat st;
  return ::stat(index_->dir.c_str(), &st) == 0 && SameStamp(st, index_->stamp);
}

std::string FileSystem::FindIgnoringCase(const std::string& dir, std::string_view name) const {
  std::lock_guard lock(indexLock_);
  return FindIgnoringCaseLocked(dir, name);
}

std::string FileSystem::FindIgnoringCaseLocked(const std::string& dir,
                                               std::string_view name) const {
  if (!IndexIsCurrent(dir)) {
    auto index = std::make_shared<FolderIndex>();
    index->dir = FolderKey(dir);
    if (::stat(index->dir.c_str(), &index->stamp) != 0) return {};
    DIR* d = ::opendir(index->dir.c_str());
    if (d == nullptr) return {};
    while (dirent* e = ::readdir(d)) {
      std::string entry(e->d_name);
      auto [it, added] = index->byFoldedName.try_emplace(FoldCase(entry), entry);
      if (!added && entry < it->second) it->second = entry;
    }
    ::closedir(d);
    index_ = std::move(index);
  }
  auto it = index_->byFoldedName.find(FoldCase(name));
  return it == index_->byFoldedName.end() ? std::string() : it->second;
}

// Keeps the index current after the program itself added an entry to its folder.
void FileSystem::IndexNewEntry(const std::string& path) const {
  const std::string dir = ParentOf(path);
  std::string entry =
      path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (!index_ || index_->dir != dir) return;
  auto [it, added] = index_->byFoldedName.try_emplace(FoldCase(entry), entry);
  if (!added && entry < it->second) it->second = entry;
  ++index_->addedSinceStamp;
  if (manyCreations_ == 0 || index_->addedSinceStamp >= kEntriesPerStamp) TakeStamp();
}

void FileSystem::TakeStamp() const {
  // Not while a creation is under way: the stamp would count it as seen.
  if (!index_ || index_->creating > 0 || index_->addedSinceStamp == 0) return;
  index_->addedSinceStamp = 0;
  if (::stat(index_->dir.c_str(), &index_->stamp) != 0) index_.reset();
}

FileSystem::ManyCreations::ManyCreations(FileSystem& files) : files_(files) {
  std::lock_guard lock(files_.indexLock_);
  ++files_.manyCreations_;
}

FileSystem::ManyCreations::~ManyCreations() {
  std::lock_guard lock(files_.indexLock_);
  if (--files_.manyCreations_ == 0) files_.TakeStamp();
}

std::string FileSystem::Resolve(std::string_view name) const {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string path;
  std::size_t i = 0;
  if (!name.empty() && name[0] == '/') {
    path = "/";
    i = 1;
  } else {
    path = root_;
  }
  bool resolving = true;
  while (i <= name.size()) {
    std::size_t slash = name.find('/', i);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(i, slash - i);
    i = slash + 1;
    if (part.empty()) continue;
    std::string chosen(part);
    if (resolving && part != "." && part != "..") {
      if (!PathExists(Join(path, part))) {
        std::string match = FindIgnoringCase(path, part);
        if (match.empty()) {
          resolving = false;
        } else {
          chosen = match;
        }
      }
    }
    path = Join(path, chosen);
  }
  return path;
}

bool FileSystem::Exists(std::string_view name) const {
  std::string_view trimmed = name;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  if (trimmed.empty()) return false;
  return PathExists(Resolve(name));
}

std::unique_ptr<InputFile> FileSystem::OpenRead(std::string_view name) const {
  std::string path = Resolve(name);
  if (path.empty()) throw TrappedError(err::kBadFileName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(errno, path);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    Fail(EISDIR, path);
  }
  return std::make_unique<InputFile>(fd, path);
}

std::unique_ptr<InputFile> FileSystem::OpenRegular(std::string_view name) const {
  // A page file stands under the name the run gave it: opened as named, resolved only when not.
  std::string path;
  bool noAtime = false;
  int fd = -1;
  if (PlainName(name)) {
    path = Join(root_, name);
    fd = OpenOwnFile(path, noAtime);
  }
  if (fd < 0 && (path.empty() || errno == ENOENT)) {
    path = Resolve(name);
    if (path.empty()) throw TrappedError(err::kBadFileName);
    fd = OpenOwnFile(path, noAtime);
  }
  if (fd < 0) {
    if (errno == ELOOP) {
      throw TrappedError(err::kPathFileAccess, path + ": a link, not the file the run wrote");
    }
    Fail(errno, path);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw TrappedError(err::kPathFileAccess, path + ": not a regular file");
  }
  // Reads block as usual; a regular file never makes them wait for long.
  ::fcntl(fd, F_SETFL, noAtime ? O_NOATIME : 0);
  // A page file is read whole by its first read, into a buffer no larger than it needs.
  const std::size_t size = st.st_size >= 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return std::make_unique<InputFile>(fd, path, std::max<std::size_t>(size + 1, 4096));
}

bool FileSystem::FreeInIndex(std::string_view name, std::string& path) const {
  if (!PlainName(name)) return false;
  if (!IndexIsCurrent(root_, true)) {
    FindIgnoringCaseLocked(root_, name);  // scans the folder afresh
    if (!IndexIsCurrent(root_, true)) return false;
  }
  // Whatever stands under the name, in any case, is in the index.
  if (index_->byFoldedName.count(FoldCase(name)) != 0) return false;
  path = Join(root_, name);
  return true;
}

int FileSystem::CreateExclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

std::unique_ptr<OutputFile> FileSystem::Create(std::string_view name) {
  // A page file's name is nearly always free: the index says so without a look at the name,
  // and counts the creation as under way until it is in the index.
  std::string path;
  std::shared_ptr<FolderIndex> reservedIn;
  {
    std::lock_guard lock(indexLock_);
    if (FreeInIndex(name, path)) {
      reservedIn = index_;
      ++reservedIn->creating;
    }
  }
  bool indexed = reservedIn != nullptr;
  int fd = -1;
  try {
    if (!indexed) {
      path = Resolve(name);
      if (path.empty()) throw TrappedError(err::kBadFileName);
      std::lock_guard lock(indexLock_);
      indexed = IndexIsCurrent(ParentOf(path));
    }
    // A fresh file or nothing: whatever stands under the name is removed, never written
    // through. Someone may plant the name again between the removal and the creation: a few
    // tries.
    fd = CreateExclusive(path);
    for (int attempt = 0; fd < 0; ++attempt) {
      if (errno != EEXIST || attempt == 3) Fail(errno, path);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail(errno, path);
      fd = CreateExclusive(path);
    }
  } catch (...) {
    if (reservedIn) {
      std::lock_guard lock(indexLock_);
      --reservedIn->creating;
    }
    throw;
  }
  {
    std::lock_guard lock(indexLock_);
    if (reservedIn) --reservedIn->creating;
    if (indexed) IndexNewEntry(path);
  }
  return std::make_unique<OutputFile>(fd, path, &writeBudget_);
}

void FileSystem::ReplaceWhole(std::string_view name, std::string_view bytes) {
  std::string path = Resolve(name);
  if (path.empty()) throw TrappedError(err::kBadFileName);
  // Only a regular file, or nothing, is replaced: a link, a FIFO, a device or a folder planted
  // under the name is refused (75), never written through nor replaced by a file.
  ReplacementFile::RequireReplaceable(path);
  struct stat old;
  const bool hadOld = ::lstat(path.c_str(), &old) == 0;
  // The new file's name: the target's and six unpredictable characters, made with O_EXCL.
  std::string temp = path + ".XXXXXX";
  std::vector<char> tmpl(temp.begin(), temp.end());
  tmpl.push_back('\0');
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw TrappedError(ErrorFor(errno, path));
  temp.assign(tmpl.data());
  if (hadOld) {
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  try {
    OutputFile out(fd, temp, &writeBudget_);
    out.Write(bytes);
    out.Flush();
    if (::fsync(fd) != 0 && errno != EINVAL) throw TrappedError(FileErrorNumber(errno));
    out.Close();
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  try {
    // Whatever was put under the name while the file was written is refused as well.
    ReplacementFile::RequireReplaceable(path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    throw TrappedError(ErrorFor(e, path));
  }
}

void FileSystem::Remove(std::string_view name) {
  std::string path = Resolve(name);
  if (::unlink(path.c_str()) != 0) Fail(errno, path);
}

int FileSystem::RemoveByExtension(std::string_view extension, const std::string& keep) {
  const std::string dir = root_.empty() ? "." : root_;
  const std::string realDir = CanonicalPath(".");
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw TrappedError(FileErrorNumber(errno));
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry.size() <= extension.size() || entry[entry.size() - extension.size() - 1] != '.')
      continue;
    if (!SameIgnoringCase(entry.substr(entry.size() - extension.size()), extension)) continue;
    std::string full = Join(dir, entry);
    if (!keep.empty() && Join(realDir, entry) == keep) continue;
    // A folder of that name stays (unlink would refuse it anyway).
    if (e->d_type != DT_DIR) doomed.push_back(full);
  }
  ::closedir(d);
  return UnlinkAll(doomed);
}

}  // namespace quillet::platform
