// The parameterized commands the interpreter models, one named handler each, and the table that
// finds a command's handler by its parameterized character, group and letter.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "render/interpreter.hpp"

namespace quillet::render {
namespace {

constexpr std::size_t kHeaderBytesKept = 1024;
constexpr std::size_t kCharacterBytesKept = 65536;

}  // namespace

// Each handler returns how many data bytes follow its command. kAny stands for every group or
// letter that has no entry of its own.
struct CommandTable {
  using In = Interpreter;
  using C = const Command&;
  using Handler = std::size_t (*)(In&, C);
  static constexpr char kAny = '\x7f';
  static std::uint32_t Key(char p, char g, char l) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(g)) << 8 |
           static_cast<unsigned char>(l);
  }
  static const std::map<std::uint32_t, Handler>& Get();
  static std::size_t Run(In& in, C c);

  // Page set-up (ESC &l).
  static std::size_t Orientation(In& in, C c);
  static std::size_t PageSize(In& in, C c);
  static std::size_t TopMargin(In& in, C c);
  static std::size_t TextLength(In& in, C c);
  static std::size_t LineSpacing48ths(In& in, C c);
  static std::size_t LinesPerInch(In& in, C c);
  static std::size_t PerforationSkip(In& in, C c);
  static std::size_t Copies(In& in, C c);
  static std::size_t PaperSource(In& in, C c);
  static std::size_t Duplex(In& in, C c);
  static std::size_t SideSelect(In& in, C c);
  // Underlining (ESC &d).
  static std::size_t UnderlineOn(In& in, C c);
  static std::size_t UnderlineOff(In& in, C c);
  // Margins and the cursor (ESC &a, ESC *p).
  static std::size_t LeftMargin(In& in, C c);
  static std::size_t RightMargin(In& in, C c);
  static std::size_t Column(In& in, C c);
  static std::size_t AcrossDecipoints(In& in, C c);
  static std::size_t Row(In& in, C c);
  static std::size_t DownDecipoints(In& in, C c);
  static std::size_t AcrossUnits(In& in, C c);
  static std::size_t DownUnits(In& in, C c);
  // Spacing and line ends (ESC &k, ESC &s, ESC &u).
  static std::size_t CharacterSpacing(In& in, C c);
  static std::size_t PitchMode(In& in, C c);
  static std::size_t LineTermination(In& in, C c);
  static std::size_t EndOfLineWrap(In& in, C c);
  static std::size_t UnitsPerInch(In& in, C c);
  static std::size_t TransparentData(In& in, C c);
  // Fonts (ESC (, ESC ), ESC *c).
  static std::size_t FontById(In& in, C c);
  static std::size_t SecondaryById(In& in, C c);
  static std::size_t SymbolSet(In& in, C c);
  static std::size_t CharacterDownload(In& in, C c);
  static std::size_t Pitch(In& in, C c);
  static std::size_t Height(In& in, C c);
  static std::size_t StrokeWeight(In& in, C c);
  static std::size_t Attribute(In& in, C c);
  static std::size_t FontHeaderDownload(In& in, C c);
  static std::size_t FontId(In& in, C c);
  static std::size_t CharacterCode(In& in, C c);
  static std::size_t FontControl(In& in, C c);
  // Rules (ESC *c).
  static std::size_t RuleWidthUnits(In& in, C c);
  static std::size_t RuleHeightUnits(In& in, C c);
  static std::size_t RuleWidthDecipoints(In& in, C c);
  static std::size_t RuleHeightDecipoints(In& in, C c);
  static std::size_t FillRule(In& in, C c);
  // Accepted with nothing to do on the page.
  static std::size_t Nothing(In& in, C c);
};

const std::map<std::uint32_t, CommandTable::Handler>& CommandTable::Get() {
  static const std::map<std::uint32_t, Handler> table = {
      {Key('&', 'l', 'O'), &Orientation},           // ESC &l#O
      {Key('&', 'l', 'A'), &PageSize},              // ESC &l#A
      {Key('&', 'l', 'E'), &TopMargin},             // ESC &l#E
      {Key('&', 'l', 'F'), &TextLength},            // ESC &l#F
      {Key('&', 'l', 'C'), &LineSpacing48ths},      // ESC &l#C
      {Key('&', 'l', 'D'), &LinesPerInch},          // ESC &l#D
      {Key('&', 'l', 'L'), &PerforationSkip},       // ESC &l#L
      {Key('&', 'l', 'X'), &Copies},                // ESC &l#X
      {Key('&', 'l', 'H'), &PaperSource},           // ESC &l#H
      {Key('&', 'l', 'S'), &Duplex},                // ESC &l#S
      {Key('&', 'l', 'G'), &Nothing},               // ESC &l#G: the output bin
      {Key('&', 'l', 'M'), &Nothing},               // ESC &l#M: the media type
      {Key('&', 'a', 'G'), &SideSelect},            // ESC &a#G
      {Key('&', 'd', 'D'), &UnderlineOn},           // ESC &d#D
      {Key('&', 'd', '@'), &UnderlineOff},          // ESC &d@
      {Key('&', 'a', 'L'), &LeftMargin},            // ESC &a#L
      {Key('&', 'a', 'M'), &RightMargin},           // ESC &a#M
      {Key('&', 'a', 'C'), &Column},                // ESC &a#C
      {Key('&', 'a', 'H'), &AcrossDecipoints},      // ESC &a#H
      {Key('&', 'a', 'R'), &Row},                   // ESC &a#R
      {Key('&', 'a', 'V'), &DownDecipoints},        // ESC &a#V
      {Key('*', 'p', 'X'), &AcrossUnits},           // ESC *p#X
      {Key('*', 'p', 'Y'), &DownUnits},             // ESC *p#Y
      {Key('&', 'k', 'H'), &CharacterSpacing},      // ESC &k#H
      {Key('&', 'k', 'S'), &PitchMode},             // ESC &k#S
      {Key('&', 'k', 'G'), &LineTermination},       // ESC &k#G
      {Key('&', 's', 'C'), &EndOfLineWrap},         // ESC &s#C
      {Key('&', 'u', 'D'), &UnitsPerInch},          // ESC &u#D
      {Key('&', 'p', 'X'), &TransparentData},       // ESC &p#X
      {Key('(', 0, 'X'), &FontById},                // ESC (#X
      {Key('(', 0, '@'), &Nothing},                 // ESC (@: the default primary font
      {Key('(', 0, kAny), &SymbolSet},              // ESC (#L, any letter
      {Key('(', 's', 'W'), &CharacterDownload},     // ESC (s#W
      {Key('(', 's', 'H'), &Pitch},                 // ESC (s#H
      {Key('(', 's', 'V'), &Height},                // ESC (s#V
      {Key('(', 's', 'B'), &StrokeWeight},          // ESC (s#B
      {Key('(', 's', 'P'), &Attribute},             // ESC (s#P: spacing
      {Key('(', 's', 'S'), &Attribute},             // ESC (s#S: style
      {Key('(', 's', 'T'), &Attribute},             // ESC (s#T: typeface
      {Key(')', 's', 'W'), &FontHeaderDownload},    // ESC )s#W
      {Key(')', 0, 'X'), &SecondaryById},           // ESC )#X
      {Key(')', kAny, kAny), &Nothing},             // ESC ) ...: the secondary font by attributes
      {Key('*', 'c', 'D'), &FontId},                // ESC *c#D
      {Key('*', 'c', 'E'), &CharacterCode},         // ESC *c#E
      {Key('*', 'c', 'F'), &FontControl},           // ESC *c#F
      {Key('*', 'c', 'A'), &RuleWidthUnits},        // ESC *c#A
      {Key('*', 'c', 'B'), &RuleHeightUnits},       // ESC *c#B
      {Key('*', 'c', 'H'), &RuleWidthDecipoints},   // ESC *c#H
      {Key('*', 'c', 'V'), &RuleHeightDecipoints},  // ESC *c#V
      {Key('*', 'c', 'P'), &FillRule},              // ESC *c#P
      {Key('*', 'c', 'G'), &Nothing},               // ESC *c#G: the pattern; rules are filled black
      {Key('*', 'c', 'Q'), &Nothing},               // ESC *c#Q: pattern control
  };
  return table;
}

// Runs the command's entry, the most particular first; a command without one is passed over.
std::size_t CommandTable::Run(In& in, C c) {
  const auto& table = Get();
  for (const std::uint32_t key :
       {Key(c.parameterized, c.group, c.letter), Key(c.parameterized, c.group, kAny),
        Key(c.parameterized, kAny, kAny)}) {
    auto it = table.find(key);
    if (it != table.end()) return it->second(in, c);
  }
  in.Unknown(c);
  return c.letter == 'W' ? in.BeginData(Interpreter::Download::kSkip, 0, c) : 0;
}

// Each parameterized command goes to its entry in the table.
std::size_t Interpreter::Parameterized(const Command& c) {
  return CommandTable::Run(*this, c);
}

// ESC &l#O: the orientation: 0 portrait, 1 landscape, 2 and 3 the same turned half a turn
// (reverse portrait, reverse landscape); any other value is passed over, as a printer does.
std::size_t CommandTable::Orientation(In& in, C c) {
  const int value = static_cast<int>(c.value);
  if (value < 0 || value > 3) return 0;
  in.SetOrientation(value % 2 == 1, value >= 2);
  return 0;
}

// ESC &l#A: the page size; a new size starts a page with the default margins.
std::size_t CommandTable::PageSize(In& in, C c) {
  std::optional<PaperSize> size;
  if (c.value == 2) size = PaperSize::kLetter;
  if (c.value == 3) size = PaperSize::kLegal;
  if (c.value == 26) size = PaperSize::kA4;
  if (!size) {
    in.Note("page size " + std::to_string(static_cast<int>(c.value)) + " is not known; kept " +
            PaperName(in.paper_));
    return 0;
  }
  if (in.HasMarks() || in.pendingEject_) in.Eject(PageEnd::kPageControl);
  in.NewSheet();
  in.paper_ = *size;
  in.geometry_ = GeometryFor(in.paper_, in.landscape_);
  in.DefaultMargins();
  return 0;
}

// ESC &l#E: the top margin in lines; the text length runs to 1/2 inch above the foot.
std::size_t CommandTable::TopMargin(In& in, C c) {
  const double top = c.value * in.vmi_;
  if (c.value < 0 || top > in.geometry_.logicalLength) return 0;
  in.topMargin_ = top;
  in.textLength_ = std::max(0.0, in.geometry_.logicalLength - in.topMargin_ - 150);
  if (in.atTop_) in.y_ = in.FirstBaseline();
  return 0;
}

// ESC &l#F: the text length in lines.
std::size_t CommandTable::TextLength(In& in, C c) {
  const double length = c.value * in.vmi_;
  if (c.value < 0 || in.topMargin_ + length > in.geometry_.logicalLength + kPositionEpsilon) {
    return 0;
  }
  in.textLength_ = length;
  return 0;
}

// ESC &l#C: the line spacing in 1/48 inch.
std::size_t CommandTable::LineSpacing48ths(In& in, C c) {
  if (c.value < 0 || c.value > 336) return 0;
  in.vmi_ = c.value * kDotsPerInch / 48;
  if (in.atTop_) in.y_ = in.FirstBaseline();
  return 0;
}

// ESC &l#D: the line spacing in lines per inch.
std::size_t CommandTable::LinesPerInch(In& in, C c) {
  if (c.value <= 0 || c.value > 48) return 0;
  in.vmi_ = kDotsPerInch / c.value;
  if (in.atTop_) in.y_ = in.FirstBaseline();
  return 0;
}

// ESC &l#L: perforation skip on or off.
std::size_t CommandTable::PerforationSkip(In& in, C c) {
  in.perforationSkip_ = c.value != 0;
  return 0;
}

// ESC &l#X: the copies of each page.
std::size_t CommandTable::Copies(In& in, C c) {
  in.copies_ = std::clamp(static_cast<int>(c.value), 1, 99);
  return 0;
}

// ESC &l#H: the paper source; 0 ejects the page.
std::size_t CommandTable::PaperSource(In& in, C c) {
  if (c.value == 0 && (in.HasMarks() || in.pendingEject_)) in.Eject(PageEnd::kPageControl);
  return 0;
}

// ESC &l#S: simplex, or duplex bound on the long or the short edge.
std::size_t CommandTable::Duplex(In& in, C c) {
  in.SetDuplex(static_cast<int>(c.value));
  return 0;
}

// ESC &a#G: prints the page and goes on on the next side, the front or the back.
std::size_t CommandTable::SideSelect(In& in, C c) {
  in.SelectSide(static_cast<int>(c.value));
  return 0;
}

// ESC &d#D: underlining on, fixed or floating; both are drawn just under the baseline.
std::size_t CommandTable::UnderlineOn(In& in, C) {
  in.underline_ = true;
  return 0;
}

// ESC &d@: underlining off.
std::size_t CommandTable::UnderlineOff(In& in, C) {
  in.underline_ = false;
  in.EndUnderline();
  return 0;
}

// ESC &a#L: the left margin in columns.
std::size_t CommandTable::LeftMargin(In& in, C c) {
  const double left = c.value * in.hmi_;
  if (c.value >= 0 && left < in.rightMargin_) {
    in.leftMargin_ = left;
    in.x_ = std::max(in.x_, in.leftMargin_);
  }
  return 0;
}

// ESC &a#M: the right margin: the right edge of the given column.
std::size_t CommandTable::RightMargin(In& in, C c) {
  const double right = std::min((c.value + 1) * in.hmi_, in.geometry_.logicalWidth);
  if (c.value >= 0 && right > in.leftMargin_) in.rightMargin_ = right;
  return 0;
}

// ESC &a#C: the cursor to a column, or by columns with a sign.
std::size_t CommandTable::Column(In& in, C c) {
  in.x_ =
      std::clamp((c.signedValue ? in.x_ : 0) + c.value * in.hmi_, 0.0, in.geometry_.logicalWidth);
  return 0;
}

// ESC &a#H: the cursor across in decipoints.
std::size_t CommandTable::AcrossDecipoints(In& in, C c) {
  in.x_ = std::clamp((c.signedValue ? in.x_ : 0) + c.value * kDecipoint, 0.0,
                     in.geometry_.logicalWidth);
  return 0;
}

// ESC &a#R: the cursor to a row, or by rows with a sign.
std::size_t CommandTable::Row(In& in, C c) {
  in.MovedDown();
  in.y_ = std::clamp((c.signedValue ? in.y_ : in.FirstBaseline()) + c.value * in.vmi_, 0.0,
                     in.geometry_.logicalLength);
  return 0;
}

// ESC &a#V: the cursor down in decipoints from the top margin, or by them with a sign.
std::size_t CommandTable::DownDecipoints(In& in, C c) {
  in.MovedDown();
  in.y_ = std::clamp((c.signedValue ? in.y_ : in.topMargin_) + c.value * kDecipoint, 0.0,
                     in.geometry_.logicalLength);
  return 0;
}

// ESC *p#X: the cursor across in units.
std::size_t CommandTable::AcrossUnits(In& in, C c) {
  in.x_ =
      std::clamp((c.signedValue ? in.x_ : 0) + in.Units(c.value), 0.0, in.geometry_.logicalWidth);
  return 0;
}

// ESC *p#Y: the cursor down in units from the top margin.
std::size_t CommandTable::DownUnits(In& in, C c) {
  in.MovedDown();
  in.y_ = std::clamp((c.signedValue ? in.y_ : in.topMargin_) + in.Units(c.value), 0.0,
                     in.geometry_.logicalLength);
  return 0;
}

// ESC &k#H: the character spacing in 1/120 inch.
std::size_t CommandTable::CharacterSpacing(In& in, C c) {
  if (c.value >= 0) in.hmi_ = c.value * kDotsPerInch / 120;
  return 0;
}

// ESC &k#S: the pitch mode: 10, 16.67 or 12 characters an inch.
std::size_t CommandTable::PitchMode(In& in, C c) {
  if (c.value == 0) in.hmi_ = 30;
  if (c.value == 2) in.hmi_ = kDotsPerInch / 16.67;
  if (c.value == 4) in.hmi_ = 25;
  return 0;
}

// ESC &k#G: what CR, LF and FF also do.
std::size_t CommandTable::LineTermination(In& in, C c) {
  if (c.value >= 0 && c.value <= 3) in.lineTermination_ = static_cast<int>(c.value);
  return 0;
}

// ESC &s#C: end-of-line wrap; 0 turns it on.
std::size_t CommandTable::EndOfLineWrap(In& in, C c) {
  in.wrap_ = c.value == 0;
  return 0;
}

// ESC &u#D: the units per inch of the unit moves.
std::size_t CommandTable::UnitsPerInch(In& in, C c) {
  if (c.value > 0) in.unitsPerInch_ = c.value;
  return 0;
}

// ESC &p#X: transparent data: every byte printed as a character.
std::size_t CommandTable::TransparentData(In& in, C c) {
  return in.BeginData(Interpreter::Download::kTransparent, 0, c);
}

// ESC (#X: the primary font by its ID.
std::size_t CommandTable::FontById(In& in, C c) {
  in.SelectSoftFont(static_cast<int>(c.value));
  return 0;
}

// ESC )#X: the secondary font by its ID, printed between SO and SI.
std::size_t CommandTable::SecondaryById(In& in, C c) {
  in.secondaryId_ = static_cast<int>(c.value);
  if (in.shifted_) in.Shift(true);
  return 0;
}

// ESC (#L: the symbol set of the primary font, by its value and letter.
std::size_t CommandTable::SymbolSet(In& in, C c) {
  in.symbolSet_ = std::to_string(static_cast<int>(c.value)) + c.letter;
  in.SelectByAttributes();
  return 0;
}

// ESC (s#W: a character of the font being downloaded.
std::size_t CommandTable::CharacterDownload(In& in, C c) {
  return in.BeginData(Interpreter::Download::kCharacter, kCharacterBytesKept, c);
}

// ESC (s#H: the pitch of the primary font.
std::size_t CommandTable::Pitch(In& in, C c) {
  if (c.value > 0) in.pitch_ = c.value;
  in.SelectByAttributes();
  return 0;
}

// ESC (s#V: the height of the primary font in points.
std::size_t CommandTable::Height(In& in, C c) {
  if (c.value > 0) in.heightPoints_ = c.value;
  in.SelectByAttributes();
  return 0;
}

// ESC (s#B: the stroke weight of the primary font.
std::size_t CommandTable::StrokeWeight(In& in, C c) {
  in.weight_ = std::clamp(static_cast<int>(c.value), -7, 7);
  in.SelectByAttributes();
  return 0;
}

// ESC (s#P, #S and #T: spacing, style and typeface: the built-in face serves for all.
std::size_t CommandTable::Attribute(In& in, C) {
  in.SelectByAttributes();
  return 0;
}

// ESC )s#W: the header of a font being downloaded.
std::size_t CommandTable::FontHeaderDownload(In& in, C c) {
  return in.BeginData(Interpreter::Download::kHeader, kHeaderBytesKept, c);
}

// ESC *c#D: the ID of the font the next font commands name.
std::size_t CommandTable::FontId(In& in, C c) {
  in.fontId_ = static_cast<int>(c.value);
  return 0;
}

// ESC *c#E: the code of the next character downloaded.
std::size_t CommandTable::CharacterCode(In& in, C c) {
  in.charCode_ = static_cast<std::uint8_t>(static_cast<int>(c.value) & 0xFF);
  return 0;
}

// ESC *c#F: font control: delete fonts, make one temporary or permanent.
std::size_t CommandTable::FontControl(In& in, C c) {
  in.FontControl(static_cast<int>(c.value));
  return 0;
}

// ESC *c#A: the rule width in units.
std::size_t CommandTable::RuleWidthUnits(In& in, C c) {
  in.ruleWidth_ = in.Units(std::max(0.0, c.value));
  return 0;
}

// ESC *c#B: the rule height in units.
std::size_t CommandTable::RuleHeightUnits(In& in, C c) {
  in.ruleHeight_ = in.Units(std::max(0.0, c.value));
  return 0;
}

// ESC *c#H: the rule width in decipoints.
std::size_t CommandTable::RuleWidthDecipoints(In& in, C c) {
  in.ruleWidth_ = std::max(0.0, c.value) * kDecipoint;
  return 0;
}

// ESC *c#V: the rule height in decipoints.
std::size_t CommandTable::RuleHeightDecipoints(In& in, C c) {
  in.ruleHeight_ = std::max(0.0, c.value) * kDecipoint;
  return 0;
}

// ESC *c#P: fills the rule at the cursor; 1 (white) leaves nothing.
std::size_t CommandTable::FillRule(In& in, C c) {
  if (c.value != 1) in.FillRule();
  return 0;
}

std::size_t CommandTable::Nothing(In&, C) {
  return 0;
}

}  // namespace quillet::render
