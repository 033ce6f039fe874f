// The run's records: everything the program keeps from start-up to exit, in one object that
// main (or a test) creates and passes by reference.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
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
  bool ErrorSeen = false;
  // How the run ends for the caller: 0, or the number of the error that ended it, with that
  // error in words and its cause.
  int ExitStatus = 0;
  std::string Failure;
  // Printing from a script: told of each sheet side as it begins, and asked in place of the
  // screen whether the turned stack is back in the feeder. Unset on the full screen.
  std::function<void(const std::string&)> sideBegins;
  std::function<bool()> askTurnOver;
  // Somebody watches the screen: the messages that end a job are held there for a moment, and
  // the cover sheets ask whether to go on. Printing from a script, nobody does.
  bool onScreen = true;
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

// The notice of a job whose pages lost text past column 80, or whose header or footer was cut
// (at the columns given, 0 when it was not); empty when nothing was cut.
std::string CutLinesNotice(long cutLines, int headerCutAt = 0, int footerCutAt = 0);

// Printing from a script: one document printed with its settings file (or the defaults) as key
// B would print it, without the menu and without keys. Nothing is printed and the folder is left
// alone when the job could not run to its end: a double-sided job for a printer without a
// duplexer when askTurnOver is unset, or cover sheets whose files are missing.
struct PrintRequest {
  std::optional<int> copies;  // in place of the settings' Copies
  std::function<void(const std::string&)> sideBegins;
  // Asks for the stack to be turned over; unset when there is nobody to ask.
  std::function<bool()> askTurnOver;
  // How to declare a duplexer for a port ("QUILLET_LPT1_DUPLEX=yes"), for the refusal's words.
  std::function<std::string(platform::PortId)> duplexOption;
};
// failure and notice as for RunProgram.
int PrintDocument(const platform::Platform& platform, std::string_view document,
                  const PrintRequest& request, std::string* failure = nullptr,
                  std::string* notice = nullptr);

// The document name from the command tail: leading and trailing blanks dropped, a-z upper-cased.
std::string FormDocumentName(std::string_view commandTail);
// The same name with its case as typed.
std::string TypedDocumentName(std::string_view commandTail);

// Deletes every *.qpg file of the current folder, but only while no other run owns the folder's
// page files, and never the document itself.
void RemovePageFiles(Run& run);

}  // namespace quillet::control
