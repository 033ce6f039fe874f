// Buffered reading and writing of one open file, and the map from errno to the program's error
// numbers for file operations. Files are opened by name through the FileSystem.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// A buffered sequential reader.
class InputFile {
 public:
  // The largest buffer, and the one a file gets unless it is known to be small.
  static constexpr std::size_t kBufferSize = 64 * 1024;
  InputFile(int fd, std::string path, std::size_t bufferSize = kBufferSize);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to n bytes; 0 only at the end of the file.
  std::size_t Read(char* buffer, std::size_t n);
  // The next byte (0-255), or -1 at the end of the file.
  int Get() {
    if (pos_ < len_) return static_cast<unsigned char>(buf_[pos_++]);
    return Refill();
  }
  // The bytes read ahead and not yet taken, reading more when none are; empty only at the end.
  std::string_view Peek() {
    if (pos_ == len_ && Fill() == 0) return {};
    return {buf_.get() + pos_, len_ - pos_};
  }
  // Takes n bytes of what Peek() showed.
  void Skip(std::size_t n) { pos_ += n; }
  // Gives back the byte the last Get() took.
  void Unget() {
    if (pos_ > 0) --pos_;
  }
  void Close();
  // Runs before each read of a buffer from the file: what a long read must keep doing (the
  // screen kept current) however long a line is.
  void SetBetweenReads(std::function<void()> hook) { betweenReads_ = std::move(hook); }

 private:
  int Refill();
  std::size_t Fill();
  int fd_;
  std::string path_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_;  // of buf_
  std::size_t pos_ = 0, len_ = 0;
  std::function<void()> betweenReads_;
};

// A buffered writer; Close() flushes and reports what the flush met.
class OutputFile {
 public:
  // writeBudget: the file system's test hook, bytes left before writes fail as on a full disk.
  OutputFile(int fd, std::string path, std::optional<std::uint64_t>* writeBudget);
  ~OutputFile();  // closes without reporting
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes);
  // What is buffered, then the bytes, written at once.
  void WriteNow(std::string_view bytes);
  void Flush();
  void Close();
  const std::string& path() const { return path_; }

 private:
  void WriteAll(const char* data, std::size_t n);
  int fd_;
  std::string path_;
  std::optional<std::uint64_t>* writeBudget_;
  std::string buf_;
};

}  // namespace quillet::platform
