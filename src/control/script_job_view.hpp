// The view of a job printed from a script (--print): a line on standard error as each sheet side
// begins (on a terminal, one line drawn again in place), the turn-over question on the
// controlling terminal, and nothing else; no key stops the job.
#pragma once

#include <string>
#include <string_view>

#include "platform/terminal/unattended.hpp"
#include "printer/job_view.hpp"

namespace quillet::control {

class ScriptJobView : public printer::JobView {
 public:
  // document: named at the head of each line. terminal: where the turn-over question is asked;
  // none: nobody can be asked.
  ScriptJobView(std::string document, platform::ControllingTerminal* terminal);

  // Whatever follows on standard error starts on a line of its own.
  void EndLine();

  void Begins(Step) override {}
  void FontSent(const std::string&, bool) override {}
  void PageLineBuilt(int, int, std::string_view) override {}
  void SideBegins(const printer::SheetSide& side) override;
  void Printed(const printer::LinePrinted&) override {}

  void CoverFilesMissing() override {}
  bool GoOnAfterCoverSheets() override { return true; }
  bool TurnedOver() override;
  bool CanAskTurnOver() const override { return terminal_ != nullptr; }
  // A termination signal ends the run at these looks, as a key look does on the full screen.
  bool StopRequested() override;
  bool StopPending() override { return StopRequested(); }

  void Waiting(std::string_view) override;
  void Working() override;

  void Failed(int) override {}
  void Done() override {}

 private:
  std::string document_;
  platform::ControllingTerminal* terminal_;
  bool onTerminal_;
  bool drawn_ = false;
};

}  // namespace quillet::control
