// The run's records: everything the program keeps from start-up to exit, in one object that
// main (or a test) creates and passes by reference.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/screen_job_view.hpp"
#include "platform/platform.hpp"
#include "printer/job_view.hpp"
#include "printer/output_channel.hpp"
#include "printer/printer_state.hpp"
#include "screen/console.hpp"
#include "settings/settings.hpp"

namespace quillet::control {

struct Run {
  explicit Run(const platform::Platform& p) : io(p), console(p) {}

  platform::Platform io;
  screen::Console console;
  settings::Settings settings;
  settings::RunState state;
  printer::PrinterState printer;
  std::optional<printer::OutputChannel> channel;  // at most one open at a time
  std::string DocumentName;
  // The document's name as typed (blanks trimmed, case kept): looked up exactly first.
  std::string DocumentFile;
  std::string VersionText;
  int PageCount = 0;
  // Page lines that lost text past column 80, told after the job.
  long CutLines = 0;
  // Characters printed as stand-ins: no installed font had them, or they are wide or written
  // right to left, or the job's fonts were full.
  std::uint64_t MissingGlyphs = 0;
  // Why no font could be made for them ("FreeType cannot be used: ..."), told after the job;
  // empty when the fonts were made or none were wanted.
  std::string FontFailure;
  bool ErrorSeen = false;
  // Why the user stopped the job before all of it was printed; empty when nobody did. The
  // completion then reports it as error 80.
  std::string JobStopped;
  // How the run ends for the caller: 0, or the number of the error that ended it, with that
  // error in words and its cause.
  int ExitStatus = 0;
  std::string Failure;
  // Who watches the job: the full screen, unless the run prints from a script.
  ScreenJobView screenView{console};
  printer::JobView* view = &screenView;
};

// The whole program: start-up, the main menu, at most one print job and its completion.
// Returns the exit status: 0 when the job printed or the user quit, else the number of the
// error that ended the run; failure then receives one line that names it ("quillet: error 68,
// device unavailable: LPT1 (/dev/usb/lp0): No such file or directory; ..."). Throws
// platform::Terminated after cleaning up when a SIGTERM, SIGHUP, SIGINT or SIGQUIT ended the run.
// notice, when given, receives a line for the user whatever the status, empty when there is
// nothing to tell: how many lines were cut at 80 columns, and the header or footer cut to the
// room its place has ("quillet: 3 lines were cut at 80 columns and the header at 53").
int RunProgram(const platform::Platform& platform, std::string_view commandTail,
               std::string* failure = nullptr, std::string* notice = nullptr);

// The notice of a job whose pages lost text past column linesCutAt (80, or what a wrapped line
// keeps), or whose header or footer was cut (at the columns given, 0 when it was not); empty
// when nothing was cut. A count of characters printed as stand-ins follows ("12 characters had
// no glyph in any installed font").
std::string CutLinesNotice(long cutLines, int headerCutAt = 0, int footerCutAt = 0,
                           long linesCutAt = 80, std::uint64_t missingGlyphs = 0);

// Printing from a script: one document printed with its settings file (or the defaults) as key
// B would print it, without the menu and without keys. Nothing is printed and the folder is left
// alone when the job could not run to its end: a double-sided job for a printer without a
// duplexer when the view cannot ask for the paper to be turned over, or cover sheets whose files
// are missing.
struct PrintRequest {
  std::optional<int> copies;  // in place of the settings' Copies
  bool wrap = false;          // long lines wrapped, whatever the settings say (--wrap)
  // In place of the settings' folding: option and value, as settings::SetBookletOption takes
  // them ("--signature", "4"), already found readable.
  std::vector<std::pair<std::string, std::string>> bookletOptions;
  // Who watches the job (a ScriptJobView for --print); none: nothing is shown, nobody is asked.
  printer::JobView* view = nullptr;
  // How to declare a duplexer for a port ("QUILLET_LPT1_DUPLEX=yes"), for the refusal's words.
  std::function<std::string(platform::PortId)> duplexOption;
};
// failure and notice as for RunProgram.
int PrintDocument(const platform::Platform& platform, std::string_view document,
                  const PrintRequest& request, std::string* failure = nullptr,
                  std::string* notice = nullptr);

// Printing from a script, before the first job: every file of the run is made known to the
// ports, so that no port may lead into one and overwrite it: each document, its settings file
// and the cover-sheet and font files its settings name. Then each document's port is held
// against them all: returns 0, or 55 with failure receiving the line that names the document
// and the port ("quillet: a.txt: error 55, file already open: LPT1 (--port b.txt): ...").
int ProtectRunFiles(const platform::Platform& platform, const std::vector<std::string>& documents,
                    std::string* failure);

// The document name from the command tail: leading and trailing blanks dropped, a-z upper-cased.
std::string FormDocumentName(std::string_view commandTail);
// The same name with its case as typed.
std::string TypedDocumentName(std::string_view commandTail);

// Deletes every *.qpg file of the current folder, but only while no other run owns the folder's
// page files, and never the document itself.
void RemovePageFiles(Run& run);

}  // namespace quillet::control
