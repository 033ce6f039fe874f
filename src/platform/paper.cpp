#include "platform/paper.hpp"

#include <paper.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

namespace quillet::platform {

std::optional<PaperSize> PaperSizeOf(std::string_view name) {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  for (const auto& [size, text] : kPaperNames) {
    if (std::equal(name.begin(), name.end(), text.begin(), text.end(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return size;
    }
  }
  return std::nullopt;
}

PaperSize PaperSizeNamed(std::string_view name) {
  return PaperSizeOf(name).value_or(PaperSize::kLetter);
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
