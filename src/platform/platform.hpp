// The machine the program runs on: one bundle of the seams, real or scripted.
#pragma once

#include "platform/clock.hpp"
#include "platform/files/file_system.hpp"
#include "platform/paper.hpp"
#include "platform/ports/port.hpp"
#include "platform/terminal/display.hpp"
#include "platform/terminal/keyboard.hpp"
#include "platform/terminal/video.hpp"

namespace quillet::platform {

struct Platform {
  Video& video;
  Display& display;
  Keyboard& keyboard;
  Clock& clock;
  FileSystem& files;
  PortOpener& ports;
  PaperSize paper = PaperSize::kLetter;  // asked of the system once, by main
};

}  // namespace quillet::platform
