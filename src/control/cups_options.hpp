// The choices of a job that a print server sends through the program as a filter: the queue's
// options (each a row of one table, which also writes the queue's PPD), read from the PPD's
// defaults and then from the job's own options, into the settings the job prints with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/paper.hpp"
#include "settings/settings.hpp"

namespace quillet::control {

// What a job prints with.
struct CupsJob {
  settings::Settings settings;  // layout, border, page numbers, blank-page message, texts
  platform::PaperSize paper = platform::PaperSize::kLetter;
  bool duplexer = false;  // the printer prints both sides itself
  int copies = 1;
};

// The options "a=1 b='two words' c" as the scheduler hands them to a filter, in order; a name
// alone is true, "noNAME" false. Nothing when the text cannot be read (an open quote).
std::optional<std::vector<std::pair<std::string, std::string>>> SplitCupsOptions(
    std::string_view text);

// The PPD's defaults ("*DefaultQuilletLayout: TwoUp") and then the job's options over the
// defaults of the table; title: the job's, the header when no option gives one. copies: the
// filter's argument. Returns the reason when a value cannot be taken: a choice the option does
// not have, a Quillet option of no known name, copies out of range, a text too long or with
// control characters ("QuilletLayout has no choice \"Bookelt\": Booklet, TwoUp, ...").
std::optional<std::string> ReadCupsJob(std::string_view ppd, std::string_view options,
                                       std::string_view title, std::string_view copies,
                                       CupsJob& job);

enum class PrinterKind { kPcl, kPdf };

// The PPD of a booklet queue: its options from the table, the paper sizes (the default: paper),
// the installable duplexer, and the filter line that sends text through the program.
std::string QueuePpd(PrinterKind kind, platform::PaperSize paper);

}  // namespace quillet::control
