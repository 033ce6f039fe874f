// Files with DOS names on a Linux file system. A name is resolved without regard to case,
// component by component, against what exists (an exact match wins, otherwise the first match in
// byte order); trailing blanks are not part of a name. Every failure raises the program's error
// number (see errors.hpp). Relative names are taken from the current folder, which is the
// process's own or, for tests, a folder given at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

class FileSystem;

// A buffered sequential reader.
class InputFile {
 public:
  InputFile(int fd, std::string path);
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
  std::size_t pos_ = 0, len_ = 0;
  std::function<void()> betweenReads_;
};

// A buffered writer; Close() flushes and reports what the flush met.
class OutputFile {
 public:
  OutputFile(int fd, std::string path, FileSystem* owner);
  ~OutputFile();  // closes without reporting
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes);
  void Flush();
  void Close();
  const std::string& path() const { return path_; }

 private:
  void WriteAll(const char* data, std::size_t n);
  int fd_;
  std::string path_;
  FileSystem* owner_;
  std::string buf_;
};

class FileSystem {
 public:
  // root: the current folder; empty for the process's current folder.
  explicit FileSystem(std::string root = {});
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The host path a DOS name stands for: resolved without regard to case as far as it exists,
  // the rest kept as given. Trailing blanks are dropped. "\" is not a separator; "/" is.
  std::string Resolve(std::string_view name) const;
  // Whether a file or folder of that name exists.
  bool Exists(std::string_view name) const;
  std::unique_ptr<InputFile> OpenRead(std::string_view name) const;
  // Makes a new empty file under the name. Whatever stood there (a file, a link, a FIFO) is
  // removed first and never written through; a folder under the name stays an error.
  std::unique_ptr<OutputFile> Create(std::string_view name);
  // Replaces the whole file: written to a temporary file in the same folder, then renamed over
  // the old one. On failure the old file is untouched and no temporary file is left.
  void ReplaceWhole(std::string_view name, std::string_view bytes);
  void Remove(std::string_view name);
  // Deletes every file of the current folder whose extension matches, without regard to case
  // ("qpg" deletes 1.qpg and 2.QPG), except the one whose canonical path is keep. Names are
  // removed, never followed. Returns how many it deleted.
  int RemoveByExtension(std::string_view extension, const std::string& keep = {});

  // The absolute path without links or "." and ".." of what a name stands for; empty when it
  // does not exist. "." is the current folder.
  std::string CanonicalPath(std::string_view name) const;

  // Takes the exclusive lock on the current folder that says whose page files are in it; held
  // until this object goes. True when this run holds it (also when it already did), false when
  // another run does. Where the folder cannot be locked at all, the run goes on unlocked.
  bool LockCurrentFolder();

  // Test hook: after this many more bytes, writes fail as on a full disk.
  void LimitWrites(std::optional<std::uint64_t> bytes) { writeBudget_ = bytes; }

 private:
  friend class OutputFile;
  struct FolderIndex;
  // The entry of dir matching name without regard to case (the first in byte order), or "".
  std::string FindIgnoringCase(const std::string& dir, std::string_view name) const;
  bool IndexIsCurrent(const std::string& dir) const;
  void IndexNewEntry(const std::string& path) const;

  std::string root_;
  // The last folder scanned for a name, kept while the folder is unchanged, so that creating
  // thousands of page files costs no folder scan each.
  mutable std::shared_ptr<FolderIndex> index_;
  std::optional<std::uint64_t> writeBudget_;
  int folderLock_ = -1;  // the current folder, opened and locked
};

// Maps an errno value met by a file operation to the program's error number.
int FileErrorNumber(int errnoValue);

}  // namespace quillet::platform
