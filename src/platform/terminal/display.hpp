// What shows the adapter's page 0 (see video.hpp) to a person. The program writes the video
// memory and tells the display; the display decides when drawing is worth it. An implementation
// is built with a reference to the Video it shows.
#pragma once

namespace quillet::platform {

class Display {
 public:
  virtual ~Display() = default;
  // The video memory changed. Cheap: draws only when the frame rate allows (about 30 a second).
  virtual void Touch() = 0;
  // Draw now; called before every key wait and sleep.
  virtual void Present() = 0;
  // The console bell.
  virtual void Bell() = 0;
};

}  // namespace quillet::platform
