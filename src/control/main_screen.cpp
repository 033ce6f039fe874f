#include "control/main_screen.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "control/completion.hpp"
#include "control/options_editor.hpp"
#include "fonts/soft_font_maker.hpp"
#include "paginate/paginate.hpp"
#include "platform/cp437.hpp"
#include "platform/errors.hpp"
#include "platform/extra_characters.hpp"
#include "platform/files/page_files.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/ports/serial_line.hpp"
#include "printer/cover_sheets.hpp"
#include "printer/imposition.hpp"
#include "printer/passes.hpp"
#include "printer/setup.hpp"
#include "screen/windmake.hpp"
#include "settings/settings_table.hpp"

namespace quillet::control {
namespace {

struct Label {
  int row, col, foreground;
  const char* text;  // nullptr: the document name
};

constexpr Label kLabels[] = {
    {2, 6, 11, "Requirements:"}, {3, 10, 7, "Document:"},  {3, 21, 15, nullptr},
    {3, 57, 7, "Save: "},        {5, 10, 12, "Defaults:"},
};
// The settings' own labels stand between these two lists (settings_table.hpp).
constexpr Label kMenuLabels[] = {
    {10, 25, 7, "egin print/  hange options/  uit"},
    {10, 24, 12, "B"},
    {10, 37, 12, "C"},
    {10, 53, 12, "Q"},
};

int UpperCase(int key) {
  return key >= 'a' && key <= 'z' ? key - 32 : key;
}

}  // namespace

void DrawMainScreen(Run& run) {
  screen::Console& con = run.console;
  con.Color(7, 0);
  con.Cls();
  std::string backdrop;
  for (unsigned char shade : {176, 177, 178, 219}) backdrop.append(20, static_cast<char>(shade));
  for (int i = 0; i < 19; ++i) con.Print(backdrop, true);

  con.Color(15, 5);
  con.Locate(23, 1);
  con.Print("  LaserJet Series ][ Veltrum Print v" + run.VersionText + kMakersNotice, false);

  int style = 4, grow = 0, shadow = 1;
  screen::WINDMAKE(con, 2, 5, 10, 75, style, 3, 1, grow, shadow, "");
  con.Color(11, 1);
  style = 4, grow = 0, shadow = 1;
  screen::WINDMAKE(con, 13, 5, 16, 75, style, 7, 0, grow, shadow, "");

  auto show = [&](const Label& label) {
    con.Color(label.foreground, 1);
    con.Locate(label.row, label.col);
    // A UTF-8 file name shows as the PC characters it spells.
    con.Print(
        label.text != nullptr ? std::string(label.text) : platform::Utf8ToCp437(run.DocumentName),
        true);
  };
  for (const Label& label : kLabels) show(label);
  for (const settings::SettingRow& row : settings::SettingRows()) {
    if (row.panel.onlyWhenSet) continue;
    if (row.bookletPage) continue;  // shown with its value, when set
    con.Color(row.panel.labelForeground, 1);
    con.Locate(row.panel.labelRow, row.panel.labelCol);
    con.Print(std::string(row.panel.label), true);
  }
  for (const Label& label : kMenuLabels) show(label);
}

void ShowSetWhenOn(screen::Console& con, const settings::SettingRow& row,
                   const settings::Settings& s) {
  const bool on = settings::OnPanel(row, s);
  const std::string value = settings::ShownText(row, s);
  // Off, the place is blanked in the settings window's own colours, as if never drawn.
  if (on) con.Color(row.panel.labelForeground, 1);
  if (!on) con.Color(3, 1);
  con.Locate(row.panel.labelRow, row.panel.labelCol);
  con.Print(on ? std::string(row.panel.label) : std::string(row.panel.label.size(), ' '), false);
  if (on) con.Color(row.panel.foreground, 1);
  con.Locate(row.panel.row, row.panel.col);
  const std::size_t cells = std::max(value.size(), static_cast<std::size_t>(row.question.width));
  con.Print(on ? value : std::string(cells, ' '), false);
}

void ShowSettingsPanel(Run& run) {
  screen::Console& con = run.console;
  const settings::Settings& s = run.settings;
  if (s.BorderCode < 0 || s.BorderCode > 255) throw TrappedError(err::kIllegalFunctionCall);
  // The border is shown with its character, which a code outside the character set lacks.

  auto at = [&](int row, int col, const std::string& text, bool lineEnd = true) {
    con.Locate(row, col);
    con.Print(text, lineEnd);
  };
  auto value = [&](const settings::SettingRow& row) {
    if (row.panel.onlyWhenSet) return ShowSetWhenOn(con, row, s);
    con.Color(row.panel.foreground, 1);
    at(row.panel.row, row.panel.col, settings::ShownText(row, s));
  };
  con.Color(15, 1);
  at(3, 63, run.state.SaveChoice);
  // The file names first: a long one runs on into the rows below, where the rest then stand.
  for (const settings::SettingRow& row : settings::SettingRows()) {
    if (row.kind == settings::Kind::kFileName) value(row);
  }
  for (const settings::SettingRow& row : settings::SettingRows()) {
    if (row.kind != settings::Kind::kFileName && !row.bookletPage) value(row);
  }
  // A booklet's folding, where it is set: its places blanked first, then what is set shown.
  const settings::Settings defaults;
  for (const settings::SettingRow& row : settings::SettingRows()) {
    if (!row.bookletPage) continue;
    con.Color(3, 1);  // as the window's frame fills it
    at(row.panel.labelRow, row.panel.labelCol,
       std::string(row.panel.col - row.panel.labelCol + (row.panel.row == 2 ? 25 : 9), ' '), false);
  }
  for (const settings::SettingRow& row : settings::SettingRows()) {
    if (!row.bookletPage || settings::FileText(row, s) == settings::FileText(row, defaults)) {
      continue;
    }
    con.Color(row.panel.labelForeground, 1);
    at(row.panel.labelRow, row.panel.labelCol, std::string(row.panel.label), false);
    con.Color(row.panel.foreground, 1);
    at(row.panel.row, row.panel.col, settings::ShownText(row, s), false);
  }
  con.Color(10, 1);
  // The rear tray keeps the stack in the order that turning it over needs; a printer with a
  // duplexer turns nothing over.
  at(2, 21,
     s.SingleSided() || PrintsBothSides(run) ? "Use TOP paper tray." : "Use REAR paper tray.",
     false);
}

MenuOutcome MainMenu(Run& run) {
  for (;;) {
    ShowSettingsPanel(run);
    const int key = UpperCase(run.console.WaitKey());
    if (key == 'Q') {
      run.channel.reset();
      run.console.Color(7, 0);
      run.console.Cls();
      return MenuOutcome::kQuit;
    }
    if (key == 'C') {
      RunOptionsEditor(run.console, run.io.files, run.settings, run.state, run.printer.borders);
    } else if (key == 'B') {
      if (RunPrintJob(run)) return MenuOutcome::kJobEnded;
    }
  }
}

bool PrintsBothSides(const Run& run) {
  const std::optional<platform::PortId> port = printer::PortOf(run.settings.OutputDevice);
  return port && run.io.ports.Duplex(*port);
}

namespace {

// A serial port's settings text is read before anything is sent: a field the port cannot take
// is refused with the settings file, the text and the field.
void CheckSerialSettings(const Run& run) {
  const std::string& device = run.settings.OutputDevice;
  const std::optional<platform::PortId> port = printer::PortOf(device);
  if (!port || !platform::IsSerial(*port)) return;
  try {
    platform::ParseSerialOptions(std::string_view(device).substr(5));
  } catch (const TrappedError& e) {
    const std::size_t end = device.find_last_not_of(' ');
    throw TrappedError(e.number(), "the serial settings \"" +
                                       platform::ShownText(device.substr(0, end + 1)) + "\" in " +
                                       run.io.files.Resolve(run.state.SettingsFileName) + ": " +
                                       e.detail());
  }
}

// The characters by their places (platform::ExtraFont, ExtraCode) as the fonts to make, the
// first sent under firstId, the next under the next ID, ...
std::vector<fonts::ExtraFont> FontsFor(const std::vector<char32_t>& characters, int firstId) {
  std::vector<fonts::ExtraFont> fonts;
  for (std::size_t slot = 0; slot < characters.size(); ++slot) {
    const int font = platform::ExtraFont(slot);
    if (static_cast<int>(fonts.size()) <= font) fonts.push_back({firstId + font, {}});
    fonts.back().characters.emplace_back(platform::ExtraCode(slot), characters[slot]);
  }
  return fonts;
}

// The fonts for the cover's letters beyond the PC set, at its own font's pitch and height (each
// letter as wide as its face draws it where that font is proportional), drawn from the face
// the cover's font was made from where the system has that family, else from the document's
// monospaced one. Throws fonts::FontError.
printer::CoverFonts MakeCoverFonts(const printer::CoverFontsWanted& wanted) {
  fonts::ExtraFontsRequest request;
  request.pitchDots = wanted.look.pitchDots;
  request.points = wanted.look.points;
  request.landscape = wanted.landscape;
  request.proportional = wanted.look.proportional;
  request.fonts = FontsFor(wanted.characters, printer::kCoverExtraFontFirstId);
  std::optional<fonts::MadeExtraFonts> made;
  if (const std::optional<std::string> family = fonts::FamilyOfFontName(wanted.look.name)) {
    fonts::ExtraFontsRequest own = request;
    own.font.clear();
    // As fontconfig reads a name: its signs escaped.
    for (char c : *family) {
      if (c == '-' || c == ':' || c == ',' || c == '\\') own.font.push_back('\\');
      own.font.push_back(c);
    }
    own.font +=
        std::string(wanted.look.bold ? ":bold" : "") + (wanted.look.italic ? ":italic" : "");
    own.fallback.clear();
    try {
      made = fonts::MakeExtraFonts(own);
    } catch (const fonts::FontError&) {
    }
  }
  if (!made) made = fonts::MakeExtraFonts(request);
  return {std::move(made->bytes), std::move(made->missing)};
}

// The soft fonts for the characters of the document the PC set lacks, at the body's pitch and
// height; the characters no font has are counted, and when no font can be made at all every
// one of them prints as the stand-in (the sheet composer sees no fonts), and the reason is
// told after the job.
void MakeJobFonts(Run& run, const platform::ExtraCharacters& extras) {
  run.MissingGlyphs += extras.standIns();
  run.printer.FontString.clear();
  run.printer.ExtraCells = extras.anyCells();
  if (extras.empty()) return;
  const bool landscape = run.settings.Landscape();
  fonts::ExtraFontsRequest request;
  request.pitchDots = printer::BodyPitchDots(landscape);
  request.points = printer::BodyPoints(landscape);
  request.landscape = landscape;
  const std::vector<char32_t>& characters = extras.characters();
  request.fonts = FontsFor(characters, platform::kExtraFontFirstId);
  std::vector<char32_t> missing;
  try {
    fonts::MadeExtraFonts made = fonts::MakeExtraFonts(request);
    run.printer.FontString = std::move(made.bytes);
    missing = std::move(made.missing);
  } catch (const fonts::FontError& e) {
    missing = characters;
    run.FontFailure = e.what();
  }
  for (std::size_t slot = 0; slot < characters.size(); ++slot) {
    if (std::find(missing.begin(), missing.end(), characters[slot]) != missing.end()) {
      run.MissingGlyphs += extras.uses()[slot];
    }
  }
}

}  // namespace

bool RunPrintJob(Run& run) {
  settings::Settings& s = run.settings;
  // From here to the end of the completion the folder's page files are this run's alone, and
  // none of them may be the document; nothing is sent to the printer before that is sure.
  if (!run.io.files.LockCurrentFolder()) {
    throw TrappedError(err::kFileAlreadyOpen,
                       run.io.files.CanonicalPath(".") + ": another run holds this folder");
  }
  if (paginate::IsPageFileOfCurrentFolder(run.io.files, run.DocumentFile)) {
    throw TrappedError(err::kFileAlreadyOpen,
                       run.DocumentFile + ": the document has the name of a page file");
  }
  // No port may lead into a file of the run: the printer stream would overwrite it.
  for (const std::string* name : {&run.state.SettingsFileName, &s.CoverSheetFile, &s.FontFile}) {
    if (name->find_first_not_of(' ') != std::string::npos) {
      run.io.ports.Protect(run.io.files.Resolve(*name));
    }
  }
  run.io.ports.ProtectPageFiles(run.io.files.CanonicalPath("."), platform::kPageFileExtension);
  CheckSerialSettings(run);
  // Sheets printed again are the booklet's own: its cover sheets are not among them.
  run.MissingGlyphs = 0;
  run.FontFailure.clear();
  // A cover whose letters get no font prints them as stand-ins; why is told after the job.
  printer::CoverLetters coverLetters{[&run](const printer::CoverFontsWanted& wanted) {
    try {
      return MakeCoverFonts(wanted);
    } catch (const fonts::FontError& e) {
      run.FontFailure = e.what();
      throw;
    }
  }};
  const bool goOn = !s.Sheets.empty() ||
                    printer::CoverSheetStage(*run.view, run.io.files, run.io.ports, s, run.state,
                                             run.printer, run.channel, &coverLetters);
  run.MissingGlyphs += coverLetters.standIns;
  if (!goOn) return false;
  printer::PrinterSetup(s, run.printer, run.io.paper);
  platform::ExtraCharacters extras;
  run.PageCount = paginate::Paginate(*run.view, run.io.files, s, run.state, run.DocumentFile,
                                     &run.CutLines, &extras);
  // Sheets the job has not, or a creep past the fold, are refused before the port is opened
  // (and before any font is made for the job).
  printer::CheckBookletSettings(s, run.PageCount);
  MakeJobFonts(run, extras);
  run.channel.emplace(run.io.ports, run.printer, s.OutputDevice);
  const paginate::PrintPath path =
      paginate::ChoosePrintPath(run.io.files, s, run.state, run.PageCount);
  // A spooler names each job for the document, and for its side when it prints in two; a
  // printer with a duplexer gets the whole job in one.
  const bool duplex = PrintsBothSides(run);
  const bool twoSides = !duplex && (path == paginate::PrintPath::kBooklet ||
                                    (path == paginate::PrintPath::kPortrait && s.DoubleSided()));
  const platform::Binding binding = !duplex ? platform::Binding::kNone
                                    : path == paginate::PrintPath::kBooklet
                                        ? platform::Binding::kShortEdge
                                        : platform::Binding::kLongEdge;
  run.channel->NameJobs(run.DocumentName, twoSides ? 2 : 1, binding);
  printer::Job job{*run.view,   run.io.clock, run.io.files, s,
                   run.printer, *run.channel, run.PageCount};
  job.duplex = duplex;
  // Side two turned over by hand goes in as the port's printer takes it.
  if (const std::optional<platform::PortId> port = printer::PortOf(s.OutputDevice)) {
    job.backs = run.io.ports.BacksOf(*port);
  }
  switch (path) {
    case paginate::PrintPath::kPortrait:
      printer::PrintPortraitPath(job);
      break;
    case paginate::PrintPath::kBooklet:
      printer::PrintBookletPath(job);
      break;
    case paginate::PrintPath::kLandscapeSingle:
      printer::PrintLandscapeSinglePath(job);
      break;
    case paginate::PrintPath::kNone:
      break;
  }
  // The job's bytes reach the printer before the completion can call it printed; a key while
  // the last of them wait for the port still stops the job.
  run.JobStopped = job.stopped;
  if (run.channel->open()) {
    run.channel->Flush();
    if (run.printer.StoppedByKey || !run.channel->Deliver()) {
      run.view->StopRequested();
      run.channel->Abandon(run.printer.ResetString);
      if (run.JobStopped.empty()) {
        run.JobStopped = "a key stopped the job before the printer had taken all of it";
      }
    }
  }
  run.printer.KeysMayStop = false;
  return true;
}

}  // namespace quillet::control
