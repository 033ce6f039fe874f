// The system's paper size as libpaper gives it: PAPERSIZE first, then the file PAPERCONF names.
#include "platform/paper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace quillet::platform {
namespace {

// Sets an environment variable for the test's length and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SystemPaperSize, FollowsPapersizeThenPaperconf) {
  testing::TempDir dir;
  dir.Write("papersize", "legal\n");
  const std::string conf = (dir.path() / "papersize").string();
  struct Case {
    const char* papersize;
    const char* paperconf;
    PaperSize want;
  } cases[] = {
      {"a4", nullptr, PaperSize::kA4},
      {"A4", nullptr, PaperSize::kA4},
      {"legal", nullptr, PaperSize::kLegal},
      {"letter", conf.c_str(), PaperSize::kLetter},
      {"a5", nullptr, PaperSize::kLetter},  // a size the layout does not know prints as Letter
      {nullptr, conf.c_str(), PaperSize::kLegal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.papersize ? c.papersize : "-") + " " +
                 (c.paperconf ? c.paperconf : "-"));
    ScopedVariable size("PAPERSIZE", c.papersize);
    ScopedVariable file("PAPERCONF", c.paperconf);
    EXPECT_EQ(SystemPaperSize(), c.want);
  }
}

}  // namespace
}  // namespace quillet::platform
