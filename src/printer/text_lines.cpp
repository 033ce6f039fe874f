#include "printer/text_lines.hpp"

namespace quillet::printer {

bool LineReader::Next(std::string& line) {
  const bool text = ends_ == LineEnds::kTextFile;
  line.clear();
  if (ended_) return false;
  auto atEnd = [&](int c) {
    if (c < 0 || (text && c == 26)) ended_ = true;
    return ended_;
  };
  int c = in_->Get();
  if (atEnd(c)) return false;
  while (!atEnd(c)) {
    if (c == '\r') {
      const int next = in_->Get();
      if (next == '\n') return true;
      line.push_back('\r');
      c = next;
      continue;
    }
    if (c == '\n' && text) return true;
    line.push_back(static_cast<char>(c));
    c = in_->Get();
  }
  return true;
}

}  // namespace quillet::printer
