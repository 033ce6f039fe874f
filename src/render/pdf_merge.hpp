// One PDF from several that cairo wrote beside each other, each holding a share of the
// document's pages: their objects renumbered into one file, one page tree in the document's
// order, the first part's document information. The pages' content streams and resources are
// copied as they are, so every page draws as it did in its part.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

namespace quillet::render {

struct PdfPart {
  std::FILE* file = nullptr;       // the part, as cairo finished it
  std::vector<std::size_t> pages;  // the document's index of each of its pages, in order
};

// Writes the document of `pageCount` pages to out, in order. A single part goes out as it is.
// Throws std::runtime_error when a part cannot be read or does not hold what it says.
void MergePdfParts(const std::vector<PdfPart>& parts, std::size_t pageCount,
                   const std::function<void(std::string_view)>& out);

}  // namespace quillet::render
