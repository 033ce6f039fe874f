// Plays a PCL byte stream as a printer would: cursor, margins, text length, line spacing, pitch,
// fonts (built-in and downloaded) and page ends. Pages go to a PageSink as each one ends, so a
// stream of any length is held one page at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "render/page.hpp"
#include "render/paper.hpp"
#include "render/pcl_parser.hpp"
#include "render/soft_font.hpp"

namespace quillet::render {

// Limits that keep any stream, however odd, within bounded memory.
inline constexpr std::size_t kMaxGlyphsPerPage = 400000;
inline constexpr std::size_t kMaxRulesPerPage = 20000;
inline constexpr std::size_t kMaxSoftFontBytes = 8u << 20;
inline constexpr std::size_t kMaxFonts = 64;
inline constexpr std::size_t kMaxNotes = 50;

inline constexpr double kPositionEpsilon =
    0.01;  // dots: rounding of positions worked out in inches
inline constexpr double kDecipoint = kDotsPerInch / 720.0;

// The parameterized commands, one named handler each (pcl_commands.cpp).
struct CommandTable;

class Interpreter : private CommandHandler {
 public:
  Interpreter(PaperSize paper, PageSink& sink);
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Pages past this many are counted in the report but not handed to the sink; 0: no limit.
  void LimitPages(int pages) { maxPages_ = pages; }
  void Feed(std::string_view bytes) { parser_.Feed(bytes); }
  // The stream has ended: a page with marks on it is printed, and the sink finished.
  void Finish();
  const Report& report() const { return report_; }

 private:
  friend  // The parameterized commands, one named handler each (pcl_commands.cpp).
      struct CommandTable;
  enum class Download { kNone, kHeader, kCharacter, kTransparent, kSkip };

  void Text(std::uint8_t byte) override;
  void Escape(char c) override;
  std::size_t Parameterized(const Command& command) override;
  void Data(std::string_view bytes) override;
  void DataEnd() override;

  void ResetState();
  void SetOrientation(bool landscape, bool turned = false);
  void DefaultMargins();
  double FirstBaseline() const { return topMargin_ + 0.75 * vmi_; }
  double BottomMargin() const { return topMargin_ + textLength_; }
  double FontHmi() const;
  void LineFeed();
  void CarriageReturn() { x_ = leftMargin_; }
  void MovedDown();
  void Settle();
  void Eject(PageEnd why);
  void Hand(Page& page, PageReport& report);
  void FlushHeldFront();
  void NewSheet();
  void SelectSide(int side);
  void SetDuplex(int mode);
  void PrintCharacter(std::uint8_t code);
  bool PrintsControlCode(std::uint8_t code) const;
  void Underline(double from, double to);
  void EndUnderline();
  void Clip(const char* where);
  void Note(std::string text);
  std::uint16_t CurrentFace();
  std::uint16_t FindFace();
  const SoftFont* SelectedFont() const;
  void SelectSoftFont(int id);
  void Shift(bool out);
  void SelectByAttributes();
  double Units(double value) const { return value * kDotsPerInch / unitsPerInch_; }
  bool HasMarks() const {
    return !page_.glyphs.empty() || !page_.rules.empty() || underlineRun_.has_value();
  }
  int LineOf(double y) const;
  void Unknown(const Command& c);
  std::size_t BeginData(Download kind, std::size_t keep, const Command& c);
  void FontControl(int value);
  void FillRule();

  PclParser parser_;
  PageSink& sink_;
  PaperSize paper_;
  Report report_;
  std::set<std::string> unknown_;
  std::set<std::string> notedSymbolSets_;
  std::set<int> notedMissing_;
  int notedCharacters_ = 0;
  bool glyphLimitNoted_ = false;

  // The page being built and what the report will say of it.
  Page page_;
  PageReport pageReport_;
  int lastMarkLine_ = -1;
  int maxPages_ = 0;

  // A line feed past the text length (or the foot of the page) ends the page, but the next page
  // begins only when something is put on it: a form feed or a reset then is the same one eject.
  std::optional<PageEnd> pendingEject_;
  bool pendingSpill_ = false;  // the page's last line held marks when its lines ran out
  // The page was begun by the one before running out of lines, the cursor then on this line;
  // cleared once its first mark shows whether text resumes there or further down. A page so
  // begun runs on when the last page begun otherwise (by a form feed, a reset or the stream's
  // start: where a sheet side surely begins) held a mark on its first line, and this one's text
  // resumes further down.
  std::optional<int> overflowLine_;
  bool begunByOverflow_ = false;
  bool firstLineMarked_ = false;  // the page holds a mark on its first line
  bool sideTopMarked_ = false;    // so did the last page begun other than by running out

  // Duplex: 0 simplex, 1 long-edge and 2 short-edge binding; the page being built goes on the
  // back of its sheet. With copies, a front waits for its back so that each copy is a sheet.
  int duplex_ = 0;
  bool back_ = false;
  int sheets_ = 0;
  bool lastHandedFront_ = false;  // the last page handed to the sink was a front
  std::optional<std::pair<Page, PageReport>> heldFront_;

  // Underlining and the stretch of the current line underlined so far.
  bool underline_ = false;
  std::optional<Rule> underlineRun_;
  bool display_ = false;  // display functions: every byte is printed, CR also ends the line

  // Printer state, in dots; the cursor's y is its baseline on the logical page.
  bool landscape_ = false;
  bool turned_ = false;  // the reverse orientation: the logical page a half turn round
  PageGeometry geometry_;
  double vmi_ = 50, hmi_ = 30;
  double topMargin_ = 150, textLength_ = 0;
  double leftMargin_ = 0, rightMargin_ = 0;
  double x_ = 0, y_ = 0;
  double lastAdvance_ = 30;
  bool atTop_ = true;  // nothing has moved the cursor down since the page began
  double ruleWidth_ = 0, ruleHeight_ = 0;
  bool perforationSkip_ = true;
  bool wrap_ = false;
  int lineTermination_ = 0;
  double unitsPerInch_ = 300;
  int copies_ = 1;

  // The primary font: by attributes (built-in face) or a downloaded font by its ID.
  std::string symbolSet_ = "8U";
  double pitch_ = 10, heightPoints_ = 12;
  int weight_ = 0;
  std::optional<int> selectedId_;
  // The secondary font: a downloaded font by its ID, printed while shifted out (SO to SI).
  std::optional<int> secondaryId_;
  bool shifted_ = false;
  std::optional<Face> lastFace_;
  // The page's face the last built-in glyph was given: a run of text in one face finds it
  // without building a face for each glyph.
  std::size_t lastBuiltIn_ = static_cast<std::size_t>(-1);

  // Soft fonts and the download in progress.
  std::map<int, std::shared_ptr<SoftFont>> fonts_;
  std::set<int> permanent_;
  std::set<int> unreadable_;
  int fontId_ = 0;
  std::uint8_t charCode_ = 0;
  std::optional<std::uint8_t> lastChar_;
  std::size_t fontBytes_ = 0;
  Download download_ = Download::kNone;
  std::string data_;
  std::size_t dataLimit_ = 0;
};

}  // namespace quillet::render
