// What stands where quillet-render and quillet-font write: a link, a FIFO or a device under the
// output's name (or a link under the name the old tools wrote beside it) is refused with its
// kind, at once, and the file a link leads to stays as it was; an output that is the tool's own
// input is refused; a regular file is replaced whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kVictim[] = "the user's own file\n";

// The tool's exit status, bounded: a tool that blocks on a FIFO is ended and seen as 124.
int RunTool(const TempDir& dir, const std::string& line) {
  const std::string command = "cd " + dir.str() + " && timeout 20 " + line + " >said 2>&1";
  return WEXITSTATUS(std::system(command.c_str()));
}

// Plants the kind of thing at the name; false when this machine does not let it be made.
bool Plant(const TempDir& dir, const std::string& kind, const std::string& name) {
  const std::string path = dir / name;
  if (kind == "link") return symlink((dir / "victim.txt").c_str(), path.c_str()) == 0;
  if (kind == "fifo") return mkfifo(path.c_str(), 0644) == 0;
  if (kind == "device") return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  return false;
}

struct Planted {
  const char* kind;
  const char* said;  // the reason the tool gives
};
constexpr Planted kPlanted[] = {
    {"link", "a link stands there"},
    {"fifo", "a FIFO stands there"},
    {"device", "a device stands there"},
};

struct Output {
  const char* tool;
  std::string command;  // up to the output's name
  const char* name;     // the output, and the file actually written under it
  const char* written;
};

std::vector<Output> Outputs(const TempDir& dir) {
  dir.Write("capture.prn", "Page one\fPage two\f");
  const std::string render = std::string(QUILLET_RENDER_BINARY) + " capture.prn ";
  const std::string font = std::string(QUILLET_FONT_BINARY) + " 'DejaVu Sans Mono' 10 ";
  return {{"quillet-render", render, "out.pdf", "out.pdf"},
          {"quillet-render", render, "out.png", "out-1.png"},
          {"quillet-font", font, "out.sfp", "out.sfp"}};
}

TEST(ToolOutputFaults, WhatIsPlantedAtTheOutputIsRefusedAndNeverWrittenThrough) {
  for (const Planted& p : kPlanted) {
    TempDir dir;
    for (const Output& o : Outputs(dir)) {
      SCOPED_TRACE(std::string(o.tool) + " " + o.name + " over a " + p.kind);
      dir.Write("victim.txt", kVictim);
      fs::remove(dir / o.written);
      if (!Plant(dir, p.kind, o.written)) {
        std::cout << "skipped: cannot make a " << p.kind << " here\n";
        continue;
      }
      EXPECT_EQ(RunTool(dir, o.command + o.name), 2);
      EXPECT_NE(dir.Read("said").find(std::string("cannot write ") + o.written + ": " + p.said),
                std::string::npos)
          << dir.Read("said");
      EXPECT_EQ(dir.Read("victim.txt"), kVictim);
      const fs::file_status st = fs::symlink_status(dir / o.written);
      EXPECT_NE(st.type(), fs::file_type::regular);  // left as it was
      // Nothing else is left behind.
      for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
      }
      fs::remove(dir / o.written);
    }
  }
}

// A link planted beside the output, under the name the tools once wrote to first: the output
// is written all the same, the link's file untouched.
TEST(ToolOutputFaults, ALinkBesideTheOutputIsLeftAloneAndARegularFileIsReplaced) {
  TempDir dir;
  for (const Output& o : Outputs(dir)) {
    SCOPED_TRACE(std::string(o.tool) + " " + o.name);
    dir.Write("victim.txt", kVictim);
    ASSERT_TRUE(Plant(dir, "link", std::string(o.written) + ".part"));
    dir.Write(o.written, "an older output");
    EXPECT_EQ(RunTool(dir, o.command + o.name), 0) << dir.Read("said");
    EXPECT_EQ(dir.Read("victim.txt"), kVictim);
    EXPECT_NE(dir.Read(o.written), "an older output");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / o.written)));
    fs::remove(dir / (std::string(o.written) + ".part"));
  }
}

TEST(ToolOutputFaults, AnOutputThatIsTheToolsOwnInputIsRefused) {
  TempDir dir;
  dir.Write("capture.pdf", "Page one\f");
  EXPECT_EQ(RunTool(dir, std::string(QUILLET_RENDER_BINARY) + " capture.pdf ./capture.pdf"), 2);
  EXPECT_NE(dir.Read("said").find("cannot write ./capture.pdf: it is the capture"),
            std::string::npos)
      << dir.Read("said");
  EXPECT_EQ(dir.Read("capture.pdf"), "Page one\f");

  const std::string face = (dir / "face.ttf");
  const std::string fontFile = CommandOutput("fc-match -f '%{file}' 'DejaVu Sans Mono'");
  ASSERT_FALSE(fontFile.empty());
  fs::copy_file(fontFile, face);
  const std::string before = dir.Read("face.ttf");
  EXPECT_EQ(RunTool(dir, std::string(QUILLET_FONT_BINARY) + " face.ttf 10 face.ttf"), 2);
  EXPECT_NE(dir.Read("said").find("it is the font the soft font is made from"), std::string::npos)
      << dir.Read("said");
  EXPECT_EQ(dir.Read("face.ttf"), before);
}

}  // namespace
}  // namespace quillet::testing
