#include "platform/files/file_streams.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {
namespace {

// What a writer gathers before it writes.
constexpr std::size_t kWriteBuffer = 64 * 1024;

}  // namespace

// --- InputFile ---

InputFile::InputFile(int fd, std::string path, std::size_t bufferSize)
    : fd_(fd),
      path_(std::move(path)),
      buf_(new char[std::clamp<std::size_t>(bufferSize, 1, kBufferSize)]),
      size_(std::clamp<std::size_t>(bufferSize, 1, kBufferSize)) {}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::Fill() {
  if (fd_ < 0) return 0;
  // A file without end (a device, a line that never stops) must not outlast a SIGTERM, a hang-up
  // or Ctrl+C: the flag is looked at before each buffer is read.
  for (;;) {
    ThrowIfTerminated();
    if (betweenReads_) betweenReads_();
    ssize_t n = ::read(fd_, buf_.get(), size_);
    if (n >= 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return len_;
    }
    if (errno == EINTR) continue;
    throw TrappedError(FileErrorNumber(errno), path_ + ": " + std::strerror(errno));
  }
}

int InputFile::Refill() {
  if (Fill() == 0) return -1;
  return static_cast<unsigned char>(buf_[pos_++]);
}

std::size_t InputFile::Read(char* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == len_) {
      int c = Refill();
      if (c < 0) break;
      buffer[done++] = static_cast<char>(c);
      continue;
    }
    std::size_t take = std::min(n - done, len_ - pos_);
    std::memcpy(buffer + done, buf_.get() + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = len_ = 0;
}

// --- OutputFile ---

OutputFile::OutputFile(int fd, std::string path, std::optional<std::uint64_t>* writeBudget)
    : fd_(fd), path_(std::move(path)), writeBudget_(writeBudget) {}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (const TrappedError&) {
  }
  ::close(fd_);
}

void OutputFile::WriteAll(const char* data, std::size_t n) {
  // Under a write budget the bytes that still fit are written before the disk counts as full.
  bool full = false;
  if (writeBudget_ != nullptr && *writeBudget_) {
    std::uint64_t& budget = **writeBudget_;
    if (n > budget) {
      n = static_cast<std::size_t>(budget);
      full = true;
    }
    budget -= n;
  }
  while (n > 0) {
    ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw TrappedError(FileErrorNumber(errno), path_ + ": " + std::strerror(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  if (full) throw TrappedError(err::kDiskFull);
}

void OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) throw TrappedError(err::kBadFileNameOrNumber);
  if (buf_.size() + bytes.size() > kWriteBuffer) {
    Flush();
    if (bytes.size() >= kWriteBuffer) {
      WriteAll(bytes.data(), bytes.size());
      return;
    }
  }
  // The buffer is made on the first write that needs it: a file written at once has none.
  if (buf_.capacity() < kWriteBuffer) buf_.reserve(kWriteBuffer);
  buf_.append(bytes);
}

void OutputFile::WriteNow(std::string_view bytes) {
  if (fd_ < 0) throw TrappedError(err::kBadFileNameOrNumber);
  Flush();
  if (!bytes.empty()) WriteAll(bytes.data(), bytes.size());
}

void OutputFile::Flush() {
  if (buf_.empty() || fd_ < 0) return;
  // Whatever the write meets, these bytes are not written a second time.
  std::string pending;
  pending.swap(buf_);
  WriteAll(pending.data(), pending.size());
  pending.clear();
  buf_.swap(pending);  // the buffer serves again
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) throw TrappedError(FileErrorNumber(errno));
}

}  // namespace quillet::platform
