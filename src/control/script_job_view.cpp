#include "control/script_job_view.hpp"

#include <cstdio>
#include <string>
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

namespace {

bool SecondSide(printer::Pass pass) {
  return pass == printer::Pass::kBookletSideTwo || pass == printer::Pass::kPortraitSideTwo;
}

// The pass a side belongs to in words, and its copy when there are several.
std::string PassText(const printer::SheetSide& side) {
  std::string text = "printing";
  if (side.duplex) {
    text += " both sides";
  } else if (side.pass == printer::Pass::kBookletSideOne ||
             side.pass == printer::Pass::kPortraitSideOne) {
    text += " side one";
  } else if (SecondSide(side.pass)) {
    text += " side two";
  }
  if (side.copies > 1) {
    text += ", copy " + std::to_string(side.copy) + " of " + std::to_string(side.copies);
  }
  return text;
}

// A reason with its counts left out (each number and the word it counts, "3 sheets"): what
// stays the same while only a count moves on.
std::string WithoutCounts(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      out.push_back(text[i++]);
      continue;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i + 1 < text.size() && text[i] == ' ') {
      for (++i; i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != ')'; ++i) {
      }
    }
    out.push_back('#');
  }
  return out;
}

}  // namespace

void ScriptJobView::Draw(const std::string& text) {
  std::fprintf(stderr, "\r%s: %s\x1b[K", document_.c_str(), text.c_str());
  drawn_ = true;
  std::fflush(stderr);
}

void ScriptJobView::SideBegins(const printer::SheetSide& side) {
  Look();
  // A sheet is fed by each side of a first pass (a duplex sheet's back is on the same sheet).
  if (!SecondSide(side.pass) && (side.sheet != lastSheet_ || side.copy != lastSheetCopy_)) {
    ++sheets_;
    lastSheet_ = side.sheet;
    lastSheetCopy_ = side.copy;
  }
  if (onTerminal_) return Draw(printer::SideText(side));
  // Elsewhere a line as each pass, or each copy of it, begins: not one a sheet.
  // A duplex job's fronts and backs are one pass.
  const int pass = side.duplex ? -2 : static_cast<int>(side.pass);
  if (pass == pass_ && side.copy == copy_) return;
  pass_ = pass;
  copy_ = side.copy;
  std::fprintf(stderr, "%s: %s\n", document_.c_str(), PassText(side).c_str());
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
  const bool sameReason = !waitingFor_.empty() && WithoutCounts(why) == WithoutCounts(waitingFor_);
  waitingFor_ = why;
  if (sameReason) {
    if (onTerminal_) Draw(waitingFor_);
    return;
  }
  EndLine();
  std::fprintf(stderr, "%s: %.*s\n", document_.c_str(), static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
}

void ScriptJobView::Done() {
  Look();
  const std::string text =
      "printed, " + std::to_string(sheets_) + (sheets_ == 1 ? " sheet" : " sheets");
  if (onTerminal_) return Draw(text);
  std::fprintf(stderr, "%s: %s\n", document_.c_str(), text.c_str());
  std::fflush(stderr);
}

bool ScriptJobView::TurnedOver() {
  if (terminal_ == nullptr) return QuietJobView::TurnedOver();
  EndLine();
  return terminal_->AskToGoOn(document_ + ": Turn paper over and place back in sheet feeder.\n" +
                              (turnOver_.empty() ? std::string() : turnOver_ + "\n") +
                              "Press Enter to continue or q and Enter to quit. ");
}

}  // namespace quillet::control
