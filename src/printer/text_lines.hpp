// Reading the lines of the program's text files: page files and cover sheet data files.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/file_system.hpp"

namespace quillet::printer {

enum class LineEnds {
  kCrLf,      // a line ends at CR LF only; a lone CR or LF is part of the line
  kTextFile,  // also a lone LF or a lone CR ends a line, and a character 26 ends the file
};

class LineReader {
 public:
  LineReader(std::unique_ptr<platform::InputFile> in, LineEnds ends)
      : in_(std::move(in)), ends_(ends) {}
  // The next line without its line end; false at the end of the file. A last line without a
  // line end still counts as a line.
  bool Next(std::string& line);
  // The same, handing a long line over in pieces of about max bytes, so that a line of any
  // length takes bounded memory; ended tells whether the piece is the last of its line.
  bool NextPiece(std::string& piece, std::size_t max, bool& ended);
  // The same line as Next() gives, seen where it lies whole among the bytes read ahead (no
  // copy), otherwise copied into storage; the view holds until this reader reads again.
  bool NextView(std::string_view& line, std::string& storage);
  void Close() { in_->Close(); }
  // The file, for whoever closes it; the reader reads nothing more.
  std::unique_ptr<platform::InputFile> Release() { return std::move(in_); }

 private:
  std::unique_ptr<platform::InputFile> in_;
  LineEnds ends_;
  bool ended_ = false;
  bool midLine_ = false;  // the last piece did not end its line
};

}  // namespace quillet::printer
