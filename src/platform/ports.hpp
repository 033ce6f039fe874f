// The printer ports: two parallel (LPT1, LPT2) and two serial (COM1, COM2). A Port is a byte
// sink; line ends, column counts and retries belong to the output channel above it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillet::platform {

enum class PortId { kLpt1 = 0, kLpt2 = 1, kCom1 = 2, kCom2 = 3 };

inline constexpr bool IsSerial(PortId id) {
  return id == PortId::kCom1 || id == PortId::kCom2;
}

// How long a device may take no byte before the write reports a time-out.
inline constexpr int kDeviceTimeoutSeconds = 10;

class Port {
 public:
  virtual ~Port() = default;
  // Hands bytes to the device and returns how many it took: all of them, or fewer when the device
  // took none for the time-out. Every other failure throws TrappedError with its number.
  virtual std::size_t Write(std::string_view bytes) = 0;
  // Ends the connection; waits for a pipe's command. Throws on failure.
  virtual void Close() = 0;
};

class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // options: what follows the port name in the device text ("9600,n,8,1,asc,lf,tb1024"), or
  // empty. Throws TrappedError when the port cannot be opened.
  virtual std::unique_ptr<Port> Open(PortId id, std::string_view options) = 0;
  // A file no port may write into (the canonical path of the document); opening a port that
  // leads to it then throws TrappedError 55.
  virtual void Protect(std::string canonicalPath) { (void)canonicalPath; }
};

}  // namespace quillet::platform
