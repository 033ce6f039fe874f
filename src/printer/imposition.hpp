// The booklet's imposition: which pages each sheet of a folded booklet carries, signature by
// signature, and the layout in the words a person folding it needs.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.hpp"

namespace quillet::printer {

// One sheet of a booklet, in print order: its number in the job (from 1), its signature (from
// 0), its place in the signature (0 outermost), and its pages: the front shows frontHigh on the
// left and frontLow on the right, the back backLow on the left and backHigh on the right.
struct BookletSheet {
  int sheet;
  int signature;
  int place;
  int frontLow, frontHigh;
  int backLow, backHigh;
};

// The sheets of each signature of a booklet of `pages` pages (a multiple of 4), in signatures
// of `perSignature` sheets (0: one signature of them all); the last is as short as its pages.
std::vector<int> SignatureSheets(int pages, int perSignature);

// The sheets of the booklet in print order, each signature imposed on its own: its first
// sheet's front carries its last and first pages.
std::vector<BookletSheet> ImposeBooklet(int pages, int perSignature);

// "3 signatures of 4, 4 and 2 sheets: fold each, stack them in order"; one signature: "10
// sheets in one signature: fold them together".
std::string FoldingText(const std::vector<int>& signatureSheets);

// The sheets a job of `pages` pages (before any blank page is added) prints, per copy: a
// booklet's quarter, a two-up job's half, a portrait job's pages or half of them.
int JobSheets(const settings::Settings& s, int pages);

// The most a creep may move a page toward the fold: half the gap between the two pages of a
// landscape side (columns 85 to 92 at 16.66 an inch), so that each page's frame stays on its
// side of the fold. Moving toward the fold takes nothing nearer the sheet's edges.
inline constexpr int kMostCreepDots = 72;

// A job the settings cannot print as asked, found before anything is sent: a sheet to print
// that the job has not, or a creep that would push a page past the fold.
// option: the `--print` option that sets it ("--sheets"); what(): why, and what it takes.
class JobRefused : public std::runtime_error {
 public:
  JobRefused(std::string option, std::string setting, const std::string& why)
      : std::runtime_error(why), option(std::move(option)), setting(std::move(setting)) {}
  std::string option;
  std::string setting;  // the setting in words, for the full screen ("the sheets to print")
};
// Throws JobRefused, naming the option and what it takes.
void CheckBookletSettings(const settings::Settings& s, int pages);

}  // namespace quillet::printer
