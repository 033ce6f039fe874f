// The scripted twin of every seam, for tests and headless runs: keys from a script, a virtual
// clock whose waits take no time and are recorded, a display that only counts, and ports that
// capture their bytes and can be told to time out or fail.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace quillet::platform {

// Thrown when the program waits for a key the script does not have.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the key script has no more keys") {}
};

class ScriptedDisplay : public Display {
 public:
  explicit ScriptedDisplay(const Video* video = nullptr) : video_(video) {}
  void Touch() override { ++touches; }
  // Keeps a copy of page 0 each time the program is about to wait, when asked to.
  void Present() override {
    ++presents;
    if (keepFrames && video_ != nullptr) frames.push_back(video_->pages[0]);
  }
  void Bell() override { ++bells; }
  int touches = 0, presents = 0, bells = 0;
  bool keepFrames = false;
  std::vector<Video::Page> frames;

 private:
  const Video* video_;
};

struct FormAnswers;

struct ScriptedKey {
  int code;
  int pollsBefore = 0;  // empty polls a non-waiting read sees before this key arrives
  // Set: no key but the answers to one run of the options form.
  std::shared_ptr<const FormAnswers> form{};
};

// The keys that answer named questions of the options form; every other question it asks is
// answered with Enter, which keeps what its field shows.
struct FormAnswers {
  struct Answer {
    std::string question;
    std::vector<ScriptedKey> keys;
  };
  std::vector<Answer> answers;
};

// Key script: tokens separated by white space. A single character is that key; <Name> is the key
// of that name in the key-name table (terminal/key_names.hpp: <Enter>, <Esc>, <Space>, <Up>,
// <CtrlHome>, <F1>..<F12>, <ShiftF1>.., <CtrlF1>.., <AltF1>.. and the rest); <N> with a number N
// is the key of that code (negative for extended keys); @N makes the next key arrive only after
// N empty polls.
// { ... } answers the options form by its questions' names (settings/settings_table.hpp):
// "{ Copies: <Space> 3 <Enter> Sides: d <Enter> }" types those keys at those two questions,
// which must end their fields themselves, and Enter at every other question the form asks; the
// block stands where the form's first key is due. Braces as keys are written <123> and <125>.
std::vector<ScriptedKey> ParseKeyScript(std::string_view script);

class ScriptedKeyboard : public Keyboard {
 public:
  ScriptedKeyboard() = default;
  explicit ScriptedKeyboard(std::vector<ScriptedKey> keys) : keys_(keys.begin(), keys.end()) {}
  void Add(int code, int pollsBefore = 0) { keys_.push_back({code, pollsBefore}); }
  void AddScript(std::string_view script);
  int WaitKey() override;
  std::optional<int> PollKey() override;
  // Drops the keys that have already arrived (those not held back by @N).
  void DiscardTypeAhead() override;
  // Answers the question from the form block that stands next in the script, if one does.
  // Throws std::invalid_argument when the form ends with an answer it never asked for.
  void Question(std::string_view name) override;
  std::size_t remaining() const { return keys_.size(); }
  int waits = 0;  // WaitKey calls

 private:
  void NoFormHere() const;

  std::deque<ScriptedKey> keys_;
  long emptyPolls_ = 0;
  std::shared_ptr<const FormAnswers> form_;  // the block of the form being answered
  std::vector<bool> answered_;
};

class VirtualClock : public Clock {
 public:
  std::uint64_t Ticks() override { return now; }
  void SleepUntil(std::uint64_t target) override;
  struct Sleep {
    std::uint64_t at, ticks;
  };
  std::uint64_t now = 1000;
  std::vector<Sleep> sleeps;
};

// Captures what each port receives. Faults are scripted per port by offsets into its stream.
class ScriptedPorts : public PortOpener {
 public:
  struct Script {
    std::string received;  // every byte the port took, across opens
    int opens = 0, closes = 0;
    std::string lastOptions;
    int openError = 0;                    // non-zero: Open throws this number
    int openTimeouts = 0;                 // Open times out (24) this many times first
    std::vector<std::uint64_t> timeouts;  // a write reaching this offset stops short there, once
    std::optional<std::uint64_t> failAt;  // a write reaching this offset throws failError
    int failError = 57;
    int closeError = 0;
    bool duplex = false;  // the printer behind the port prints both sides itself
    Backs backs;          // how it takes the backs of a job turned over by hand
    // A spooler that has each job printed by the time it is closed, and says so (as CUPS does).
    bool saysPrinted = false;
  };
  std::unique_ptr<Port> Open(PortId id, std::string_view options) override;
  bool Duplex(PortId id) const override { return ports_[static_cast<int>(id)].duplex; }
  Backs BacksOf(PortId id) const override { return ports_[static_cast<int>(id)].backs; }
  Script& operator[](PortId id) { return ports_[static_cast<int>(id)]; }

 private:
  std::array<Script, 4> ports_;
};

// A whole scripted machine around a folder that serves as the current folder.
class ScriptedPlatform {
 public:
  explicit ScriptedPlatform(std::string folder) : display(&video), files(std::move(folder)) {}
  Platform platform() { return Platform{video, display, keyboard, clock, files, ports}; }

  Video video;
  ScriptedDisplay display;
  ScriptedKeyboard keyboard;
  VirtualClock clock;
  FileSystem files;
  ScriptedPorts ports;
};

}  // namespace quillet::platform
