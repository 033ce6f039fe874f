#include "printer/output_channel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/errors.hpp"
#include "printer_fixture.hpp"
#include "support/error_of.hpp"

namespace quillet::printer {
namespace {

using quillet::testing::ErrorOf;

using platform::PortId;
using testing::Rig;

constexpr const char* kCom2 = "COM2:9600,n,8,1,asc,lf,tb1024";

TEST(PortOf, FirstFiveCharactersWithoutRegardToCase) {
  EXPECT_EQ(PortOf("LPT1:"), PortId::kLpt1);
  EXPECT_EQ(PortOf("lpt2:"), PortId::kLpt2);
  EXPECT_EQ(PortOf("COM1:9600,n,8,1,asc,lf,tb1024"), PortId::kCom1);
  EXPECT_EQ(PortOf("cOm2:"), PortId::kCom2);
  EXPECT_EQ(PortOf("LPT1"), std::nullopt);
  EXPECT_EQ(PortOf("LPT3:"), std::nullopt);
  EXPECT_EQ(PortOf("PRN"), std::nullopt);
}

TEST(OutputChannelOpen, RefusesAnythingButTheFourPortsAndOpensNothing) {
  for (const char* device : {"PRN", "C:\\FILE.TXT", "", "LPT1", "/dev/null", "1"}) {
    SCOPED_TRACE(device);
    Rig rig;
    rig.settings.OutputDevice = device;
    EXPECT_EQ(ErrorOf([&] { rig.Open(); }), err::kDeviceUnavailable);
    for (PortId id : {PortId::kLpt1, PortId::kLpt2, PortId::kCom1, PortId::kCom2}) {
      EXPECT_EQ(rig.machine.ports[id].opens, 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(rig.folder.path()));
  }
}

TEST(OutputChannelOpen, OpensThePortWithTheOptionsAfterItsName) {
  Rig rig;
  rig.settings.OutputDevice = "lpt1:";
  EXPECT_FALSE(rig.Open().serial());
  EXPECT_EQ(rig.machine.ports[PortId::kLpt1].opens, 1);
  rig.channel.reset();
  rig.settings.OutputDevice = kCom2;
  EXPECT_TRUE(rig.Open().serial());
  EXPECT_EQ(rig.machine.ports[PortId::kCom2].lastOptions, "9600,n,8,1,asc,lf,tb1024");
  rig.machine.ports[PortId::kLpt2].openError = err::kDeviceFault;
  rig.settings.OutputDevice = "LPT2:";
  EXPECT_EQ(ErrorOf([&] { rig.Open(); }), err::kDeviceFault);
}

TEST(OutputChannelColumns, PrintableBytesCountControlsDoNot) {
  struct Case {
    std::string text;
    int column;
    std::string sent;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"ab\b", 1, "ab\b"},
      {"\b\bx", 1, "\b\bx"},
      {"\x1b&l0O", 4, "\x1b&l0O"},
      {"\x01\x0c\x7f\xff", 2, "\x01\x0c\x7f\xff"},
      {"ab\rc", 1, "ab\r\nc"},  // every carriage return is followed by a line feed
  };
  for (const Case& c : cases) {
    Rig rig;
    OutputChannel& out = rig.Open();
    out.Write(c.text);
    EXPECT_EQ(out.column(), c.column) << c.text;
    out.Close();
    EXPECT_EQ(rig.Received(), c.sent);
  }
}

TEST(OutputChannelColumns, ParallelPortEndsALineAtItsWidth) {
  struct Case {
    std::string text;
    std::string sent;
  };
  const std::string x90(90, 'x'), x89(89, 'x');
  const Case cases[] = {
      {x90, x90 + "\r\n\r\n"},                // a full line leaves an empty line behind it
      {x89, x89 + "\r\n"},                    // one short of the width does not
      {"\x1b" + x89, "\x1b" + x89 + "\r\n"},  // escapes do not count toward the width
      {x90 + "yz", x90 + "\r\nyz\r\n"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.printer.parallel[0].width = 90;
    OutputChannel& out = rig.Open();
    out.WriteLine(c.text);
    out.Close();
    EXPECT_EQ(rig.Received(), c.sent);
  }
}

TEST(OutputChannelColumns, SerialPortNeverEndsALineByItself) {
  Rig rig;
  rig.settings.OutputDevice = kCom2;
  OutputChannel& out = rig.Open();
  const std::string text(300, 'x');
  out.Write(text);
  EXPECT_EQ(out.column(), 300);
  out.WriteLine();
  // Sent at the line end without a flush, so pacing after a line waits on sent bytes.
  EXPECT_EQ(rig.Received(PortId::kCom2), text + "\r\n");
}

TEST(OutputChannelColumns, ParallelCountSurvivesReopeningSerialCountStartsAfresh) {
  Rig rig;
  rig.printer.parallel[0].width = 90;
  rig.Open().Write("abc");
  rig.channel->Close();
  OutputChannel& again = rig.Open();
  EXPECT_EQ(again.column(), 3);
  again.Write(std::string(87, 'y'));
  again.Close();
  EXPECT_EQ(rig.Received(), "abc" + std::string(87, 'y') + "\r\n");

  rig.settings.OutputDevice = kCom2;
  rig.Open().Write("abc");
  rig.channel.reset();
  EXPECT_EQ(rig.Open().column(), 0);
}

TEST(OutputChannelTab, BlanksToTheColumnAfterALineEndWhenPastIt) {
  struct Case {
    int start, tab;
    std::string sent;
  };
  const Case cases[] = {
      {69, 127, std::string(57, ' ')},
      {130, 127, "\r\n" + std::string(126, ' ')},
      {126, 127, ""},
      {0, 181, ""},  // the width wraps the target: column 181 is column 1
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.printer.parallel[0].width = 180;
    OutputChannel& out = rig.Open();
    out.Write(std::string(c.start, 'a'));
    out.TabTo(c.tab);
    out.Close();
    EXPECT_EQ(rig.Received(), std::string(c.start, 'a') + c.sent) << c.start << " " << c.tab;
  }
}

// A line given in pieces sends what the same Write and TabTo calls and the line's end send, on
// both kinds of port: pieces that fit, one that reaches the width, control bytes, a tab behind.
TEST(OutputChannelPieces, SendWhatTheCallsTheyStandForSend) {
  using Piece = OutputChannel::Piece;
  const std::string x85(85, 'x');
  const std::vector<std::array<Piece, 4>> lines = {
      {{{"| "}, {"text"}, {{}, 40}, {"|"}}},
      {{{x85}, {"xyz"}, {"w"}, {{}, 10}}},
      {{{"a\x1b&k2Sb"}, {"\rc"}, {"d\x08e"}, {{}, 3}}},
      {{{""}, {{}, 93}, {"|"}, {{}, 181}}},
  };
  for (const char* device : {"LPT1:", kCom2}) {
    for (const auto& line : lines) {
      SCOPED_TRACE(device);
      Rig calls, pieces;
      for (Rig* rig : {&calls, &pieces}) {
        rig->printer.parallel[0].width = 90;
        rig->settings.OutputDevice = device;
      }
      OutputChannel& out = calls.Open();
      out.Write("ab");
      for (const Piece& piece : line) {
        if (piece.tab != 0) {
          out.TabTo(piece.tab);
        } else {
          out.Write(piece.text);
        }
      }
      out.WriteLine();
      out.Close();
      OutputChannel& in = pieces.Open();
      in.Write("ab");
      in.WriteLinePieces({line[0], line[1], line[2], line[3]});
      in.Close();
      const PortId id = std::string_view(device) == "LPT1:" ? PortId::kLpt1 : PortId::kCom2;
      EXPECT_EQ(pieces.Received(id), calls.Received(id));
    }
  }
}

TEST(OutputChannelRaw, GoesOutAfterEarlierBytesAndIsNotCounted) {
  Rig rig;
  OutputChannel& out = rig.Open();
  out.Write("ab");
  out.SendRaw(std::string("x\ry\0z", 5));
  EXPECT_EQ(rig.Received(), std::string("abx\ry\0z", 7));
  EXPECT_EQ(out.column(), 2);
}

// A serial line without "lf" gets no line feed after a carriage return, in text and raw bytes
// alike, across writes and across a time-out that stops the port between the two.
TEST(OutputChannelLineFeeds, ASerialLineGetsThemOnlyWithTheLfOption) {
  struct Case {
    const char* device;
    PortId id;
    std::vector<std::uint64_t> timeouts;
    std::string want;
  };
  const std::string with = "a\r\nb\r\n\r\nx\nyc\r\n", without = "a\rb\r\rx\nyc\r";
  const Case cases[] = {
      {"COM1:9600,n,8,1,asc,lf,tb1024", PortId::kCom1, {}, with},
      {"COM1:9600,n,8,1,ASC, LF ", PortId::kCom1, {2, 3}, with},
      {"COM1:9600,n,8,1", PortId::kCom1, {}, without},
      {"COM2:9600,n,8,1,asc,tb1024", PortId::kCom2, {2, 4}, without},
      {"COM1:lf", PortId::kCom1, {}, without},  // "lf" as the speed is no line-feed option
      {"COM1:", PortId::kCom1, {1}, without},
      {"LPT1:", PortId::kLpt1, {2}, with},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    Rig rig;
    rig.settings.OutputDevice = c.device;
    rig.machine.ports[c.id].timeouts = c.timeouts;
    OutputChannel& out = rig.Open();
    out.SendRaw("a\r");
    out.SendRaw("\nb\r\n\r\nx\ny");
    out.WriteLine("c");
    out.Close();
    EXPECT_EQ(rig.Received(c.id), c.want);
  }
}

TEST(OutputChannelTimeouts, SevenAreRetriedFromWhereThePortStopped) {
  Rig rig;
  rig.machine.ports[PortId::kLpt1].timeouts = {0, 5, 5, 700, 1500, 1500, 1999};
  OutputChannel& out = rig.Open();
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string line = std::to_string(i) + std::string(40, static_cast<char>('a' + i % 26));
    out.WriteLine(line);
    expected += line + "\r\n";
  }
  out.SendRaw(std::string(400, 'R'));
  expected += std::string(400, 'R');
  out.Close();
  EXPECT_EQ(rig.Received(), expected);
  EXPECT_EQ(rig.printer.TimeoutRetries, 7);
}

TEST(OutputChannelTimeouts, TheEighthRaises24AndAbandonsTheFailedOutput) {
  Rig rig;
  rig.printer.TimeoutRetries = 7;
  rig.machine.ports[PortId::kLpt1].timeouts = {10};
  OutputChannel& out = rig.Open();
  out.Write(std::string(100, 'x'));
  EXPECT_EQ(ErrorOf([&] { out.Flush(); }), err::kDeviceTimeout);
  // The reset that follows does not drag the unsent rest along.
  out.Write(
      "\x1b"
      "E");
  out.Close();
  EXPECT_EQ(rig.Received(), std::string(10, 'x') +
                                "\x1b"
                                "E");
  EXPECT_EQ(rig.machine.ports[PortId::kLpt1].closes, 1);
}

TEST(OutputChannelTimeouts, OpeningHasTheSameAllowance) {
  for (int timeouts : {7, 8}) {
    Rig rig;
    rig.machine.ports[PortId::kLpt1].openTimeouts = timeouts;
    if (timeouts == 7) {
      rig.Open().Write("x");
      EXPECT_EQ(rig.printer.TimeoutRetries, 7);
    } else {
      EXPECT_EQ(ErrorOf([&] { rig.Open(); }), err::kDeviceTimeout);
    }
  }
}

TEST(OutputChannelTimeouts, RawBytesHaveTheSameAllowance) {
  Rig rig;
  rig.printer.TimeoutRetries = 6;
  rig.machine.ports[PortId::kLpt1].timeouts = {3, 8};
  OutputChannel& out = rig.Open();
  EXPECT_EQ(ErrorOf([&] { out.SendRaw(std::string(20, 'f')); }), err::kDeviceTimeout);
  EXPECT_EQ(rig.Received(), std::string(8, 'f'));
}

TEST(OutputChannelFailures, OtherPortErrorsPassThrough) {
  Rig rig;
  rig.machine.ports[PortId::kLpt1].failAt = 4;
  rig.machine.ports[PortId::kLpt1].failError = err::kOutOfPaper;
  OutputChannel& out = rig.Open();
  out.WriteLine("abcdefgh");
  EXPECT_EQ(ErrorOf([&] { out.Flush(); }), err::kOutOfPaper);
  EXPECT_EQ(rig.printer.TimeoutRetries, 0);

  rig.machine.ports[PortId::kLpt1].closeError = err::kDeviceIo;
  EXPECT_EQ(ErrorOf([&] { out.Close(); }), err::kDeviceIo);
  EXPECT_FALSE(out.open());
  EXPECT_EQ(ErrorOf([&] { out.Write("x"); }), err::kBadFileNameOrNumber);
}

}  // namespace
}  // namespace quillet::printer
