#include "control/cups_job_view.hpp"

namespace quillet::control {

void CupsJobView::Say(std::string_view kind, std::string_view text) {
  std::string line(kind);
  line += ": ";
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  line += '\n';
  std::fputs(line.c_str(), messages_);
  std::fflush(messages_);
}

void CupsJobView::Begins(Step step) {
  Look();
  switch (step) {
    case Step::kPagination:
      Say("INFO", "Making the pages");
      break;
    case Step::kSideTwo:
      onSideTwo_ = true;
      break;
    case Step::kFinishing:
      Say("INFO", "Finishing the job");
      break;
    default:
      break;
  }
}

void CupsJobView::SideBegins(const printer::SheetSide& side) {
  Look();
  if (onSideTwo_) {
    ++held_;
    return;
  }
  // A side is counted once the next one begins (the one before it has gone towards the
  // printer) and the last when the job is done, so that a job that fails at its start counts
  // none.
  if (!pagesAtEnd_) {
    while (counted_ < printed_) Say("PAGE", std::to_string(++counted_) + " 1");
  }
  ++printed_;
  Say("INFO", printer::SideText(side));
}

void CupsJobView::Done() {
  Look();
  if (!pagesAtEnd_) ReportPages();
}

// One sheet side, one impression: the page log counts sides, copies included, as the program
// prints every copy itself.
void CupsJobView::ReportPages() {
  while (counted_ < printed_) Say("PAGE", std::to_string(++counted_) + " 1");
}

bool CupsJobView::TurnedOver() {
  Look();
  return backSidesHeld_;
}

void CupsJobView::Waiting(std::string_view why) {
  Look();
  if (why.empty() || why == waitingFor_) return;
  waitingFor_ = why;
  Say("INFO", why);
}

}  // namespace quillet::control
