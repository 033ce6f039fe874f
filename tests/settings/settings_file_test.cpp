#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "settings/settings.hpp"
#include "settings/settings_table.hpp"
#include "support/temp_dir.hpp"

namespace quillet::settings {
namespace {

using quillet::testing::TempDir;

const std::string kDefaultsFile = " 255 \r\nP\r\nLPT1:\r\nS\r\nN\r\n" + std::string(35, ' ') +
                                  "\r\n" + std::string(35, ' ') + "\r\nY\r\n" +
                                  std::string(12, ' ') + "\r\n" + std::string(12, ' ') + "\r\n";

// Ten lines joined by the given line end, each line ended by it.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

const std::vector<std::string> kSample = {" 201 ",    "L", "COM2:9600,n,8,1,asc,lf,tb1024",
                                          "D",        "Y", "  Annual Report 1989   ",
                                          "page",     "N", "COVER.TXT",
                                          "FONT1.SFP"};

class SettingsFileTest : public ::testing::Test {
 protected:
  // Loads DOC.TXT's settings from a file holding the given bytes.
  void LoadFrom(const std::string& bytes) {
    folder.Write("DOC.qlt", bytes);
    LoadSettings(files, "DOC.TXT", settings, state);
  }
  int LoadError(const std::string& bytes) {
    try {
      LoadFrom(bytes);
    } catch (const TrappedError& e) {
      return e.number();
    }
    return 0;
  }

  TempDir folder;
  platform::FileSystem files{folder.str()};
  Settings settings;
  RunState state;
};

TEST(DeriveSettingsFileName, CutsTheFileNameAfterItsFirstDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"REPORT.TXT", "REPORT.qlt"},
      {"ARCHIVE.TAR.Z", "ARCHIVE.qlt"},
      {"README", "README.qlt"},
      {"C:\\MY.DIR\\DOC.TXT", "C:\\MY.qlt"},
      {".\\REPORT.TXT", ".qlt"},
      {"docs.v2/report.txt", "docs.v2/report.qlt"},
      {"./BOOKLET.TXT", "./BOOKLET.qlt"},
      {"../W2/BOOKLET.TXT", "../W2/BOOKLET.qlt"},
      {"/tmp/a.b/NOTES", "/tmp/a.b/NOTES.qlt"},
      {"REPORT.", "REPORT.qlt"},
  };
  for (const auto& [doc, expected] : cases) EXPECT_EQ(DeriveSettingsFileName(doc), expected) << doc;
}

TEST_F(SettingsFileTest, DefaultsAreTheListed128Bytes) {
  EXPECT_EQ(FormatSettingsFile(Settings{}), kDefaultsFile);
  EXPECT_EQ(kDefaultsFile.size(), 128u);
  Settings bordered;
  bordered.BorderCode = 36;
  EXPECT_EQ(FormatSettingsFile(bordered).substr(0, 6), " 36 \r\n");
  bordered.BorderCode = -5;
  EXPECT_EQ(FormatSettingsFile(bordered).substr(0, 5), "-5 \r\n");
}

TEST_F(SettingsFileTest, AbsentFileGivesDefaultsAndFreshRunStateWithoutWriting) {
  settings.BorderCode = 201;
  settings.PortNumber = "3";
  settings.Copies = 7;
  state = {"x", "Y", 1, "Y", 1, "-", "told"};
  LoadSettings(files, "REPORT.TXT", settings, state);
  EXPECT_EQ(settings, Settings{});
  EXPECT_EQ(state.SettingsFileName, "REPORT.qlt");
  RunState fresh;
  fresh.SettingsFileName = "REPORT.qlt";
  EXPECT_EQ(state, fresh);
  EXPECT_EQ(state.BlankPageRule, std::string(24, '\xC4'));
  EXPECT_TRUE(folder.Names().empty());
}

TEST_F(SettingsFileTest, ReadsTheTenLinesAsTheyStand) {
  settings.Copies = 9;
  state.SaveChoice = "Y";
  LoadFrom(Lines(kSample) + "extra line\r\nand more\r\n");
  EXPECT_EQ(settings.BorderCode, 201);
  EXPECT_EQ(settings.Orientation, "L");
  EXPECT_EQ(settings.OutputDevice, "COM2:9600,n,8,1,asc,lf,tb1024");
  EXPECT_EQ(settings.PortNumber, "4");
  EXPECT_EQ(settings.Sides, "D");
  EXPECT_EQ(settings.Numbers, "Y");
  EXPECT_EQ(settings.Header, "  Annual Report 1989   ");
  EXPECT_EQ(settings.Footer, "page");
  EXPECT_EQ(settings.BlankPageMessage, "N");
  EXPECT_EQ(settings.CoverSheetFile, "COVER.TXT");
  EXPECT_EQ(settings.FontFile, "FONT1.SFP");
  EXPECT_EQ(settings.Copies, 1);
  EXPECT_EQ(state.SaveChoice, "N");
}

TEST_F(SettingsFileTest, SaveThenLoadGivesTheSameSettingsAndTheFormattedBytes) {
  Settings saved;
  saved.BorderCode = 36;
  saved.Orientation = "L";
  saved.OutputDevice = "LPT2:";
  saved.PortNumber = "2";
  saved.Header = "Quarterly figures" + std::string(18, ' ');  // 35 with trailing blanks
  saved.Footer = "\xB0\xB1 draft";
  saved.CoverSheetFile = "";
  saved.FontFile = "";
  state.SettingsFileName = "DOC.qlt";
  SaveSettings(files, saved, state);
  EXPECT_EQ(folder.Read("DOC.qlt"), FormatSettingsFile(saved));
  LoadSettings(files, "DOC.TXT", settings, state);
  EXPECT_EQ(settings, saved);
  EXPECT_EQ(settings.Header.size(), 35u);
}

TEST_F(SettingsFileTest, FindsAndReplacesTheFileWithoutRegardToCase) {
  folder.Write("report.qlt", Lines(kSample));
  LoadSettings(files, "REPORT.TXT", settings, state);
  EXPECT_EQ(settings.BorderCode, 201);
  SaveSettings(files, Settings{}, state);
  EXPECT_EQ(folder.Names(), std::set<std::string>{"report.qlt"});
  EXPECT_EQ(folder.Read("report.qlt"), kDefaultsFile);
}

TEST_F(SettingsFileTest, AcceptsEveryLineEndAlike) {
  Settings expected;
  LoadFrom(Lines(kSample));
  expected = settings;
  for (const std::string end : {"\n", "\r"}) {
    settings = {};
    LoadFrom(Lines(kSample, end));
    EXPECT_EQ(settings, expected) << int(end[0]);
  }
  // Mixed ends; the last line may lack one.
  std::string mixed = Lines(kSample);
  mixed.replace(mixed.find("\r\nL\r\n"), 5, "\nL\r");
  mixed.resize(mixed.size() - 2);
  settings = {};
  LoadFrom(mixed);
  EXPECT_EQ(settings, expected);
  // A blank line is a line, whatever ends it: CR CR is two lines (a blank orientation, which
  // gives the default).
  settings = {};
  LoadFrom(" 36 \r\r\nLPT1:\nS\nN\n\n\nY\n\n\n");
  EXPECT_EQ(settings.Orientation.Shown(), "P");
  EXPECT_EQ(settings.OutputDevice, "LPT1:");
  EXPECT_EQ(settings.FontFile, "");
}

TEST_F(SettingsFileTest, FirstLineNumber) {
  const std::pair<const char*, int> cases[] = {
      {" 255 ", 255}, {"36", 36},         {"  36  ", 36},   {"abc", 0},      {"", 0},
      {"   ", 0},     {"-32768", -32768}, {"+7", 7},        {"36abc 9", 36}, {"12 34", 12},
      {"-", 0},       {"0042", 42},       {"32767", 32767},
  };
  std::vector<std::string> lines = kSample;
  for (const auto& [first, code] : cases) {
    lines[0] = first;
    settings = {};
    LoadFrom(Lines(lines));
    EXPECT_EQ(settings.BorderCode, code) << '"' << first << '"';
    EXPECT_EQ(settings.Orientation, "L") << '"' << first << '"';
    EXPECT_EQ(settings.FontFile, "FONT1.SFP") << '"' << first << '"';
  }
}

TEST_F(SettingsFileTest, CommaAfterTheNumberStartsTheNextLine) {
  std::vector<std::string> lines(kSample.begin() + 2, kSample.end());
  lines.insert(lines.begin(), " 42 ,Lx");
  LoadFrom(Lines(lines));
  EXPECT_EQ(settings.BorderCode, 42);
  EXPECT_EQ(settings.Orientation.text(), "Lx");
  EXPECT_TRUE(settings.Landscape());
  EXPECT_EQ(settings.FontFile, "FONT1.SFP");
}

TEST_F(SettingsFileTest, ErrorsOfABadFile) {
  std::vector<std::string> lines = kSample;
  const auto withFirst = [&](const std::string& first) {
    lines[0] = first;
    return Lines(lines);
  };
  EXPECT_EQ(LoadError(withFirst("32768")), err::kOverflow);
  EXPECT_EQ(LoadError(withFirst("-32769")), err::kOverflow);
  EXPECT_EQ(LoadError(withFirst(std::string(5000, '9'))), err::kOverflow);
  EXPECT_EQ(LoadError(""), err::kInputPastEnd);
  EXPECT_EQ(LoadError(Lines({" 36 ", "L", "LPT1:", "S", "N"})), err::kInputPastEnd);
  EXPECT_EQ(LoadError(Lines(std::vector<std::string>(kSample.begin(), kSample.end() - 1))),
            err::kInputPastEnd);
}

// Each line brings only what its setting keeps. A letter keeps its line as it came, and a save
// writes it back so, but reads by its setting's rule: a layout letter in small letters as the
// capital, one that names no layout as the default.
TEST_F(SettingsFileTest, LinesAreKeptAsTheyCameAndOddLettersReadAsTheirRulesSay) {
  struct Letters {
    int line;  // 0-based line of kSample replaced
    std::string text;
    Letter Settings::*field;
    std::string shown;
  };
  const Letters letters[] = {
      {1, "Landscape", &Settings::Orientation, "L"},
      {1, "l", &Settings::Orientation, "L"},
      {1, "X", &Settings::Orientation, "P"},
      {1, "", &Settings::Orientation, "P"},
      {1, " L", &Settings::Orientation, "P"},
      {3, "double", &Settings::Sides, "D"},
      {3, "Q", &Settings::Sides, "S"},
      {3, "", &Settings::Sides, "S"},
      {4, "yes", &Settings::Numbers, "y"},
      {4, "", &Settings::Numbers, ""},
      {7, "Yes please", &Settings::BlankPageMessage, "Y"},
  };
  for (const Letters& c : letters) {
    std::vector<std::string> lines = kSample;
    lines[c.line] = c.text;
    LoadFrom(Lines(lines));
    EXPECT_EQ((settings.*c.field).text(), c.text);
    EXPECT_EQ((settings.*c.field).Shown(), c.shown) << c.text;
    EXPECT_EQ(FormatSettingsFile(settings).substr(0, Lines(lines).size()), Lines(lines)) << c.text;
  }

  struct Texts {
    int line;
    std::string text;
    std::string Settings::*field;
    std::string want;
  };
  const Texts texts[] = {
      {1, std::string(300, 'L'), nullptr, std::string(255, 'L')},
      {2, "COM1:9600,n,8,1,asc,lf,tb1024,more", &Settings::OutputDevice,
       "COM1:9600,n,8,1,asc,lf,tb1024"},
      {5, std::string(300, 'H'), &Settings::Header, std::string(255, 'H')},
      {6, std::string(61, 'F'), &Settings::Footer, std::string(61, 'F')},
      {8, std::string(5000, 'c'), &Settings::CoverSheetFile, std::string(4096, 'c')},
  };
  for (const Texts& c : texts) {
    std::vector<std::string> lines = kSample;
    lines[c.line] = c.text;
    LoadFrom(Lines(lines));
    const std::string& got = c.field ? settings.*c.field : settings.Orientation.text();
    EXPECT_EQ(got, c.want) << c.line;
    EXPECT_EQ(settings.FontFile, "FONT1.SFP") << c.line;
  }
}

// The typed questions the job asks, as the form's answers and the file's lines make them.
TEST(SettingsQuestions, LayoutAndLettersReadAsTheJobAsks) {
  Settings s;
  EXPECT_TRUE(s.Portrait() && s.SingleSided() && !s.PageNumbers() && s.BlankPageMessageOn());
  s.Orientation = "L";
  s.Sides = "D";
  s.Numbers = "Y";
  s.BlankPageMessage = "N";
  EXPECT_TRUE(s.Landscape() && !s.Portrait() && s.DoubleSided() && !s.SingleSided());
  EXPECT_TRUE(s.PageNumbers() && !s.BlankPageMessageOn());
  // A blanked answer names no layout at all: such a job prints nothing.
  s.Orientation = "";
  s.Sides = "";
  EXPECT_FALSE(s.Landscape() || s.Portrait() || s.SingleSided() || s.DoubleSided());
  // Small letters count as capitals only for the layout; a page number wants a capital Y.
  s.Numbers = Letter("y", 'y');
  EXPECT_FALSE(s.PageNumbers());
  s.Sides = "D";
  s.PrintOneSide();
  EXPECT_TRUE(s.SingleSided());
}

// A file that does not give its ten lines in its first 64 KB is refused with 62 and why; what
// stands after the tenth line is never read, however much there is.
TEST_F(SettingsFileTest, AFileFarLongerThanTenLinesGives62) {
  std::vector<std::string> lines = kSample;
  lines[5] = std::string(70000, 'H');
  try {
    LoadFrom(Lines(lines));
    ADD_FAILURE() << "loaded";
  } catch (const TrappedError& e) {
    EXPECT_EQ(e.number(), err::kInputPastEnd);
    EXPECT_EQ(e.detail(),
              folder.str() + "/DOC.qlt: not a settings file: no ten lines in its first 64 KB");
  }
  lines[5] = std::string(60000, 'H');
  LoadFrom(Lines(lines));
  EXPECT_EQ(settings.Header, std::string(255, 'H'));
  LoadFrom(Lines(kSample) + std::string(1 << 20, 'x'));
  EXPECT_EQ(settings.FontFile, "FONT1.SFP");
}

TEST_F(SettingsFileTest, AFolderInPlaceOfTheFileRaisesItsOpenError) {
  std::filesystem::create_directory(folder / "DOC.qlt");
  int number = 0;
  try {
    LoadSettings(files, "DOC.TXT", settings, state);
  } catch (const TrappedError& e) {
    number = e.number();
  }
  EXPECT_EQ(number, err::kPathFileAccess);
}

TEST_F(SettingsFileTest, PortNumberFromTheDeviceComparedExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"LPT1:", "1"},
      {"LPT2:", "2"},
      {"COM1:9600,n,8,1,asc,lf,tb1024", "3"},
      {"COM2:9600,n,8,1,asc,lf,tb1024", "4"},
      {"lpt1:", ""},
      {"LPT1", ""},
      {" LPT1:", ""},
      {"", ""},
      {"LPT3:", ""},
  };
  std::vector<std::string> lines = kSample;
  for (const auto& [device, port] : cases) {
    lines[2] = device;
    settings = {};
    LoadFrom(Lines(lines));
    EXPECT_EQ(settings.PortNumber, port) << device;
    EXPECT_EQ(settings.OutputDevice, device);
  }
}

TEST_F(SettingsFileTest, FailedSaveLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string old = Lines(kSample);
  folder.Write("DOC.qlt", old);
  state.SettingsFileName = "DOC.qlt";
  files.LimitWrites(20);
  int number = 0;
  try {
    SaveSettings(files, Settings{}, state);
  } catch (const TrappedError& e) {
    number = e.number();
  }
  EXPECT_EQ(number, err::kDiskFull);
  EXPECT_EQ(folder.Read("DOC.qlt"), old);
  EXPECT_EQ(folder.Names(), std::set<std::string>{"DOC.qlt"});

  // Without an old file, a failed save leaves nothing at all.
  state.SettingsFileName = "NEW.qlt";
  files.LimitWrites(0);
  EXPECT_THROW(SaveSettings(files, Settings{}, state), TrappedError);
  EXPECT_EQ(folder.Names(), std::set<std::string>{"DOC.qlt"});
}

}  // namespace
}  // namespace quillet::settings

namespace quillet::settings {
namespace {

// The booklet's folding on lines 12 and 13 (after the wrap setting's 11): read where they hold
// what their settings read, the
// defaults (and one notice naming the file) where they hold anything else; a ten-line file, and
// settings that keep the defaults, stay ten lines.
TEST_F(SettingsFileTest, TheFoldingOnTheLaterLines) {
  LoadFrom(Lines(kSample) + "N\r\n 4 \r\n0.25\r\n");
  EXPECT_EQ(settings.Signature, 4);
  EXPECT_EQ(settings.CreepMicrons(), 250);
  EXPECT_EQ(state.LaterLinesNotice, "");
  EXPECT_EQ(FormatSettingsFile(settings), Lines(kSample) + "N\r\n 4 \r\n0.25\r\n");

  struct Case {
    std::string later;
    int signature, creep;
  };
  for (const Case& c : std::vector<Case>{{"N\r\nfour\r\n0.25\r\n", 0, 250},
                                         {"N\r\n 4 \r\nthick\r\n", 4, 0},
                                         {"N\r\n100\r\n-0.1\r\n", 0, 0},
                                         {"N\r\n99999999999\r\n0.6\r\n", 0, 0},
                                         {"N\r\n\r\n\r\n", 0, 0}}) {
    SCOPED_TRACE(c.later);
    LoadFrom(Lines(kSample) + c.later);
    EXPECT_EQ(FormatSettingsFile(settings).substr(0, Lines(kSample).size()), Lines(kSample));
    EXPECT_EQ(settings.Signature, c.signature);
    EXPECT_EQ(settings.CreepMicrons(), c.creep);
    EXPECT_NE(state.LaterLinesNotice.find(files.Resolve("DOC.qlt")), std::string::npos);
    EXPECT_NE(state.LaterLinesNotice.find("defaults"), std::string::npos);
  }
  LoadFrom(Lines(kSample));
  EXPECT_EQ(state.LaterLinesNotice, "");
  EXPECT_EQ(FormatSettingsFile(settings), Lines(kSample));
  Settings creepOnly;
  creepOnly.Creep = "0.1";
  EXPECT_EQ(FormatSettingsFile(creepOnly), kDefaultsFile + "N\r\n 0 \r\n0.1\r\n");
}

TEST(SettingsQuestions, TheFoldingsTextsReadAsTheyMayBeGiven) {
  EXPECT_EQ(ReadSignature(" 0 "), 0);
  EXPECT_EQ(ReadSignature("99"), 99);
  for (const char* bad : {"-1", "x", "100", "", "4x", "+4"}) EXPECT_FALSE(ReadSignature(bad));
  EXPECT_EQ(ReadCreep("0"), 0);
  EXPECT_EQ(ReadCreep(".25"), 250);
  EXPECT_EQ(ReadCreep("0.125"), 125);
  EXPECT_EQ(ReadCreep("0.5"), 500);
  for (const char* bad : {"-0.1", "2", "abc", "0.501", ".", "", "0.1234", "0,1"}) {
    EXPECT_FALSE(ReadCreep(bad)) << bad;
  }
  EXPECT_EQ(ReadSheetList("2,5-7"), (std::vector<SheetRange>{{2, 2}, {5, 7}}));
  EXPECT_EQ(ReadSheetList(" 3 "), (std::vector<SheetRange>{{3, 3}}));
  EXPECT_EQ(ReadSheetList(""), std::vector<SheetRange>{});
  for (const char* bad : {"0", "3-1", "1,,2", "1,", "-2", "2-", "a", "1-2-3"}) {
    EXPECT_FALSE(ReadSheetList(bad)) << bad;
  }
  Settings s;
  s.Sheets = "2,5-7";
  for (int sheet : {2, 5, 6, 7}) EXPECT_TRUE(s.PrintsSheet(sheet)) << sheet;
  for (int sheet : {1, 3, 4, 8}) EXPECT_FALSE(s.PrintsSheet(sheet)) << sheet;
  EXPECT_EQ(SetBookletOption(s, "--signature", "4"), std::nullopt);
  EXPECT_EQ(s.Signature, 4);
  EXPECT_NE(SetBookletOption(s, "--creep", "1"), std::nullopt);
  EXPECT_EQ(s.Creep, "0");
}

}  // namespace
}  // namespace quillet::settings
