#include "printer/sheet_composer.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/extra_characters.hpp"
#include "platform/files/page_files.hpp"
#include "printer/setup.hpp"
#include "printer/text_lines.hpp"

namespace quillet::printer {
namespace {

constexpr int kPageLines = 66;

struct Variant {
  bool landscape;
  bool highOnLeft;      // landscape: the higher page (input 2) stands on the left
  bool setupOnPageOne;  // the first-header form opens with SetupString
  int firstHeaderTab;   // landscape first-header tab column; 0: no first-header form
  // The columns a header has on every sheet side of the layout without its line breaking:
  // the narrowest place it takes. Booklet: the second header of the first sheet, from column
  // 127 (the 34 set-up characters counted) to the 180-column line width. Two-up: the second
  // header of pages 1 and 2, from column 138 to the page's last column, 176. Portrait: after
  // the 29 set-up characters, up to the 90-column line width.
  int headerRoom;
};

// A footer ends before the page number's column 40 (and, in landscape, 132).
constexpr int kFooterRoom = 39;

Variant VariantOf(Pass pass) {
  switch (pass) {
    case Pass::kBookletSideOne:
      return {true, true, true, 127, 53};
    case Pass::kBookletSideTwo:
      return {true, false, false, 0, 53};
    case Pass::kLandscapeSingle:
      return {true, false, false, 138, 39};
    case Pass::kPortraitSingle:
      return {false, false, true, 0, 60};
    case Pass::kPortraitSideOne:
      return {false, false, true, 0, 60};
    case Pass::kPortraitSideTwo:
      return {false, false, false, 0, 60};
  }
  throw std::invalid_argument("unknown pass");
}

// The text up to room columns, counted as the channel counts them (the bytes from a blank
// up); cutAt becomes room when anything but blanks was left out.
std::string_view Fit(std::string_view text, int room, int& cutAt) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 32) continue;
    if (columns == room) {
      if (text.find_first_not_of(' ', i) != std::string_view::npos) cutAt = room;
      return text.substr(0, i);
    }
    ++columns;
  }
  return text;
}

// The duplex command goes with the set-up string of a double-sided job's first side.
std::string DuplexOf(const Job& job, Pass pass) {
  if (!job.duplex) return {};
  if (pass == Pass::kBookletSideOne) return DuplexCommand(true);
  if (pass == Pass::kPortraitSideOne) return DuplexCommand(false);
  return {};
}

LineReader OpenPage(const Job& job, int page) {
  return LineReader(job.reader != nullptr ? job.reader->Open(page)
                                          : job.files.OpenRegular(platform::PageFileName(page)),
                    LineEnds::kCrLf);
}

// A page read to its end goes back to the reader that opened it, to be closed there.
void ClosePage(const Job& job, LineReader& page) {
  if (job.reader == nullptr) {
    page.Close();
    return;
  }
  job.reader->Done(page.Release());
}

// The view holds until the page is read again.
std::string_view ReadPageLine(LineReader& page, std::string& storage) {
  std::string_view line;
  if (!page.NextView(line, storage)) throw TrappedError(err::kInputPastEnd);
  return line;
}

std::string PageNumberText(const Job& job, int page) {
  return job.settings.PageNumbers() ? " " + std::to_string(page) : std::string();
}

// A key stops the whole job: what is not yet handed to the printer is dropped, the printer is
// reset and nothing more is printed. A key that gave a port's wait up is taken here too.
bool StopRequested(Job& job) {
  const bool noticed = job.printer.StoppedByKey;
  if (!job.view.StopRequested() && !noticed) return false;
  job.channel.Abandon(job.printer.ResetString);
  return true;
}

// A serial printer is given time after each page line; the device name must match exactly.
void Pace(Job& job) {
  const std::string_view port = std::string_view(job.settings.OutputDevice).substr(0, 5);
  if (port == "COM1:" || port == "COM2:") WaitTicks(job.view, job.clock, 5);
}

// Whether a page line holds characters of the job's fonts.
bool HasExtras(const Job& job, std::string_view line) {
  return job.printer.ExtraCells &&
         line.find(static_cast<char>(platform::kExtraMark)) != std::string_view::npos;
}

// A page line with characters of the job's fonts: the rest as Write() takes it; each run of
// them (with the blanks between) shifted out to their font and back in, each shift followed by
// the body's spacing, the font made the secondary one by its ID where the line has not made it
// so yet. The shifts, the spacing and the ID are printer commands and take no column; each
// character takes one.
void WriteExtrasText(const Job& job, OutputChannel& out, std::string_view text) {
  const std::string& spacing = job.printer.ShiftSpacing;
  using platform::IsExtraCell;
  if (job.printer.FontString.empty()) {
    // No fonts (none needed, or none could be made): each is the stand-in, counted when the
    // fonts were made, and the document's own shift its byte as always.
    out.Write(platform::WithStandIns(text));
    return;
  }
  const auto fontAt = [&text](std::size_t i) {
    return static_cast<unsigned char>(text[i + 1]) - platform::kExtraFontBase;
  };
  // The document's own shift out would print what follows in the job's font: it is left out
  // (it took no column, and shifted to a font that was the printer's own).
  const auto writePlain = [&out](std::string_view plain) {
    for (std::size_t so;
         (so = plain.find(static_cast<char>(platform::kExtraMark))) != std::string_view::npos;) {
      out.Write(plain.substr(0, so));
      plain.remove_prefix(platform::IsLiteralShiftCell(plain, so) ? so + 3 : so + 1);
    }
    out.Write(plain);
  };
  const std::string shiftOut = static_cast<char>(platform::kExtraMark) + spacing;
  const std::string shiftIn = static_cast<char>(platform::kExtraShiftIn) + spacing;
  const std::size_t n = text.size();
  // Whether a character of the font with this byte stands at k.
  const auto inFont = [&text, n](std::size_t k, char fontByte) {
    return k + 2 < n && static_cast<unsigned char>(text[k]) == platform::kExtraMark &&
           text[k + 1] == fontByte &&
           platform::IsExtraCode(static_cast<unsigned char>(text[k + 2]));
  };
  int secondary = -1;
  std::size_t i = 0;
  std::string run;
  while (i < n) {
    std::size_t j = text.find(static_cast<char>(platform::kExtraMark), i);
    while (j != std::string_view::npos && !IsExtraCell(text, j)) {
      j = text.find(static_cast<char>(platform::kExtraMark), j + 1);
    }
    if (j == std::string_view::npos) {
      writePlain(text.substr(i));
      return;
    }
    if (j > i) writePlain(text.substr(i, j - i));
    const int font = fontAt(j);
    if (font != secondary) {
      out.WriteControl("\x1b)" + std::to_string(platform::kExtraFontFirstId + font) + "X");
      secondary = font;
    }
    out.WriteControl(shiftOut);
    // The codes of the run, and the blanks between them, written into room made once.
    run.resize(n);
    char* to = run.data();
    const char fontByte = text[j + 1];
    std::size_t k = j;
    for (;;) {
      if (inFont(k, fontByte)) {
        *to++ = text[k + 2];
        k += 3;
        continue;
      }
      std::size_t b = k;
      while (b < n && text[b] == ' ') ++b;
      if (b == k || !inFont(b, fontByte)) break;
      for (; k < b; ++k) *to++ = ' ';
    }
    run.resize(static_cast<std::size_t>(to - run.data()));
    out.Write(run);
    out.WriteControl(shiftIn);
    i = k;
  }
}

// The cursor moved across by dots (300 an inch), not counted as columns; nothing for 0.
void MoveAcross(OutputChannel& out, int dots) {
  if (dots == 0) return;
  out.WriteControl("\x1b*p" + std::string(dots > 0 ? "+" : "-") +
                   std::to_string(dots > 0 ? dots : -dots) + "X");
}

}  // namespace

SideResult PrintLandscapeSide(Job& job, Pass pass, int LowPage, int HighPage, int creepDots) {
  const Variant v = VariantOf(pass);
  if (!v.landscape) throw std::invalid_argument("not a landscape pass");
  OutputChannel& out = job.channel;
  const settings::Settings& s = job.settings;
  const Borders& b = job.printer.borders;

  LineReader low = OpenPage(job, LowPage);
  LineReader high = OpenPage(job, HighPage);
  const std::string_view header = Fit(s.Header, v.headerRoom, job.printer.HeaderCutAt);
  const std::string_view footer = Fit(s.Footer, kFooterRoom, job.printer.FooterCutAt);

  // With a creep every line starts the left page moved right, and moves back twice as far
  // before the right page.
  const int d = creepDots;
  if (LowPage == 1 && v.firstHeaderTab != 0) {
    if (v.setupOnPageOne) WriteSetupString(out, job.printer, DuplexOf(job, pass));
    MoveAcross(out, d);
    out.Write(header);
    MoveAcross(out, -2 * d);
    out.TabTo(v.firstHeaderTab);
  } else {
    MoveAcross(out, d);
    out.Write(header);
    MoveAcross(out, -2 * d);
    out.TabTo(93);
  }
  out.WriteLine(header);

  MoveAcross(out, d);
  out.Write(b.TopBorder);
  MoveAcross(out, -2 * d);
  out.TabTo(93);
  out.WriteLine(b.TopBorder);

  LinePrinted at{pass, LowPage, HighPage, job.printer.CopiesDone + 1, 0};
  std::string lowStorage, highStorage;
  for (int k = 1; k <= kPageLines; ++k) {
    if (StopRequested(job)) return SideResult::kStopped;
    const std::string_view lowLine = ReadPageLine(low, lowStorage);
    const std::string_view highLine = ReadPageLine(high, highStorage);
    const std::string_view left = v.highOnLeft ? highLine : lowLine;
    const std::string_view right = v.highOnLeft ? lowLine : highLine;
    const bool extras = HasExtras(job, left) || HasExtras(job, right);
    if (d == 0 && !extras) {
      out.WriteLinePieces({{b.SideBorder},
                           {" "},
                           {left},
                           {{}, 84},
                           {b.SideBorder},
                           {{}, 93},
                           {b.SideBorder},
                           {" "},
                           {right},
                           {{}, 176},
                           {b.SideBorder}});
    } else {
      // The same pieces, the creep's moves and the page lines' shifts between them.
      const auto writeText = [&](std::string_view text) {
        if (extras) {
          WriteExtrasText(job, out, text);
        } else {
          out.Write(text);
        }
      };
      MoveAcross(out, d);
      out.Write(b.SideBorder);
      out.Write(" ");
      writeText(left);
      out.TabTo(84);
      out.Write(b.SideBorder);
      MoveAcross(out, -2 * d);
      out.TabTo(93);
      out.Write(b.SideBorder);
      out.Write(" ");
      writeText(right);
      out.TabTo(176);
      out.WriteLine(b.SideBorder);
    }
    Pace(job);
    at.line = k;
    job.view.Printed(at);
  }
  ClosePage(job, low);
  ClosePage(job, high);

  MoveAcross(out, d);
  out.Write(b.BottomBorder);
  MoveAcross(out, -2 * d);
  out.TabTo(93);
  out.WriteLine(b.BottomBorder);

  MoveAcross(out, d);
  out.Write(footer);
  out.TabTo(40);
  out.Write(PageNumberText(job, v.highOnLeft ? HighPage : LowPage));
  MoveAcross(out, -2 * d);
  out.TabTo(93);
  out.Write(footer);
  out.TabTo(132);
  out.WriteLine(PageNumberText(job, v.highOnLeft ? LowPage : HighPage));
  out.WriteLine(" ");
  out.WriteLine(" ");
  return SideResult::kDone;
}

SideResult PrintPortraitSide(Job& job, Pass pass, int LowPage) {
  const Variant v = VariantOf(pass);
  if (v.landscape) throw std::invalid_argument("not a portrait pass");
  OutputChannel& out = job.channel;
  const settings::Settings& s = job.settings;
  const Borders& b = job.printer.borders;

  LineReader page = OpenPage(job, LowPage);
  const std::string_view header = Fit(s.Header, v.headerRoom, job.printer.HeaderCutAt);
  const std::string_view footer = Fit(s.Footer, kFooterRoom, job.printer.FooterCutAt);

  if (LowPage == 1 && v.setupOnPageOne) {
    WriteSetupString(out, job.printer, DuplexOf(job, pass));
  }
  out.WriteLine(header);
  out.WriteLine(b.TopBorder);

  LinePrinted at{pass, LowPage, 0, job.printer.CopiesDone + 1, 0};
  std::string storage;
  for (int k = 1; k <= kPageLines; ++k) {
    if (StopRequested(job)) return SideResult::kStopped;
    const std::string_view line = ReadPageLine(page, storage);
    if (HasExtras(job, line)) {
      WriteExtrasText(job, out, line);
      out.WriteLine();
    } else {
      out.WriteLine(line);
    }
    Pace(job);
    at.line = k;
    job.view.Printed(at);
  }
  ClosePage(job, page);

  out.WriteLine(b.BottomBorder);
  out.Write(footer);
  out.TabTo(40);
  out.WriteLine(PageNumberText(job, LowPage));
  out.WriteLine(" ");
  return SideResult::kDone;
}

}  // namespace quillet::printer
