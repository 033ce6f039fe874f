#include "render/pcl_parser.hpp"

#include <algorithm>
#include <cstdlib>

namespace quillet::render {
namespace {

constexpr std::uint8_t kEsc = 27;
// Longer value fields are kept to this many characters; PCL values have at most 5 digits before
// the point and 4 after it.
constexpr std::size_t kMaxDigits = 24;
constexpr double kMaxValue = 1e9;

bool IsParameterized(std::uint8_t b) {
  return b >= '!' && b <= '/';
}
bool IsGroup(std::uint8_t b) {
  return b >= '`' && b <= '~';
}
bool IsTerminator(std::uint8_t b) {
  return b >= '@' && b <= '^';
}

}  // namespace

void PclParser::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::kData) {
      const std::size_t n = std::min(dataLeft_, bytes.size() - i);
      handler_.Data(bytes.substr(i, n));
      dataLeft_ -= n;
      i += n;
      if (dataLeft_ == 0) {
        handler_.DataEnd();
        if (combineAfterData_) {
          StartValue();
        } else {
          state_ = State::kText;
        }
      }
      continue;
    }
    Byte(static_cast<std::uint8_t>(bytes[i++]));
  }
}

void PclParser::StartValue() {
  state_ = State::kValue;
  command_.value = 0;
  command_.hasValue = false;
  command_.signedValue = false;
  digits_.clear();
}

bool PclParser::ValueByte(std::uint8_t b) {
  const bool sign = b == '+' || b == '-';
  if (!(sign || b == '.' || (b >= '0' && b <= '9'))) return false;
  if (sign && !digits_.empty()) return false;
  if (digits_.size() < kMaxDigits) digits_.push_back(static_cast<char>(b));
  return true;
}

void PclParser::EndCommand(std::uint8_t letter) {
  const bool combine = letter >= '`';
  command_.letter = static_cast<char>(combine ? letter - 32 : letter);
  command_.signedValue = !digits_.empty() && (digits_[0] == '+' || digits_[0] == '-');
  command_.hasValue = digits_.find_first_of("0123456789") != std::string::npos;
  // Values past what any command takes are held at its edge, so that they convert safely.
  command_.value = command_.hasValue
                       ? std::clamp(std::strtod(digits_.c_str(), nullptr), -kMaxValue, kMaxValue)
                       : 0.0;
  const std::size_t data = handler_.Parameterized(command_);
  if (data > 0) {
    dataLeft_ = data;
    combineAfterData_ = combine;
    state_ = State::kData;
    return;
  }
  if (combine) {
    StartValue();
  } else {
    state_ = State::kText;
  }
}

void PclParser::Byte(std::uint8_t b) {
  switch (state_) {
    case State::kText:
      if (display_) {
        handler_.Text(b);
        if (displayEsc_ && b == 'Z') {
          display_ = displayEsc_ = false;
          handler_.Escape('Z');
          return;
        }
        displayEsc_ = b == kEsc;
        return;
      }
      if (b == kEsc) {
        state_ = State::kEscape;
      } else {
        handler_.Text(b);
      }
      return;
    case State::kEscape:
      if (IsParameterized(b)) {
        command_ = Command{};
        command_.parameterized = static_cast<char>(b);
        state_ = State::kGroup;
      } else if (b >= '0' && b <= '~') {
        state_ = State::kText;
        handler_.Escape(static_cast<char>(b));
      } else if (b == kEsc) {
        // A lone ESC before another: the first one is dropped.
      } else {
        state_ = State::kText;
        handler_.Text(b);
      }
      return;
    case State::kGroup:
      StartValue();
      if (IsGroup(b)) {
        command_.group = static_cast<char>(b);
        return;
      }
      [[fallthrough]];
    case State::kValue:
      if (ValueByte(b)) return;
      if (IsTerminator(b) || IsGroup(b)) {
        EndCommand(b);
        return;
      }
      // A broken command ends where it breaks; the byte is read afresh.
      state_ = State::kText;
      Byte(b);
      return;
    case State::kData:
      return;  // handled in Feed
  }
}

}  // namespace quillet::render
