/*
 * Opens temporary files that have no name left in the folder by the time the caller gets them, so
 * closing the stream is all the cleanup needed.
 */
#include "platform/scratch_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillet::platform {

std::string ScratchFolder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder != nullptr && folder[0] == '/') return folder;
  return "/tmp";
}

std::FILE* OpenScratchFile() {
  const std::string folder = ScratchFolder();
  int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, removed at once.
    std::string name = folder + "/quillet-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
  }
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    // close may change errno, and the caller is to see why fdopen failed.
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return file;
}

}  // namespace quillet::platform
