// What the headless job benchmarks share: a port that writes to a file, the settings of a
// booklet job, and one whole job run on the scripted platform.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "control/run.hpp"
#include "platform/scripted.hpp"

namespace quillet::bench {

// A port that writes to a file, as a redirected port does.
class FilePort : public platform::Port {
 public:
  explicit FilePort(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~FilePort() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  std::size_t Write(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), f_);
  }
  void Close() override {}

 private:
  std::FILE* f_;
};

class FilePorts : public platform::PortOpener {
 public:
  explicit FilePorts(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<platform::Port> Open(platform::PortId, std::string_view) override {
    return std::make_unique<FilePort>(path_);
  }

 private:
  std::string path_;
};

// The settings file of a booklet on LPT1 with the double border, page numbers and the blank
// page message, no header, footer or cover sheets.
inline void WriteBookletSettings(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string pad35(35, ' ');
  out << " 201 \r\nL\r\nLPT1:\r\nD\r\nY\r\n"
      << pad35 << "\r\n"
      << pad35 << "\r\nY\r\n"
      << std::string(12, ' ') << "\r\n"
      << std::string(12, ' ') << "\r\n";
}

// One headless job on doc in folder, its printer stream into folder/printer.out: booklet,
// side two after the turn-paper prompt.
inline void RunBookletJob(const std::filesystem::path& folder, const std::string& doc) {
  platform::Video video;
  platform::ScriptedDisplay display(&video);
  platform::ScriptedKeyboard keyboard;
  keyboard.AddScript("B @2000000000 x");  // x only at the turn-paper prompt
  platform::VirtualClock clock;
  platform::FileSystem files(folder.string());
  FilePorts ports((folder / "printer.out").string());
  platform::Platform p{video, display, keyboard, clock, files, ports};
  control::RunProgram(p, doc);
}

}  // namespace quillet::bench
