// Preloaded into the real program by a test: a terminal line whose output queue never empties
// until the test says so. Each TIOCOUTQ on a terminal answers 4096 bytes queued while the file
// named by QUILLET_SHIM_RELEASE does not exist, and 0 once it does; the first such question
// makes the file named by QUILLET_SHIM_ASKED, so the test knows the program is waiting. Every
// other call goes to the system's ioctl. (A pseudo-terminal keeps no output queue of its own.)
#include <asm/ioctls.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list list;
  va_start(list, request);
  void* arg = va_arg(list, void*);
  va_end(list);
  using Ioctl = int (*)(int, unsigned long, void*);
  static const Ioctl system = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  const char* release = std::getenv("QUILLET_SHIM_RELEASE");
  if (request == TIOCOUTQ && release != nullptr && isatty(fd) == 1) {
    static bool told = false;
    if (const char* asked = std::getenv("QUILLET_SHIM_ASKED"); asked != nullptr && !told) {
      told = true;
      const int made = open(asked, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (made >= 0) close(made);
    }
    *static_cast<int*>(arg) = access(release, F_OK) == 0 ? 0 : 4096;
    return 0;
  }
  return system(fd, request, arg);
}
