// The program's outermost guard: an exception that reaches it is shown and
// the program ends with a failing status; without one the body's own status
// is the program's.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/guarded_run.h"

namespace {

TEST(GuardedRun, AnExceptionIsShownAndEndsTheProgramWithAFailingStatus) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int status;         // expected exit status; -1: any failing one
    const char* shown;  // null: nothing shown
  };
  const Case cases[] = {
      {"normal end", [] { return 0; }, 0, nullptr},
      {"body's own status", [] { return 2; }, 2, nullptr},
      {"standard exception", []() -> int { throw std::runtime_error("the settings file is damaged"); }, -1,
       "the settings file is damaged"},
      {"exception of another kind", []() -> int { throw 42; }, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<QString> shown;
    const int status = RunGuarded(c.body, [&](const QString& text) { shown.push_back(text); });
    if (c.status >= 0) {
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_NE(status, 0);
    }
    if (c.shown == nullptr) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].toStdString(), c.shown);
    }
  }
}

}  // namespace
