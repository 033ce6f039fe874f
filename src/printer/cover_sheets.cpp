#include "printer/cover_sheets.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/cp437.hpp"
#include "platform/errors.hpp"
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
// a file without end (a device) is still decided at once.
constexpr std::size_t kCoverLookAhead = 1 << 20;

// A cover sheet file that reads as UTF-8 (up to its character 26, as far as it is looked at)
// and holds a character beyond ASCII, as an editor of today writes one: it is printed in the PC
// character set, as the document is. Any other file is already in the PC set.
bool IsUtf8Text(const platform::FileSystem& files, std::string_view name) {
  std::unique_ptr<platform::InputFile> file = files.OpenRead(name);
  platform::Utf8Decoder decoder;
  std::string chunk(kFontChunk, '\0');
  for (std::size_t seen = 0; seen < kCoverLookAhead && decoder.valid();) {
    const std::size_t n = file->Read(chunk.data(), chunk.size());
    if (n == 0) break;
    const std::string_view text(chunk.data(), n);
    const std::size_t end = text.find('\x1a');
    for (char c : text.substr(0, end)) decoder.Feed(static_cast<unsigned char>(c));
    if (end != std::string_view::npos) break;
    seen += n;
  }
  file->Close();
  return decoder.WorthConverting();
}

}  // namespace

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
                         const std::function<bool()>& stopRequested) {
  if (whole != nullptr) *whole = false;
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
                       PrinterState& printer, std::optional<OutputChannel>& channel) {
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
  try {
    out.Write("\x1b*c1D");
    bool whole = false;
    const std::string outcome =
        DownloadFont(files, settings.FontFile, portName, out, &whole, stopRequested);
    view.FontSent(outcome, whole);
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

  // Streamed from the file for each copy, so a cover sheet of any length prints whole.
  const bool utf8 = IsUtf8Text(files, settings.CoverSheetFile);
  std::string piece, converted;
  for (int copy = 0; copy < settings.Copies; ++copy) {
    LineReader cover(files.OpenRead(settings.CoverSheetFile), LineEnds::kTextFile);
    platform::Utf8ToCp437Stream pcSet;
    bool lineEnded = true, first = true;
    while (cover.NextPiece(piece, kCoverPiece, lineEnded)) {
      if (utf8) {
        // The byte-order mark of a UTF-8 file is no part of its first line.
        if (std::exchange(first, false) && piece.starts_with("\xEF\xBB\xBF")) piece.erase(0, 3);
        converted.clear();
        pcSet.Append(piece, converted);
        if (lineEnded) {
          // A character does not run on over a line end.
          pcSet.Append("\n", converted);
          converted.pop_back();
        }
        piece.swap(converted);
      }
      out.Write(piece);
      if (lineEnded) out.WriteLine();
      if (stopRequested()) return endStopped();
    }
    cover.Close();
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
                     PrinterState& printer, std::optional<OutputChannel>& channel) {
  if (!IsSet(settings.CoverSheetFile) || !IsSet(settings.FontFile)) return true;
  view.Begins(JobView::Step::kCoverSheets);
  CheckCoverFiles(view, files, settings, state);
  if (state.CoverFilesFound == 0) return false;
  const bool sent = SendFontAndCovers(view, files, ports, settings, printer, channel);
  view.Begins(JobView::Step::kCoverSheetsEnd);
  return sent && view.GoOnAfterCoverSheets();
}

}  // namespace quillet::printer
