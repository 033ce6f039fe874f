#include "printer/cover_sheets.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/errors.hpp"
#include "printer/text_lines.hpp"
#include "screen/routines.hpp"

namespace quillet::printer {
namespace {

constexpr std::size_t kFontChunk = 64 * 1024;
// Cover lines go out in pieces of this size, so that a line of any length takes bounded memory.
constexpr std::size_t kCoverPiece = 64 * 1024;

bool IsSet(std::string_view name) {
  return name.find_last_not_of(' ') != std::string_view::npos;
}

void ClearMessageWindow(screen::Console& console) {
  screen::WINDCLR(console, 13, 5, 16, 75, 0);
}

}  // namespace

void CheckCoverFiles(screen::Console& console, const platform::FileSystem& files,
                     const settings::Settings& settings, settings::RunState& state) {
  const int font = screen::FILEFIND(files, settings.FontFile + '\0');
  const int cover = screen::FILEFIND(files, settings.CoverSheetFile + '\0');
  if (font == 0 && cover == 0) {
    state.CoverFilesFound = 1;
    return;
  }
  ClearMessageWindow(console);
  console.Beep();
  console.Beep();
  console.Color(20, 0);
  console.Locate(13, 32);
  console.Print("Qiullet Error!");
  console.Color(15, 0);
  console.Locate(14, 8);
  console.Print("Cannot locate either the Cover sheet data file or the Font file.");
  console.Locate(15, 8);
  console.Print("Please verify that these files exits or change your options.");
  console.Locate(16, 25);
  console.Color(14, 0);
  console.Print("Please press any key to continue.");
  console.WaitKey();
  ClearMessageWindow(console);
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

bool SendFontAndCovers(screen::Console& console, const platform::FileSystem& files,
                       platform::PortOpener& ports, const settings::Settings& settings,
                       PrinterState& printer, std::optional<OutputChannel>& channel) {
  const std::string_view portName = std::string_view(settings.OutputDevice).substr(0, 5);
  channel.emplace(ports, printer, settings.OutputDevice);
  OutputChannel& out = *channel;
  out.NameJobs(settings.CoverSheetFile, 1);
  // A key pressed while the font or the sheets stream stops the cover sheets.
  bool stopped = false;
  auto stopRequested = [&console, &stopped] {
    stopped = stopped || console.PollKey().has_value();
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
  platform::Video::Page saved;
  screen::SCRNSAVE(console, saved, 0);

  // The set-up step has not run yet, so these are the stage's own reset bytes.
  out.Write(
      "\x1b"
      "E");
  console.Color(7, 0);
  console.Cls();
  // While the font and the sheets stream, a key also gives up a wait on a slow printer.
  printer.KeysMayStop = true;
  struct KeysOff {
    PrinterState& printer;
    ~KeysOff() { printer.KeysMayStop = printer.StoppedByKey = false; }
  } keysOff{printer};
  try {
    console.Locate(1, 1);
    console.Print("Downloading Font ...");
    out.Write("\x1b*c1D");
    bool whole = false;
    console.Print(DownloadFont(files, settings.FontFile, portName, out, &whole, stopRequested));
    // The outcome is drawn; when no whole font went out, the user gets a second to read why.
    if (!whole) {
      screen::SECWAIT(console, 1);
    } else {
      console.Present();
    }
  } catch (...) {
    // A failing port is reported on the main screen, not on the download screen.
    screen::SCRNREST(console, saved, 0);
    throw;
  }

  if (stopped) {
    screen::SCRNREST(console, saved, 0);
    ClearMessageWindow(console);
    return endStopped();
  }

  const bool landscape = settings.Landscape();
  out.Write(landscape ? "\x1b&l1O" : "\x1b&l0O");
  if (landscape && settings.DoubleSided()) out.Write("\x1b&a56L");
  if (landscape && settings.SingleSided()) out.Write("\x1b&a05L");
  out.Write("\x1b(1X");

  screen::SCRNREST(console, saved, 0);
  ClearMessageWindow(console);

  // Streamed from the file for each copy, so a cover sheet of any length prints whole.
  std::string piece;
  for (int copy = 0; copy < settings.Copies; ++copy) {
    LineReader cover(files.OpenRead(settings.CoverSheetFile), LineEnds::kTextFile);
    bool lineEnded = true;
    while (cover.NextPiece(piece, kCoverPiece, lineEnded)) {
      out.Write(piece);
      if (lineEnded) out.WriteLine();
      if (stopRequested()) return endStopped();
    }
    cover.Close();
    out.Write("\f");
  }
  // A key that gave up the last wait stops the sheets like one seen between lines.
  if (printer.StoppedByKey) {
    console.PollKey();
    return endStopped();
  }
  printer.KeysMayStop = false;
  ClearMessageWindow(console);
  console.Beep();
  // The sheets are printed once the port has taken them; a key gives that wait up too.
  const bool finished = out.Finish(
      "\x1b"
      "E");
  channel.reset();
  if (!finished) console.PollKey();
  return finished;
}

bool CoverSheetStage(screen::Console& console, const platform::FileSystem& files,
                     platform::PortOpener& ports, const settings::Settings& settings,
                     settings::RunState& state, PrinterState& printer,
                     std::optional<OutputChannel>& channel, bool askToGoOn) {
  if (!IsSet(settings.CoverSheetFile) || !IsSet(settings.FontFile)) return true;
  console.Locate(14, 35);
  console.Color(13, 0);
  console.Print("Working...");
  CheckCoverFiles(console, files, settings, state);
  if (state.CoverFilesFound == 0) return false;
  if (!SendFontAndCovers(console, files, ports, settings, printer, channel)) {
    ClearMessageWindow(console);
    return false;
  }
  ClearMessageWindow(console);
  if (!askToGoOn) return true;
  console.Color(15, 0);
  console.Locate(13, 8);
  console.Print("Cover sheets have been printed.  ");
  console.Locate(14, 8);
  console.Print("Please enter -Y- to continue any other key to abort.");
  const int key = console.WaitKey();
  ClearMessageWindow(console);
  return key == 'Y' || key == 'y';
}

}  // namespace quillet::printer
