#include "platform/terminal/unattended.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/termination.hpp"

namespace quillet::platform {

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void Unattended::Touch() {
  ThrowIfTerminated();
}

void Unattended::Present() {
  ThrowIfTerminated();
}

int Unattended::WaitKey() {
  ThrowIfTerminated();
  return key::kEsc;
}

std::optional<int> Unattended::PollKey() {
  ThrowIfTerminated();
  return std::nullopt;
}

std::unique_ptr<ControllingTerminal> ControllingTerminal::Open(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!::isatty(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ControllingTerminal>(new ControllingTerminal(fd));
}

ControllingTerminal::~ControllingTerminal() {
  ::close(fd_);
}

bool ControllingTerminal::Say(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) {
      ThrowIfTerminated();
      continue;
    }
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> ControllingTerminal::AskLine(std::string_view question) {
  // What was typed before the question was not meant for it.
  ::tcflush(fd_, TCIFLUSH);
  if (!Say(question)) return std::nullopt;
  std::string line;
  for (;;) {
    ThrowIfTerminated();
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;  // the terminal's end of input, or it has gone
    if (c == '\n' || c == '\r') return line;
    // A line without end is no answer: only its start is kept.
    if (line.size() < 256) line.push_back(c);
  }
}

bool ControllingTerminal::AskToGoOn(std::string_view question) {
  const std::optional<std::string> line = AskLine(question);
  if (!line) return false;
  const std::size_t first = line->find_first_not_of(" \t");
  return first == std::string::npos || ((*line)[first] != 'q' && (*line)[first] != 'Q');
}

}  // namespace quillet::platform
