// Files with DOS names on a Linux file system. A name is resolved without regard to case,
// component by component, against what exists (an exact match wins, otherwise the first match in
// byte order); trailing blanks are not part of a name. Every failure raises the program's error
// number (see platform/errors.hpp). Relative names are taken from the current folder, which is the
// process's own or, for tests, a folder given at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/file_streams.hpp"

namespace quillet::platform {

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
  // A file the run wrote itself (a page file): never read through a link, never a FIFO or a
  // device (75 with the reason), and the open never waits.
  std::unique_ptr<InputFile> OpenRegular(std::string_view name) const;
  // Makes a new empty file under the name. Whatever stood there (a file, a link, a FIFO) is
  // removed first and never written through; a folder under the name stays an error.
  std::unique_ptr<OutputFile> Create(std::string_view name);
  // Replaces the whole file: written to a new file of an unpredictable name in the same folder,
  // then renamed over the old one. Only a regular file or nothing may stand under the name: a
  // link, FIFO, device, socket or folder there is error 75 with the path and what stands there.
  // On failure the old file is untouched and no temporary file is left.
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

  // While one lives, the run creates many files in its folder (the page files, on more than
  // one thread): the folder is looked at again every few dozen creations instead of at each, so
  // that a name planted meanwhile in another case may stand beside the new file (one in the
  // same case is always found, and replaced).
  class ManyCreations {
   public:
    explicit ManyCreations(FileSystem& files);
    ~ManyCreations();
    ManyCreations(const ManyCreations&) = delete;
    ManyCreations& operator=(const ManyCreations&) = delete;

   private:
    FileSystem& files_;
  };

  // Test hook: after this many more bytes, writes fail as on a full disk.
  void LimitWrites(std::optional<std::uint64_t> bytes) { writeBudget_ = bytes; }

 private:
  struct FolderIndex;
  // The entry of dir matching name without regard to case (the first in byte order), or "".
  std::string FindIgnoringCase(const std::string& dir, std::string_view name) const;
  // The same, and the functions below, with indexLock_ held.
  std::string FindIgnoringCaseLocked(const std::string& dir, std::string_view name) const;
  // forCreate: only to tell whether a name is free.
  bool IndexIsCurrent(const std::string& dir, bool forCreate = false) const;
  void IndexNewEntry(const std::string& path) const;
  // Takes the folder's stamp again after the run's own creations.
  void TakeStamp() const;
  // Whether a plain name of the current folder is free in any case, by the folder index alone
  // (scanned afresh when the folder changed); path: where the name stands.
  bool FreeInIndex(std::string_view name, std::string& path) const;
  // Creates path afresh; -1 with errno when it cannot (EEXIST: something stands there).
  static int CreateExclusive(const std::string& path);

  std::string root_;
  // The last folder scanned for a name, kept while the folder is unchanged, so that creating
  // thousands of page files costs no folder scan each.
  mutable std::shared_ptr<FolderIndex> index_;
  // Page files are created and read on threads beside the main one: the index is theirs in turn.
  mutable std::mutex indexLock_;
  int manyCreations_ = 0;  // ManyCreations alive
  std::optional<std::uint64_t> writeBudget_;
  int folderLock_ = -1;  // the current folder, opened and locked
};

}  // namespace quillet::platform
