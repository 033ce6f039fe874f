// The view of a job that a print server runs through the program as a filter: nobody watches
// it, so it writes the lines the scheduler reads on standard error ("INFO: ...", "PAGE: 3 1",
// "STATE: ...") and turns the stack over by leaving the back sides to a job of their own that
// waits on the queue, held, for the person who sent the document.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "control/script_job_view.hpp"
#include "printer/job_view.hpp"

namespace quillet::control {

class CupsJobView : public QuietJobView {
 public:
  // messages: where the scheduler reads them (standard error). backSidesHeld: the back sides
  // of a job without a duplexer can be left to a held job; without that, such a job is refused.
  // pagesAtEnd: the printer gets the job only after it is done (a PDF made whole first), so the
  // sides are counted only when ReportPages says it has it.
  CupsJobView(std::FILE* messages, bool backSidesHeld, bool pagesAtEnd = false)
      : messages_(messages), backSidesHeld_(backSidesHeld), pagesAtEnd_(pagesAtEnd) {}

  void Begins(Step step) override;
  void SideBegins(const printer::SheetSide& side) override;
  // Side two follows at once: its bytes go to the held job, not to the printer.
  bool TurnedOver() override;
  bool CanAskTurnOver() const override { return backSidesHeld_; }
  void Waiting(std::string_view why) override;
  // The job is printed: the sides not yet counted are.
  void Done() override;
  // Counts every side printed so far ("PAGE: 3 1" each) that is not counted yet.
  void ReportPages();

  // Sheet sides sent to the printer in this job, and those kept for the held job.
  int SidesPrinted() const { return printed_; }
  int SidesHeld() const { return held_; }
  // Whether side two has begun (its bytes are the held job's).
  bool OnSideTwo() const { return onSideTwo_; }

  // One line of the scheduler's protocol: "INFO: text" and the like, control characters
  // shown as blanks.
  void Say(std::string_view kind, std::string_view text);

 private:
  std::FILE* messages_;
  bool backSidesHeld_;
  bool pagesAtEnd_;
  bool onSideTwo_ = false;
  int printed_ = 0, held_ = 0;
  int counted_ = 0;  // the sides the scheduler has been told of
  std::string waitingFor_;
};

}  // namespace quillet::control
