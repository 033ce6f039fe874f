#include "platform/scripted.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/terminal/key_names.hpp"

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

// One table names the keys both ways: every name reads back as itself, and a code without a
// name shows as its character or number.
TEST(KeyNames, EachNameIsItsCodeAndBack) {
  const std::pair<const char*, int> named[] = {{"Up", key::kUp},
                                               {"Enter", key::kEnter},
                                               {"Space", ' '},
                                               {"CtrlG", key::kBell},
                                               {"F10", key::kF1 - 9},
                                               {"F12", key::kF11 - 1},
                                               {"ShiftF1", key::kShiftF1},
                                               {"AltF12", key::kAltF11 - 1},
                                               {"CtrlHome", key::kCtrlHome},
                                               {"AltDel", key::kAltDel},
                                               {"CtrlBackspace", key::kCtrlBackspace}};
  for (const auto& [name, code] : named) {
    EXPECT_EQ(KeyCode(name), code) << name;
    EXPECT_EQ(KeyName(code), name);
  }
  for (int code = -200; code < 256; ++code) {
    if (std::optional<int> back = KeyCode(KeyName(code))) {
      EXPECT_EQ(*back, code) << KeyName(code);
    }
  }
  EXPECT_EQ(KeyCode("Upp"), std::nullopt);
  EXPECT_EQ(KeyName('x'), "x");
  EXPECT_EQ(KeyName(130), "130");
  EXPECT_EQ(KeyName(-999), "-999");
  EXPECT_EQ(KeyNames({key::kEsc, 'x', key::kUp}), "Esc x Up");
  // A key script reads names through the same table, and a number where there is none.
  std::vector<int> script;
  for (const ScriptedKey& k : ParseKeyScript("<CtrlLeft> <F11> <130> <-72>")) {
    script.push_back(k.code);
  }
  EXPECT_EQ(KeyNames(script), "CtrlLeft F11 130 Up");
  EXPECT_THROW(ParseKeyScript("<Upp>"), std::invalid_argument);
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
