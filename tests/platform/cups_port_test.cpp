// The CUPS port against a scheduler of the test's own, its queues leading to a loopback printer.
#include <gtest/gtest.h>

#include "support/cups_scheduler.hpp"

namespace quillet::platform {
namespace {

using testing::LoopbackPrinter;
using testing::TestScheduler;

#define QUILLET_REQUIRE_SCHEDULER(s) \
  if (!(s).ok()) GTEST_SKIP() << (s).why()

TEST(TestScheduler, ARawQueueHandsItsJobToTheLoopbackPrinterUnchanged) {
  TestScheduler scheduler;
  QUILLET_REQUIRE_SCHEDULER(scheduler);
  LoopbackPrinter printer;
  ASSERT_TRUE(printer.ok());
  ASSERT_TRUE(scheduler.AddQueue("OFFICE", printer.Device())) << scheduler.Log();
  const std::string bytes(
      "\x1b"
      "E\x1b&l1O hello\r\n\f\x00\xff",
      18);
  std::string output;
  ASSERT_EQ(scheduler.Run("printf '" + std::string("\\033E\\033&l1O hello\\r\\n\\f\\000\\377") +
                              "' | lp -d OFFICE -o raw",
                          &output),
            0)
      << output;
  std::vector<LoopbackPrinter::Job> jobs = printer.WaitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u) << scheduler.Log();
  EXPECT_EQ(jobs[0].bytes, bytes);
}

}  // namespace
}  // namespace quillet::platform
