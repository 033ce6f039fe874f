// Files that stay the user's, on the real program: what is planted under a page file's name
// while a job runs, a link where the PDF is written, ports that lead to the run's own files, a
// command that writes without end on its error output, and the causes the error lines name.
#include <sys/file.h>
#include <sys/mount.h>

#include <functional>

#include "faults/fault_fixture.hpp"

namespace quillet::testing {
namespace {

const char kPortrait[] = " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\n \r\n \r\n";

// `pages` portrait pages of numbered lines.
std::string Pages(int pages) {
  std::string text;
  for (int i = 1; i <= pages * 66; ++i) text += "Line " + std::to_string(i) + " of the job\r\n";
  return text;
}

class FileFaults : public RealProgramTest {
 protected:
  void TearDown() override {
    RealProgramTest::TearDown();
    for (const std::filesystem::path& m : mounts_) {
      if (umount2(m.c_str(), 0) != 0) umount2(m.c_str(), MNT_DETACH);
    }
  }
  // A tmpfs at dir_/name with the options; false when mounting is not permitted.
  bool Mount(const std::string& name, unsigned long flags, const char* options) {
    const std::filesystem::path at = dir_.path() / name;
    std::filesystem::create_directory(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, options) != 0) {
      return false;
    }
    mounts_.push_back(at);
    return true;
  }
  std::vector<std::filesystem::path> mounts_;
};

// Something put under a page file's name after the page was written: the page is refused with
// its number and its cause, and nothing from outside the folder reaches the printer. The last
// page is planted: when the printer has its first bytes, the output in the pipe and the
// channel's buffer and the pages read ahead reach some fifty pages beyond.
TEST_F(FileFaults, WhatIsPlantedUnderAPageFileIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    int error;
    const char* cause;
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::filesystem::path& page) {
         std::filesystem::remove(page);
         mkfifo(page.c_str(), 0600);
       },
       75, "not a regular file"},
      {"a link to a file outside the folder",
       [this](const std::filesystem::path& page) {
         std::filesystem::remove(page);
         std::string secret;
         for (int i = 0; i < 66; ++i) secret += std::string(80, 'S') + "\r\n";
         WriteFile(notes_.path() / "secret.txt", secret);
         std::filesystem::create_symlink(notes_.path() / "secret.txt", page);
       },
       75, "70.qpg"},
      {"the page deleted", [](const std::filesystem::path& page) { std::filesystem::remove(page); },
       53, "70.qpg: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutDocument(Pages(70), kPortrait);
    std::filesystem::remove(Folder() / "lpt1");
    // The printer takes its first 4 KB and waits until the page is planted: the program, held
    // at the full FIFO, cannot have read page 70 yet, however slowly this test runs.
    FifoPrinter printer(Folder() / "lpt1",
                        {.first = 4096, .pause = 60s, .chunk = 2048, .interval = 20ms});
    Start((Folder() / "lpt1").string());
    tmux_->SendKeys({"B"});
    for (auto end = Clock::now() + 30s; !printer.StoppedAt() && Clock::now() < end;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(printer.StoppedAt().has_value()) << tmux_->Text();
    c.plant(Folder() / "70.qpg");
    printer.Resume();
    Watch w = WatchUntilExit(40s);
    ASSERT_TRUE(w.exit.has_value()) << "the run hangs:\n" << tmux_->Text();
    ExpectCleanEnd(w, c.error);
    EXPECT_EQ(w.Errors(), std::set<int>{c.error}) << w.seen;
    EXPECT_NE(Stderr().find(c.cause), std::string::npos) << Stderr();
    printer.Stop();
    EXPECT_EQ(printer.Received().find("SSSSSSSS"), std::string::npos) << "a file read through";
    tmux_.reset();
    std::filesystem::remove(Folder() / "70.qpg");
  }
}

// A link planted beside the PDF, under the name it was once written to first: the PDF is
// written all the same and the link's file stays as it was. A link planted as the PDF itself
// is refused (75, with what stands there), as anything but a regular file is.
TEST_F(FileFaults, APdfIsNeverWrittenThroughALink) {
  PutDocument(Pages(2), kPortrait);
  WriteFile(notes_.path() / "victim.txt", "the user's own file\n");
  std::filesystem::create_symlink(notes_.path() / "victim.txt", Folder() / "out.pdf.part");
  Start((Folder() / "out.pdf").string());
  tmux_->SendKeys({"B"});
  Watch w = WatchUntilExit(20s);
  ExpectCleanEnd(w);
  EXPECT_EQ(TempDir::ReadFile(notes_.path() / "victim.txt"), "the user's own file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(Folder() / "out.pdf"));
  EXPECT_TRUE(TempDir::ReadFile(Folder() / "out.pdf").starts_with("%PDF"));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(Folder())) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"document.qlt", "document.txt", "out.pdf", "out.pdf.part"}));
  tmux_.reset();

  std::filesystem::remove(Folder() / "out.pdf");
  std::filesystem::create_symlink(notes_.path() / "victim.txt", Folder() / "out.pdf");
  Start((Folder() / "out.pdf").string());
  tmux_->SendKeys({"B"});
  w = WatchUntilExit(20s);
  ExpectCleanEnd(w, 75);
  EXPECT_NE(Stderr().find("out.pdf: a link stands there; only a regular file is replaced"),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(TempDir::ReadFile(notes_.path() / "victim.txt"), "the user's own file\n");
  EXPECT_TRUE(std::filesystem::is_symlink(Folder() / "out.pdf"));
}

// A PDF that cannot be written keeps its cause: a folder without write permission is 70 and a
// full disk 61, each with the path and the reason.
TEST_F(FileFaults, APdfThatCannotBeWrittenGivesItsCause) {
  struct Case {
    const char* name;
    unsigned long flags;
    const char* options;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"a read-only folder", MS_RDONLY, "size=1m", 70, "Read-only file system"},
      {"a full disk", 0, "size=8k", 61, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.error == 70 ? "ro" : "full";
    if (!Mount(name, c.flags, c.options)) GTEST_SKIP() << "cannot mount a tmpfs here";
    PutDocument(Pages(40), kPortrait);
    const std::filesystem::path pdf = dir_.path() / name / "out.pdf";
    Start(pdf.string());
    tmux_->SendKeys({"B"});
    Watch w = WatchUntilExit(30s);
    ExpectCleanEnd(w, c.error);
    EXPECT_FALSE(w.Saw("Document printed.")) << w.seen;
    EXPECT_NE(Stderr().find((dir_.path() / name).string()), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find(c.reason), std::string::npos) << Stderr();
    tmux_.reset();
  }
}

// A port that leads to a file of the run (the settings, the cover sheet, the font, a page file)
// is refused with 55 before it is opened; the file stays as it was.
TEST_F(FileFaults, APortIntoTheRunsOwnFilesIsRefused) {
  const std::string withCover =
      " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\ncover.txt\r\nfont.sfp\r\n";
  for (const char* target : {"document.qlt", "cover.txt", "font.sfp", "1.qpg", "./document.qlt"}) {
    SCOPED_TRACE(target);
    PutDocument(Pages(2), withCover);
    WriteFile(Folder() / "cover.txt", "A cover sheet\r\n");
    WriteFile(Folder() / "font.sfp", "a soft font");
    Start(target);
    tmux_->SendKeys({"B"});
    Watch w = WatchUntilExit(20s);
    ExpectCleanEnd(w, 55);
    EXPECT_EQ(TempDir::ReadFile(Folder() / "document.qlt"), withCover);
    EXPECT_EQ(TempDir::ReadFile(Folder() / "cover.txt"), "A cover sheet\r\n");
    EXPECT_EQ(TempDir::ReadFile(Folder() / "font.sfp"), "a soft font");
    EXPECT_NE(Stderr().find("a file of this run"), std::string::npos) << Stderr();
    tmux_.reset();
  }
}

// A command that writes without end on its error output: the program keeps only the last of
// it, and its last line still tells why the command failed.
TEST_F(FileFaults, ACommandsErrorOutputIsKeptShort) {
  PutDocument(Pages(2), kPortrait);
  Start(
      "|cat >/dev/null; head -c 50000000 /dev/zero | tr '\\0' x >&2; echo >&2; "
      "echo 'the last words' >&2; touch said; sleep 2; exit 1");
  tmux_->SendKeys({"B"});
  for (auto end = Clock::now() + 20s;
       !std::filesystem::exists(Folder() / "said") && Clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(std::filesystem::exists(Folder() / "said"));
  // What the program holds open: no file of the command's error output grows with it. Only this
  // test's run counts (the one in its folder): other tests' runs may hold large files open.
  std::uintmax_t largest = 0;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(Folder());
  for (const auto& p : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = p.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = TempDir::ReadFile(p.path() / "cmdline");
    if (cmdline.find(QUILLET_BINARY) != 0) continue;
    if (std::filesystem::read_symlink(p.path() / "cwd", ec) != folder) continue;
    for (const auto& fd : std::filesystem::directory_iterator(p.path() / "fd", ec)) {
      struct stat st;
      if (stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        largest = std::max<std::uintmax_t>(largest, static_cast<std::uintmax_t>(st.st_size));
      }
    }
  }
  EXPECT_LT(largest, 1u << 20) << "the error output is kept whole";
  Watch w = WatchUntilExit(20s);
  ExpectCleanEnd(w, 57);
  EXPECT_TRUE(Stderr().ends_with("exit status 1: the last words\n")) << Stderr().substr(0, 300);
  EXPECT_LT(Stderr().size(), 600u);
}

// The error lines of files name the path and the cause.
TEST_F(FileFaults, FileErrorsNameThePathAndTheCause) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int error;
    std::vector<std::string> said;
  };
  int lock = -1;
  const Case cases[] = {
      {"a folder under a page file's name",
       [this] { std::filesystem::create_directory(Folder() / "1.qpg"); },
       75,
       {"1.qpg", "Is a directory"}},
      {"another run in the folder",
       [this, &lock] {
         lock = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         flock(lock, LOCK_EX | LOCK_NB);
       },
       55,
       {Folder().string(), "another run holds this folder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutDocument(Pages(2), kPortrait);
    c.prepare();
    Start((notes_.path() / "out.prn").string());
    tmux_->SendKeys({"B"});
    Watch w = WatchUntilExit(20s);
    ExpectCleanEnd(w, c.error);
    for (const std::string& s : c.said) EXPECT_NE(Stderr().find(s), std::string::npos) << Stderr();
    tmux_.reset();
    if (lock >= 0) close(lock);
    lock = -1;
    std::filesystem::remove_all(Folder() / "1.qpg");
  }
  // A folder the user cannot write to: a read-only file system, which holds even for root.
  if (!Mount("ro", MS_RDONLY, "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  folder_ = dir_.path() / "doc";
  std::filesystem::create_directory(folder_);
  PutDocument(Pages(2), kPortrait);
  folder_ = dir_.path() / "ro";
  Start((notes_.path() / "out.prn").string(),
        {"sh", "-c",
         "\"$0\" ../doc/document.txt 2>'" + notes_.path().string() + "/stderr'; echo $? >'" +
             notes_.path().string() + "/status'",
         QUILLET_BINARY});
  tmux_->SendKeys({"B"});
  Watch w = WatchUntilExit(20s);
  ExpectCleanEnd(w, 70);
  EXPECT_NE(Stderr().find("1.qpg"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("Read-only file system"), std::string::npos) << Stderr();
}

}  // namespace
}  // namespace quillet::testing
