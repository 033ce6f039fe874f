#include "platform/paper.hpp"

#include <paper.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

namespace quillet::platform {

PaperSize PaperSizeNamed(std::string_view name) {
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "a4") return PaperSize::kA4;
  if (lower == "legal") return PaperSize::kLegal;
  return PaperSize::kLetter;
}

PaperSize SystemPaperSize() {
  paperinit();
  // systempapername() reads PAPERSIZE, then PAPERCONF or /etc/papersize; the caller frees it.
  std::unique_ptr<char, void (*)(void*)> name(systempapername(), std::free);
  PaperSize size = name ? PaperSizeNamed(name.get()) : PaperSize::kLetter;
  paperdone();
  return size;
}

}  // namespace quillet::platform
