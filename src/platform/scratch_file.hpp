// Scratch files: where they go (TMPDIR when it is set, as the user or a print scheduler says,
// else /tmp), and one nobody else can open, gone when it is closed.
#pragma once

#include <cstdio>
#include <string>

namespace quillet::platform {

// TMPDIR when it is an absolute path, else /tmp.
std::string ScratchFolder();

// A new file in ScratchFolder() with no name, read and written, removed when it is closed (or
// the program ends); nullptr with errno set when none can be made.
std::FILE* OpenScratchFile();

}  // namespace quillet::platform
