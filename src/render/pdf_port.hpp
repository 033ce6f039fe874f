// Printer ports that lead to a PDF instead of a printer. The bytes of a run are kept in a
// scratch file (the cover sheets and the document come through separate opens of the port) and
// rendered into the PDF each time the port closes, so the PDF always holds the whole run so far.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ports/port.hpp"
#include "render/paper.hpp"

namespace quillet::render {

class PdfPorts {
 public:
  explicit PdfPorts(PaperSize paper) : paper_(paper) {}

  // Asked about ten times a second while a port renders its PDF (the port opener's wait hook):
  // false gives the rendering up, the PDF left as it was, as a key that stops the job does.
  void SetWaitHook(std::function<bool()> goOn) { goOn_ = std::move(goOn); }
  ~PdfPorts();
  PdfPorts(const PdfPorts&) = delete;
  PdfPorts& operator=(const PdfPorts&) = delete;

  // fresh: the first open of this port in the run, so the capture starts empty. Throws
  // TrappedError when the scratch file cannot be made.
  std::unique_ptr<platform::Port> Open(const std::string& path, bool fresh);
  // A port for a spooler that takes each job as a PDF of its own: every close renders into
  // `pdf` only the pages made since the previous close on the capture `key`, the run's earlier
  // bytes still setting the printer's state (its downloaded fonts), and leaves no file there
  // when the job made no page. paper: the spooler's own paper for the job, when it has one.
  std::unique_ptr<platform::Port> OpenPerJob(const std::string& key, const std::string& pdf,
                                             bool fresh,
                                             std::optional<PaperSize> paper = std::nullopt);

  struct Capture;

 private:
  PaperSize paper_;
  std::map<std::string, std::shared_ptr<Capture>> captures_;
  std::function<bool()> goOn_;
};

}  // namespace quillet::render
