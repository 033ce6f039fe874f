// The views of a job that nobody watches on the full screen. QuietJobView shows nothing and has
// nobody to ask; ScriptJobView, the view of --print, tells the job's progress on standard error
// as suits its reader: on a terminal one line drawn again in place as each sheet side begins; on
// a pipe or a file a line as each pass (or copy) begins and a last one for the document
// ("report.txt: printed, 12 sheets"). It asks the turn-over question on the controlling
// terminal. No key stops their jobs; a termination signal ends the run at any of
// their calls, as a look at the screen or the keys does on the full screen.
#pragma once

#include <string>
#include <string_view>

#include "platform/terminal/unattended.hpp"
#include "printer/job_view.hpp"

namespace quillet::control {

class QuietJobView : public printer::JobView {
 public:
  void Begins(Step) override { Look(); }
  void FontSent(const std::string&, bool) override { Look(); }
  void PageLineBuilt(int, int, std::string_view) override { Look(); }
  void SideBegins(const printer::SheetSide&) override { Look(); }
  void Printed(const printer::LinePrinted&) override { Look(); }

  void CoverFilesMissing() override { Look(); }
  bool GoOnAfterCoverSheets() override { return Look(); }
  // Nobody turns the paper over: a job that would need it is refused before it starts.
  bool TurnedOver() override { return !Look(); }
  bool CanAskTurnOver() const override { return false; }
  bool StopRequested() override { return !Look(); }
  bool StopPending() override { return !Look(); }

  void Waiting(std::string_view) override { Look(); }
  void Working() override { Look(); }

  void Failed(int) override { Look(); }
  void Done() override { Look(); }

 protected:
  // Throws Terminated for a noted signal; true.
  static bool Look();
};

class ScriptJobView : public QuietJobView {
 public:
  // document: named at the head of each line. terminal: where the turn-over question is asked;
  // none: nobody can be asked.
  ScriptJobView(std::string document, platform::ControllingTerminal* terminal);

  // Whatever follows on standard error starts on a line of its own.
  void EndLine();

  // Tells who reads standard error whether it is a terminal, in place of asking it (tests).
  void ReadOnTerminal(bool onTerminal) { onTerminal_ = onTerminal; }

  void SideBegins(const printer::SheetSide& side) override;
  void TellTurnOver(std::string_view how) override { turnOver_ = how; }
  // The job's first line.
  void Layout(std::string_view words, bool set) override;
  bool TurnedOver() override;
  bool CanAskTurnOver() const override { return terminal_ != nullptr; }
  // What the job waits for (a printer out of paper, a spooler's queue): a line when the wait
  // begins and when its reason changes; a change of a count alone ("3 sheets printed") is no new
  // reason: on a terminal it is drawn in place, elsewhere not told.
  void Waiting(std::string_view why) override;
  // The last line: the document printed, and on how many sheets.
  void Done() override;

 private:
  void Draw(const std::string& text);

  std::string document_;
  platform::ControllingTerminal* terminal_;
  bool onTerminal_;
  bool drawn_ = false;
  std::string waitingFor_;  // the reason last told
  std::string turnOver_;    // how to turn the stack over, said with the question
  // The pass and copy last told, and the sheets fed so far (a second side's are not new ones).
  int pass_ = -1, copy_ = 0;
  int sheets_ = 0, lastSheet_ = 0, lastSheetCopy_ = 0;
};

}  // namespace quillet::control
