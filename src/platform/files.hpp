// Files with DOS names on a Linux file system. A name is resolved without regard to case,
// component by component, against what exists (an exact match wins, otherwise the first match in
// byte order); trailing blanks are not part of a name. Every failure raises the program's error
// number (see errors.hpp). Relative names are taken from the current folder, which is the
// process's own or, for tests, a folder given at construction.
#pragma once

#include <cstdint>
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
  void Close();

 private:
  int Refill();
  int fd_;
  std::string path_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;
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

  // The host path a DOS name stands for: resolved without regard to case as far as it exists,
  // the rest kept as given. Trailing blanks are dropped. "\" is not a separator; "/" is.
  std::string Resolve(std::string_view name) const;
  // Whether a file or folder of that name exists.
  bool Exists(std::string_view name) const;
  std::unique_ptr<InputFile> OpenRead(std::string_view name) const;
  // Creates the file, or empties it when it exists.
  std::unique_ptr<OutputFile> Create(std::string_view name);
  // Replaces the whole file: written to a temporary file in the same folder, then renamed over
  // the old one. On failure the old file is untouched and no temporary file is left.
  void ReplaceWhole(std::string_view name, std::string_view bytes);
  void Remove(std::string_view name);
  // Deletes every file of the current folder whose extension matches, without regard to case
  // ("qpg" deletes 1.qpg and 2.QPG). Returns how many it deleted.
  int RemoveByExtension(std::string_view extension);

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
};

// Maps an errno value met by a file operation to the program's error number.
int FileErrorNumber(int errnoValue);

}  // namespace quillet::platform
