// The full screen's view of a print job: progress, prompts and messages in the message window
// (rows 13-16), the preview of the page lines on rows 20-22, the font download on a screen of its
// own, and any key to stop the job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/video.hpp"
#include "printer/job_view.hpp"
#include "screen/console.hpp"

namespace quillet::control {

class ScreenJobView : public printer::JobView {
 public:
  explicit ScreenJobView(screen::Console& console) : console_(console) {}

  void Begins(Step step) override;
  // Shown under the first pass's heading when the booklet's folding is set.
  void Layout(std::string_view words, bool set) override;
  void FontSent(const std::string& outcome, bool whole) override;
  void PageLineBuilt(int page, int line, std::string_view text) override;
  void SideBegins(const printer::SheetSide& side) override;
  void Printed(const printer::LinePrinted& at) override;

  void CoverFilesMissing() override;
  bool GoOnAfterCoverSheets() override;
  void TellTurnOver(std::string_view how) override { turnOver_ = how; }
  bool TurnedOver() override;
  bool CanAskTurnOver() const override { return true; }
  bool StopRequested() override { return console_.PollKey().has_value(); }
  bool StopPending() override { return console_.KeyWaiting(); }

  void Waiting(std::string_view why) override;
  void Working() override { console_.Touched(); }

  void Failed(int number) override;
  void Done() override;

 private:
  // The progress line of a sheet side: "pages 3 and 4 line 12  Copy 1  ", built and drawn once
  // a side but for the line number and what follows it.
  struct SideProgress {
    int row, col;
    std::string text, copy;
    std::size_t head;
    bool shown = false;
    bool noticeShown = false;
  };
  void Announce(const char* text);
  void ShowLine(SideProgress& p, int line);
  // The folding of a set booklet, shown on rows 14 and 15 when its first pass begins; the
  // prompt of the turn-over blanks them.
  void ShowLayout();
  std::string layout_;
  bool layoutShown_ = false;

  screen::Console& console_;
  platform::Video::Page saved_{};  // the main screen while the font download has the screen
  // "Building page N - Line K": the page shown, and where its line number stands.
  int page_ = -1;
  int lineColumn_ = 0;
  std::optional<SideProgress> side_;
  std::string turnOver_;  // how to turn the stack over, shown with the turn-paper prompt
};

}  // namespace quillet::control
