// The real program against what a user's files or a hostile neighbour may put in its way: a
// port that leads into a file of the run (a later document, its settings, the ports file
// itself), a ports file that is no regular file or that others may write, bad --port values,
// bad serial settings and unknown options. Each is refused before a byte is written, with one
// line that says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kDocument[] = "A page of text\r\n";
constexpr char kVictim[] = "the user's own file\n";

struct Outcome {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(config_.path() / "quillet");
    dir_.Write("a.txt", kDocument);
    dir_.Write("victim.txt", kVictim);
  }
  std::string PortsFile() const { return (config_.path() / "quillet" / "ports.conf").string(); }

  // Runs the program in dir_, detached (a session of its own, standard input closed), bounded:
  // a run that blocks is ended and seen as 124. `as`: a command that runs it as another user.
  Outcome Run(const std::string& args, const std::string& env = "", const std::string& as = "") {
    const std::string out = notes_ / "out", err = notes_ / "err";
    const std::string command = "cd '" + dir_.str() +
                                "' && env -u TERM -u QUILLET_LPT1 -u QUILLET_COM1 PAPERSIZE=letter "
                                "CUPS_SERVER=127.0.0.1:1 XDG_CONFIG_HOME='" +
                                config_.str() + "' " + env + " timeout 20 setsid -w " + as + " '" +
                                QUILLET_BINARY + "' " + args + " <&- >'" + out + "' 2>'" + err +
                                "'";
    const auto start = Clock::now();
    const int w = std::system(command.c_str());
    Outcome o;
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (WIFEXITED(w)) o.status = WEXITSTATUS(w);
    o.out = TempDir::ReadFile(out);
    o.err = TempDir::ReadFile(err);
    return o;
  }

  TempDir dir_;     // the documents
  TempDir config_;  // XDG_CONFIG_HOME
  TempDir notes_;   // what the program said
};

// --- Files of the run ---------------------------------------------------------------------

// Every file the run reads is known before the first job: a port into a later document, a
// later document's settings file or a cover-sheet file its settings name is refused at the
// first job (55), and nothing is written into it or printed.
TEST_F(RunFiles, APortIntoAnyFileOfTheRunIsRefusedBeforeTheFirstJob) {
  const std::string withCover =
      " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n \r\n \r\nY\r\ncover.txt\r\nfont.sfp\r\n";
  dir_.Write("b.txt", kDocument);
  dir_.Write("b.qlt", withCover);
  dir_.Write("cover.txt", "A cover sheet\r\n");
  dir_.Write("font.sfp", "a soft font");
  for (const char* target : {"victim.txt", "b.txt", "./b.qlt", "cover.txt", "font.sfp"}) {
    SCOPED_TRACE(target);
    const Outcome o = Run(std::string("--print --port ") + target + " a.txt victim.txt b.txt");
    EXPECT_EQ(o.status, 55) << o.err;
    EXPECT_NE(o.err.find("quillet: a.txt: error 55, file already open: LPT1 (--port " +
                         std::string(target) + "): it leads to a file of this run"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(dir_.Read("victim.txt"), kVictim);
    EXPECT_EQ(dir_.Read("b.txt"), kDocument);
    EXPECT_EQ(dir_.Read("b.qlt"), withCover);
    EXPECT_EQ(dir_.Read("cover.txt"), "A cover sheet\r\n");
    EXPECT_EQ(dir_.Read("font.sfp"), "a soft font");
  }
}

// Each document's own port is held against every file of the run before the first job: a later
// document whose settings lead its port into an earlier one stops the run before anything is
// printed.
TEST_F(RunFiles, ALaterDocumentsPortIsCheckedBeforeTheFirstJob) {
  dir_.Write("b.txt", kDocument);
  dir_.Write("b.qlt", " 255 \r\nP\r\nLPT2:\r\nS\r\nN\r\n \r\n \r\nN\r\n\r\n\r\n");
  const std::string printer = notes_ / "printer.prn";
  const Outcome o = Run("--print a.txt b.txt", "QUILLET_LPT1=" + printer + " QUILLET_LPT2=a.txt");
  EXPECT_EQ(o.status, 55) << o.err;
  EXPECT_EQ(o.err,
            "quillet: b.txt: error 55, file already open: LPT2 (QUILLET_LPT2=a.txt): it "
            "leads to a file of this run (" +
                fs::canonical(dir_.path()).string() + "/a.txt)\n");
  EXPECT_EQ(dir_.Read("a.txt"), kDocument);
  EXPECT_FALSE(fs::exists(printer));
}

// A ports file that leads a port into itself is refused as the document is, in each mode.
TEST_F(RunFiles, APortIntoThePortsFileIsRefused) {
  const std::string text = "LPT1 = " + PortsFile() + "\n";
  std::ofstream(PortsFile()) << text;
  const Outcome o = Run("--print a.txt");
  EXPECT_EQ(o.status, 55) << o.err;
  EXPECT_NE(o.err.find("it leads to a file of this run (" + PortsFile() + ")"), std::string::npos)
      << o.err;
  EXPECT_EQ(TempDir::ReadFile(PortsFile()), text);
}

// --- The ports file -----------------------------------------------------------------------

// Whatever stands under the ports file's name, every mode answers at once with one line and
// status 2: no abort, no wait for a FIFO's writer, no endless read.
TEST_F(RunFiles, APortsFileThatIsNoRegularFileIsRefusedAtOnceInEveryMode) {
  const std::string path = PortsFile();
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string said;
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directory(path); }, path + ": a folder, not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       path + ": a FIFO, not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); },
       path + ": a device, not a regular file"},
      {"a long file", [&] { std::ofstream(path) << std::string(70000, '#'); },
       path + ": longer than 64 KiB; a ports file holds a few lines"},
      {"a file others may write",
       [&] {
         std::ofstream(path) << "LPT1 = |id >" << (notes_ / "ran") << "\n";
         chmod(path.c_str(), 0666);
       },
       path + ": the file may be written by other users (mode 0666); chmod go-w it"},
      {"a folder others may write",
       [&] {
         std::ofstream(path) << "LPT1 = |id >" << (notes_ / "ran") << "\n";
         chmod(fs::path(path).parent_path().c_str(), 0777);
       },
       path + ": its folder may be written by other users (mode 0777); chmod go-w it (" +
           fs::path(path).parent_path().string() + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chmod(fs::path(path).parent_path().c_str(), 0755);
    fs::remove_all(path);
    c.make();
    for (const char* mode : {"--print --port /dev/null a.txt", "--ports", "a.txt"}) {
      SCOPED_TRACE(mode);
      const Outcome o = Run(mode);
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err, "quillet: " + c.said + "\n");
      EXPECT_LT(o.seconds, 10);
      EXPECT_FALSE(fs::exists(notes_ / "ran"));
    }
  }
}

// A ports file owned by another user is refused; one that the user cannot reach, behind a
// folder they may not search, is passed over with a warning. Run as another user (the test
// needs root to be one).
TEST_F(RunFiles, AnotherUsersPortsFileIsRefusedAndAnUnreachableOneIsAWarning) {
  if (geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  chmod(dir_.path().c_str(), 0777);
  chmod(notes_.path().c_str(), 0777);
  chmod(config_.path().c_str(), 0755);
  std::ofstream(PortsFile()) << "LPT1 = |id >" << (notes_ / "ran") << "\n";
  ASSERT_EQ(chown(PortsFile().c_str(), 4242, static_cast<gid_t>(-1)), 0);
  Outcome o = Run("--ports", "", nobody);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "quillet: " + PortsFile() +
                       ": the file is owned by another user (uid 4242); only the user's own or "
                       "root's is read\n");

  chmod(config_.path().c_str(), 0700);  // root's, not searchable by the user
  o = Run("--print --port /dev/null a.txt", "", nobody);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.err.starts_with("quillet: warning: " + PortsFile() +
                                ": passed over, as a folder on its path may not be searched\n"))
      << o.err;
  EXPECT_FALSE(fs::exists(notes_ / "ran"));
}

// --- The command line ---------------------------------------------------------------------

TEST_F(RunFiles, BadPortValuesAndOptionsAreRefusedWithTheirReason) {
  struct Case {
    std::string args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"--print --port '' a.txt", 2,
       "quillet: --port needs a value, not an empty one\nTry quillet --help.\n"},
      {"--print --port tcp://printer:0 a.txt", 64,
       "quillet: error 64, bad file name: LPT1 (--port tcp://printer:0): the port after ':' is a "
       "number from 1 to 65535\n"},
      {"--print --port 'cups:A?ps' a.txt", 64,
       "quillet: error 64, bad file name: LPT1 (--port cups:A?ps): the format after '?' is pcl or "
       "pdf\n"},
      {"--print --port '|' a.txt", 64,
       "quillet: error 64, bad file name: LPT1 (--port |): no command after '|'\n"},
      {"--print --signature 100 a.txt", 2,
       "quillet: --signature takes sheets per signature from 0 to 99 (0: one signature), not "
       "\"100\"\nTry quillet --help.\n"},
      {"--print --creep abc a.txt", 2,
       "quillet: --creep takes millimetres from 0 to 0.5, such as 0.1, not \"abc\"\nTry quillet "
       "--help.\n"},
      {"--print --sheets 1,,2 a.txt", 2,
       "quillet: --sheets takes sheets from 1, such as 3 or 2,5-7, not \"1,,2\"\nTry quillet "
       "--help.\n"},
      {"--verison", 2, "quillet: unknown option --verison\nTry quillet --help.\n"},
      {"--ports a.txt", 2, "quillet: nothing may follow --ports\nTry quillet --help.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.said);
  }
}

// --ports shows a control character of a value escaped, never raw; a ports file whose lines
// end in CR alone is read line by line.
TEST_F(RunFiles, DashDashPortsShowsValuesEscapedAndReadsCrLineEnds) {
  std::ofstream(PortsFile()) << "# printers\rCOM1 = /dev/null\rCOM2 = tcp://printer\r";
  const Outcome o = Run("--ports", "QUILLET_LPT2=\"$(printf '/tmp/a\\033[2Jb')\"");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("LPT2  /tmp/a\\x1b[2Jb  (QUILLET_LPT2)"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
  EXPECT_NE(o.out.find("COM1  /dev/null  (" + PortsFile() + ":2)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("COM2  tcp://printer  (" + PortsFile() + ":3)"), std::string::npos) << o.out;
}

// --- Serial settings ----------------------------------------------------------------------

// A serial settings text the port cannot take names the settings file, the text and the field,
// before anything is sent.
TEST_F(RunFiles, BadSerialSettingsNameTheFileTheTextAndTheField) {
  struct Case {
    const char* text;
    const char* field;
  };
  const char* speeds =
      "the speed must be one of 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, "
      "9600, 19200, 38400, 57600, 115200 or 230400, not ";
  const Case cases[] = {
      {"9600,n,9,1", "data bits must be 5-8, not \"9\""},
      {"9600,n,4", "data bits must be 5-8, not \"4\""},
      {"9600,n,eight", "data bits must be 5-8, not \"eight\""},
      {"abc", "\"abc\""},
      {"-9600", "\"-9600\""},
      {"9601", "\"9601\""},
      {"96000000000", "\"96000000000\""},
      {"9600,x", "the parity must be n, e or o, not \"x\""},
      {"9600,none", "the parity must be n, e or o, not \"none\""},
      {"9600,n,8,0", "stop bits must be 1 or 2, not \"0\""},
      {"9600,n,8,1.5", "stop bits must be 1 or 2, not \"1.5\""},
      {"9600,n,8,-1", "stop bits must be 1 or 2, not \"-1\""},
      {"9600,n,+8", "data bits must be 5-8, not \"+8\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir_.Write("a.qlt", std::string(" 255 \r\nP\r\nCOM1:") + c.text +
                            "\r\nS\r\nN\r\n \r\n \r\nN\r\n\r\n\r\n");
    const Outcome o = Run("--print a.txt", "QUILLET_COM1=" + (notes_ / "line.prn"));
    EXPECT_EQ(o.status, 64);
    const std::string field = c.field[0] == '"' ? speeds + std::string(c.field) : c.field;
    EXPECT_EQ(o.err, "quillet: error 64, bad file name: the serial settings \"COM1:" +
                         std::string(c.text) + "\" in a.qlt: " + field + "\n");
    EXPECT_FALSE(fs::exists(notes_ / "line.prn"));
  }
}

// --- Page files ---------------------------------------------------------------------------

// Page files go to the current folder: when it refuses them, the error names the folder.
TEST_F(RunFiles, APageFileErrorNamesTheFolder) {
  if (geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  chmod(dir_.path().c_str(), 0555);
  chmod(notes_.path().c_str(), 0777);
  const Outcome o = Run("--print --port /dev/null a.txt", "",
                        "setpriv --reuid=65534 --regid=65534 --clear-groups");
  EXPECT_EQ(o.status, 70);
  EXPECT_NE(o.err.find("quillet: error 70, permission denied: page files are written in the "
                       "current folder, " +
                       fs::canonical(dir_.path()).string() + ": 1.qpg: Permission denied"),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace quillet::testing
