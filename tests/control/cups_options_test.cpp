// The booklet queue's options: the scheduler's option text, the PPD's defaults under the job's
// options, the refusals, and the PPD the queue is made with.
#include "control/cups_options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

namespace quillet::control {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

TEST(SplitCupsOptions, ReadsTheSchedulersOptionText) {
  EXPECT_EQ(SplitCupsOptions(""), Options{});
  // Blanks separate options, however many stand together. A bare name reads as "true", and a
  // leading "no" is taken off to give "false", so noduplex becomes duplex=false. A quoted part
  // joins whatever touches it: "x y" followed by z is the one value "x yz". A backslash keeps the
  // blank after it in the value.
  EXPECT_EQ(SplitCupsOptions("a=1 b='two words'  c noduplex d=\"x y\"z e=back\\ slash"),
            (Options{{"a", "1"},
                     {"b", "two words"},
                     {"c", "true"},
                     {"duplex", "false"},
                     {"d", "x yz"},
                     {"e", "back slash"}}));
  // An unclosed quote gives no list at all, which a caller can tell apart from the empty list of
  // an empty text.
  EXPECT_EQ(SplitCupsOptions("a='open"), std::nullopt);
}

TEST(ReadCupsJob, TheDefaultsMakeABookletHeadedWithTheTitle) {
  CupsJob job;
  // The return value is the reason for a refusal, so nullopt means the job was read. job-uuid and
  // number-up are let through here, while the misspelt quilletlayuot in the refusals below is not.
  ASSERT_EQ(ReadCupsJob("", "job-uuid=urn:x number-up=1", "Report \xE2\x80\x93 Q3", "1", job),
            std::nullopt);
  EXPECT_TRUE(job.settings.Landscape());
  EXPECT_TRUE(job.settings.DoubleSided());
  EXPECT_EQ(job.settings.BorderCode, 255);
  EXPECT_FALSE(job.settings.PageNumbers());
  EXPECT_TRUE(job.settings.BlankPageMessageOn());
  // The title's dash is three UTF-8 bytes and comes out as a single hyphen.
  EXPECT_EQ(job.settings.Header, "Report - Q3");  // in the PC set
  EXPECT_EQ(job.settings.Footer, "");
  EXPECT_FALSE(job.duplexer);
  EXPECT_EQ(job.copies, 1);
}

TEST(ReadCupsJob, TheJobsOptionsGoOverThePpdsDefaults) {
  // The last line ends in CR LF, so the border is found only if the CR is kept out of the value
  // "Double".
  const std::string ppd =
      "*DefaultQuilletLayout: Portrait\n*DefaultDuplexer: True\n*DefaultPageSize: A4\n"
      "*DefaultQuilletBorder: Double\r\n";
  CupsJob job;
  // The choice is TwoUp, so twoup also shows that case does not matter. QuilletPageNumbers has no
  // value and counts as true.
  ASSERT_EQ(ReadCupsJob(ppd, "QuilletLayout=twoup QuilletPageNumbers QuilletHeader='Minutes'", "t",
                        "3", job),
            std::nullopt);
  EXPECT_TRUE(job.settings.Landscape());
  EXPECT_TRUE(job.settings.SingleSided());
  // No option names a border, so this is the PPD's Double.
  EXPECT_EQ(job.settings.BorderCode, 201);
  EXPECT_TRUE(job.settings.PageNumbers());
  EXPECT_EQ(job.settings.Header, "Minutes");
  EXPECT_TRUE(job.duplexer);
  EXPECT_EQ(job.paper, platform::PaperSize::kA4);
  EXPECT_EQ(job.copies, 3);
  // The same job is filled again: media replaces the PPD's A4, which a leftover value would not
  // show.
  ASSERT_EQ(ReadCupsJob(ppd, "media=na_legal_8.5x14in", "t", "1", job), std::nullopt);
  EXPECT_EQ(job.paper, platform::PaperSize::kLegal);
  // A thick booklet's folding, written to the job's settings file with the rest.
  ASSERT_EQ(ReadCupsJob(ppd, "QuilletSignature=4 QuilletCreep=0.1", "t", "1", job), std::nullopt);
  // Creep is given in millimetres and read back in microns: 0.1 becomes 100.
  EXPECT_EQ(job.settings.SignatureSheets(), 4);
  EXPECT_EQ(job.settings.CreepMicrons(), 100);
}

TEST(ReadCupsJob, RefusesWhatItCannotPrintWithTheReason) {
  // The text in why is only a part of the message, looked for anywhere in it.
  struct Case {
    std::string ppd, options, copies, why;
  } cases[] = {
      {"", "QuilletLayout=Bookelt", "1",
       "QuilletLayout has no choice \"Bookelt\": Booklet, TwoUp, Portrait, PortraitDuplex"},
      {"", "quilletlayuot=Booklet", "1", "no option is named quilletlayuot: QuilletLayout,"},
      {"", "QuilletBorder=300", "1", "QuilletBorder has no choice \"300\""},
      {"*DefaultQuilletBorder: Wavy\n", "", "1", "the queue's PPD: QuilletBorder has no choice"},
      {"", "QuilletFooter='a\x01b'", "1", "QuilletFooter holds a control character"},
      {"", "", "0", "copies must be a number from 1 to 99, not \"0\""},
      {"", "", "100", "copies must be a number from 1 to 99"},
      {"", "", "2x", "copies must be a number from 1 to 99"},
      {"", "QuilletHeader='open", "1", "a quote is not closed"},
  };
  for (const Case& c : cases) {
    CupsJob job;
    const std::optional<std::string> why = ReadCupsJob(c.ppd, c.options, "t", c.copies, job);
    // This must stop the test, as the next line reads the optional's value.
    ASSERT_TRUE(why.has_value()) << c.options << c.copies;
    EXPECT_NE(why->find(c.why), std::string::npos) << *why;
  }
}

TEST(QueuePpd, PassesCupstestppdAndOffersTheOptions) {
  // Skipping ends the whole test, the searches of the PPD's text included.
  if (access("/usr/sbin/cupstestppd", X_OK) != 0 && access("/usr/bin/cupstestppd", X_OK) != 0) {
    GTEST_SKIP() << "no cupstestppd (scripts/deps.sh --test installs cups-client)";
  }
  testing::TempDir dir;
  for (PrinterKind kind : {PrinterKind::kPcl, PrinterKind::kPdf}) {
    const std::string ppd = QueuePpd(kind, platform::PaperSize::kA4);
    dir.Write("q.ppd", ppd);
    // The filter is not installed where the test runs: that is the one warning allowed.
    std::string out;
    // The tool's error output is joined to out, so a failure shows all it said.
    EXPECT_EQ(testing::RunCommand("cupstestppd -W filters " + dir / "q.ppd" + " 2>&1", &out), 0)
        << out;
    EXPECT_NE(out.find("PASS"), std::string::npos) << out;
    // The kind of printer decides the type the filter is declared to produce.
    EXPECT_NE(ppd.find(kind == PrinterKind::kPcl
                           ? "*cupsFilter2: \"text/plain application/vnd.hp-PCL 0 quillet-cups\""
                           : "*cupsFilter2: \"text/plain application/pdf 0 quillet-cups\""),
              std::string::npos);
    // A4 here comes from the paper handed to QueuePpd.
    for (const char* line : {"*OpenUI *Duplexer/Duplexer: Boolean",
                             "*DefaultQuilletLayout: Booklet", "*QuilletLayout TwoUp/Two-up",
                             "*DefaultPageSize: A4", "*OpenGroup: InstallableOptions"}) {
      EXPECT_NE(ppd.find(line), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace quillet::control
