#include "printer/text_lines.hpp"

#include <cstring>

namespace quillet::printer {

bool LineReader::Next(std::string& line) {
  const bool text = ends_ == LineEnds::kTextFile;
  line.clear();
  if (ended_) return false;
  bool any = false;  // some byte of this line was taken
  for (;;) {
    const std::string_view chunk = in_->Peek();
    if (chunk.empty()) {
      ended_ = true;
      return any;
    }
    std::size_t i = 0;
    if (text) {
      while (i < chunk.size()) {
        const unsigned char c = static_cast<unsigned char>(chunk[i]);
        if (c == '\r' || c == '\n' || c == 26) break;
        ++i;
      }
    } else {
      // Page files: only a CR can end a line.
      const void* cr = std::memchr(chunk.data(), '\r', chunk.size());
      i = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data())
                        : chunk.size();
    }
    line.append(chunk.data(), i);
    in_->Skip(i);
    any = any || i > 0;
    if (i == chunk.size()) continue;
    const unsigned char c = static_cast<unsigned char>(chunk[i]);
    in_->Skip(1);
    if (c == 26) {
      ended_ = true;
      return any;
    }
    if (c == '\n') return true;
    // A CR ends the line only together with an LF; a lone one is part of it.
    const int next = in_->Get();
    if (next == '\n') return true;
    line.push_back('\r');
    any = true;
    if (next >= 0) in_->Unget();
  }
}

}  // namespace quillet::printer
