/*
 * Works out how a job's pages fall on sheets, and refuses settings that cannot fit them.
 * SignatureSheets is the base: ImposeBooklet numbers pages from its counts, and
 * CheckBookletSettings takes the deepest signature from them. It divides pages by 4 and drops the
 * remainder, so callers round up first. Nothing here keeps state or sends output.
 */
#include "printer/imposition.hpp"

#include <algorithm>

#include "printer/passes.hpp"

namespace quillet::printer {

std::vector<int> SignatureSheets(int pages, int perSignature) {
  const int sheets = pages / 4;
  std::vector<int> out;
  if (sheets <= 0) return out;
  // At least 1 here, since sheets is positive, so the loop below ends. 40 pages at 4 a signature
  // give 4, 4, 2.
  const int each = perSignature <= 0 ? sheets : perSignature;
  for (int left = sheets; left > 0; left -= each) out.push_back(std::min(each, left));
  return out;
}

std::vector<BookletSheet> ImposeBooklet(int pages, int perSignature) {
  std::vector<BookletSheet> out;
  int first = 1, sheet = 1, signature = 0;
  for (const int sheets : SignatureSheets(pages, perSignature)) {
    const int last = first + 4 * sheets - 1;
    for (int k = 0; k < sheets; ++k) {
      // Low pages climb by two a sheet while high pages fall by two. For 8 pages in one signature:
      // front 1 and 8, back 2 and 7; then front 3 and 6, back 4 and 5.
      out.push_back({sheet++, signature, k, first + 2 * k, last - 2 * k, first + 2 * k + 1,
                     last - 2 * k - 1});
    }
    first = last + 1;
    ++signature;
  }
  return out;
}

std::string FoldingText(const std::vector<int>& signatureSheets) {
  const std::size_t n = signatureSheets.size();
  if (n == 0) return {};
  auto sheets = [](int count) {
    return std::to_string(count) + (count == 1 ? " sheet" : " sheets");
  };
  if (n == 1) return sheets(signatureSheets[0]) + " in one signature: fold them together";
  std::string text = std::to_string(n) + " signatures of ";
  const bool alike = std::all_of(signatureSheets.begin(), signatureSheets.end(),
                                 [&](int c) { return c == signatureSheets[0]; });
  if (alike) {
    text += sheets(signatureSheets[0]);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text += i + 1 == n ? " and " : ", ";
      text += std::to_string(signatureSheets[i]);
    }
    text += " sheets";
  }
  return text + ": fold each, stack them in order";
}

int JobSheets(const settings::Settings& s, int pages) {
  if (pages <= 0) return 0;
  if (s.Portrait()) return s.DoubleSided() ? (pages + 1) / 2 : pages;
  if (!s.Landscape()) return 0;
  // Rounds up to whole sheets: 5 pages take 2. One or two pages need no back and fall through to a
  // single sheet.
  if (s.DoubleSided() && pages > 2) return (pages + 3) / 4;
  return (pages + 1) / 2;
}

void CheckBookletSettings(const settings::Settings& s, int pages) {
  const int sheets = JobSheets(s, pages);
  // Checked for every job, not just booklets; when no list is returned, the check is skipped.
  if (const auto ranges = settings::ReadSheetList(s.Sheets)) {
    for (const settings::SheetRange& r : *ranges) {
      if (r.last > sheets) {
        throw JobRefused("--sheets", "the sheets to print",
                         "sheet " + std::to_string(r.last) + " is not in the job, " + "which has " +
                             std::to_string(sheets) + (sheets == 1 ? " sheet" : " sheets") +
                             "; it takes sheets from 1 to " + std::to_string(sheets));
      }
    }
  }
  if (!s.Booklet() || pages <= 2 || s.CreepMicrons() == 0) return;
  int innermost = 0;
  // Rounded up to a multiple of 4, so 37 pages count as 40 and the partly filled sheet is
  // included.
  for (const int count : SignatureSheets((pages + 3) / 4 * 4, s.SignatureSheets())) {
    // Places count from 0, so a signature of 4 sheets has its innermost at 3.
    innermost = std::max(innermost, count - 1);
  }
  const int dots = CreepDots(s.CreepMicrons(), innermost);
  if (dots > kMostCreepDots) {
    throw JobRefused("--creep", "the creep",
                     s.Creep + " mm a sheet moves the innermost sheet's pages " +
                         std::to_string(dots) + " dots toward the fold, past it (at most " +
                         std::to_string(kMostCreepDots) +
                         "); it takes less creep or fewer sheets per signature (--signature)");
  }
}

}  // namespace quillet::printer
