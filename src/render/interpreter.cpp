#include "render/interpreter.hpp"

#include <algorithm>
#include <cmath>

namespace quillet::render {
namespace {

constexpr double kEpsilon = 0.01;  // dots: rounding of positions worked out in inches
constexpr double kDecipoint = kDotsPerInch / 720.0;
constexpr std::size_t kMaxProblemPages = 200;
constexpr std::size_t kMaxClipsNamed = 3;
constexpr std::size_t kHeaderBytesKept = 1024;
constexpr std::size_t kCharacterBytesKept = 65536;

bool IsBlank(std::uint8_t code, const std::string& symbolSet) {
  if (code == ' ') return true;
  if (symbolSet == "10U") return code == 0 || code == 255;
  if (symbolSet == "0N") return code == 160;
  return false;
}

std::string CommandName(const Command& c) {
  std::string s = "ESC ";
  s += c.parameterized;
  if (c.group != 0) s += c.group;
  s += '#';
  s += c.letter;
  return s;
}

}  // namespace

Interpreter::Interpreter(PaperSize paper, PageSink& sink)
    : parser_(*this), sink_(sink), paper_(paper) {
  report_.paper = PaperName(paper);
  ResetState();
}

void Interpreter::Note(std::string text) {
  if (report_.notes.size() < kMaxNotes) report_.notes.push_back(std::move(text));
}

void Interpreter::ResetState() {
  vmi_ = 50;
  hmi_ = 30;
  lastAdvance_ = hmi_;
  perforationSkip_ = true;
  wrap_ = false;
  lineTermination_ = 0;
  unitsPerInch_ = 300;
  copies_ = 1;
  symbolSet_ = "8U";
  pitch_ = 10;
  heightPoints_ = 12;
  weight_ = 0;
  selectedId_.reset();
  lastFace_.reset();
  fontId_ = 0;
  lastChar_.reset();
  download_ = Download::kNone;
  // A reset keeps only the fonts made permanent.
  for (auto it = fonts_.begin(); it != fonts_.end();) {
    it = permanent_.count(it->first) != 0 ? std::next(it) : fonts_.erase(it);
  }
  landscape_ = false;
  geometry_ = GeometryFor(paper_, false);
  DefaultMargins();
}

void Interpreter::DefaultMargins() {
  topMargin_ = 150;
  textLength_ = std::max(0.0, geometry_.logicalLength - 300);
  leftMargin_ = 0;
  rightMargin_ = geometry_.logicalWidth;
  x_ = 0;
  y_ = FirstBaseline();
  atTop_ = true;
}

void Interpreter::SetOrientation(bool landscape) {
  if (HasMarks()) Eject(PageEnd::kPageControl);
  landscape_ = landscape;
  geometry_ = GeometryFor(paper_, landscape);
  DefaultMargins();
}

int Interpreter::LineOf(double y) const {
  if (vmi_ <= 0) return 1;
  return 1 + static_cast<int>(std::lround((y - FirstBaseline()) / vmi_));
}

void Interpreter::Eject(PageEnd why) {
  page_.end = why;
  page_.width = geometry_.width;
  page_.height = geometry_.height;
  page_.landscape = landscape_;
  pageReport_.end = why;
  for (int copy = 0; copy < copies_; ++copy) {
    page_.number = ++report_.pages;
    pageReport_.number = page_.number;
    sink_.Take(page_);
    report_.clipped += pageReport_.clipped;
    if (pageReport_.spilled) ++report_.spilled;
    if ((pageReport_.clipped > 0 || pageReport_.spilled) &&
        report_.problems.size() < kMaxProblemPages) {
      report_.problems.push_back(pageReport_);
    }
  }
  page_.glyphs.clear();
  page_.rules.clear();
  page_.faces.clear();
  lastFace_.reset();
  pageReport_ = PageReport{};
  lastMarkLine_ = -1;
  y_ = FirstBaseline();
  atTop_ = true;
}

void Interpreter::LineFeed() {
  const int leaving = LineOf(y_);
  y_ += vmi_;
  atTop_ = false;
  const double cellBottom = y_ + 0.25 * vmi_;
  PageEnd why;
  if (perforationSkip_ && cellBottom > BottomMargin() + kEpsilon) {
    why = PageEnd::kTextLength;
  } else if (cellBottom > geometry_.logicalLength + kEpsilon) {
    why = PageEnd::kPageBottom;
  } else {
    return;
  }
  // Text still coming when the page ran out of lines goes on onto the next sheet.
  if (lastMarkLine_ == leaving && HasMarks()) pageReport_.spilled = true;
  Eject(why);
}

void Interpreter::Clip(const char* where) {
  ++pageReport_.clipped;
  if (pageReport_.clips.size() < kMaxClipsNamed) {
    pageReport_.clips.push_back("line " + std::to_string(LineOf(y_)) + ", column " +
                                std::to_string(hmi_ > 0 ? 1 + std::lround(x_ / hmi_) : 1) + " (" +
                                where + ")");
  }
}

const SoftFont* Interpreter::SelectedFont() const {
  if (!selectedId_) return nullptr;
  auto it = fonts_.find(*selectedId_);
  return it == fonts_.end() ? nullptr : it->second.get();
}

std::uint16_t Interpreter::CurrentFace() {
  Face f;
  f.cellWidth = hmi_;
  f.lineHeight = vmi_;
  if (const SoftFont* font = SelectedFont()) {
    f.soft = true;
    f.fontId = *selectedId_;
    f.font = fonts_.at(*selectedId_);
    f.heightPoints = font->heightDots * 72.0 / kDotsPerInch;
    f.weight = font->weight;
    f.symbolSet = font->symbolSet;
  } else {
    f.heightPoints = heightPoints_;
    f.weight = weight_;
    f.symbolSet = symbolSet_;
  }
  if (lastFace_ && *lastFace_ == f && !page_.faces.empty()) {
    for (std::size_t i = page_.faces.size(); i-- > 0;) {
      if (page_.faces[i] == f) return static_cast<std::uint16_t>(i);
    }
  }
  for (std::size_t i = 0; i < page_.faces.size(); ++i) {
    if (page_.faces[i] == f) {
      lastFace_ = f;
      return static_cast<std::uint16_t>(i);
    }
  }
  if (page_.faces.size() >= 0xFFFF) return static_cast<std::uint16_t>(page_.faces.size() - 1);
  page_.faces.push_back(f);
  lastFace_ = f;
  return static_cast<std::uint16_t>(page_.faces.size() - 1);
}

void Interpreter::PrintCharacter(std::uint8_t code) {
  const SoftFont* font = SelectedFont();
  double advance = hmi_;
  bool mark;
  if (font != nullptr) {
    const SoftGlyph* g = font->Find(code);
    if (font->proportional) advance = g != nullptr ? g->deltaX : 0;
    mark = g != nullptr;
  } else {
    mark = !IsBlank(code, symbolSet_);
    if (mark && code >= 128 && symbolSet_ != "10U" && symbolSet_ != "0N" &&
        notedSymbolSets_.insert(symbolSet_).second) {
      Note("symbol set " + symbolSet_ + " is drawn as PC-8 above code 127");
    }
  }
  if (wrap_ && x_ + advance > rightMargin_ + kEpsilon && x_ > leftMargin_) {
    CarriageReturn();
    LineFeed();
  }
  if (mark) {
    ++pageReport_.marks;
    const double left = geometry_.logicalLeft + x_;
    const double top = y_ - 0.75 * vmi_, bottom = y_ + 0.25 * vmi_;
    if (x_ + advance > rightMargin_ + kEpsilon || x_ < -kEpsilon) {
      Clip("past the right margin");
    } else if (left < kUnprintableDots - kEpsilon ||
               left + advance > geometry_.width - kUnprintableDots + kEpsilon ||
               top < kUnprintableDots - kEpsilon ||
               bottom > geometry_.height - kUnprintableDots + kEpsilon) {
      Clip("outside the printable area");
    } else if (page_.glyphs.size() < kMaxGlyphsPerPage) {
      Glyph g;
      g.x = static_cast<float>(left);
      g.y = static_cast<float>(y_);
      g.face = CurrentFace();
      g.code = code;
      g.line = LineOf(y_);
      g.column = hmi_ > 0 ? 1 + static_cast<int>(std::lround(x_ / hmi_)) : 1;
      page_.glyphs.push_back(g);
      lastMarkLine_ = g.line;
    } else if (!glyphLimitNoted_) {
      glyphLimitNoted_ = true;
      Note("a page holds more than " + std::to_string(kMaxGlyphsPerPage) +
           " characters; the rest are not drawn");
    }
  }
  x_ += advance;
  lastAdvance_ = advance;
}

void Interpreter::Text(std::uint8_t b) {
  switch (b) {
    case '\r':
      CarriageReturn();
      if (lineTermination_ == 1 || lineTermination_ == 3) LineFeed();
      return;
    case '\n':
      if (lineTermination_ >= 2) CarriageReturn();
      LineFeed();
      return;
    case '\f':
      if (lineTermination_ >= 2) CarriageReturn();
      Eject(PageEnd::kFormFeed);
      return;
    case '\b':
      x_ = std::max(leftMargin_, x_ - lastAdvance_);
      return;
    case '\t':
      if (hmi_ > 0) {
        const double stop = 8 * hmi_;
        x_ = leftMargin_ + (std::floor((x_ - leftMargin_) / stop + kEpsilon) + 1) * stop;
      }
      return;
    default:
      if (b < 32) return;  // other control codes do nothing on a page
      PrintCharacter(b);
  }
}

void Interpreter::Escape(char c) {
  switch (c) {
    case 'E':
      if (HasMarks()) Eject(PageEnd::kReset);
      ResetState();
      return;
    case '9':
      leftMargin_ = 0;
      rightMargin_ = geometry_.logicalWidth;
      return;
    case '=':
      y_ += vmi_ / 2;
      atTop_ = false;
      return;
    default:
      unknown_.insert(std::string("ESC ") + c);
  }
}

void Interpreter::SelectSoftFont(int id) {
  if (fonts_.count(id) != 0) {
    selectedId_ = id;
    const SoftFont& f = *fonts_.at(id);
    if (!f.proportional) hmi_ = f.pitchDots;
    return;
  }
  if (unreadable_.count(id) == 0 && notedMissing_.insert(id).second) {
    Note("font " + std::to_string(id) +
         " was selected but never downloaded; its text is drawn in the built-in face");
  }
}

void Interpreter::SelectByAttributes() {
  selectedId_.reset();
  if (pitch_ > 0) hmi_ = kDotsPerInch / pitch_;
}

void Interpreter::Unknown(const Command& c) {
  if (unknown_.size() < 40) unknown_.insert(CommandName(c));
}

std::size_t Interpreter::Parameterized(const Command& c) {
  const double v = c.value;
  const auto count = [&]() -> std::size_t {
    return v <= 0 ? 0 : static_cast<std::size_t>(std::min(v, 1e9));
  };
  const auto begin = [&](Download kind, std::size_t keep) {
    download_ = kind;
    data_.clear();
    dataLimit_ = keep;
    return count();
  };
  const char p = c.parameterized, g = c.group, l = c.letter;
  if (p == '&' && g == 'l') {
    switch (l) {
      case 'O':
        SetOrientation(static_cast<int>(v) % 2 == 1);
        return 0;
      case 'A': {
        std::optional<PaperSize> size;
        if (v == 2) size = PaperSize::kLetter;
        if (v == 3) size = PaperSize::kLegal;
        if (v == 26) size = PaperSize::kA4;
        if (!size) {
          Note("page size " + std::to_string(static_cast<int>(v)) + " is not known; kept " +
               PaperName(paper_));
          return 0;
        }
        if (HasMarks()) Eject(PageEnd::kPageControl);
        paper_ = *size;
        geometry_ = GeometryFor(paper_, landscape_);
        DefaultMargins();
        return 0;
      }
      case 'E': {
        const double top = v * vmi_;
        if (v < 0 || top > geometry_.logicalLength) return 0;
        topMargin_ = top;
        textLength_ = std::max(0.0, geometry_.logicalLength - topMargin_ - 150);
        if (atTop_) y_ = FirstBaseline();
        return 0;
      }
      case 'F': {
        const double length = v * vmi_;
        if (v < 0 || topMargin_ + length > geometry_.logicalLength + kEpsilon) return 0;
        textLength_ = length;
        return 0;
      }
      case 'C':
        if (v < 0 || v > 336) return 0;
        vmi_ = v * kDotsPerInch / 48;
        if (atTop_) y_ = FirstBaseline();
        return 0;
      case 'D':
        if (v <= 0 || v > 48) return 0;
        vmi_ = kDotsPerInch / v;
        if (atTop_) y_ = FirstBaseline();
        return 0;
      case 'L':
        perforationSkip_ = v != 0;
        return 0;
      case 'X':
        copies_ = std::clamp(static_cast<int>(v), 1, 99);
        return 0;
      case 'H':
        if (v == 0 && HasMarks()) Eject(PageEnd::kPageControl);
        return 0;
      case 'S':  // simplex or duplex: each side is a page all the same
      case 'G':
      case 'M':
        return 0;
      default:
        break;
    }
  } else if (p == '&' && g == 'a') {
    const bool rel = c.signedValue;
    switch (l) {
      case 'L': {
        const double left = v * hmi_;
        if (v >= 0 && left < rightMargin_) {
          leftMargin_ = left;
          x_ = std::max(x_, leftMargin_);
        }
        return 0;
      }
      case 'M': {
        const double right = std::min((v + 1) * hmi_, geometry_.logicalWidth);
        if (v >= 0 && right > leftMargin_) rightMargin_ = right;
        return 0;
      }
      case 'C':
        x_ = std::clamp((rel ? x_ : 0) + v * hmi_, 0.0, geometry_.logicalWidth);
        return 0;
      case 'H':
        x_ = std::clamp((rel ? x_ : 0) + v * kDecipoint, 0.0, geometry_.logicalWidth);
        return 0;
      case 'R':
        y_ = std::clamp((rel ? y_ : FirstBaseline()) + v * vmi_, 0.0, geometry_.logicalLength);
        atTop_ = false;
        return 0;
      case 'V':
        y_ = std::clamp((rel ? y_ : topMargin_) + v * kDecipoint, 0.0, geometry_.logicalLength);
        atTop_ = false;
        return 0;
      default:
        break;
    }
  } else if (p == '*' && g == 'p' && (l == 'X' || l == 'Y')) {
    if (l == 'X') {
      x_ = std::clamp((c.signedValue ? x_ : 0) + Units(v), 0.0, geometry_.logicalWidth);
    } else {
      y_ = std::clamp((c.signedValue ? y_ : topMargin_) + Units(v), 0.0, geometry_.logicalLength);
      atTop_ = false;
    }
    return 0;
  } else if (p == '&' && g == 'k') {
    switch (l) {
      case 'H':
        if (v >= 0) hmi_ = v * kDotsPerInch / 120;
        return 0;
      case 'S':
        if (v == 0) hmi_ = 30;
        if (v == 2) hmi_ = kDotsPerInch / 16.67;
        if (v == 4) hmi_ = 25;
        return 0;
      case 'G':
        if (v >= 0 && v <= 3) lineTermination_ = static_cast<int>(v);
        return 0;
      default:
        break;
    }
  } else if (p == '&' && g == 's' && l == 'C') {
    wrap_ = v == 0;
    return 0;
  } else if (p == '&' && g == 'u' && l == 'D') {
    if (v > 0) unitsPerInch_ = v;
    return 0;
  } else if (p == '&' && g == 'p' && l == 'X') {
    return begin(Download::kTransparent, 0);
  } else if (p == '(' && g == 0) {
    if (l == 'X') {
      SelectSoftFont(static_cast<int>(v));
    } else if (l != '@') {
      symbolSet_ = std::to_string(static_cast<int>(v)) + l;
      SelectByAttributes();
    }
    return 0;
  } else if (p == '(' && g == 's') {
    switch (l) {
      case 'W':
        return begin(Download::kCharacter, kCharacterBytesKept);
      case 'H':
        if (v > 0) pitch_ = v;
        break;
      case 'V':
        if (v > 0) heightPoints_ = v;
        break;
      case 'B':
        weight_ = std::clamp(static_cast<int>(v), -7, 7);
        break;
      case 'P':
      case 'S':
      case 'T':
        break;
      default:
        Unknown(c);
        return 0;
    }
    SelectByAttributes();
    return 0;
  } else if (p == ')' && g == 's' && l == 'W') {
    return begin(Download::kHeader, kHeaderBytesKept);
  } else if (p == ')') {
    return 0;  // the secondary font: text here never shifts to it
  } else if (p == '*' && g == 'c') {
    switch (l) {
      case 'D':
        fontId_ = static_cast<int>(v);
        return 0;
      case 'E':
        charCode_ = static_cast<std::uint8_t>(static_cast<int>(v) & 0xFF);
        return 0;
      case 'F':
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
        return 0;
      case 'A':
        ruleWidth_ = Units(std::max(0.0, v));
        return 0;
      case 'B':
        ruleHeight_ = Units(std::max(0.0, v));
        return 0;
      case 'H':
        ruleWidth_ = std::max(0.0, v) * kDecipoint;
        return 0;
      case 'V':
        ruleHeight_ = std::max(0.0, v) * kDecipoint;
        return 0;
      case 'P':
        if (v != 1 && ruleWidth_ > 0 && ruleHeight_ > 0 && page_.rules.size() < kMaxRulesPerPage) {
          const double w = std::min(ruleWidth_, geometry_.logicalWidth - x_);
          const double h = std::min(ruleHeight_, geometry_.logicalLength - y_);
          if (w > 0 && h > 0) {
            page_.rules.push_back(Rule{geometry_.logicalLeft + x_, y_, w, h});
          }
        }
        return 0;
      case 'G':
      case 'Q':
        return 0;
      default:
        break;
    }
  }
  if (l == 'W') {  // any other command with a byte count: its bytes are passed over
    Unknown(c);
    return begin(Download::kSkip, 0);
  }
  Unknown(c);
  return 0;
}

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

void Interpreter::Finish() {
  if (HasMarks()) {
    Note("the stream ended with marks on a page that nothing ejected");
    Eject(PageEnd::kStreamEnd);
  }
  if (!unknown_.empty()) {
    std::string list;
    for (const std::string& u : unknown_) list += (list.empty() ? "" : ", ") + u;
    Note("commands passed over: " + list);
  }
  sink_.Finish();
}

}  // namespace quillet::render
