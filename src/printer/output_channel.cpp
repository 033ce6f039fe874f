#include "printer/output_channel.hpp"

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "platform/byte_runs.hpp"
#include "platform/errors.hpp"

namespace quillet::printer {
namespace {

using platform::PortId;

// Enough for several sheet sides, so a parallel port gets big writes.
constexpr std::size_t kBufferLimit = 64 * 1024;
constexpr int kSerialWidth = 255;

// While the channel waits at the end of a side or a job, a key gives the wait up, as while the
// sheet sides print.
class KeysMayStopWaits {
 public:
  KeysMayStopWaits(PrinterState& state, bool on) : state_(state), was_(state.KeysMayStop) {
    state_.KeysMayStop = on;
  }
  ~KeysMayStopWaits() { state_.KeysMayStop = was_; }
  KeysMayStopWaits(const KeysMayStopWaits&) = delete;
  KeysMayStopWaits& operator=(const KeysMayStopWaits&) = delete;

 private:
  PrinterState& state_;
  bool was_;
};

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

bool SerialLineFeeds(std::string_view options) {
  // The first four fields are speed, parity, word length and stop bits.
  for (int field = 0; !options.empty(); ++field) {
    const std::size_t comma = options.find(',');
    std::string_view text = options.substr(0, comma);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (field >= 4 && text.size() == 2 && Upper(text[0]) == 'L' && Upper(text[1]) == 'F') {
      return true;
    }
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

OutputChannel::OutputChannel(platform::PortOpener& ports, PrinterState& state,
                             std::string_view OutputDevice)
    : ports_(ports), state_(state) {
  // Only the four ports are devices; any other text (a file name, "PRN", nothing) is refused
  // before anything is opened or created.
  std::optional<PortId> id = PortOf(OutputDevice);
  if (!id) {
    throw TrappedError(err::kDeviceUnavailable,
                       "the output device \"" + std::string(OutputDevice) +
                           "\" names none of the ports LPT1:, LPT2:, COM1:, COM2:");
  }
  id_ = *id;
  serial_ = platform::IsSerial(id_);
  options_ = std::string(OutputDevice.substr(5));
  dropLineFeeds_ = serial_ && !SerialLineFeeds(options_);
  OpenPort();
  buffer_.reserve(kBufferLimit);
}

void OutputChannel::OpenPort() {
  // A port that does not answer in time (a FIFO without its reader, a network printer still
  // off) is tried again under the same allowance of time-outs as a write. A key gives the wait
  // up: the job is stopped by the user (the key is the caller's to take).
  const KeysMayStopWaits keys(state_, true);
  for (;;) {
    try {
      port_ = ports_.Open(id_, options_);
      afterCr_ = false;
      return;
    } catch (const TrappedError& e) {
      if (state_.StoppedByKey) {
        state_.StoppedByKey = false;
        throw TrappedError(err::kStoppedByUser, "a key gave up the wait for the printer (" +
                                                    std::string(e.detail()) + ")");
      }
      if (e.number() != err::kDeviceTimeout || ++state_.TimeoutRetries > kTimeoutRetryLimit) throw;
    }
  }
}

void OutputChannel::CountTimeout(const char* what) {
  if (++state_.TimeoutRetries <= kTimeoutRetryLimit) return;
  std::string where = port_->Where();
  throw TrappedError(err::kDeviceTimeout, (where.empty() ? "" : where + ": ") + what + " for " +
                                              std::to_string(platform::kDeviceTimeoutSeconds) +
                                              " seconds, " +
                                              std::to_string(kTimeoutRetryLimit + 1) + " times");
}

OutputChannel::~OutputChannel() {
  Drop();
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

void OutputChannel::WriteLinePieces(std::initializer_list<Piece> pieces) {
  RequireOpen();
  int& col = Column();
  const int width = Width();
  for (const Piece& piece : pieces) {
    if (piece.tab != 0) {
      TabTo(piece.tab);
      continue;
    }
    // Printable and short of the automatic line end (never so on a serial line): in one go, as
    // Write() would take it.
    const std::string_view text = piece.text;
    if (!serial_ && col + static_cast<int>(text.size()) <= width - 1 &&
        platform::RunWithin(text.data(), text.size(), 32, 255) == text.size()) {
      buffer_.append(text);
      col += static_cast<int>(text.size());
      if (buffer_.size() >= kBufferLimit) FlushBuffer();
      continue;
    }
    Write(text);
  }
  LineEnd();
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
    const std::size_t taken = WritePort(bytes);
    if (taken >= bytes.size()) return;
    // A key gave the wait up: the rest is dropped, and so is what follows until the reset.
    if (state_.StoppedByKey) return;
    bytes.remove_prefix(taken);
    CountTimeout("the printer took no byte");
  }
}

// Hands bytes to the port and returns how many of them it took. On a serial line without "lf"
// the line feed after each carriage return is left out; a left-out byte counts as taken once the
// byte before it is.
std::size_t OutputChannel::WritePort(std::string_view bytes) {
  if (!dropLineFeeds_) return port_->Write(bytes);
  std::string kept;
  std::vector<std::size_t> from;  // the input offset after each kept byte
  kept.reserve(bytes.size());
  from.reserve(bytes.size());
  bool afterCr = afterCr_;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' && afterCr) {
      afterCr = false;
      if (!from.empty()) from.back() = i + 1;
      continue;
    }
    afterCr = c == '\r';
    kept.push_back(c);
    from.push_back(i + 1);
  }
  const std::size_t took = kept.empty() ? 0 : port_->Write(kept);
  const std::size_t consumed = kept.empty() ? bytes.size() : took == 0 ? 0 : from[took - 1];
  // What was taken decides whether the next byte follows a carriage return.
  if (consumed > 0) afterCr_ = bytes[consumed - 1] == '\r';
  return consumed;
}

void OutputChannel::FlushBuffer() {
  // After a key only the end of the job sends anything, in one short try.
  if (stopped_) return;
  if (state_.StoppedByKey) buffer_.clear();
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

void OutputChannel::WriteControl(std::string_view bytes) {
  RequireOpen();
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferLimit) FlushBuffer();
}

void OutputChannel::Flush() {
  RequireOpen();
  FlushBuffer();
}

bool OutputChannel::Deliver() {
  RequireOpen();
  if (stopped_) return true;
  const KeysMayStopWaits keys(state_, true);
  FlushBuffer();
  while (!state_.StoppedByKey && !port_->Drain(false)) {
    if (!state_.StoppedByKey) CountTimeout("the printer did not take the job");
  }
  return !state_.StoppedByKey;
}

void OutputChannel::Abandon(std::string_view reset) {
  // What the port takes at once still goes (it was composed before the key); what would have
  // to wait for the port is dropped.
  state_.KeysMayStop = state_.StoppedByKey = true;
  std::exception_ptr failure;
  try {
    if (port_ && !stopped_ && !buffer_.empty()) Send(buffer_);
  } catch (...) {
    failure = std::current_exception();
  }
  buffer_.clear();
  state_.KeysMayStop = state_.StoppedByKey = false;
  betweenSides_ = false;
  // The reset waits for the end of the job, which gives it and whatever the completion adds
  // one short try before the port is dropped.
  if (port_) {
    stopped_ = true;
    buffer_.assign(reset);
  }
  if (failure) std::rethrow_exception(failure);
}

void OutputChannel::DropAfterStop() noexcept {
  std::unique_ptr<platform::Port> port = std::move(port_);
  stopped_ = false;
  std::string last;
  last.swap(buffer_);
  if (port) port->Abort(last);
}

// Waits until the port holds the whole job and closes it; false, with the port still open,
// when a key gave the wait up. A failure drops the port and throws.
bool OutputChannel::Conclude() {
  try {
    FlushBuffer();
    if (state_.StoppedByKey) return false;
    while (!port_->Drain(true)) {
      if (state_.StoppedByKey) return false;
      CountTimeout("the printer did not finish the job");
    }
    std::unique_ptr<platform::Port> port = std::move(port_);
    port->Close();
    sideSaidPrinted_ = port->SaidPrinted();
    // A key that gave up the close itself (a spooler's job cancelled) has let the port go.
    return !state_.StoppedByKey;
  } catch (...) {
    Drop();
    throw;
  }
}

bool OutputChannel::EndSide(std::string_view reset) {
  RequireOpen();
  if (stopped_) return false;
  const KeysMayStopWaits keys(state_, true);
  if (!port_->Spooled()) {
    FlushBuffer();
  } else {
    try {
      SendRaw(reset);
    } catch (...) {
      Drop();
      throw;
    }
    if (!state_.StoppedByKey && Conclude()) {
      betweenSides_ = true;
      return true;
    }
  }
  if (!state_.StoppedByKey) return true;
  Abandon(reset);
  return false;
}

void OutputChannel::NameJobs(std::string document, int sides, platform::Binding binding) {
  document_ = std::move(document);
  sides_ = sides;
  side_ = sides > 1 ? 1 : 0;
  binding_ = binding;
  if (port_) {
    port_->NameJob(document_, side_, sides_);
    port_->PrintBothSides(binding_);
  }
}

bool OutputChannel::BeginSide(std::string_view setup) {
  if (!betweenSides_) return false;
  betweenSides_ = false;
  OpenPort();
  if (sides_ > 1) side_ = 2;
  port_->NameJob(document_, side_, sides_);
  port_->PrintBothSides(binding_);
  // A new job starts from the printer's defaults, so side two brings its own set-up; the
  // printed positions, and so the column count, stay as they are.
  Send(setup);
  return true;
}

bool OutputChannel::Finish(std::string_view last) {
  if (!port_) return true;
  if (stopped_) {
    buffer_.append(last);
    DropAfterStop();
    return true;
  }
  const KeysMayStopWaits keys(state_, true);
  try {
    Write(last);
  } catch (...) {
    Drop();
    throw;
  }
  if (!state_.StoppedByKey && Conclude()) return true;
  Abandon(last);
  DropAfterStop();
  return false;
}

void OutputChannel::Close() {
  if (!port_) return;
  if (stopped_) {
    DropAfterStop();
    return;
  }
  const KeysMayStopWaits keys(state_, false);
  Conclude();
}

void OutputChannel::Drop() noexcept {
  buffer_.clear();
  betweenSides_ = false;
  stopped_ = false;
  if (!port_) return;
  std::unique_ptr<platform::Port> port = std::move(port_);
  port->Abort({});
}

}  // namespace quillet::printer
