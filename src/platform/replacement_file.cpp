/*
 * Writes a file's new contents beside it and swaps them in with one rename, so a reader opening
 * the target gets the old file or the whole new one. The constructor opens the temporary file,
 * Write adds to it, and Commit ends the object's use. The descriptor tells the state: while it is
 * open the destructor closes and removes the temporary file, and once it is -1 Write and Commit
 * throw.
 */
#include "platform/replacement_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.hpp"

namespace quillet::platform {
namespace {

// Six letters or digits nobody can guess ahead of the run.
std::string UnpredictableTag() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto seed =
        static_cast<unsigned long>(getpid()) ^ reinterpret_cast<unsigned long>(&bytes);
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string tag;
  // The array's size counts its closing zero, hence the minus 1: 62 characters, so a byte of 200
  // picks index 14.
  for (unsigned char b : bytes) tag.push_back(kLetters[b % (sizeof kLetters - 1)]);
  return tag;
}

// What stands under a name that is not a regular file, in words.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

}  // namespace

void ReplacementFile::RequireReplaceable(const std::string& target) {
  struct stat st;
  // lstat looks at the name itself, so a link is seen as a link and not as what it points to.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;  // the folder's own error follows
    throw TrappedError(FileErrorNumber(errno), target + ": " + std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return;
  throw TrappedError(err::kPathFileAccess, target + ": " + KindOf(st.st_mode) +
                                               " stands there; only a regular file is replaced");
}

ReplacementFile::ReplacementFile(std::string target, std::optional<unsigned> mode)
    : target_(std::move(target)), mode_(mode) {
  RequireReplaceable(target_);
  for (int attempt = 0;; ++attempt) {
    temp_ = target_ + "." + UnpredictableTag() + ".part";
    // A file given its mode is the user's own until it has it.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 mode_ ? 0600 : 0666);
    if (fd_ >= 0) return;
    // Only a name already taken is worth another try; after nine tries in all, that error is
    // reported too.
    if (errno != EEXIST || attempt == 8) Fail(errno);
  }
}

ReplacementFile::~ReplacementFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

void ReplacementFile::Fail(int e) const {
  int number = FileErrorNumber(e);
  if (e == ENOENT) number = err::kPathNotFound;
  throw TrappedError(number, target_ + ": " + std::strerror(e));
}

void ReplacementFile::Write(std::string_view bytes) {
  if (fd_ < 0) throw TrappedError(err::kBadFileNameOrNumber);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    // write may take fewer bytes than given; the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReplacementFile::Commit() {
  if (fd_ < 0) throw TrappedError(err::kBadFileNameOrNumber);
  const int fd = fd_;
  // Given up first, so the destructor will not close the number again; from here each failing path
  // removes the temporary file itself.
  fd_ = -1;
  // The first error is kept, yet the file is closed in any case.
  int e = mode_ && ::fchmod(fd, static_cast<mode_t>(*mode_)) != 0 ? errno : 0;
  if (e == 0 && ::fsync(fd) != 0 && errno != EINVAL) e = errno;
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e != 0) {
    ::unlink(temp_.c_str());
    Fail(e);
  }
  try {
    RequireReplaceable(target_);
  } catch (...) {
    ::unlink(temp_.c_str());
    throw;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    e = errno;
    ::unlink(temp_.c_str());
    Fail(e);
  }
}

}  // namespace quillet::platform
