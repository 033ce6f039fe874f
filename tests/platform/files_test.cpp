#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <utility>

#include "platform/errors.hpp"
#include "platform/files/file_system.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  Files() : folder(temp.str()), files(folder) {}

  void Put(const std::string& name, const std::string& bytes = "x") {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::set<std::string> Listing() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
  }
  static int ErrorOf(const std::function<void()>& f) { return quillet::testing::ErrorOf(f); }

  quillet::testing::TempDir temp;
  std::string folder;
  FileSystem files;
};

TEST_F(Files, ResolvesEachComponentWithoutRegardToCase) {
  fs::create_directory(folder + "/Sub");
  Put("Sub/File.Txt");
  Put("ABC");
  Put("Abc");
  Put("abc");
  struct Case {
    const char* name;
    const char* resolved;
  };
  const Case cases[] = {
      {"SUB/FILE.TXT", "Sub/File.Txt"},  // every component found
      {"abc", "abc"},                    // an exact match wins
      {"Abc", "Abc"},
      {"aBC", "ABC"},                  // otherwise the first in byte order
      {"sub/NEW.txt", "Sub/NEW.txt"},  // the part that does not exist is kept as given
      {"Nowhere/File.Txt", "Nowhere/File.Txt"},
      {"sub/file.txt   ", "Sub/File.Txt"},  // trailing blanks are not part of the name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files.Resolve(c.name), folder + "/" + c.resolved) << c.name;
  }
}

TEST_F(Files, CreatesAMissingNameAsGivenAndReadsThroughAnyCase) {
  auto out = files.Create("Report.QLT  ");
  out->Write("ten bytes\n");
  out->Close();
  EXPECT_EQ(Listing(), (std::set<std::string>{"Report.QLT"}));
  auto in = files.OpenRead("REPORT.qlt");
  char buffer[32];
  EXPECT_EQ(in->Read(buffer, sizeof buffer), 10u);
  EXPECT_EQ(in->Get(), -1);
  EXPECT_TRUE(files.Exists("report.qlt"));
  EXPECT_FALSE(files.Exists("   "));
}

TEST_F(Files, FailuresCarryTheProgramsErrorNumbers) {
  fs::create_directory(folder + "/papers");
  Put("plain.txt");
  EXPECT_EQ(ErrorOf([&] { files.OpenRead("missing.txt"); }), err::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { files.OpenRead("nofolder/missing.txt"); }), err::kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { files.Create("nofolder/new.txt"); }), err::kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { files.OpenRead("plain.txt/inner"); }), err::kPathNotFound);
  EXPECT_EQ(ErrorOf([&] { files.OpenRead("PAPERS"); }), err::kPathFileAccess);
  EXPECT_EQ(ErrorOf([&] { files.Create("papers"); }), err::kPathFileAccess);
  EXPECT_EQ(ErrorOf([&] { files.ReplaceWhole("papers", "x"); }), err::kPathFileAccess);
  EXPECT_EQ(ErrorOf([&] { files.Remove("missing.txt"); }), err::kFileNotFound);

  EXPECT_EQ(FileErrorNumber(EACCES), err::kPermissionDenied);
  EXPECT_EQ(FileErrorNumber(EROFS), err::kPermissionDenied);
  EXPECT_EQ(FileErrorNumber(ENOSPC), err::kDiskFull);
  EXPECT_EQ(FileErrorNumber(EMFILE), err::kTooManyFiles);
}

TEST_F(Files, UnreadableFileIsPermissionDenied) {
  Put("secret.txt");
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder + "/secret.txt").c_str(), 0);
  auto openSecret = [&] { return ErrorOf([&] { files.OpenRead("SECRET.TXT"); }); };
  if (::geteuid() != 0) {
    EXPECT_EQ(openSecret(), err::kPermissionDenied);
    return;
  }
  // Permission bits do not bind root: try as an unprivileged user in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    ::_exit(openSecret());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 255) GTEST_SKIP() << "cannot become an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), err::kPermissionDenied);
}

TEST_F(Files, ReplaceWholeKeepsTheOldFileWhenTheDiskFills) {
  Put("doc.qlt", "old settings");
  files.LimitWrites(5);
  EXPECT_EQ(ErrorOf([&] { files.ReplaceWhole("DOC.QLT", "new settings, longer"); }),
            err::kDiskFull);
  EXPECT_EQ(Get("doc.qlt"), "old settings");
  EXPECT_EQ(Listing(), (std::set<std::string>{"doc.qlt"}));

  files.LimitWrites(std::nullopt);
  files.ReplaceWhole("DOC.QLT", "new settings");
  EXPECT_EQ(Get("doc.qlt"), "new settings");
  EXPECT_EQ(Listing(), (std::set<std::string>{"doc.qlt"}));
}

// A settings file is saved over a regular file only: a link planted under its name is neither
// followed nor replaced, a FIFO is not replaced by a file, and nothing is left beside them.
TEST_F(Files, ReplaceWholeReplacesOnlyARegularFile) {
  Put("target.txt", "someone else's");
  ASSERT_EQ(::symlink("target.txt", (folder + "/link.qlt").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder + "/fifo.qlt").c_str(), 0600), 0);
  for (const auto& [name, kind] :
       {std::pair<std::string, std::string>{"link.qlt", "a link"}, {"fifo.qlt", "a FIFO"}}) {
    SCOPED_TRACE(name);
    try {
      files.ReplaceWhole(name, "settings");
      ADD_FAILURE() << "replaced";
    } catch (const TrappedError& e) {
      EXPECT_EQ(e.number(), err::kPathFileAccess);
      EXPECT_NE(e.detail().find(name + ": " + kind + " stands there"), std::string::npos)
          << e.detail();
    }
  }
  EXPECT_EQ(Get("target.txt"), "someone else's");
  EXPECT_TRUE(fs::is_symlink(folder + "/link.qlt"));
  EXPECT_TRUE(fs::is_fifo(folder + "/fifo.qlt"));
  EXPECT_EQ(Listing(), (std::set<std::string>{"target.txt", "link.qlt", "fifo.qlt"}));

  // A regular file, or none, is replaced as ever.
  files.ReplaceWhole("new.qlt", "fresh");
  EXPECT_EQ(Get("new.qlt"), "fresh");
}

TEST_F(Files, AFullDiskTakesTheBytesThatStillFit) {
  files.LimitWrites(4);
  auto out = files.Create("1.qpg");
  out->Write("0123456789");
  EXPECT_EQ(ErrorOf([&] { out->Close(); }), err::kDiskFull);
  EXPECT_EQ(Get("1.qpg"), "0123");
}

TEST_F(Files, RemoveByExtensionMatchesAnyCaseAndSparesFoldersAndOtherNames) {
  for (const char* name : {"1.qpg", "2.QPG", "13.Qpg", "1.qpgx", "qpg", "x.qpg.txt", "notes.txt"}) {
    Put(name);
  }
  fs::create_directory(folder + "/old.qpg");
  EXPECT_EQ(files.RemoveByExtension("qpg"), 3);
  EXPECT_EQ(Listing(),
            (std::set<std::string>{"1.qpgx", "qpg", "x.qpg.txt", "notes.txt", "old.qpg"}));
}

}  // namespace
}  // namespace quillet::platform

namespace quillet::platform {
namespace {

TEST_F(Files, CreateReplacesWhatStandsUnderTheNameAndNeverWritesThroughIt) {
  Put("victim.txt", "keep me");
  fs::create_symlink(folder + "/victim.txt", folder + "/1.qpg");
  fs::create_hard_link(folder + "/victim.txt", folder + "/2.qpg");
  ASSERT_EQ(::mkfifo((folder + "/3.qpg").c_str(), 0600), 0);
  fs::create_symlink(folder + "/nowhere", folder + "/4.qpg");  // a dangling link
  // A reader keeps an old-style open of the FIFO from blocking; the name must be replaced anyway.
  const int reader = ::open((folder + "/3.qpg").c_str(), O_RDONLY | O_NONBLOCK);
  for (const char* name : {"1.qpg", "2.qpg", "3.qpg", "4.qpg"}) {
    auto out = files.Create(name);
    out->Write("page");
    out->Close();
    if (!fs::is_regular_file(fs::symlink_status(folder + "/" + name))) {
      ADD_FAILURE() << name << " is not a new file";  // reading a FIFO back would hang
      continue;
    }
    EXPECT_EQ(fs::hard_link_count(folder + "/" + name), 1u) << name;
    EXPECT_EQ(Get(name), "page") << name;
  }
  ::close(reader);
  EXPECT_EQ(Get("victim.txt"), "keep me");
  EXPECT_FALSE(fs::exists(folder + "/nowhere"));

  // The deletion removes names too: a link's target stays.
  fs::remove(folder + "/1.qpg");
  fs::create_symlink(folder + "/victim.txt", folder + "/1.qpg");
  EXPECT_EQ(files.RemoveByExtension("qpg"), 4);
  EXPECT_EQ(Get("victim.txt"), "keep me");

  fs::create_directory(folder + "/5.qpg");
  EXPECT_EQ(ErrorOf([&] { files.Create("5.qpg"); }), err::kPathFileAccess);
}

// Page files are created against the folder's index; what others put in the folder meanwhile,
// in any case, is still what Create() replaces or refuses.
TEST_F(Files, CreateSeesWhatAppearedInTheFolderSinceItsLastLook) {
  files.Create("1.qpg")->Close();  // the folder is indexed and the index kept current
  Put("victim.txt", "keep me");
  Put("2.QPG", "old");
  fs::create_symlink(folder + "/victim.txt", folder + "/3.qpg");
  fs::create_directory(folder + "/4.QPG");
  // The folder's stamp moves on as the clock does; here at once, whatever its resolution.
  const timespec past[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);
  for (const char* name : {"2.qpg", "3.qpg"}) {
    auto out = files.Create(name);
    out->Write("page");
    out->Close();
  }
  EXPECT_EQ(ErrorOf([&] { files.Create("4.qpg"); }), err::kPathFileAccess);
  EXPECT_EQ(Listing(), (std::set<std::string>{"1.qpg", "2.QPG", "3.qpg", "4.QPG", "victim.txt"}));
  EXPECT_EQ(Get("2.QPG"), "page");
  EXPECT_EQ(Get("3.qpg"), "page");
  EXPECT_EQ(Get("victim.txt"), "keep me");
}

// While the page files are created, the folder is not looked at for each: what was planted under
// a page file's name in the same case is still replaced, never written through.
TEST_F(Files, ManyCreationsStillReplaceWhatStandsUnderTheName) {
  FileSystem::ManyCreations many(files);
  files.Create("1.qpg")->Close();
  Put("victim.txt", "keep me");
  fs::create_symlink(folder + "/victim.txt", folder + "/2.qpg");
  fs::create_directory(folder + "/3.qpg");
  auto out = files.Create("2.qpg");
  out->Write("page");
  out->Close();
  EXPECT_EQ(ErrorOf([&] { files.Create("3.qpg"); }), err::kPathFileAccess);
  EXPECT_EQ(Get("2.qpg"), "page");
  EXPECT_EQ(Get("victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder + "/2.qpg"));
}

TEST_F(Files, RemoveByExtensionSparesTheFileToKeep) {
  Put("notes.qpg");
  Put("1.qpg");
  fs::create_symlink(folder + "/notes.qpg", folder + "/link.qpg");
  EXPECT_EQ(files.RemoveByExtension("qpg", files.CanonicalPath("link.qpg")), 2);
  EXPECT_EQ(Listing(), (std::set<std::string>{"notes.qpg"}));
}

// A job of thousands of pages is deleted on several threads: every page file goes, each counted
// once, and the files to keep stay.
TEST_F(Files, RemoveByExtensionDeletesThousandsOfFilesOnceEach) {
  for (int page = 1; page <= 2000; ++page) Put(std::to_string(page) + (page % 2 ? ".qpg" : ".QPG"));
  Put("notes.txt", "keep me");
  fs::create_directory(folder + "/folder.qpg");
  EXPECT_EQ(files.RemoveByExtension("qpg"), 2000);
  EXPECT_EQ(Listing(), (std::set<std::string>{"folder.qpg", "notes.txt"}));
}

TEST_F(Files, OneFileSystemAtATimeHoldsTheFolderLock) {
  auto first = std::make_unique<FileSystem>(folder);
  FileSystem second(folder + "/.");
  EXPECT_TRUE(first->LockCurrentFolder());
  EXPECT_TRUE(first->LockCurrentFolder());  // held already
  EXPECT_FALSE(second.LockCurrentFolder());
  // The lock is on the folder itself: no lock file is left in it.
  EXPECT_EQ(Listing(), std::set<std::string>{});
  first.reset();
  EXPECT_TRUE(second.LockCurrentFolder());
}

}  // namespace
}  // namespace quillet::platform
