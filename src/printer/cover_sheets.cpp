#include "printer/cover_sheets.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/cp437.hpp"
#include "platform/errors.hpp"
#include "platform/extra_characters.hpp"
#include "platform/utf8_characters.hpp"
#include "printer/text_lines.hpp"

namespace quillet::printer {
namespace {

constexpr std::size_t kFontChunk = 64 * 1024;
// Cover lines go out in pieces of this size, so that a line of any length takes bounded memory.
constexpr std::size_t kCoverPiece = 64 * 1024;

bool IsSet(std::string_view name) {
  return name.find_last_not_of(' ') != std::string_view::npos;
}

// Whether a file or folder of the name (up to a NUL in it) exists.
bool Found(const platform::FileSystem& files, std::string_view name) {
  return files.Exists(name.substr(0, name.find('\0')));
}

// How far into a cover sheet file its reading as UTF-8 is tried: far past any cover sheet, and
// a file without end (a device) is still decided at once. Its letters beyond the PC set get
// their places in the cover's fonts as far as this too; one first met past it is a stand-in.
constexpr std::size_t kCoverLookAhead = 1 << 20;

constexpr char32_t kBeta = U'\u03B2';  // the PC set prints it as the sharp s

// A character the PC set lacks that a font of the cover prints: one whose stand-in is "?"
// (and beta, which the PC set has only as the sharp s), as in the document.
bool WantsFont(char32_t u, std::string_view standIn) {
  return (standIn == "?" || u == kBeta) && platform::PrintableAsExtra(u);
}

// A cover sheet file read once before it prints: whether it reads as UTF-8 (up to its character
// 26, as far as it is looked at) and holds a character beyond ASCII, as an editor of today
// writes one, so that it is printed in the PC character set as the document is (any other file
// is already in the PC set); and the places of the letters its fonts print.
struct CoverScan {
  bool utf8 = false;
  platform::ExtraCharacters letters;
};

CoverScan ScanCover(const platform::FileSystem& files, std::string_view name) {
  CoverScan scan;
  std::unique_ptr<platform::InputFile> file = files.OpenRead(name);
  platform::Utf8Decoder decoder;
  platform::Utf8Characters characters;
  std::string chunk(kFontChunk, '\0'), cell;
  const auto take = [&](char32_t u) {
    if (u < 0x80) return;
    if (const std::string standIn = platform::Cp437Text(u); WantsFont(u, standIn)) {
      cell.clear();
      scan.letters.Append(u, cell);
      scan.letters.Keep();
    }
  };
  const auto raw = [](std::string_view) {};
  bool first = true;
  for (std::size_t seen = 0; seen < kCoverLookAhead && decoder.valid();) {
    const std::size_t n = file->Read(chunk.data(), chunk.size());
    if (n == 0) break;
    std::string_view text(chunk.data(), n);
    const std::size_t end = text.find('\x1a');
    text = text.substr(0, end);
    for (char c : text) decoder.Feed(static_cast<unsigned char>(c));
    // The byte-order mark of a UTF-8 file is no character of it.
    if (std::exchange(first, false) && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    characters.Feed(text, take, raw);
    if (end != std::string_view::npos) break;
    seen += n;
  }
  characters.Flush(take);
  file->Close();
  scan.utf8 = decoder.WorthConverting();
  return scan;
}

// The cover's text to the channel, character by character: ASCII and the PC set in the cover's
// font as the PC-set conversion gives them, each letter that has a place in the cover's fonts
// shifted out to its font (made the secondary one by its ID) and back in before anything else.
// The shifts and IDs are printer commands and take no column; each letter takes one.
class CoverWriter {
 public:
  CoverWriter(OutputChannel& out, const std::unordered_map<char32_t, std::size_t>& places)
      : out_(out), places_(places) {}

  void Character(char32_t u) {
    if (u < 0x80) {
      const char c = static_cast<char>(u);
      Plain(std::string_view(&c, 1));
      return;
    }
    const std::string standIn = platform::Cp437Text(u);
    if (WantsFont(u, standIn)) {
      if (const auto at = places_.find(u); at != places_.end()) {
        Letter(at->second);
        return;
      }
    }
    if (standIn == "?") ++standIns_;
    Plain(standIn);
  }
  void Raw(std::string_view bytes) { Plain(bytes); }
  // What is gathered goes to the channel, shifted back in first at a line's end.
  void Send(bool lineEnd) {
    if (lineEnd) ShiftIn();
    out_.Write(text_);
    text_.clear();
  }
  std::uint64_t standIns() const { return standIns_; }

 private:
  void Plain(std::string_view bytes) {
    ShiftIn();
    for (char b : bytes) {
      // The file's own shift out would print what follows in a font of the letters: where the
      // cover has them it is left out (it takes no column).
      if (b == static_cast<char>(platform::kExtraMark) && !places_.empty()) continue;
      text_.push_back(b);
    }
  }
  void Letter(std::size_t slot) {
    const int font = platform::ExtraFont(slot);
    if (shifted_ && secondary_ != font) ShiftIn();
    if (secondary_ != font) {
      Control("\x1b)" + std::to_string(kCoverExtraFontFirstId + font) + "X");
      secondary_ = font;
    }
    if (!shifted_) {
      Control(std::string(1, static_cast<char>(platform::kExtraMark)));
      shifted_ = true;
    }
    text_.push_back(static_cast<char>(platform::ExtraCode(slot)));
  }
  void ShiftIn() {
    if (!shifted_) return;
    Control(std::string(1, static_cast<char>(platform::kExtraShiftIn)));
    shifted_ = false;
  }
  void Control(const std::string& bytes) {
    out_.Write(text_);
    text_.clear();
    out_.WriteControl(bytes);
  }

  OutputChannel& out_;
  const std::unordered_map<char32_t, std::size_t>& places_;
  std::string text_;
  int secondary_ = -1;
  bool shifted_ = false;
  std::uint64_t standIns_ = 0;
};

// The cover's fonts for its letters: made by the caller's maker at the cover font's look, the
// letters no font has taken out of the places (they print as the stand-in).
std::string MakeCoverFonts(std::string_view fontStart, const settings::Settings& settings,
                           const CoverScan& scan, CoverLetters* letters,
                           std::unordered_map<char32_t, std::size_t>& places) {
  places.clear();
  if (!scan.utf8 || scan.letters.empty() || letters == nullptr || !letters->make) return {};
  CoverFontsWanted wanted;
  wanted.look = ReadFontLook(fontStart).value_or(CoverFontLook{});
  wanted.landscape = settings.Landscape();
  wanted.characters = scan.letters.characters();
  CoverFonts made;
  try {
    made = letters->make(wanted);
  } catch (const std::exception&) {
    return {};
  }
  if (made.bytes.empty()) return {};
  for (std::size_t slot = 0; slot < wanted.characters.size(); ++slot) {
    const char32_t u = wanted.characters[slot];
    if (std::find(made.missing.begin(), made.missing.end(), u) == made.missing.end()) {
      places.emplace(u, slot);
    }
  }
  return std::move(made.bytes);
}

std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                    static_cast<unsigned char>(b[at + 1]));
}

}  // namespace

std::optional<CoverFontLook> ReadFontLook(std::string_view fontStart) {
  const std::string_view head = fontStart;
  constexpr std::size_t kHeaderSize = 64;
  for (std::size_t at = head.find("\x1b)s"); at != std::string::npos;
       at = head.find("\x1b)s", at + 1)) {
    std::size_t i = at + 3, size = 0;
    while (i < head.size() && i < at + 9 && head[i] >= '0' && head[i] <= '9') {
      size = size * 10 + static_cast<std::size_t>(head[i++] - '0');
    }
    if (i >= head.size() || head[i] != 'W' || size < kHeaderSize) continue;
    const std::string_view h = head.substr(i + 1, size);
    if (h.size() < kHeaderSize || U16(h, 0) < kHeaderSize) continue;
    // Bitmap fonts only (formats 0 and 20): a scalable one has no size of its own.
    if (h[2] != 0 && h[2] != 20) continue;
    CoverFontLook look;
    look.proportional = h[13] == 1;
    const int cellWidth = U16(h, 8), cellHeight = U16(h, 10);
    double pitch = U16(h, 16) / 4.0;
    double height = (U16(h, 18) + static_cast<unsigned char>(h[41]) / 256.0) / 4.0;
    if (pitch <= 0) pitch = cellWidth;
    if (height <= 0) height = cellHeight;
    if (pitch >= 1 && pitch <= 300) look.pitchDots = pitch;
    if (height > 0) look.points = height * 72.0 / 300;
    look.italic = (h[23] & 3) != 0;
    look.bold = static_cast<signed char>(h[24]) >= 3;
    std::string name(h.substr(48, 16));
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
    }
    look.name = name.substr(0, name.find_last_not_of(' ') + 1);
    if (look.name.find_first_not_of(' ') == std::string::npos) look.name.clear();
    return look;
  }
  return std::nullopt;
}

void CheckCoverFiles(JobView& view, const platform::FileSystem& files,
                     const settings::Settings& settings, settings::RunState& state) {
  if (Found(files, settings.FontFile) && Found(files, settings.CoverSheetFile)) {
    state.CoverFilesFound = 1;
    return;
  }
  view.CoverFilesMissing();
  state.CoverFilesFound = 0;
}

std::string DownloadFont(const platform::FileSystem& files, std::string_view FontFile,
                         std::string_view PortName, OutputChannel& channel, bool* whole,
                         const std::function<bool()>& stopRequested, std::string* start) {
  if (whole != nullptr) *whole = false;
  if (start != nullptr) start->clear();
  const std::string port(PortName);
  std::unique_ptr<platform::InputFile> font;
  try {
    font = files.OpenRead(FontFile);
  } catch (const TrappedError& e) {
    return "The font file could not be read (error " + std::to_string(e.number()) +
           "); no font was sent to " + port;
  }
  std::string chunk(kFontChunk, '\0');
  std::uint64_t sent = 0;
  for (;;) {
    std::size_t n = 0;
    try {
      n = font->Read(chunk.data(), chunk.size());
    } catch (const TrappedError& e) {
      return "Reading the font file failed (error " + std::to_string(e.number()) + ") after " +
             std::to_string(sent) + " bytes were sent to " + port;
    }
    if (n == 0) break;
    if (start != nullptr && start->size() < kFontChunk) {
      start->append(chunk.data(), std::min(n, kFontChunk - start->size()));
    }
    channel.SendRaw(std::string_view(chunk.data(), n));
    sent += n;
    if (stopRequested && stopRequested()) {
      return "The font download was stopped after " + std::to_string(sent) +
             " bytes were sent to " + port;
    }
  }
  font->Close();
  if (whole != nullptr) *whole = true;
  return std::to_string(sent) + " bytes of font sent to " + port;
}

bool SendFontAndCovers(JobView& view, const platform::FileSystem& files,
                       platform::PortOpener& ports, const settings::Settings& settings,
                       PrinterState& printer, std::optional<OutputChannel>& channel,
                       CoverLetters* letters) {
  const std::string_view portName = std::string_view(settings.OutputDevice).substr(0, 5);
  channel.emplace(ports, printer, settings.OutputDevice);
  OutputChannel& out = *channel;
  out.NameJobs(settings.CoverSheetFile, 1);
  // A key pressed while the font or the sheets stream stops the cover sheets.
  bool stopped = false;
  auto stopRequested = [&view, &stopped] {
    stopped = stopped || view.StopRequested();
    return stopped;
  };
  auto endStopped = [&] {
    // What is still buffered of the font or the sheets is dropped; the reset ends the stop.
    out.Abandon(
        "\x1b"
        "E");
    out.Close();
    channel.reset();
    return false;
  };
  // The set-up step has not run yet, so these are the stage's own reset bytes.
  out.Write(
      "\x1b"
      "E");
  view.Begins(JobView::Step::kFontDownload);
  // While the font and the sheets stream, a key also gives up a wait on a slow printer.
  printer.KeysMayStop = true;
  struct KeysOff {
    PrinterState& printer;
    ~KeysOff() { printer.KeysMayStop = printer.StoppedByKey = false; }
  } keysOff{printer};
  CoverScan scan;
  std::string fontStart;
  std::unordered_map<char32_t, std::size_t> places;  // the letters' places in their fonts
  try {
    out.Write("\x1b*c1D");
    bool whole = false;
    const std::string outcome =
        DownloadFont(files, settings.FontFile, portName, out, &whole, stopRequested, &fontStart);
    view.FontSent(outcome, whole);
    // The letters' fonts follow the cover's own, made for the letters the cover holds.
    if (!stopped) {
      scan = ScanCover(files, settings.CoverSheetFile);
      out.SendRaw(MakeCoverFonts(fontStart, settings, scan, letters, places));
    }
  } catch (...) {
    // A failing port is reported where the job is shown, not with the download.
    view.Begins(JobView::Step::kFontDownloadEnds);
    throw;
  }

  if (stopped) {
    view.Begins(JobView::Step::kFontDownloadEnds);
    return endStopped();
  }

  const bool landscape = settings.Landscape();
  out.Write(landscape ? "\x1b&l1O" : "\x1b&l0O");
  if (landscape && settings.DoubleSided()) out.Write("\x1b&a56L");
  if (landscape && settings.SingleSided()) out.Write("\x1b&a05L");
  out.Write("\x1b(1X");

  view.Begins(JobView::Step::kFontDownloadEnds);

  // Streamed from the file for each copy, so a cover sheet of any length prints whole; the
  // stand-ins are counted in the first.
  std::string piece;
  for (int copy = 0; copy < settings.Copies; ++copy) {
    LineReader cover(files.OpenRead(settings.CoverSheetFile), LineEnds::kTextFile);
    platform::Utf8Characters characters;
    CoverWriter writer(out, places);
    const auto take = [&writer](char32_t u) { writer.Character(u); };
    const auto raw = [&writer](std::string_view bytes) { writer.Raw(bytes); };
    bool lineEnded = true, first = true;
    while (cover.NextPiece(piece, kCoverPiece, lineEnded)) {
      if (scan.utf8) {
        // The byte-order mark of a UTF-8 file is no part of its first line.
        if (std::exchange(first, false) && piece.starts_with("\xEF\xBB\xBF")) piece.erase(0, 3);
        characters.Feed(piece, take, raw);
        if (lineEnded) characters.EndLine(take, raw);
        writer.Send(lineEnded);
      } else {
        out.Write(piece);
      }
      if (lineEnded) out.WriteLine();
      if (stopRequested()) return endStopped();
    }
    cover.Close();
    characters.Flush(take);
    writer.Send(true);
    if (copy == 0 && letters != nullptr) letters->standIns += writer.standIns();
    out.Write("\f");
  }
  // A key that gave up the last wait stops the sheets like one seen between lines.
  if (printer.StoppedByKey) {
    view.StopRequested();
    return endStopped();
  }
  printer.KeysMayStop = false;
  view.Begins(JobView::Step::kCoverSheetsSent);
  // The sheets are printed once the port has taken them; a key gives that wait up too.
  const bool finished = out.Finish(
      "\x1b"
      "E");
  channel.reset();
  if (!finished) view.StopRequested();
  return finished;
}

bool CoverSheetStage(JobView& view, const platform::FileSystem& files, platform::PortOpener& ports,
                     const settings::Settings& settings, settings::RunState& state,
                     PrinterState& printer, std::optional<OutputChannel>& channel,
                     CoverLetters* letters) {
  if (!IsSet(settings.CoverSheetFile) || !IsSet(settings.FontFile)) return true;
  view.Begins(JobView::Step::kCoverSheets);
  CheckCoverFiles(view, files, settings, state);
  if (state.CoverFilesFound == 0) return false;
  const bool sent = SendFontAndCovers(view, files, ports, settings, printer, channel, letters);
  view.Begins(JobView::Step::kCoverSheetsEnd);
  return sent && view.GoOnAfterCoverSheets();
}

}  // namespace quillet::printer
