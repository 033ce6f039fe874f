#include "platform/scripted.hpp"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(KeyScript, ParsesCharactersNamesCodesAndPollDelays) {
  auto keys = ParseKeyScript("B <Enter> <F10> <-83> @3 x <AltF1>");
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].code, 'B');
  EXPECT_EQ(keys[1].code, key::kEnter);
  EXPECT_EQ(keys[2].code, -68);
  EXPECT_EQ(keys[3].code, key::kDel);
  EXPECT_EQ(keys[4].code, 'x');
  EXPECT_EQ(keys[4].pollsBefore, 3);
  EXPECT_EQ(keys[5].code, -104);
}

TEST(ScriptedKeyboard, PollSeesDelayedKeyOnlyAfterEmptyPolls) {
  ScriptedKeyboard kb(ParseKeyScript("@2 q"));
  EXPECT_FALSE(kb.PollKey());
  EXPECT_FALSE(kb.PollKey());
  EXPECT_EQ(kb.PollKey(), 'q');
  EXPECT_THROW(kb.WaitKey(), ScriptExhausted);
}

}  // namespace
}  // namespace quillet::platform
