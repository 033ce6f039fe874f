// A file written to take another's place (a PDF the port renders, the render tool's PDF and PNG
// files, a soft font, the ports file): made under an unpredictable name in the target's folder,
// created afresh and never opened through anything planted there, then renamed over the target by
// Commit(). Only a regular file or nothing may stand at the target: a link, FIFO, device, socket or
// folder there is refused, when the file is made and again just before the rename. Dropped without
// Commit(), it is removed. Every failure raises its number with the path and the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

class ReplacementFile {
 public:
  // Throws TrappedError: 70 for a folder the user may not write to, 76 for a missing one, 75
  // for a target that is not a regular file, ...
  // mode: the file's mode exactly (umask aside), set before it takes the target's place;
  // without it, the usual mode of a new file.
  explicit ReplacementFile(std::string target, std::optional<unsigned> mode = std::nullopt);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Throws TrappedError 75 unless a regular file or nothing stands at the target: a check for
  // a writer that makes the file only later, so that it may refuse before the work begins.
  static void RequireReplaceable(const std::string& target);

  // Throws TrappedError 61 on a full disk.
  void Write(std::string_view bytes);
  // Closes the file and puts it in the target's place.
  void Commit();

 private:
  [[noreturn]] void Fail(int e) const;

  std::string target_;
  std::string temp_;
  std::optional<unsigned> mode_;
  int fd_ = -1;
};

}  // namespace quillet::platform
