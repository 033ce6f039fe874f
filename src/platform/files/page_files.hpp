// The page files: one file a page in the current folder, named by the page's number ("7.qpg").
// The page splitter writes them, the printer reads them, the completion deletes them.
#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

inline constexpr std::string_view kPageFileExtension = "qpg";

// "7.qpg": the page file of a page.
inline std::string PageFileName(int page) {
  return std::to_string(page) + "." + std::string(kPageFileExtension);
}

}  // namespace quillet::platform
