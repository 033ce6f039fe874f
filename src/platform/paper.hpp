// The paper in the printer, as the system's paper configuration names it (libpaper: PAPERSIZE,
// PAPERCONF, /etc/papersize). Only the sizes the printer layout knows are told apart; every
// other size is printed as Letter.
#pragma once

#include <string_view>

namespace quillet::platform {

enum class PaperSize { kLetter, kA4, kLegal };

// The size a paper name means ("a4", "Legal", ...): Letter for every name it does not know.
PaperSize PaperSizeNamed(std::string_view name);

// The system's paper size, asked of libpaper; Letter when none is configured.
PaperSize SystemPaperSize();

}  // namespace quillet::platform
