// The paper in the printer, as the system's paper configuration names it (libpaper: PAPERSIZE,
// PAPERCONF, /etc/papersize). Only the sizes the printer layout knows are told apart; every
// other size is printed as Letter.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace quillet::platform {

enum class PaperSize { kLetter, kA4, kLegal };

// Each size with its name, as the system's paper configuration and the renderer write them.
inline constexpr std::pair<PaperSize, std::string_view> kPaperNames[] = {
    {PaperSize::kLetter, "Letter"},
    {PaperSize::kA4, "A4"},
    {PaperSize::kLegal, "Legal"},
};

// The size a paper name means, in any case ("a4", "LEGAL"); nothing for a name not listed.
std::optional<PaperSize> PaperSizeOf(std::string_view name);

// The size a paper name means ("a4", "Legal", ...): Letter for every name it does not know.
PaperSize PaperSizeNamed(std::string_view name);

// The system's paper size, asked of libpaper; Letter when none is configured.
PaperSize SystemPaperSize();

}  // namespace quillet::platform
