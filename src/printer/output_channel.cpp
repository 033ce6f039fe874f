#include "printer/output_channel.hpp"

#include <array>
#include <utility>

#include "platform/byte_runs.hpp"
#include "platform/errors.hpp"

namespace quillet::printer {
namespace {

using platform::PortId;

// Enough for several sheet sides, so a parallel port gets big writes.
constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr int kSerialWidth = 255;

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::optional<PortId> PortOf(std::string_view OutputDevice) {
  if (OutputDevice.size() < 5) return std::nullopt;
  std::string name;
  for (char c : OutputDevice.substr(0, 5)) name.push_back(Upper(c));
  static constexpr std::array<std::pair<std::string_view, PortId>, 4> kPorts = {{
      {"LPT1:", PortId::kLpt1},
      {"LPT2:", PortId::kLpt2},
      {"COM1:", PortId::kCom1},
      {"COM2:", PortId::kCom2},
  }};
  for (const auto& [text, id] : kPorts) {
    if (name == text) return id;
  }
  return std::nullopt;
}

OutputChannel::OutputChannel(platform::PortOpener& ports, PrinterState& state,
                             std::string_view OutputDevice)
    : state_(state) {
  // Only the four ports are devices; any other text (a file name, "PRN", nothing) is refused
  // before anything is opened or created.
  std::optional<PortId> id = PortOf(OutputDevice);
  if (!id) throw TrappedError(err::kDeviceUnavailable);
  id_ = *id;
  serial_ = platform::IsSerial(id_);
  // A port that does not answer in time (a FIFO without its reader, a network printer still
  // off) is tried again under the same allowance of time-outs as a write.
  for (;;) {
    try {
      port_ = ports.Open(id_, OutputDevice.substr(5));
      break;
    } catch (const TrappedError& e) {
      if (e.number() != err::kDeviceTimeout || ++state_.TimeoutRetries > kTimeoutRetryLimit) throw;
    }
  }
  buffer_.reserve(kBufferLimit);
}

OutputChannel::~OutputChannel() {
  try {
    Close();
  } catch (...) {
  }
}

int& OutputChannel::Column() {
  return serial_ ? serialColumn_ : state_.parallel[static_cast<int>(id_)].column;
}

int OutputChannel::column() const {
  return serial_ ? serialColumn_ : state_.parallel[static_cast<int>(id_)].column;
}

int OutputChannel::Width() const {
  return serial_ ? kSerialWidth : state_.parallel[static_cast<int>(id_)].width;
}

void OutputChannel::RequireOpen() const {
  if (!port_) throw TrappedError(err::kBadFileNameOrNumber);
}

void OutputChannel::LineEnd() {
  buffer_.append("\r\n");
  Column() = 0;
  // Serial lines are paced by the caller, so each must be on its way when the line ends.
  if (serial_ || buffer_.size() >= kBufferLimit) FlushBuffer();
}

void OutputChannel::Put(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  if (b == '\r') {
    LineEnd();
    return;
  }
  buffer_.push_back(c);
  int& col = Column();
  if (b >= 32) {
    ++col;
    if (!serial_ && col >= Width()) {
      LineEnd();
      return;
    }
  } else if (b == 8 && col > 0) {
    --col;
  }
  if (buffer_.size() >= kBufferLimit) FlushBuffer();
}

void OutputChannel::Write(std::string_view text) {
  RequireOpen();
  int& col = Column();
  const int width = Width();
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of printable bytes that stays short of the automatic line end goes in one piece.
    const std::size_t room =
        serial_ ? text.size() - i : static_cast<std::size_t>(std::max(0, width - 1 - col));
    const std::size_t limit = i + std::min(text.size() - i, room);
    const std::size_t j = i + platform::RunWithin(text.data() + i, limit - i, 32, 255);
    if (j == i) {
      Put(text[i++]);
      continue;
    }
    buffer_.append(text.data() + i, j - i);
    col += static_cast<int>(j - i);
    i = j;
    if (buffer_.size() >= kBufferLimit) FlushBuffer();
  }
}

void OutputChannel::WriteLine(std::string_view text) {
  Write(text);
  LineEnd();
}

void OutputChannel::TabTo(int n) {
  RequireOpen();
  const int width = Width();
  const int target = ((n - 1) % width + width) % width;
  if (column() > target) LineEnd();
  // The target lies below the width, so the blanks never reach the automatic line end.
  const int blanks = target - column();
  if (blanks > 0) {
    buffer_.append(static_cast<std::size_t>(blanks), ' ');
    Column() = target;
    if (buffer_.size() >= kBufferLimit) FlushBuffer();
  }
}

void OutputChannel::Send(std::string_view bytes) {
  // A time-out leaves the bytes the port took taken: only the rest is tried again.
  while (!bytes.empty()) {
    const std::size_t taken = port_->Write(bytes);
    if (taken >= bytes.size()) return;
    bytes.remove_prefix(taken);
    if (++state_.TimeoutRetries > kTimeoutRetryLimit) throw TrappedError(err::kDeviceTimeout);
  }
}

void OutputChannel::FlushBuffer() {
  if (buffer_.empty()) return;
  try {
    Send(buffer_);
  } catch (...) {
    // The failed output is abandoned, so whatever follows (the reset) does not drag it along.
    buffer_.clear();
    throw;
  }
  buffer_.clear();
}

void OutputChannel::SendRaw(std::string_view bytes) {
  RequireOpen();
  FlushBuffer();
  Send(bytes);
}

void OutputChannel::Flush() {
  RequireOpen();
  FlushBuffer();
}

void OutputChannel::Close() {
  if (!port_) return;
  try {
    FlushBuffer();
  } catch (...) {
    std::unique_ptr<platform::Port> port = std::move(port_);
    try {
      port->Close();
    } catch (const TrappedError&) {
    }
    throw;
  }
  std::unique_ptr<platform::Port> port = std::move(port_);
  port->Close();
}

}  // namespace quillet::printer
