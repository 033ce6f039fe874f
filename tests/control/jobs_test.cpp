// Runs every job case of tests/jobs through the whole program on the scripted platform and
// compares what the printer port received, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "control/run.hpp"
#include "platform/ports/ports_file.hpp"
#include "platform/scripted.hpp"
#include "render/interpreter.hpp"
#include "render/render.hpp"
#include "support/first_difference.hpp"
#include "support/temp_dir.hpp"

namespace quillet::control {
namespace {

namespace fs = std::filesystem;
using platform::PortId;
using testing::FirstDifference;
using testing::TempDir;

fs::path JobsFolder() {
  return fs::path(QUILLET_SOURCE_DIR) / "tests" / "jobs";
}

// The case folders: every folder that holds a document.
std::vector<std::string> JobCases() {
  std::vector<std::string> names;
  if (!fs::exists(JobsFolder())) return names;
  for (const auto& entry : fs::directory_iterator(JobsFolder())) {
    if (entry.is_directory() && fs::exists(entry.path() / "document.txt")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The cases cannot go missing unnoticed: without the folder, or with no case in it, nothing
// below would run and the suite would pass.
TEST(JobCases, TheFolderHoldsCases) {
  ASSERT_TRUE(fs::is_directory(JobsFolder())) << JobsFolder() << " is missing";
  EXPECT_FALSE(JobCases().empty()) << JobsFolder() << " holds no case";
}

// The port the case's settings file chooses (line 3), LPT1 without one.
PortId PortOfCase(const fs::path& folder) {
  std::string settings = TempDir::ReadFile(folder / "settings.qlt");
  std::istringstream in(settings);
  std::string line;
  for (int i = 0; i < 3 && std::getline(in, line); ++i) {
  }
  std::string port = line.substr(0, 4);
  if (port == "LPT2") return PortId::kLpt2;
  if (port == "COM1") return PortId::kCom1;
  if (port == "COM2") return PortId::kCom2;
  return PortId::kLpt1;
}

// How a case's settings are taken: as they are, none (the document alone on the default
// settings, a portrait job begun with B), or with the header and footer lines left empty.
enum class Settings { kOwn, kNone, kNoHeaderOrFooter };

// The settings file with its header and footer lines (the sixth and seventh) empty.
std::string WithoutHeaderOrFooter(const std::string& file) {
  std::string out;
  std::size_t at = 0;
  for (int line = 1; at < file.size(); ++line) {
    std::size_t end = file.find("\r\n", at);
    end = end == std::string::npos ? file.size() : end + 2;
    out += line == 6 || line == 7 ? "\r\n" : file.substr(at, end - at);
    at = end;
  }
  return out;
}

// The exit status the case ends with: 0 unless status.expected says otherwise.
int ExpectedStatus(const fs::path& folder) {
  if (!fs::exists(folder / "status.expected")) return 0;
  return std::stoi(TempDir::ReadFile(folder / "status.expected"));
}

// One run of a case through the whole program, in a folder of its own, on the given paper.
struct CaseRun {
  CaseRun(const fs::path& folder, platform::PaperSize paper, Settings settings = Settings::kOwn)
      : machine(Prepared(folder, dir, settings)) {
    machine.keyboard.AddScript(settings == Settings::kNone ? "B"
                                                           : TempDir::ReadFile(folder / "keys"));
    // The case's ports file lines: how the printer on each port takes the backs.
    if (fs::exists(folder / "ports")) {
      const platform::PortsFile ports =
          platform::PortsFile::Parse(TempDir::ReadFile(folder / "ports"), "ports");
      for (PortId id : {PortId::kLpt1, PortId::kLpt2, PortId::kCom1, PortId::kCom2}) {
        machine.ports[id].backs = ports.BacksOf(id);
      }
    }
    platform::Platform p = machine.platform();
    p.paper = paper;
    status = RunProgram(p, "document.txt");
    received = machine.ports[PortOfCase(folder)].received;
  }
  static std::string Prepared(const fs::path& folder, const TempDir& dir, Settings settings) {
    fs::copy_file(folder / "document.txt", dir.path() / "document.txt");
    if (settings == Settings::kOwn && fs::exists(folder / "settings.qlt")) {
      fs::copy_file(folder / "settings.qlt", dir.path() / "document.qlt");
    } else if (settings == Settings::kNoHeaderOrFooter && fs::exists(folder / "settings.qlt")) {
      dir.Write("document.qlt", WithoutHeaderOrFooter(TempDir::ReadFile(folder / "settings.qlt")));
    }
    return dir.str();
  }
  TempDir dir;
  platform::ScriptedPlatform machine;
  int status = 0;
  std::string received;
};

class JobCase : public ::testing::TestWithParam<std::string> {};

TEST_P(JobCase, PortReceivesExactlyTheExpectedBytes) {
  const fs::path folder = JobsFolder() / GetParam();
  // A case without its expected bytes or its keys is a broken case, not one to pass over.
  ASSERT_TRUE(fs::exists(folder / "printer.expected")) << folder;
  ASSERT_TRUE(fs::exists(folder / "keys")) << folder;
  // The expected bytes are those of Letter paper.
  CaseRun run(folder, platform::PaperSize::kLetter);
  EXPECT_EQ(run.status, ExpectedStatus(folder));
  const platform::ScriptedPlatform& machine = run.machine;

  const std::string want = TempDir::ReadFile(folder / "printer.expected");
  const std::string& got = run.received;
  EXPECT_TRUE(got == want) << FirstDifference(got, want);

  if (fs::exists(folder / "sleeps.expected")) {
    std::istringstream in(TempDir::ReadFile(folder / "sleeps.expected"));
    std::vector<std::uint64_t> wantSleeps;
    for (std::uint64_t t; in >> t;) wantSleeps.push_back(t);
    std::vector<std::uint64_t> gotSleeps;
    for (const auto& s : machine.clock.sleeps) gotSleeps.push_back(s.ticks);
    EXPECT_EQ(gotSleeps, wantSleeps);
  }
  for (const auto& entry : fs::directory_iterator(run.dir.path())) {
    EXPECT_NE(entry.path().extension(), ".qpg") << "page file left behind: " << entry.path();
  }
}

// What A4 and Legal add after each set-up string: the top margin and text length, and a left
// margin that brings the side to the middle of the sheet (one column of a spacing set for it,
// the spacing then given back by the pitch or the A4 portrait motion).
std::string MarginsOf(platform::PaperSize paper, bool landscape) {
  if (paper == platform::PaperSize::kA4) {
    return landscape ? "\x1b&l4e72F\x1b&k44.15H\x1b&a1L\x1b(s16.66H"
                     : "\x1b&l6e71F\x1b&k7.6H\x1b&a1L\x1b&k11.5H";
  }
  return landscape ? "\x1b&l5e72F\x1b&k182.15H\x1b&a1L\x1b(s16.66H" : "\x1b&l15e71F";
}

// On A4 and Legal the stream is the Letter stream with the paper's margins right after every
// set-up string: nothing else moves, the column counts and tabs included (but for the spacing
// after the shifts to the job's fonts in A4 portrait).
TEST_P(JobCase, OtherPaperAddsOnlyTheMarginsAfterEachSetUpString) {
  const fs::path folder = JobsFolder() / GetParam();
  const std::string letter = TempDir::ReadFile(folder / "printer.expected");
  const bool landscape = letter.find("\x1b&l1O") != std::string::npos;
  for (platform::PaperSize paper : {platform::PaperSize::kA4, platform::PaperSize::kLegal}) {
    CaseRun run(folder, paper);
    EXPECT_EQ(run.status, ExpectedStatus(folder));
    std::string got = run.received;
    const std::string margins = MarginsOf(paper, landscape);
    int found = 0;
    for (std::size_t at = 0; (at = got.find(margins, at)) != std::string::npos; ++found) {
      EXPECT_TRUE(got.compare(at - 6, 6, "&l5.0C") == 0 || got.compare(at - 6, 6, "&l6.7C") == 0)
          << "margins at " << at << " follow no set-up string";
      got.erase(at, margins.size());
    }
    std::size_t setups = 0;
    for (std::size_t at = 0; (at = letter.find("\x1b(10U", at)) != std::string::npos; ++at) {
      ++setups;
    }
    EXPECT_EQ(static_cast<std::size_t>(found), setups);
    // The shifts to the job's fonts give back A4's narrower portrait spacing, not Letter's.
    if (paper == platform::PaperSize::kA4 && !landscape) {
      const std::string a4 = "\x1b&k11.5H";
      for (std::size_t at = 0; (at = got.find(a4, at)) != std::string::npos; ++at) {
        if (at > 0 && (got[at - 1] == '\x0e' || got[at - 1] == '\x0f')) {
          got.replace(at, a4.size(), "\x1b&k12H");
        }
      }
    }
    EXPECT_TRUE(got == letter) << FirstDifference(got, letter);
  }
}

// The pages a stream prints on a paper, as the renderer lays them out.
class KeepPages : public render::PageSink {
 public:
  void Take(const render::Page& page) override { pages.push_back(page); }
  std::vector<render::Page> pages;
};

// Across a side drawn with a border, on its fullest line (a top or bottom border line, as a
// page line holds at most 80 characters): the outer edges of the frame (columns 1 and 176 of a
// landscape side, 1 and 80 of a portrait one), and in landscape the inner edges of the two
// frames on either side of the fold.
struct Across {
  double left = 1e9, right = -1e9;        // the side's outer edges
  double gapLeft = -1e9, gapRight = 1e9;  // landscape: the frames' edges nearest the middle
};
Across Measure(const render::Page& page) {
  std::map<int, int> perLine;
  for (const render::Glyph& g : page.glyphs) ++perLine[g.line];
  const int fullest =
      std::max_element(perLine.begin(), perLine.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  Across a;
  for (const render::Glyph& g : page.glyphs) {
    if (g.line != fullest) continue;
    const double w = page.faces[g.face].cellWidth, x = g.x;
    a.left = std::min(a.left, x);
    a.right = std::max(a.right, x + w);
    if (x + w <= page.width / 2) a.gapLeft = std::max(a.gapLeft, x + w);
    if (x >= page.width / 2) a.gapRight = std::min(a.gapRight, x);
  }
  return a;
}

// What reaches the paper, on Letter, A4 and Legal: every sheet side the job prints lands on one
// sheet, as many sheets as on Letter, nothing clipped, nothing spilled that Letter does not
// spill; each side's text area stands in the middle of its sheet to within a line, clear of the
// printer's 1/6-inch border; and across, the side stands in the middle of the sheet with equal
// outer margins, the fold (the middle) in the middle of the gap between a booklet's or a two-up
// job's pages, to within a dot on A4 and Legal. On Letter the logical page alone places the
// side: a portrait page exactly, a landscape one 5.4 dots (half a millimetre) left of the
// middle.
TEST_P(JobCase, OnEveryPaperEachSheetSideLandsOnOneSheet) {
  const fs::path folder = JobsFolder() / GetParam();
  const render::Report letter = render::CheckStream(TempDir::ReadFile(folder / "printer.expected"),
                                                    render::PaperSize::kLetter);
  const std::string settings = TempDir::ReadFile(folder / "settings.qlt");
  const bool framed = !settings.empty() && std::stoi(settings) != 255;
  for (platform::PaperSize paper :
       {platform::PaperSize::kLetter, platform::PaperSize::kA4, platform::PaperSize::kLegal}) {
    CaseRun run(folder, paper);
    KeepPages sink;
    render::Interpreter interpreter(paper, sink);
    interpreter.Feed(run.received);
    interpreter.Finish();
    const render::Report& r = interpreter.report();
    SCOPED_TRACE(std::string(render::PaperName(paper)) + ": " + render::FormatReport(r));
    EXPECT_EQ(r.pages, letter.pages);
    EXPECT_EQ(r.clipped, 0);
    EXPECT_EQ(r.spilled, letter.spilled);

    for (const render::Page& page : sink.pages) {
      if (page.glyphs.empty() || page.faces[page.glyphs.front().face].soft) continue;
      if (framed) {
        const Across a = Measure(page);
        const double outer = std::abs(a.left - (page.width - a.right)) / 2;
        const double fold = std::abs((a.gapLeft + a.gapRight) / 2 - page.width / 2);
        const double allowed = paper == platform::PaperSize::kLetter && page.landscape ? 5.5 : 1.0;
        EXPECT_LE(outer, allowed) << "page " << page.number << ": from " << a.left << " to "
                                  << a.right << " on " << page.width;
        if (page.landscape) {
          EXPECT_LE(fold, allowed) << "page " << page.number << ": gap from " << a.gapLeft << " to "
                                   << a.gapRight << " on " << page.width;
        }
      }
      if (paper == platform::PaperSize::kLetter) continue;
      const render::Glyph& g = page.glyphs.front();
      const double vmi = page.faces[g.face].lineHeight;
      const int lines = page.landscape ? 72 : 71;
      const double top = g.y - 0.75 * vmi - (g.line - 1) * vmi;  // the text area's top edge
      const double below = page.height - top - lines * vmi;
      EXPECT_GE(top, render::kDotsPerInch / 6) << "page " << page.number;
      EXPECT_GE(below, render::kDotsPerInch / 6) << "page " << page.number;
      EXPECT_LT(std::abs(top - below) / 2, vmi) << "page " << page.number << " off centre";
    }
  }
}

// quillet-render --check passes what the program prints, on every paper, with the case's own
// settings, with none, and with an empty header and footer: every side whole on its sheet,
// nothing reported run on or spilled.
TEST_P(JobCase, TheRenderCheckPassesWhatTheProgramPrints) {
  const fs::path folder = JobsFolder() / GetParam();
  TempDir out;
  const auto check = [&](const std::string& capture, const char* paper) {
    out.Write("capture.prn", capture);
    const std::string command = std::string(QUILLET_RENDER_BINARY) + " " +
                                (out.path() / "capture.prn").string() + " --check --paper " +
                                paper + " >" + (out.path() / "report").string();
    const int status = std::system(command.c_str());
    return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out.Read("report")};
  };
  const std::pair<platform::PaperSize, const char*> papers[] = {
      {platform::PaperSize::kLetter, "letter"},
      {platform::PaperSize::kA4, "a4"},
      {platform::PaperSize::kLegal, "legal"}};
  const std::pair<Settings, const char*> settings[] = {
      {Settings::kOwn, "its settings"},
      {Settings::kNone, "no settings"},
      {Settings::kNoHeaderOrFooter, "no header or footer"}};
  for (const auto& [paper, name] : papers) {
    for (const auto& [taken, how] : settings) {
      const std::string capture = taken == Settings::kOwn && paper == platform::PaperSize::kLetter
                                      ? TempDir::ReadFile(folder / "printer.expected")
                                      : CaseRun(folder, paper, taken).received;
      const auto [status, report] = check(capture, name);
      EXPECT_EQ(status, 0) << name << ", " << how << ":\n" << report;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobCase, ::testing::ValuesIn(JobCases()), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace quillet::control
