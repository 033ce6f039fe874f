#include "printer/text_lines.hpp"

#include <cstring>

namespace quillet::printer {

bool LineReader::Next(std::string& line) {
  bool ended = true;
  return NextPiece(line, std::string::npos, ended);
}

bool LineReader::NextView(std::string_view& line, std::string& storage) {
  if (ends_ == LineEnds::kCrLf && !ended_ && !midLine_) {
    // A page line: its CR LF is nearly always among the bytes already read.
    const std::string_view chunk = in_->Peek();
    const void* cr = chunk.empty() ? nullptr : std::memchr(chunk.data(), '\r', chunk.size());
    if (cr != nullptr) {
      const auto i = static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data());
      if (i + 1 < chunk.size() && chunk[i + 1] == '\n') {
        line = chunk.substr(0, i);
        in_->Skip(i + 2);
        return true;
      }
    }
  }
  if (!Next(storage)) return false;
  line = storage;
  return true;
}

bool LineReader::NextPiece(std::string& piece, std::size_t max, bool& ended) {
  const bool text = ends_ == LineEnds::kTextFile;
  piece.clear();
  ended = true;
  if (ended_) return false;
  bool any = midLine_;  // some byte of this line was taken
  for (;;) {
    if (piece.size() >= max) {
      midLine_ = true;
      ended = false;
      return true;
    }
    const std::string_view chunk = in_->Peek();
    if (chunk.empty()) {
      ended_ = true;
      midLine_ = false;
      return any;
    }
    const std::size_t limit = std::min(chunk.size(), max - piece.size());
    std::size_t i = 0;
    if (text) {
      while (i < limit) {
        const unsigned char c = static_cast<unsigned char>(chunk[i]);
        if (c == '\r' || c == '\n' || c == 26) break;
        ++i;
      }
    } else {
      // Page files: only a CR can end a line.
      const void* cr = std::memchr(chunk.data(), '\r', limit);
      i = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data())
                        : limit;
    }
    piece.append(chunk.data(), i);
    in_->Skip(i);
    any = any || i > 0;
    if (i == limit) continue;
    const unsigned char c = static_cast<unsigned char>(chunk[i]);
    in_->Skip(1);
    midLine_ = false;
    if (c == 26) {
      ended_ = true;
      return any;
    }
    if (c == '\n') return true;
    if (text) {
      // In a text file a lone CR ends a line too, as CR LF does.
      const std::string_view next = in_->Peek();
      if (!next.empty() && next[0] == '\n') in_->Skip(1);
      return true;
    }
    // A CR ends the line only together with an LF; a lone one is part of it.
    const int next = in_->Get();
    if (next == '\n') return true;
    piece.push_back('\r');
    any = true;
    if (next >= 0) in_->Unget();
  }
}

}  // namespace quillet::printer
