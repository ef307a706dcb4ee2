// Times as hh:mm:ss in the windows and the final texts: whole seconds cut,
// hours widening past two digits, nonsense times held to a readable text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/clock_text.h"

namespace {

TEST(ClockText, WholeSecondsAsHoursMinutesSeconds) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {0.99, "00:00:00"},
      {4.5, "00:00:04"},
      {59.999, "00:00:59"},
      {60, "00:01:00"},
      {3599, "00:59:59"},
      {3723.99, "01:02:03"},
      {100 * 3600, "100:00:00"},
      {-5, "00:00:00"},
      {-1e300, "00:00:00"},
      {std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
      {1e300, "100000:00:00"},  // a damaged source's length, held
      {std::numeric_limits<double>::infinity(), "100000:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockText(c.seconds), c.text) << c.seconds;
}

}  // namespace
