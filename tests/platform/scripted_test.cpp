#include "platform/scripted.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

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

// A form block answers the questions it names with their keys and every other one with Enter,
// in the order the form asks them, and the keys after it wait for the program after the form.
TEST(ScriptedKeyboard, AFormBlockAnswersByQuestionName) {
  ScriptedKeyboard kb(ParseKeyScript("C { Copies: <Space> 3 <Enter> Sides: d <Esc> } B"));
  EXPECT_EQ(kb.WaitKey(), 'C');
  std::vector<int> typed;
  for (const char* question : {"BorderCode", "Sides", "Copies", "Header"}) {
    kb.Question(question);
    for (int key = 0; key != key::kEnter && key != key::kEsc;) typed.push_back(key = kb.WaitKey());
  }
  kb.Question("");
  EXPECT_EQ(typed,
            (std::vector<int>{key::kEnter, 'd', key::kEsc, ' ', '3', key::kEnter, key::kEnter}));
  EXPECT_EQ(kb.WaitKey(), 'B');
}

TEST(ScriptedKeyboard, FormBlocksThatCannotBeRightAreRefused) {
  for (const char* bad : {"{ <Enter> }", "{ Copies: 2 ", "}", "{ A: { B: x } }"}) {
    EXPECT_THROW(ParseKeyScript(bad), std::invalid_argument) << bad;
  }
  // An answer to a question the form never put is a script that tests something else.
  ScriptedKeyboard unasked(ParseKeyScript("{ FontFile: x <Enter> }"));
  unasked.Question("BorderCode");
  EXPECT_EQ(unasked.WaitKey(), key::kEnter);
  EXPECT_THROW(unasked.Question(""), std::invalid_argument);
  // A block where the program wants a key outside the form.
  ScriptedKeyboard early(ParseKeyScript("{ Copies: 2 <Enter> }"));
  EXPECT_THROW(early.WaitKey(), std::invalid_argument);
  // Keys typed one by one pass by the questions untouched.
  ScriptedKeyboard plain(ParseKeyScript("x"));
  plain.Question("Copies");
  EXPECT_EQ(plain.WaitKey(), 'x');
}

}  // namespace
}  // namespace quillet::platform
