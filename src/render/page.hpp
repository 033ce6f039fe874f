// What a PCL printer puts on one sheet side: glyphs and filled rules placed in physical units,
// with the faces they are drawn in, and the report of what did not fit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillet::render {

// Positions are in dots of 1/300 inch from the top left corner of the sheet side as it is read
// (a landscape side is wider than it is tall).
inline constexpr double kDotsPerInch = 300.0;

struct SoftFont;

// The face a glyph is drawn in: the built-in monospace face at a pitch and height, or a
// downloaded bitmap font by its ID.
struct Face {
  bool soft = false;
  int fontId = -1;                       // soft: the ID it was selected by
  std::shared_ptr<const SoftFont> font;  // soft: the bitmaps
  double cellWidth = 30;                 // dots: the horizontal advance (HMI)
  double lineHeight = 50;                // dots: the line spacing (VMI)
  double heightPoints = 12;              // the font height asked for
  int weight = 0;                        // stroke weight, -7 .. 7
  std::string symbolSet = "8U";

  bool operator==(const Face& o) const {
    return soft == o.soft && fontId == o.fontId && font == o.font && cellWidth == o.cellWidth &&
           lineHeight == o.lineHeight && heightPoints == o.heightPoints && weight == o.weight &&
           symbolSet == o.symbolSet;
  }
};

struct Glyph {
  float x = 0, y = 0;       // dots: the left end of the cell on the baseline
  std::uint16_t face = 0;   // index into Page::faces
  std::uint8_t code = 0;    // the character code as sent
  std::int32_t line = 0;    // 1-based text line, counted from the top margin at the line spacing
  std::int32_t column = 0;  // 1-based column from the left edge of the logical page
};

struct Rule {
  double x = 0, y = 0, width = 0, height = 0;  // dots
};

enum class PageEnd {
  kFormFeed,     // FF
  kTextLength,   // a line feed past the bottom margin (perforation skip)
  kPageBottom,   // a line feed past the foot of the logical page
  kReset,        // ESC E on a page with marks
  kPageControl,  // a new orientation, page size, paper source or duplex mode on a page with marks
  kSideSelect,   // a choice of the sheet's front or back side
  kStreamEnd,    // the stream ended with marks on the page
};

struct Page {
  int number = 0;                // 1-based, in the order the printer prints
  int sheet = 0;                 // 1-based: the sheet of paper the page is printed on
  bool back = false;             // printed on the back of its sheet (duplex)
  double width = 0, height = 0;  // dots, as read
  bool landscape = false;
  // Printed in the reverse orientation (ESC &l2O, &l3O): the page a half turn round on the
  // sheet, so that it reads upside down beside a page of the plain orientation.
  bool turned = false;
  std::vector<Face> faces;
  std::vector<Glyph> glyphs;
  std::vector<Rule> rules;
  PageEnd end = PageEnd::kFormFeed;
};

// What the report says of one page.
struct PageReport {
  int number = 0;
  bool back = false;
  PageEnd end = PageEnd::kFormFeed;
  int marks = 0;
  int clipped = 0;                 // marks that fell outside the text area or printable area
  std::vector<std::string> clips;  // where the first few of them stood
  bool spilled = false;            // its last line held marks when the text length ran out
  // Begun by the page before it running out of lines, and its text resumes below its first line
  // where the page that began the run had text on its first line: the break fell inside a sheet
  // side, so the page before holds the start of the next side.
  int runOnLine = 0;  // the line its text resumes on, or 0
};

// The whole stream's report. Pages with nothing to say are only counted, so that a stream of
// any length keeps a report of bounded size.
struct Report {
  std::string paper;
  int pages = 0;
  int clipped = 0;                   // marks clipped, over all pages
  int spilled = 0;                   // pages that spilled
  int runOn = 0;                     // pages where sheet sides run together
  int backs = 0;                     // pages printed on the back of a sheet
  std::vector<int> backPages;        // their numbers, the first few
  int turned = 0;                    // pages printed in the reverse orientation
  std::vector<int> turnedPages;      // their numbers, the first few
  int undrawn = 0;                   // pages past the page limit: counted, not drawn
  std::vector<PageReport> problems;  // the pages with marks clipped, a spill or a run-on
  std::vector<std::string> notes;    // fonts skipped, commands not modelled, limits reached
  // The numbers a landscape page's last line holds, one in each half (a folded booklet's
  // footer: the left page's number and the right's), page by page; {0, 0} where it holds
  // not just those two. Kept for the first pages only.
  std::vector<std::pair<int, int>> footerNumbers;
  bool clean() const { return clipped == 0 && spilled == 0 && runOn == 0; }
};

// A booklet's signatures, as the footers' page numbers show them: the sheets of each, in print
// order; empty when the pages do not read as a booklet's (no numbers, or not in its order).
// Without backs the first half of the pages are the sheets' fronts and the rest their backs;
// with them, each back follows its front.
std::vector<int> SignaturesOf(const Report& report);

// The report as lines of text, one summary line then one line per page that needs a word.
std::string FormatReport(const Report& report);

// Takes pages as the renderer finishes them, one at a time.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void Take(const Page& page) = 0;
  // No more pages. Throws std::runtime_error when the output cannot be completed.
  virtual void Finish() {}
};

}  // namespace quillet::render
