// Reading the value that redirects a port (QUILLET_LPT1 and the rest): a path, a "|command", a
// "tcp://host:port" or a "cups:DESTINATION".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// A CUPS destination: "cups:NAME", "cups:NAME/INSTANCE", "cups:" for the user's default, each
// with "?pcl" or "?pdf" to force the format.
struct CupsTarget {
  enum class Format { kChoose, kPcl, kPdf };
  std::string name;  // empty: the user's default destination
  std::string instance;
  Format format = Format::kChoose;
};

// Where a port's redirection leads.
struct PortTarget {
  enum class Kind { kPath, kCommand, kTcp, kCups };
  Kind kind = Kind::kPath;
  std::string path;     // kPath: the file or device; kCommand: the shell command line
  std::string host;     // kTcp: a name or address, without brackets
  std::string service;  // kTcp: the port number; 9100 when the value gives none
  CupsTarget cups;      // kCups
};

// Reads a redirection value. Throws TrappedError 64 when a "tcp://", "|" or "cups:" value is
// malformed.
PortTarget ParsePortTarget(std::string_view value);

// The text without its leading and trailing blanks.
std::string_view TrimBlanks(std::string_view s);

// A whole field of decimal digits (at most 9), or nothing.
std::optional<int> DecimalField(std::string_view s);

// The text as a message shows it: control characters (C0, DEL, C1) and bytes that are not
// UTF-8 as \xNN, a tab as \t, and at most `limit` characters of it, then "...".
std::string ShownText(std::string_view text, std::size_t limit = 80);

}  // namespace quillet::platform
