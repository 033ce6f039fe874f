// The ports file: what it leads where, and the lines it refuses with their place and reason.
#include "platform/ports/ports_file.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "platform/ports/port_value.hpp"
#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

using namespace std::string_view_literals;

TEST(PortsFile, ReadsLeadsAndDuplexAmongCommentsAndBlankLines) {
  const PortsFile f = PortsFile::Parse(
      "# where the printers are\n"
      "\n"
      "LPT1 = cups:OFFICE?pdf\r\n"
      "  com2=|lp -d laser -o raw   \n"
      "lpt2 = tcp://[::1]:9100\n"
      "LPT1.duplex = Yes\n"
      "\tCOM2.DUPLEX = no\n",
      "ports.conf");
  ASSERT_TRUE(f.LeadOf(PortId::kLpt1));
  EXPECT_EQ(f.LeadOf(PortId::kLpt1)->value, "cups:OFFICE?pdf");
  EXPECT_EQ(f.LeadOf(PortId::kLpt1)->line, 3);
  EXPECT_EQ(f.LeadOf(PortId::kCom2)->value, "|lp -d laser -o raw");
  EXPECT_EQ(f.LeadOf(PortId::kLpt2)->value, "tcp://[::1]:9100");
  EXPECT_FALSE(f.LeadOf(PortId::kCom1));
  EXPECT_EQ(f.Duplex(PortId::kLpt1), true);
  EXPECT_EQ(f.Duplex(PortId::kCom2), false);
  EXPECT_EQ(f.Duplex(PortId::kLpt2), std::nullopt);
}

TEST(PortsFile, ALineThatCannotBeReadIsRefusedWithItsPlaceAndReason) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  const Case cases[] = {
      {"# ok\nLPT1 /dev/lp0\n", "p.conf:2: no '=' (a line reads PORT = VALUE)"},
      {"LPT3 = /dev/lp2\n", "p.conf:1: unknown port \"LPT3\" (LPT1, LPT2, COM1 or COM2)"},
      {"LPT1.speed = 9600\n",
       "p.conf:1: unknown setting \"LPT1.speed\" (only PORT.duplex, PORT.backs or "
       "PORT.backs-turned)"},
      {"LPT1 = /dev/lp0\n\nlpt1 = /dev/lp1\n", "p.conf:3: LPT1 is led already on line 1"},
      {"COM1 =\n", "p.conf:1: no value for COM1"},
      {"LPT2 = tcp://printer:0\n",
       "p.conf:1: a malformed value for LPT2: tcp://printer:0 (the port after ':' is a number "
       "from 1 to 65535)"},
      {"LPT1 = cups:A?ps\n",
       "p.conf:1: a malformed value for LPT1: cups:A?ps (the format after '?' is pcl or pdf)"},
      {"LPT1 = |\n", "p.conf:1: a malformed value for LPT1: | (no command after '|')"},
      // A CR alone ends a line, as LF and CR LF do.
      {"# ok\rLPT1 = /dev/lp0\rLPT1 = /dev/lp1\r", "p.conf:3: LPT1 is led already on line 2"},
      // Control characters would be cut off (a NUL) or act on the terminal (an escape).
      {"LPT1 = /tmp/a\0b\n"sv, "p.conf:1: a control character (\\x00) at column 14"},
      {"LPT1\x1b[2J = /tmp/a\n", "p.conf:1: a control character (\\x1b) at column 5"},
      // A key is shown cut.
      {"LPT1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = /tmp/a\n",
       "p.conf:1: unknown port \"LPT1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" (LPT1, LPT2, COM1 "
       "or COM2)"},
      {"LPT1.duplex = maybe\n", "p.conf:1: LPT1.duplex takes yes or no"},
      {"LPT1.duplex = yes\nLPT1.duplex = no\n", "p.conf:2: LPT1.duplex is given twice"},
      // The backs take their documented words only.
      {"# a\nCOM2.backs = backwards\n", "p.conf:2: COM2.backs takes in-order or reversed"},
      {"LPT2.backs-turned = 1\n", "p.conf:1: LPT2.backs-turned takes no or yes"},
      {"LPT1.backs = reversed\n\nlpt1.BACKS = in-order\n", "p.conf:3: LPT1.backs is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      PortsFile::Parse(c.text, "p.conf");
      ADD_FAILURE() << "accepted";
    } catch (const PortsFileError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PortsFile, ItsPlaceFollowsXdgConfigHomeThenHomeAndAMissingFileLeadsNowhere) {
  auto env = [](std::optional<std::string> xdg, std::optional<std::string> home) {
    return [=](const std::string& name) { return name == "XDG_CONFIG_HOME" ? xdg : home; };
  };
  EXPECT_EQ(PortsFile::DefaultPath(env("/c", "/h")), "/c/quillet/ports.conf");
  EXPECT_EQ(PortsFile::DefaultPath(env("", "/h")), "/h/.config/quillet/ports.conf");
  EXPECT_EQ(PortsFile::DefaultPath(env(std::nullopt, std::nullopt)), "");

  testing::TempDir dir;
  EXPECT_FALSE(PortsFile::Read(dir.str() + "/none.conf").LeadOf(PortId::kLpt1));
  dir.Write("ports.conf", "COM1 = /dev/ttyUSB0\n");
  EXPECT_EQ(PortsFile::Read(dir.str() + "/ports.conf").LeadOf(PortId::kCom1)->value,
            "/dev/ttyUSB0");
}

// Only a regular file is read, at once and up to its bound: a folder, a FIFO without a writer
// and a link to an endless device are each refused with the path and the reason.
TEST(PortsFile, OnlyARegularFileIsReadAndOnlyUpToItsBound) {
  testing::TempDir dir;
  const std::string path = dir / "ports.conf";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* said;
  };
  const Case cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(path); },
       "a folder, not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "a FIFO, not a regular file"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
       "a device, not a regular file"},
      {"a long file", [&] { dir.Write("ports.conf", std::string(PortsFile::kMaxBytes + 1, '#')); },
       "longer than 64 KiB; a ports file holds a few lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    try {
      PortsFile::Read(path);
      ADD_FAILURE() << "read";
    } catch (const PortsFileError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.said);
    }
  }
  std::filesystem::remove_all(path);
  dir.Write("ports.conf", std::string(PortsFile::kMaxBytes - 20, '#') + "\nLPT1 = /dev/null\n");
  EXPECT_EQ(PortsFile::Read(path).LeadOf(PortId::kLpt1)->value, "/dev/null");
}

// What the file says is run and written to: a file (or its folder) that another user owns or
// may write is refused. The owner is held against the user given, so that the rule is seen
// whoever runs the test.
TEST(PortsFile, AFileThatAnotherUserOwnsOrMayWriteIsRefused) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "quillet");
  const std::string path = dir / "quillet/ports.conf";
  dir.Write("quillet/ports.conf", "LPT1 = |id\n");
  const uid_t me = geteuid();
  const uid_t other = me == 4242 ? 4343 : 4242;
  auto refusal = [&](uid_t user) -> std::string {
    try {
      PortsFile::Read(path, user);
      return "read";
    } catch (const PortsFileError& e) {
      return e.what();
    }
  };
  ASSERT_EQ(refusal(me), "read");
  chmod(path.c_str(), 0666);
  EXPECT_EQ(refusal(me),
            path + ": the file may be written by other users (mode 0666); chmod go-w it");
  chmod(path.c_str(), 0620);
  const passwd* pw = getpwuid(me);
  const group* own = pw != nullptr ? getgrgid(pw->pw_gid) : nullptr;
  if (me == 0 && own != nullptr && own->gr_mem[0] == nullptr) {
    // Group-writable is refused unless the group is the user's private one (their primary
    // group, nobody else in it), as where the usual mask is 002.
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), 4242), 0);
    EXPECT_EQ(refusal(me),
              path + ": the file may be written by other users (mode 0620); chmod go-w it");
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), pw->pw_gid), 0);
    EXPECT_EQ(refusal(me), "read");
  }
  chmod(path.c_str(), 0644);
  chmod((dir / "quillet").c_str(), 0777);
  EXPECT_EQ(refusal(me), path +
                             ": its folder may be written by other users (mode 0777); chmod go-w "
                             "it (" +
                             dir / "quillet" + ")");
  chmod((dir / "quillet").c_str(), 0755);
  // A folder further up counts as well, unless only an entry's owner may move it (sticky).
  const std::string above = std::filesystem::canonical(dir.path()).string();
  chmod(above.c_str(), 0777);
  EXPECT_EQ(refusal(me), path +
                             ": a folder on its path may be written by other users (mode "
                             "0777); chmod go-w it (" +
                             above + ")");
  chmod(above.c_str(), 01777);
  EXPECT_EQ(refusal(me), "read");
  chmod(above.c_str(), 0700);
  if (me == 0) {
    // Root's own files are trusted by every user; another user's are not.
    EXPECT_EQ(refusal(other), "read");
    ASSERT_EQ(chown(path.c_str(), other, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(refusal(other), "read");
    EXPECT_EQ(refusal(me), path + ": the file is owned by another user (uid " +
                               std::to_string(other) + "); only the user's own or root's is read");
  } else {
    EXPECT_EQ(refusal(other), path + ": the file is owned by another user (uid " +
                                  std::to_string(me) + "); only the user's own or root's is read");
  }
}

TEST(PortsFile, ValuesAndKeysAreShownEscapedAndCut) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    const char* shown;
  };
  const Case cases[] = {
      {"plain /dev/lp0", 80, "plain /dev/lp0"},
      {"a\tb\x1b[2Jc\x7f"sv, 80, "a\\tb\\x1b[2Jc\\x7f"},
      {"nul\0"sv, 80, "nul\\x00"},
      {"caf\xc3\xa9 \xc2\x9b \xff"sv, 80, "caf\xc3\xa9 \\xc2\\x9b \\xff"},
      {"abcdef", 3, "abc..."},
      {"\xc3\xa9\xc3\xa9\xc3\xa9"sv, 2, "\xc3\xa9\xc3\xa9..."},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.text, c.limit), c.shown) << c.shown;
}

}  // namespace
}  // namespace quillet::platform

namespace quillet::platform {
namespace {

TEST(PortsFile, BacksAreReadPerPortWithTheirDefaults) {
  const PortsFile f = PortsFile::Parse(
      "LPT1.backs = Reversed\n"
      "LPT1.backs-turned = yes\n"
      "com1.BACKS-TURNED = YES\n"
      "LPT2.backs = in-order\n",
      "ports.conf");
  EXPECT_EQ(f.BacksOf(PortId::kLpt1), (Backs{true, true}));
  EXPECT_EQ(f.BacksOf(PortId::kLpt2), (Backs{false, false}));
  EXPECT_EQ(f.BacksOf(PortId::kCom1), (Backs{false, true}));
  EXPECT_EQ(f.BacksOf(PortId::kCom2), Backs{});
}

// The calibration's lines take the place of the ones there; every other line, its comments and
// its line ends stay; missing ones are added at the end.
TEST(PortsFile, WithBacksKeepsTheUsersLinesAndReplacesOnlyThePortsOwn) {
  struct Case {
    std::string_view text;
    PortId id;
    Backs backs;
    std::string want;
  };
  const std::string added =
      "# LPT1's printer takes the backs of a job turned over by hand so\n"
      "# (quillet --calibrate --port LPT1 finds out again).\n";
  const Case cases[] = {
      {"", PortId::kLpt1, {true, false}, added + "LPT1.backs = reversed\nLPT1.backs-turned = no\n"},
      {"# mine\nLPT1 = |lp\nLPT2.backs = reversed",
       PortId::kLpt1,
       {false, true},
       "# mine\nLPT1 = |lp\nLPT2.backs = reversed\n" + added +
           "LPT1.backs = in-order\nLPT1.backs-turned = yes\n"},
      {"# old:\r\n  lpt1.BACKS = in-order  \r\nLPT1 = /dev/lp0\r\nLPT1.backs-turned=no\r\n",
       PortId::kLpt1,
       {true, true},
       "# old:\r\nLPT1.backs = reversed\r\nLPT1 = /dev/lp0\r\nLPT1.backs-turned = yes\r\n"},
      // A commented-out line stays a comment.
      {"# LPT1.backs = reversed\nLPT1.backs-turned = yes\n",
       PortId::kLpt1,
       {false, false},
       "# LPT1.backs = reversed\nLPT1.backs-turned = no\n" +
           std::string("# LPT1's printer takes the backs of a job turned over by hand so\n"
                       "# (quillet --calibrate --port LPT1 finds out again).\n") +
           "LPT1.backs = in-order\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = PortsFile::WithBacks(c.text, c.id, c.backs);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(PortsFile::Parse(out, "p").BacksOf(c.id), c.backs);
  }
}

TEST(PortsFile, StoringBacksReplacesTheFileSafelyAndRefusesWhatItMustNotWrite) {
  testing::TempDir dir;
  const std::string path = dir / "quillet/ports.conf";
  // A missing file and its folder are made, for the owner alone.
  PortsFile::StoreBacks(path, PortId::kCom2, {true, true});
  EXPECT_EQ(PortsFile::Read(path).BacksOf(PortId::kCom2), (Backs{true, true}));
  struct stat st;
  ASSERT_EQ(stat((dir / "quillet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  dir.Write("quillet/ports.conf", "# printers\nLPT1 = /dev/null\n");
  chmod(path.c_str(), 0640);
  PortsFile::StoreBacks(path, PortId::kLpt1, {false, true});
  const std::string stored = dir.Read("quillet/ports.conf");
  EXPECT_TRUE(stored.starts_with("# printers\nLPT1 = /dev/null\n")) << stored;
  EXPECT_EQ(PortsFile::Read(path).BacksOf(PortId::kLpt1), (Backs{false, true}));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its mode
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"quillet"}));
  EXPECT_EQ(std::filesystem::directory_iterator(dir / "quillet")->path().filename(), "ports.conf");

  auto refusal = [&](const std::string& at) -> std::string {
    try {
      PortsFile::StoreBacks(at, PortId::kLpt1, {true, true});
      return "stored";
    } catch (const PortsFileError& e) {
      return e.what();
    }
  };
  // A link is never written through nor replaced; the file it points at stays as it was.
  dir.Write("real.conf", "LPT1 = /dev/null\n");
  std::filesystem::create_symlink(dir / "real.conf", dir / "link.conf");
  EXPECT_EQ(refusal(dir / "link.conf"),
            dir / "link.conf" + ": a link stands there; only a regular file is replaced");
  EXPECT_EQ(dir.Read("real.conf"), "LPT1 = /dev/null\n");
  ASSERT_EQ(mkfifo((dir / "fifo.conf").c_str(), 0600), 0);
  EXPECT_EQ(refusal(dir / "fifo.conf"),
            dir / "fifo.conf" + ": a FIFO stands there; only a regular file is replaced");
  // What Read refuses is not stored over: a file others may write, a line it cannot read.
  chmod(path.c_str(), 0666);
  EXPECT_EQ(refusal(path),
            path + ": the file may be written by other users (mode 0666); chmod go-w it");
  chmod(path.c_str(), 0644);
  dir.Write("quillet/ports.conf", "LPT1.backs = sideways\n");
  EXPECT_EQ(refusal(path), path + ":1: LPT1.backs takes in-order or reversed");
  EXPECT_EQ(dir.Read("quillet/ports.conf"), "LPT1.backs = sideways\n");
}

}  // namespace
}  // namespace quillet::platform
