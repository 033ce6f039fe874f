#include "render/interpreter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace quillet::render {
namespace {

constexpr std::size_t kMaxProblemPages = 200;
// Footer numbers are kept for this many pages, enough for any booklet.
constexpr std::size_t kMaxFooterPages = 100000;
constexpr std::size_t kMaxClipsNamed = 3;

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

// The last run of digits on each half of a page's last marked line (a footer's page numbers
// stand after its text), or {0, 0} when a half has none.
std::pair<int, int> FooterNumbers(const Page& page) {
  int last = 0;
  for (const Glyph& g : page.glyphs) last = std::max(last, g.line);
  std::vector<const Glyph*> line;
  for (const Glyph& g : page.glyphs) {
    if (g.line == last) line.push_back(&g);
  }
  std::sort(line.begin(), line.end(), [](const Glyph* a, const Glyph* b) { return a->x < b->x; });
  std::array<int, 2> number = {-1, -1};
  int previousColumn = -2;
  for (const Glyph* g : line) {
    const std::size_t half = g->x < page.width / 2 ? 0 : 1;
    const bool digit = g->code >= '0' && g->code <= '9';
    if (digit) {
      const bool goesOn = g->column == previousColumn + 1 && number[half] >= 0;
      if (!goesOn) number[half] = 0;
      if (number[half] > 99999) return {0, 0};
      number[half] = number[half] * 10 + (g->code - '0');
    } else if (g->column == previousColumn + 1 && number[half] >= 0) {
      number[half] = -1;  // digits within a word are no page number
    }
    previousColumn = digit ? g->column : -2;
  }
  if (number[0] <= 0 || number[1] <= 0) return {0, 0};
  return {number[0], number[1]};
}

}  // namespace

// Starts as a printer just reset, with the paper given.
Interpreter::Interpreter(PaperSize paper, PageSink& sink)
    : parser_(*this), sink_(sink), paper_(paper) {
  report_.paper = PaperName(paper);
  ResetState();
}

// Adds a note to the report, up to the limit of notes.
void Interpreter::Note(std::string text) {
  if (report_.notes.size() < kMaxNotes) report_.notes.push_back(std::move(text));
}

// What a reset (ESC E) restores: every setting but the permanent fonts and the paper.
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
  secondaryId_.reset();
  shifted_ = false;
  lastFace_.reset();
  fontId_ = 0;
  lastChar_.reset();
  download_ = Download::kNone;
  underline_ = false;
  display_ = false;
  // A reset keeps only the fonts made permanent.
  for (auto it = fonts_.begin(); it != fonts_.end();) {
    it = permanent_.count(it->first) != 0 ? std::next(it) : fonts_.erase(it);
  }
  landscape_ = false;
  turned_ = false;
  geometry_ = GeometryFor(paper_, false);
  DefaultMargins();
}

// The margins and text length of a new logical page, the cursor at its first line.
void Interpreter::DefaultMargins() {
  topMargin_ = 150;
  textLength_ = std::max(0.0, geometry_.logicalLength - 300);
  leftMargin_ = 0;
  rightMargin_ = geometry_.logicalWidth;
  x_ = 0;
  y_ = FirstBaseline();
  atTop_ = true;
}

// The character spacing the primary font asks for: a fixed soft font's pitch in whole dots.
double Interpreter::FontHmi() const {
  if (const SoftFont* font = SelectedFont()) {
    return font->proportional ? hmi_ : std::max(1.0, std::round(font->pitchDots));
  }
  return pitch_ > 0 ? kDotsPerInch / pitch_ : hmi_;
}

// A new orientation starts a page with default margins and spacing; the same one does nothing.
// The reverse orientations lay the same logical page a half turn round on the sheet.
void Interpreter::SetOrientation(bool landscape, bool turned) {
  if (landscape == landscape_ && turned == turned_) return;
  if (HasMarks() || pendingEject_) Eject(PageEnd::kPageControl);
  landscape_ = landscape;
  turned_ = turned;
  geometry_ = GeometryFor(paper_, landscape);
  vmi_ = 50;
  hmi_ = FontHmi();
  DefaultMargins();
}

// The text line a baseline stands on, counted from the top margin.
int Interpreter::LineOf(double y) const {
  if (vmi_ <= 0) return 1;
  return 1 + static_cast<int>(std::lround((y - FirstBaseline()) / vmi_));
}

// Makes the eject a line feed past the text length left pending, as the next page is begun.
void Interpreter::Settle() {
  if (!pendingEject_) return;
  const PageEnd why = *pendingEject_;
  pageReport_.spilled = pendingSpill_;  // text goes on from a last line that held marks
  Eject(why);
  // After the foot of the page with perforation skip off, the text goes on at the top of the
  // sheet, not at the top margin.
  if (why == PageEnd::kPageBottom) y_ = 0.75 * vmi_;
  overflowLine_ = LineOf(y_);
  begunByOverflow_ = true;
}

// The cursor has moved down the page by a command.
void Interpreter::MovedDown() {
  Settle();
  atTop_ = false;
}

// Ends the page: hands it (and its copies) to the sink and starts a blank one on the next side.
void Interpreter::Eject(PageEnd why) {
  EndUnderline();
  // A form feed or reset after the page's last line feed ejects the page its text length ended.
  if (pendingEject_) why = *pendingEject_;
  pendingEject_.reset();
  pendingSpill_ = false;
  overflowLine_.reset();
  // A page begun by a form feed, a reset or the stream's start begins a sheet side: whether its
  // first line held a mark is what the pages its lines run into are held to.
  if (!begunByOverflow_) sideTopMarked_ = firstLineMarked_;
  begunByOverflow_ = false;
  firstLineMarked_ = false;
  page_.end = why;
  page_.width = geometry_.width;
  page_.height = geometry_.height;
  page_.landscape = landscape_;
  page_.turned = turned_;
  page_.back = back_;
  pageReport_.end = why;
  pageReport_.back = back_;
  if (duplex_ != 0 && copies_ > 1 && !back_) {
    // Each copy is a sheet: the front waits for its back.
    FlushHeldFront();
    heldFront_.emplace(page_, pageReport_);
  } else {
    for (int copy = 0; copy < copies_; ++copy) {
      if (heldFront_) Hand(heldFront_->first, heldFront_->second);
      Hand(page_, pageReport_);
    }
    heldFront_.reset();
  }
  back_ = duplex_ != 0 && !back_;
  page_.glyphs.clear();
  page_.rules.clear();
  page_.faces.clear();
  lastFace_.reset();
  pageReport_ = PageReport{};
  lastMarkLine_ = -1;
  y_ = FirstBaseline();
  atTop_ = true;
}

// Numbers one printed page, gives it to the sink (within the page limit) and reports it.
void Interpreter::Hand(Page& page, PageReport& report) {
  page.number = report.number = ++report_.pages;
  // A back shares its sheet with the front handed just before it; a back without one (its front
  // left blank) is a sheet of its own.
  if (!page.back || !lastHandedFront_) ++sheets_;
  lastHandedFront_ = !page.back;
  page.sheet = sheets_;
  if (maxPages_ <= 0 || page.number <= maxPages_) {
    sink_.Take(page);
  } else {
    ++report_.undrawn;
  }
  if (report_.footerNumbers.size() < kMaxFooterPages) {
    report_.footerNumbers.push_back(page.landscape ? FooterNumbers(page) : std::pair{0, 0});
  }
  report_.clipped += report.clipped;
  if (report.spilled) ++report_.spilled;
  if (report.runOnLine > 0) ++report_.runOn;
  if (page.back) {
    ++report_.backs;
    if (report_.backPages.size() < kMaxProblemPages) report_.backPages.push_back(page.number);
  }
  if (page.turned) {
    ++report_.turned;
    if (report_.turnedPages.size() < kMaxProblemPages) {
      report_.turnedPages.push_back(page.number);
    }
  }
  if ((report.clipped > 0 || report.spilled || report.runOnLine > 0) &&
      report_.problems.size() < kMaxProblemPages) {
    report_.problems.push_back(report);
  }
}

// A front that waited for its back goes out without one, once for each copy.
void Interpreter::FlushHeldFront() {
  if (!heldFront_) return;
  for (int copy = 0; copy < copies_; ++copy) Hand(heldFront_->first, heldFront_->second);
  heldFront_.reset();
}

// The next page starts a new sheet: a back not yet printed stays blank.
void Interpreter::NewSheet() {
  FlushHeldFront();
  back_ = false;
}

// ESC &a#G: 0 the next side, 1 the front of a sheet, 2 the back; the page is printed first.
void Interpreter::SelectSide(int side) {
  if (side < 0 || side > 2) return;
  if (duplex_ == 0 || side == 0) {
    Eject(PageEnd::kSideSelect);
    return;
  }
  const bool wantBack = side == 2;
  if (HasMarks() || pendingEject_) {
    Eject(PageEnd::kSideSelect);
  }
  if (back_ != wantBack) {
    if (wantBack) {
      back_ = true;  // the front stays blank
    } else {
      NewSheet();
    }
  }
  y_ = FirstBaseline();
  atTop_ = true;
}

// Simplex, or duplex on the long or short edge: the page is printed, the next begins a sheet.
void Interpreter::SetDuplex(int mode) {
  if (mode < 0 || mode > 2) return;
  if (HasMarks() || pendingEject_) Eject(PageEnd::kPageControl);
  NewSheet();
  duplex_ = mode;
}

// Moves down a line; a baseline past the text length (or page foot) leaves an eject pending.
void Interpreter::LineFeed() {
  Settle();
  const int leaving = LineOf(y_);
  y_ += vmi_;
  atTop_ = false;
  if (perforationSkip_ && y_ > BottomMargin() + kPositionEpsilon) {
    pendingEject_ = PageEnd::kTextLength;
  } else if (y_ > geometry_.logicalLength + kPositionEpsilon) {
    pendingEject_ = PageEnd::kPageBottom;
  } else {
    return;
  }
  pendingSpill_ = lastMarkLine_ == leaving && HasMarks();
}

// Counts a mark that did not print, or only in part, and names where the first few stood.
void Interpreter::Clip(const char* where) {
  ++pageReport_.clipped;
  if (pageReport_.clips.size() < kMaxClipsNamed) {
    pageReport_.clips.push_back("line " + std::to_string(LineOf(y_)) + ", column " +
                                std::to_string(hmi_ > 0 ? 1 + std::lround(x_ / hmi_) : 1) + " (" +
                                where + ")");
  }
}

// The downloaded font in use, or none when the built-in face is.
const SoftFont* Interpreter::SelectedFont() const {
  const std::optional<int>& id = shifted_ && secondaryId_ ? secondaryId_ : selectedId_;
  if (!id) return nullptr;
  auto it = fonts_.find(*id);
  return it == fonts_.end() ? nullptr : it->second.get();
}

// The index of the face text is drawn in now, added to the page when new.
std::uint16_t Interpreter::CurrentFace() {
  const bool builtIn = SelectedFont() == nullptr;
  if (builtIn && lastBuiltIn_ < page_.faces.size()) {
    const Face& f = page_.faces[lastBuiltIn_];
    if (!f.soft && f.cellWidth == hmi_ && f.lineHeight == vmi_ && f.heightPoints == heightPoints_ &&
        f.weight == weight_ && f.symbolSet == symbolSet_) {
      return static_cast<std::uint16_t>(lastBuiltIn_);
    }
  }
  const std::uint16_t index = FindFace();
  if (builtIn) lastBuiltIn_ = index;
  return index;
}

std::uint16_t Interpreter::FindFace() {
  Face f;
  f.cellWidth = hmi_;
  f.lineHeight = vmi_;
  if (const SoftFont* font = SelectedFont()) {
    f.soft = true;
    const int id = shifted_ && secondaryId_ ? *secondaryId_ : *selectedId_;
    f.fontId = id;
    f.font = fonts_.at(id);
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

// Control codes that print a symbol in the PC-8 sets rather than do nothing.
bool Interpreter::PrintsControlCode(std::uint8_t code) const {
  const bool symbol = (code >= 1 && code <= 6) || (code >= 16 && code <= 25) || code >= 28;
  if (!symbol) return false;
  if (const SoftFont* font = SelectedFont()) return font->type == 2;
  return symbolSet_ == "10U";
}

// Extends the underline of the current line over [from, to), or starts a new stretch.
void Interpreter::Underline(double from, double to) {
  if (underlineRun_ && std::abs(underlineRun_->y - (y_ + 5)) < kPositionEpsilon &&
      std::abs(underlineRun_->x + underlineRun_->width - (geometry_.logicalLeft + from)) <
          kPositionEpsilon) {
    underlineRun_->width += to - from;
    return;
  }
  EndUnderline();
  underlineRun_ = Rule{geometry_.logicalLeft + from, y_ + 5, to - from, 3};
}

// The stretch underlined so far goes on the page as a rule.
void Interpreter::EndUnderline() {
  if (!underlineRun_) return;
  if (underlineRun_->width > 0 && page_.rules.size() < kMaxRulesPerPage) {
    page_.rules.push_back(*underlineRun_);
  }
  underlineRun_.reset();
}

// Prints a character at the cursor (one begun inside the right margin prints whole), or clips it.
void Interpreter::PrintCharacter(std::uint8_t code) {
  Settle();
  const SoftFont* font = SelectedFont();
  double advance = hmi_;
  bool mark;
  const SoftGlyph* g = nullptr;
  if (font != nullptr) {
    g = font->Find(code);
    if (font->proportional) {
      // A blank the font does not hold moves on by the font's pitch.
      advance = g != nullptr  ? std::round(g->deltaX)
                : code == ' ' ? std::max(1.0, std::round(font->pitchDots))
                              : 0;
    }
    mark = g != nullptr;
  } else {
    mark = !IsBlank(code, symbolSet_);
    if (mark && code >= 128 && symbolSet_ != "10U" && symbolSet_ != "0N" &&
        notedSymbolSets_.insert(symbolSet_).second) {
      Note("symbol set " + symbolSet_ + " is drawn as PC-8 above code 127");
    }
  }
  if (wrap_ && x_ + advance > rightMargin_ + kPositionEpsilon && x_ > leftMargin_) {
    CarriageReturn();
    LineFeed();
    Settle();
  }
  const bool pastMargin = x_ >= rightMargin_ - kPositionEpsilon || x_ < -kPositionEpsilon;
  if (underline_ && !pastMargin && advance > 0) Underline(x_, x_ + advance);
  if (mark) {
    ++pageReport_.marks;
    const double left = geometry_.logicalLeft + x_, right = left + advance;
    const double top = y_ - 0.75 * vmi_, bottom = y_ + 0.25 * vmi_;
    const double minX = kUnprintableDots, maxX = geometry_.width - kUnprintableDots;
    const double minY = kUnprintableDots, maxY = geometry_.height - kUnprintableDots;
    const bool outside = right <= minX + kPositionEpsilon || left >= maxX - kPositionEpsilon ||
                         bottom <= minY + kPositionEpsilon || top >= maxY - kPositionEpsilon;
    const bool partly = left < minX - kPositionEpsilon || right > maxX + kPositionEpsilon ||
                        top < minY - kPositionEpsilon || bottom > maxY + kPositionEpsilon;
    // A downloaded character prints whole or not at all: the printer drops one whose cell or
    // bitmap would cross the right edge of the logical page (or of the printable area), as
    // happens to the last characters of a line once the advance is rounded to whole dots.
    const double edge = std::min(geometry_.logicalLeft + geometry_.logicalWidth, maxX);
    const bool crossesEdge =
        g != nullptr && left + std::max(advance, static_cast<double>(g->leftOffset + g->width)) >
                            edge + kPositionEpsilon;
    if (pastMargin) {
      Clip("past the right margin");
    } else if (crossesEdge) {
      Clip("a downloaded character across the right edge, dropped");
    } else if (outside) {
      Clip("outside the printable area");
    } else if (page_.glyphs.size() < kMaxGlyphsPerPage) {
      if (partly) Clip("partly outside the printable area");
      Glyph g;
      g.x = static_cast<float>(left);
      g.y = static_cast<float>(y_);
      g.face = CurrentFace();
      g.code = code;
      g.line = LineOf(y_);
      g.column = hmi_ > 0 ? 1 + static_cast<int>(std::lround(x_ / hmi_)) : 1;
      page_.glyphs.push_back(g);
      lastMarkLine_ = g.line;
      if (!begunByOverflow_ && g.line == 1) firstLineMarked_ = true;
      if (overflowLine_) {
        // A sheet side that began with text on its first line begins so on every sheet: text
        // resuming further down is a side begun part way down the page before. (A side whose
        // first line is blank says nothing: the next side's may be blank too.)
        if (sideTopMarked_ && g.line > *overflowLine_) pageReport_.runOnLine = g.line;
        overflowLine_.reset();
      }
    } else if (!glyphLimitNoted_) {
      glyphLimitNoted_ = true;
      Note("a page holds more than " + std::to_string(kMaxGlyphsPerPage) +
           " characters; the rest are not drawn");
    }
  }
  x_ += advance;
  lastAdvance_ = advance;
}

// A text byte: a control code does its motion, others print (all of them in display functions).
void Interpreter::Text(std::uint8_t b) {
  if (display_) {
    PrintCharacter(b);
    if (b == '\r') {
      CarriageReturn();
      LineFeed();
    }
    return;
  }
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
      // After the page's last line feed the page has already ended: this is its eject.
      Eject(PageEnd::kFormFeed);
      return;
    case '\b':
      x_ = std::max(leftMargin_, x_ - lastAdvance_);
      return;
    case 14:  // SO: the secondary font
      Shift(true);
      return;
    case 15:  // SI: the primary font again
      Shift(false);
      return;
    case '\t':
      if (hmi_ > 0) {
        const double stop = 8 * hmi_;
        x_ = leftMargin_ + (std::floor((x_ - leftMargin_) / stop + kPositionEpsilon) + 1) * stop;
      }
      return;
    default:
      if (b < 32 && !PrintsControlCode(b)) return;  // other control codes do nothing on a page
      PrintCharacter(b);
  }
}

// The two-character escapes.
void Interpreter::Escape(char c) {
  switch (c) {
    case 'E':
      if (HasMarks() || pendingEject_) Eject(PageEnd::kReset);
      NewSheet();
      duplex_ = 0;
      ResetState();
      return;
    case '9':
      leftMargin_ = 0;
      rightMargin_ = geometry_.logicalWidth;
      return;
    case '=':
      Settle();
      y_ += vmi_ / 2;
      atTop_ = false;
      return;
    case 'Y':
      display_ = true;
      parser_.DisplayFunctions();
      return;
    case 'Z':
      display_ = false;
      return;
    case 'z':  // the self-test of early printers: nothing on the page
      return;
    default:
      unknown_.insert(std::string("ESC ") + c);
  }
}

// Makes a downloaded font the primary font, when it was downloaded.
void Interpreter::SelectSoftFont(int id) {
  if (fonts_.count(id) != 0) {
    selectedId_ = id;
    const SoftFont& f = *fonts_.at(id);
    if (!f.proportional) hmi_ = FontHmi();
    return;
  }
  if (unreadable_.count(id) == 0 && notedMissing_.insert(id).second) {
    Note("font " + std::to_string(id) +
         " was selected but never downloaded; its text is drawn in the built-in face");
  }
}

// Shifts out to the secondary font or back in; the spacing follows the font printed in, a
// secondary font that was never downloaded printing in the primary one.
void Interpreter::Shift(bool out) {
  const SoftFont* before = SelectedFont();
  shifted_ = out;
  const SoftFont* after = SelectedFont();
  if (after == before) return;
  if (after == nullptr) {
    if (pitch_ > 0) hmi_ = kDotsPerInch / pitch_;
  } else if (!after->proportional) {
    hmi_ = FontHmi();
  }
}

// Goes back to the built-in face at the pitch asked for.
void Interpreter::SelectByAttributes() {
  selectedId_.reset();
  if (pitch_ > 0) hmi_ = kDotsPerInch / pitch_;
}

// Remembers a command that is not modelled, for the report's notes.
void Interpreter::Unknown(const Command& c) {
  if (unknown_.size() < 40) unknown_.insert(CommandName(c));
}

// A rule of the set width and height, from the cursor down and to the right, kept on the page.
void Interpreter::FillRule() {
  Settle();
  if (ruleWidth_ <= 0 || ruleHeight_ <= 0 || page_.rules.size() >= kMaxRulesPerPage) return;
  const double w = std::min(ruleWidth_, geometry_.logicalWidth - x_);
  const double h = std::min(ruleHeight_, geometry_.logicalLength - y_);
  if (w > 0 && h > 0) page_.rules.push_back(Rule{geometry_.logicalLeft + x_, y_, w, h});
}

// The stream has ended: prints what is on the page and closes the report.
void Interpreter::Finish() {
  if (pendingEject_) {
    Eject(*pendingEject_);  // the page's last line feed ended it
  } else if (HasMarks()) {
    Note("the stream ended with marks on a page that nothing ejected");
    Eject(PageEnd::kStreamEnd);
  }
  FlushHeldFront();
  if (!unknown_.empty()) {
    std::string list;
    for (const std::string& u : unknown_) list += (list.empty() ? "" : ", ") + u;
    Note("commands passed over: " + list);
  }
  sink_.Finish();
}

}  // namespace quillet::render
