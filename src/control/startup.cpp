#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/completion.hpp"
#include "control/main_screen.hpp"
#include "control/run.hpp"
#include "control/script_job_view.hpp"
#include "paginate/document_reader.hpp"
#include "platform/errors.hpp"
#include "platform/termination.hpp"
#include "printer/imposition.hpp"
#include "printer/output_channel.hpp"
#include "screen/routines.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_table.hpp"

namespace quillet::control {

std::string TypedDocumentName(std::string_view tail) {
  std::size_t begin = 0, end = tail.size();
  while (begin < end && tail[begin] == ' ') ++begin;
  while (end > begin && tail[end - 1] == ' ') --end;
  return std::string(tail.substr(begin, end - begin));
}

std::string FormDocumentName(std::string_view tail) {
  std::string name = TypedDocumentName(tail);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return name;
}

namespace {

// While the run lives, a port that waits keeps the view current and, while sheet sides print,
// gives its wait up for a key.
class PortWaits {
 public:
  explicit PortWaits(Run& run) : ports_(run.io.ports) {
    ports_.SetWaitHook([&run] {
      run.view->Waiting();
      if (run.printer.KeysMayStop && !run.printer.StoppedByKey && run.view->StopPending()) {
        run.printer.StoppedByKey = true;
      }
      return !(run.printer.KeysMayStop && run.printer.StoppedByKey);
    });
    // What a spooler's job waits for is told to the view.
    ports_.SetStatusHook([&run](const std::string& text) { run.view->Waiting(text); });
  }
  ~PortWaits() {
    ports_.SetWaitHook(nullptr);
    ports_.SetStatusHook(nullptr);
  }
  PortWaits(const PortWaits&) = delete;
  PortWaits& operator=(const PortWaits&) = delete;

 private:
  platform::PortOpener& ports_;
};

// Tests that the document exists; when it does not, says so on the screen and in failure.
bool DocumentFound(Run& run, std::string* failure) {
  if (!run.DocumentName.empty() && screen::FILEFIND(run.io.files, run.DocumentFile + '\0') == 0) {
    return true;
  }
  run.console.Cls();
  run.console.Locate(1, 1);
  run.console.Print("Quillet - Error.  No file name specified or File Not Found.", true);
  run.console.Present();
  if (failure) {
    *failure = FailureLine(err::kFileNotFound, run.DocumentFile.empty()
                                                   ? std::string("no document named")
                                                   : "no document \"" + run.DocumentFile + "\"");
  }
  return false;
}

// The job cannot run to its end without somebody to turn the paper over, or without its cover
// sheet files: the reason, or nothing when it can.
std::optional<TrappedError> Refusal(const Run& run, const PrintRequest& request) {
  const settings::Settings& s = run.settings;
  if (s.DoubleSided() && !run.view->CanAskTurnOver() && !PrintsBothSides(run)) {
    const std::optional<platform::PortId> port = printer::PortOf(s.OutputDevice);
    std::string how = port && request.duplexOption ? request.duplexOption(*port) : std::string();
    return TrappedError(
        err::kDeviceUnavailable,
        "no terminal to ask for the paper to be turned over: \"" + run.DocumentFile +
            "\" is set to print both sides (Sides D) on a printer without a duplexer; " +
            (how.empty() ? std::string() : "declare its duplexer with " + how + ", or ") +
            "print it from a terminal");
  }
  auto set = [](const std::string& name) {
    return name.find_last_not_of(' ') != std::string::npos;
  };
  if (set(s.CoverSheetFile) && set(s.FontFile) &&
      (screen::FILEFIND(run.io.files, s.FontFile + '\0') != 0 ||
       screen::FILEFIND(run.io.files, s.CoverSheetFile + '\0') != 0)) {
    return TrappedError(err::kFileNotFound, "the cover sheet file \"" + s.CoverSheetFile +
                                                "\" or the font file \"" + s.FontFile + "\" of \"" +
                                                run.DocumentFile + "\"");
  }
  return std::nullopt;
}

// The run's failure line for an error found before anything was printed.
int Refuse(Run& run, const TrappedError& e) {
  run.ExitStatus = e.number();
  run.Failure = FailureLine(e.number(), e.detail());
  return run.ExitStatus;
}

// A signal ends the run: the port is let go at once and no page file is left behind.
void LeaveNoPageFiles(Run& run) {
  run.channel.reset();
  try {
    RemovePageFiles(run);
  } catch (const TrappedError&) {
  }
}

}  // namespace

std::string CutLinesNotice(long cutLines, int headerCutAt, int footerCutAt, long linesCutAt,
                           std::uint64_t missingGlyphs) {
  const std::string glyphs = missingGlyphs == 0
                                 ? std::string()
                                 : std::to_string(missingGlyphs) +
                                       (missingGlyphs == 1 ? " character" : " characters") +
                                       " had no glyph in any installed font";
  std::vector<std::pair<std::string, std::string>> cuts;  // what, and where
  if (cutLines > 0) {
    cuts.emplace_back(std::to_string(cutLines) + (cutLines == 1 ? " line" : " lines"),
                      std::to_string(linesCutAt));
  }
  if (headerCutAt > 0) cuts.emplace_back("the header", std::to_string(headerCutAt));
  if (footerCutAt > 0) cuts.emplace_back("the footer", std::to_string(footerCutAt));
  if (cuts.empty()) return glyphs.empty() ? std::string() : "quillet: " + glyphs;
  const bool many = cutLines > 1;
  std::string text = "quillet: " + cuts[0].first + (many ? " were" : " was") + " cut at " +
                     cuts[0].second + " columns";
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    text += (i + 1 == cuts.size() ? " and " : ", ") + cuts[i].first + " at " + cuts[i].second;
  }
  if (!glyphs.empty()) text += "; " + glyphs;
  return text;
}

namespace {

// One run on a document: found, its main screen drawn and its settings loaded, then `work`
// under the error trap; a signal lets the port go and leaves no page file. Returns the exit
// status, with the failure line and the cut-lines notice.
template <typename Work>
int RunOnDocument(Run& run, std::string_view document, std::string* failure, std::string* notice,
                  Work work) {
  run.DocumentName = FormDocumentName(document);
  run.DocumentFile = TypedDocumentName(document);
  if (!DocumentFound(run, failure)) return err::kFileNotFound;
  PortWaits waits(run);
  // No port may lead into the document: it would be overwritten by the printer stream.
  run.io.ports.Protect(run.io.files.CanonicalPath(run.DocumentFile));
  try {
    try {
      DrawMainScreen(run);
      settings::LoadSettings(run.io.files, run.DocumentName, run.settings, run.state);
      work();
    } catch (const TrappedError& e) {
      if (e.number() == err::kStoppedByUser) {
        // A key gave up a wait before anything was sent: it is taken, not left for the menu.
        run.view->StopRequested();
        ErrorTrap(run, e.number(),
                  "not all of \"" + run.DocumentFile + "\" was printed: " + e.detail());
      } else {
        ErrorTrap(run, e.number(), e.detail());
      }
    } catch (const printer::JobRefused& e) {
      // Nothing was sent: the full screen shows it as an error; a script hears what the option
      // takes, as for any option it gave that is not understood.
      ErrorTrap(run, err::kIllegalFunctionCall, e.setting + ": " + e.what());
      if (run.view != &run.screenView) {
        run.ExitStatus = 2;
        run.Failure = "quillet: " + e.option + ": " + e.what();
      }
    }
  } catch (const platform::Terminated&) {
    // Killed: the caller restores the terminal.
    LeaveNoPageFiles(run);
    throw;
  }
  run.console.Present();
  if (failure) *failure = run.Failure;
  if (notice) {
    // A wrapped line is cut only past what is kept of it.
    *notice =
        CutLinesNotice(run.CutLines, run.printer.HeaderCutAt, run.printer.FooterCutAt,
                       run.settings.WrapLines() ? paginate::kWrappedCells : 80, run.MissingGlyphs);
    if (!run.FontFailure.empty()) {
      *notice =
          "quillet: no font could be made for the letters the printer lacks: " + run.FontFailure +
          (notice->empty() ? "" : "\n" + *notice);
    }
    if (!run.state.LaterLinesNotice.empty()) {
      *notice = run.state.LaterLinesNotice + (notice->empty() ? "" : "\n" + *notice);
    }
  }
  return run.ExitStatus;
}

}  // namespace

int ProtectRunFiles(const platform::Platform& platform, const std::vector<std::string>& documents,
                    std::string* failure) {
  std::vector<std::optional<platform::PortId>> ports;
  for (const std::string& document : documents) {
    ports.emplace_back();
    const std::string file = TypedDocumentName(document);
    if (file.empty()) continue;
    platform.ports.Protect(platform.files.CanonicalPath(file));
    settings::Settings s;
    settings::RunState state;
    try {
      settings::LoadSettings(platform.files, FormDocumentName(document), s, state);
      ports.back() = printer::PortOf(s.OutputDevice);
    } catch (const TrappedError&) {
      // The job itself says what is wrong with the file; its name is known all the same.
    }
    for (const std::string* name : {&state.SettingsFileName, &s.CoverSheetFile, &s.FontFile}) {
      if (name->find_first_not_of(' ') != std::string::npos) {
        platform.ports.Protect(platform.files.Resolve(*name));
      }
    }
  }
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (!ports[i]) continue;
    try {
      platform.ports.RefuseRunFile(*ports[i]);
    } catch (const TrappedError& e) {
      if (failure) {
        *failure = "quillet: " + documents[i] + ": error " + std::to_string(e.number()) + ", " +
                   std::string(ErrorMeaning(e.number())) + ": " + e.detail();
      }
      return e.number();
    }
  }
  return 0;
}

int PrintDocument(const platform::Platform& platform, std::string_view document,
                  const PrintRequest& request, std::string* failure, std::string* notice) {
  Run run(platform);
  run.VersionText = "3.0";
  QuietJobView quiet;
  run.view = request.view != nullptr ? request.view : &quiet;
  return RunOnDocument(run, document, failure, notice, [&run, &request] {
    if (request.copies) run.settings.Copies = static_cast<std::int16_t>(*request.copies);
    if (request.wrap) run.settings.Wrap = "Y";
    for (const auto& [option, value] : request.bookletOptions) {
      settings::SetBookletOption(run.settings, option, value);
    }
    if (const std::optional<TrappedError> refusal = Refusal(run, request)) {
      Refuse(run, *refusal);
      return;
    }
    // Only a failure of the cover sheets can keep the job from going on without keys.
    if (!RunPrintJob(run)) {
      throw TrappedError(err::kFileNotFound,
                         "the cover sheets of \"" + run.DocumentFile + "\" were not printed");
    }
    FinishRun(run);
  });
}

int RunProgram(const platform::Platform& platform, std::string_view commandTail,
               std::string* failure, std::string* notice) {
  Run run(platform);
  run.VersionText = "3.0";
  return RunOnDocument(run, commandTail, failure, notice, [&run] {
    if (MainMenu(run) == MenuOutcome::kJobEnded) FinishRun(run);
  });
}

}  // namespace quillet::control
