// Reading the lines of the program's text files: page files and cover sheet data files.
#pragma once

#include <memory>
#include <string>

#include "platform/files.hpp"

namespace quillet::printer {

enum class LineEnds {
  kCrLf,      // a line ends at CR LF only; a lone CR or LF is part of the line
  kTextFile,  // also a lone LF ends a line, and a character 26 ends the file
};

class LineReader {
 public:
  LineReader(std::unique_ptr<platform::InputFile> in, LineEnds ends)
      : in_(std::move(in)), ends_(ends) {}
  // The next line without its line end; false at the end of the file. A last line without a
  // line end still counts as a line.
  bool Next(std::string& line);
  void Close() { in_->Close(); }

 private:
  std::unique_ptr<platform::InputFile> in_;
  LineEnds ends_;
  bool ended_ = false;
};

}  // namespace quillet::printer
