// The interpreter's downloads: soft-font headers and characters, font control, transparent
// print and the data of commands passed over.
#include <algorithm>
#include <string>

#include "render/interpreter.hpp"

namespace quillet::render {

namespace {

// The value as a byte count, for the commands that carry data.
std::size_t Count(const Command& c) {
  return c.value <= 0 ? 0 : static_cast<std::size_t>(std::min(c.value, 1e9));
}

}  // namespace

// Data of a kind follows, as many bytes as the value counts; keep is how many are held.
std::size_t Interpreter::BeginData(Download kind, std::size_t keep, const Command& c) {
  download_ = kind;
  data_.clear();
  dataLimit_ = keep;
  return Count(c);
}

// Font control: 0 deletes all fonts, 1 the temporary ones, 2 the current ID's; 4, 5 (un)keep it.
void Interpreter::FontControl(int v) {
  if (v == 0) {
    fonts_.clear();
    permanent_.clear();
  } else if (v == 1) {
    for (auto it = fonts_.begin(); it != fonts_.end();) {
      it = permanent_.count(it->first) != 0 ? std::next(it) : fonts_.erase(it);
    }
  } else if (v == 2) {
    fonts_.erase(fontId_);
    permanent_.erase(fontId_);
  } else if (v == 4) {
    permanent_.erase(fontId_);
  } else if (v == 5 && fonts_.count(fontId_) != 0) {
    permanent_.insert(fontId_);
  }
}

// The data bytes of a download, of transparent print or of a command passed over.
void Interpreter::Data(std::string_view bytes) {
  switch (download_) {
    case Download::kHeader:
    case Download::kCharacter:
      data_.append(bytes.substr(0, std::min(bytes.size(), dataLimit_ - data_.size())));
      return;
    case Download::kTransparent:
      for (char b : bytes) PrintCharacter(static_cast<std::uint8_t>(b));
      return;
    case Download::kSkip:
    case Download::kNone:
      return;
  }
}

// A download is complete: reads the font header or character it carried.
void Interpreter::DataEnd() {
  const Download kind = download_;
  download_ = Download::kNone;
  std::string why;
  if (kind == Download::kHeader) {
    if (fonts_.size() >= kMaxFonts && fonts_.count(fontId_) == 0) {
      Note("font " + std::to_string(fontId_) + " skipped: too many fonts");
      return;
    }
    std::optional<SoftFont> font = ReadFontHeader(data_, why);
    lastChar_.reset();
    if (!font) {
      fonts_.erase(fontId_);
      unreadable_.insert(fontId_);
      Note("font " + std::to_string(fontId_) + " skipped: " + why +
           "; its text is drawn in the built-in face");
      return;
    }
    unreadable_.erase(fontId_);
    fonts_[fontId_] = std::make_shared<SoftFont>(std::move(*font));
  } else if (kind == Download::kCharacter) {
    auto it = fonts_.find(fontId_);
    if (it == fonts_.end()) return;  // characters of a font that was skipped
    std::size_t budget = kMaxSoftFontBytes - std::min(kMaxSoftFontBytes, fontBytes_);
    const std::size_t before = budget;
    if (!ReadCharacter(data_, charCode_, *it->second, lastChar_, budget, why) &&
        notedCharacters_ < 5) {
      ++notedCharacters_;
      Note("font " + std::to_string(fontId_) + ", character " + std::to_string(charCode_) +
           " skipped: " + why);
    }
    fontBytes_ += before - budget;
  }
}

}  // namespace quillet::render
