// A disk that fills while the page files are written, on the real program: a small tmpfs (when
// the test may mount one) holding the document and the page files.
#include <sys/mount.h>

#include "faults/fault_fixture.hpp"

namespace quillet::testing {
namespace {

class DiskFaults : public RealProgramTest {
 protected:
  void TearDown() override {
    RealProgramTest::TearDown();  // the terminal's shell no longer sits in the folder
    if (!mounted_) return;
    if (umount2(folder_.c_str(), 0) != 0) umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  // Mounts a tmpfs of the size as the program's folder; false when mounting is not permitted.
  bool MountSmallDisk(const char* size) {
    folder_ = dir_.path() / "disk";
    std::filesystem::create_directory(folder_);
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size) == 0;
    return mounted_;
  }

  bool mounted_ = false;
};

TEST_F(DiskFaults, FullDiskWhileWritingPagesGives61) {
  if (!MountSmallDisk("size=256k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  // 60 KB of short lines make about 490 KB of page files.
  std::string document;
  for (int i = 1; i <= 6000; ++i) document += "Line " + std::to_string(i) + "\r\n";
  const std::string settings = JobCaseFile("portrait-single-sided", "settings.qlt");
  PutDocument(document, settings);
  const std::filesystem::path capture = dir_.path() / "out.prn";
  Start(capture.string());
  tmux_->SendKeys({"B"});
  Watch w = WatchUntilExit(20s);
  ExpectCleanEnd(w, 61);
  EXPECT_EQ(w.Errors(), std::set<int>{61}) << w.seen;
  EXPECT_FALSE(w.Saw("Document printed."));
  EXPECT_FALSE(std::filesystem::exists(capture)) << "nothing is printed from a partial job";
  // What was on the disk before stays as it was.
  EXPECT_TRUE(TempDir::ReadFile(Folder() / "document.txt") == document);
  EXPECT_EQ(TempDir::ReadFile(Folder() / "document.qlt"), settings);
}

}  // namespace
}  // namespace quillet::testing
