// Numbered run-time errors: every failing file, device or screen operation raises one, and the
// program's error trap shows its number. Only the platform translates errno into these numbers.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quillet {

class TrappedError : public std::runtime_error {
 public:
  // detail: what failed and why, in words (the port, where it leads, the system's reason), for
  // the line the program leaves on stderr; empty when the number says it all.
  explicit TrappedError(int number, std::string detail = {})
      : std::runtime_error("error " + std::to_string(number)),
        number_(number),
        detail_(std::move(detail)) {}
  int number() const { return number_; }
  const std::string& detail() const { return detail_; }

 private:
  int number_;
  std::string detail_;
};

// Error numbers used by the program.
namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kDeviceTimeout = 24;
inline constexpr int kDeviceFault = 25;
inline constexpr int kOutOfPaper = 27;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIo = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kCommBufferOverflow = 69;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMedia = 72;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
// The program's own: the user stopped a print job before all of it was printed.
inline constexpr int kStoppedByUser = 80;
}  // namespace err

// Each number with the words the line left on stderr gives it.
inline constexpr std::pair<int, std::string_view> kErrorWords[] = {
    {err::kIllegalFunctionCall, "illegal function call"},
    {err::kOverflow, "overflow"},
    {err::kDeviceTimeout, "device timeout"},
    {err::kDeviceFault, "device fault"},
    {err::kOutOfPaper, "out of paper"},
    {err::kBadFileNameOrNumber, "bad file name or number"},
    {err::kFileNotFound, "file not found"},
    {err::kBadFileMode, "bad file mode"},
    {err::kFileAlreadyOpen, "file already open"},
    {err::kDeviceIo, "device I/O error"},
    {err::kDiskFull, "disk full"},
    {err::kInputPastEnd, "input past end of file"},
    {err::kBadFileName, "bad file name"},
    {err::kTooManyFiles, "too many files"},
    {err::kDeviceUnavailable, "device unavailable"},
    {err::kCommBufferOverflow, "communication-buffer overflow"},
    {err::kPermissionDenied, "permission denied"},
    {err::kDiskNotReady, "disk not ready"},
    {err::kDiskMedia, "disk-media error"},
    {err::kPathFileAccess, "path/file access error"},
    {err::kPathNotFound, "path not found"},
    {err::kStoppedByUser, "stopped by the user"},
};

// The words for an error number; "error" for a number the program does not raise.
constexpr std::string_view ErrorMeaning(int number) {
  for (const auto& [n, words] : kErrorWords) {
    if (n == number) return words;
  }
  return "error";
}

// The one line a failed run leaves on stderr: "quillet: error 53, file not found: <detail>".
inline std::string FailureLine(int number, std::string_view detail = {}) {
  std::string line = "quillet: error " + std::to_string(number) + ", ";
  line += ErrorMeaning(number);
  if (!detail.empty()) line += ": " + std::string(detail);
  return line;
}

}  // namespace quillet

namespace quillet::platform {

// Maps an errno value met by a file operation to the program's error number.
int FileErrorNumber(int errnoValue);

}  // namespace quillet::platform
