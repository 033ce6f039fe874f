// The soft-font maker: its header and characters read back by the format's own rules and held
// against the characters FreeType draws; fonts it cannot make; the command.
#include "fonts/soft_font_maker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "fonts/font_support.hpp"
#include "platform/cp437.hpp"
#include "support/temp_dir.hpp"

namespace quillet::fonts {
namespace {

using testing::DrawnCharacter;
using testing::FileCharacter;
using testing::FreeTypeFace;
using testing::ReadFontFile;
using testing::U16;

// The upright character a landscape raster holds: the raster is the character turned a quarter
// to the left (its top to the raster's left edge).
testing::Dots TurnedBack(const testing::Dots& raster) {
  testing::Dots up;
  up.width = raster.height;
  up.height = raster.width;
  up.on.assign(raster.on.size(), false);
  for (int y = 0; y < up.height; ++y) {
    for (int x = 0; x < up.width; ++x) {
      up.on[static_cast<std::size_t>(y * up.width + x)] = raster.at(y, up.width - 1 - x);
    }
  }
  return up;
}

struct FontCase {
  const char* font;
  double points;
  bool landscape, bold;
  bool proportional;
  unsigned height, heightExtended;  // quarter dots and 1/256 of one: the size asked for
  int weight;
  const char* name;  // the header's font name, 16 bytes
  bool thickened;
};

void PrintTo(const FontCase& c, std::ostream* os) {
  *os << c.font << " " << c.points << (c.landscape ? " landscape" : "") << (c.bold ? " bold" : "");
}

class SoftFontFormat : public ::testing::TestWithParam<FontCase> {};

TEST_P(SoftFontFormat, HeaderAndCharactersFollowTheFormat) {
  const FontCase& c = GetParam();
  const MadeFont made = MakeSoftFont({c.font, c.points, c.landscape, c.bold});
  const testing::FontFile file = ReadFontFile(made.bytes);
  const std::string& h = file.header;
  ASSERT_EQ(h.size(), 64u);

  EXPECT_EQ(U16(h, 0), 64u);
  EXPECT_EQ(h[2], 0) << "a bitmap font";
  EXPECT_EQ(h[3], 2) << "codes 0-255 print but 0, 7-15 and 27";
  EXPECT_EQ(h[12], c.landscape ? 1 : 0);
  EXPECT_EQ(h[13], c.proportional ? 1 : 0);
  EXPECT_EQ(U16(h, 14), 341u) << "the PC-8 set, 10U";
  EXPECT_EQ(U16(h, 18), c.height);
  EXPECT_EQ(static_cast<unsigned char>(h[41]), c.heightExtended);
  EXPECT_EQ(static_cast<signed char>(h[24]), c.weight);
  EXPECT_EQ(h.substr(48, 16), c.name);
  EXPECT_EQ(made.syntheticBold, c.thickened);

  // Every printable code but those the face lacks, each once, in the font's own orientation.
  std::set<int> want;
  for (int code = 1; code < 256; ++code) {
    if (code != 27 && (code < 7 || code > 15)) want.insert(code);
  }
  for (std::uint8_t m : made.missing) want.erase(m);
  std::set<int> got;
  for (const auto& [code, ch] : file.characters) {
    got.insert(code);
    EXPECT_EQ(ch.orientation, c.landscape ? 1 : 0) << "code " << code;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(U16(h, 36), static_cast<unsigned>(*want.begin()));
  EXPECT_EQ(U16(h, 38), 255u);

  const FreeTypeFace face(made.source.path, made.source.index, c.points, c.thickened);
  const DrawnCharacter space = face.Draw(U' ');
  const DrawnCharacter zero = face.Draw(U'0');
  // The default pitch: a fixed font's character width, a proportional font's space.
  EXPECT_EQ(static_cast<int>(U16(h, 16)), c.proportional ? space.advance : zero.advance);

  // A few characters against FreeType's: capitals, a descender, an accented letter, a box
  // corner and a block, each by its PC-8 code.
  const int baseline = static_cast<int>(U16(h, 6)), cellHeight = static_cast<int>(U16(h, 10));
  for (const int code : std::initializer_list<int>{'A', 'g', 'W', 0x82, 0xC9, 0xDB}) {
    SCOPED_TRACE("code " + std::to_string(code));
    const DrawnCharacter drawn =
        face.Draw(platform::Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    ASSERT_TRUE(drawn.found);
    const auto it = file.characters.find(code);
    ASSERT_NE(it, file.characters.end());
    const FileCharacter& ch = it->second;
    EXPECT_EQ(ch.deltaX, c.proportional ? drawn.advance : zero.advance);
    if (c.landscape) {
      EXPECT_EQ(TurnedBack(ch.raster), drawn.dots);
      // Down the landscape page from the baseline to the character's top; along the line from
      // the cursor to its right edge.
      EXPECT_EQ(ch.left, -drawn.top);
      EXPECT_EQ(ch.top, drawn.left + drawn.dots.width - 1);
    } else {
      EXPECT_EQ(ch.raster, drawn.dots);
      EXPECT_EQ(ch.left, drawn.left);
      EXPECT_EQ(ch.top, drawn.top);
    }
    // The cell holds it: nothing above the cell's top or below its bottom.
    EXPECT_LE(drawn.top, baseline);
    EXPECT_LE(drawn.dots.height - drawn.top, cellHeight - baseline);
  }
  // A blank character is one dot that is not printed, as wide as the face's space.
  const FileCharacter& blank = file.characters.at(' ');
  EXPECT_EQ(blank.raster.width * blank.raster.height, 1);
  EXPECT_FALSE(blank.raster.at(0, 0));
  EXPECT_EQ(blank.deltaX, c.proportional ? space.advance : zero.advance);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, SoftFontFormat,
    ::testing::Values(
        // 12 points are 50 dots, 200 quarter dots; DejaVu Sans Mono is 10 characters an inch.
        FontCase{"DejaVu Sans Mono", 12, false, false, false, 200, 0, 0, "DejaVu Sans Mono", false},
        // 10 points are 166 2/3 quarter dots: 166 and 171/256.
        FontCase{"DejaVu Serif", 10, true, true, true, 166, 171, 3, "DejaVu Serif    ", false},
        // A file named by its path, with no bold of its own: thickened.
        FontCase{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18, false, true, true, 300, 0,
                 3, "DejaVu Sans     ", true}));

TEST(SoftFontMaker, AFixedFontAdvancesByItsPitch) {
  const MadeFont made = MakeSoftFont({"DejaVu Sans Mono", 12, false, false});
  EXPECT_FALSE(made.proportional);
  EXPECT_EQ(made.pitchQuarterDots, 120);
  EXPECT_TRUE(made.missing.empty());
  EXPECT_EQ(made.characters, 245);
}

TEST(SoftFontMaker, FontconfigNamesFindTheirFaces) {
  // A style in the name, and a generic family that stands for the system's choice.
  EXPECT_EQ(FindFont("DejaVu Serif:bold", false).path, FindFont("DejaVu Serif", true).path);
  EXPECT_NE(FindFont("DejaVu Serif", true).path.find("Bold"), std::string::npos);
  EXPECT_NO_THROW(FindFont("monospace", false));
  EXPECT_NO_THROW(FindFont("Sans-Serif", false));
}

// A made font's name field leads back to its family, whole or cut at 16 characters.
TEST(SoftFontMaker, TheNameFieldFindsItsFamily) {
  const struct {
    const char* field;
    std::optional<std::string> family;
  } cases[] = {
      {"DejaVu Sans Mono", "DejaVu Sans Mono"},
      {"DejaVu Sans", "DejaVu Sans"},
      {"DejaVu Serif Con", "DejaVu Serif Condensed"},
      {"No Such Family", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FamilyOfFontName(c.field), c.family) << c.field;
  }
  // What quillet-font writes there.
  const MadeFont made = MakeSoftFont({"DejaVu Serif", 11, false, false});
  EXPECT_EQ(FamilyOfFontName(std::string_view(made.bytes).substr(6 + 48, 16)), "DejaVu Serif");
}

TEST(SoftFontMaker, RunsLongerThanAByteAreSplit) {
  // At 144 points a block character's rows are 342 dots wide: one run of 342, and a shade's
  // rows of many runs.
  const MadeFont made = MakeSoftFont({"DejaVu Sans Mono", 144, false, false});
  const testing::FontFile file = ReadFontFile(made.bytes);
  const FreeTypeFace face(made.source.path, made.source.index, 144, false);
  for (const auto& [code, u] : {std::pair{0xDB, U'\u2588'}, {0xB1, U'\u2592'}, {'M', U'M'}}) {
    const FileCharacter& ch = file.characters.at(code);
    EXPECT_EQ(ch.descriptorClass, 2) << "code " << code;
    EXPECT_EQ(ch.raster, face.Draw(u).dots) << "code " << code;
  }
  EXPECT_GT(file.characters.at(0xDB).raster.width, 255);
}

TEST(SoftFontMaker, FontsItCannotMakeAreRefusedWithTheReason) {
  quillet::testing::TempDir dir;
  dir.Write("notes.txt", "not a font\n");
  const struct {
    std::string font;
    double points;
    std::string reason;
  } cases[] = {
      {"No Such Family Anywhere", 12, "the system has no font No Such Family Anywhere"},
      {(dir.path() / "missing.ttf").string(), 12, "there is no font file"},
      {(dir.path() / "notes.txt").string(), 12, "is not a font FreeType can read"},
      {"DejaVu Serif", 3.5, "a size of 3.5 points is outside 4 to 144"},
      {"DejaVu Serif", 145, "outside 4 to 144"},
      {"DejaVu Serif", std::nan(""), "outside 4 to 144"},
  };
  for (const auto& c : cases) {
    try {
      MakeSoftFont({c.font, c.points, false, false});
      ADD_FAILURE() << c.font << " " << c.points << " was made";
    } catch (const FontError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(SoftFontMaker, TheCommandWritesTheFontOrSaysWhyNot) {
  quillet::testing::TempDir dir;
  const std::string tool = QUILLET_FONT_BINARY;
  const auto run = [&](const std::string& args) {
    const int status = std::system((tool + " " + args + " >" + dir.str() + "/said 2>&1").c_str());
    return WEXITSTATUS(status);
  };
  const std::string out = (dir.path() / "serif.sfp").string();
  EXPECT_EQ(run("'DejaVu Serif' 11 " + out + " --landscape"), 0);
  EXPECT_EQ(dir.Read("serif.sfp"), MakeSoftFont({"DejaVu Serif", 11, true, false}).bytes);
  EXPECT_NE(dir.Read("said").find("DejaVu Serif Book"), std::string::npos) << dir.Read("said");

  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run("'DejaVu Serif' 12pt " + out), 2);
  EXPECT_NE(dir.Read("said").find("12pt is not a size"), std::string::npos);
  EXPECT_EQ(run("'DejaVu Serif' 12 " + out + " --italic"), 2);
  EXPECT_EQ(run("'DejaVu Serif' 12 " + dir.str() + "/no/such/folder/x.sfp"), 2);
  EXPECT_NE(dir.Read("said").find("cannot write"), std::string::npos);
  // A font that cannot be made leaves the old file as it was, and no half-written one.
  EXPECT_EQ(run("'No Such Family Anywhere' 12 " + out), 2);
  EXPECT_EQ(dir.Read("serif.sfp"), MakeSoftFont({"DejaVu Serif", 11, true, false}).bytes);
  EXPECT_FALSE(std::filesystem::exists(out + ".part"));
}

}  // namespace
}  // namespace quillet::fonts
