#include "control/script_job_view.hpp"

#include <cstdio>
#include <utility>

#include "platform/terminal/unattended.hpp"
#include "platform/termination.hpp"

namespace quillet::control {

bool QuietJobView::Look() {
  platform::ThrowIfTerminated();
  return true;
}

ScriptJobView::ScriptJobView(std::string document, platform::ControllingTerminal* terminal)
    : document_(std::move(document)),
      terminal_(terminal),
      onTerminal_(platform::StandardErrorIsTerminal()) {}

void ScriptJobView::EndLine() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

void ScriptJobView::SideBegins(const printer::SheetSide& side) {
  Look();
  const std::string text = printer::SideText(side);
  if (onTerminal_) {
    std::fprintf(stderr, "\r%s: %s\x1b[K", document_.c_str(), text.c_str());
    drawn_ = true;
  } else {
    std::fprintf(stderr, "%s: %s\n", document_.c_str(), text.c_str());
  }
  std::fflush(stderr);
}

void ScriptJobView::Layout(std::string_view words, bool) {
  Look();
  EndLine();
  std::fprintf(stderr, "%s: %.*s\n", document_.c_str(), static_cast<int>(words.size()),
               words.data());
  std::fflush(stderr);
}

void ScriptJobView::Waiting(std::string_view why) {
  Look();
  // Nothing new to say: the wait goes on, as told.
  if (why.empty() || why == waitingFor_) return;
  waitingFor_ = why;
  EndLine();
  std::fprintf(stderr, "%s: %.*s\n", document_.c_str(), static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
}

bool ScriptJobView::TurnedOver() {
  if (terminal_ == nullptr) return QuietJobView::TurnedOver();
  EndLine();
  return terminal_->AskToGoOn(document_ +
                              ": Turn paper over and place back in sheet feeder.\n"
                              "Press Enter to continue or q and Enter to quit. ");
}

}  // namespace quillet::control
