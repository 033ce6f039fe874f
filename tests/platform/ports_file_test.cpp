// The ports file: what it leads where, and the lines it refuses with their place and reason.
#include "platform/ports/ports_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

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
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"# ok\nLPT1 /dev/lp0\n", "p.conf:2: no '=' (a line reads PORT = VALUE)"},
      {"LPT3 = /dev/lp2\n", "p.conf:1: unknown port \"LPT3\" (LPT1, LPT2, COM1 or COM2)"},
      {"LPT1.speed = 9600\n", "p.conf:1: unknown setting \"LPT1.speed\" (only PORT.duplex)"},
      {"LPT1 = /dev/lp0\n\nlpt1 = /dev/lp1\n", "p.conf:3: LPT1 is led already on line 1"},
      {"COM1 =\n", "p.conf:1: no value for COM1"},
      {"LPT2 = tcp://printer:0\n", "p.conf:1: a malformed value for LPT2: tcp://printer:0"},
      {"LPT1 = cups:A?ps\n", "p.conf:1: a malformed value for LPT1: cups:A?ps"},
      {"LPT1.duplex = maybe\n", "p.conf:1: LPT1.duplex takes yes or no"},
      {"LPT1.duplex = yes\nLPT1.duplex = no\n", "p.conf:2: LPT1.duplex is given twice"},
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

}  // namespace
}  // namespace quillet::platform
