// The document as a sequence of lines, read with bounded memory: of each line only what can be
// drawn in the preview rows is kept, together with the facts the page splitter asks about it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.hpp"

namespace quillet::paginate {

// Cells of screen rows 21-22: as much of a line as is ever drawn.
inline constexpr int kDrawnCells = 160;

struct DocumentLine {
  // The start of the line in the PC character set, cut where its drawn form would pass
  // kDrawnCells (a tab reaches the next column 8k + 1), with its first form feed made a blank.
  std::string drawn;
  // 1-based position of the first form feed, 0 when the line holds none.
  std::uint64_t formFeedPos = 0;
  // The line is a form feed followed by nothing but blanks.
  bool bareFormFeed = false;
};

// Lines end with CR LF, LF or a lone CR; byte 26 ends the document, and a UTF-8 byte-order mark
// at its very start is skipped. A line that is valid UTF-8 and holds a character beyond ASCII is
// turned into the PC character set ("?" for a character the set lacks); any other line is taken
// byte for byte.
class DocumentReader {
 public:
  explicit DocumentReader(std::unique_ptr<platform::InputFile> file);

  // The next line, or false at the end of the document.
  bool Next(DocumentLine& line);
  void Close() { file_->Close(); }

 private:
  int Get();

  std::unique_ptr<platform::InputFile> file_;
  std::string ahead_;  // bytes read ahead (a lone CR's follower, a start that was no mark)
  bool ended_ = false;
};

}  // namespace quillet::paginate
