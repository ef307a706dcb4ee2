/*
 * Turns seconds into hh:mm:ss text, with negative times shown as zero and huge times capped.
 */
#include "common/clock_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

std::string ClockText(double seconds) {
  const int64_t total = seconds > 0 ? static_cast<int64_t>(seconds < 360000000.0 ? seconds : 360000000.0) : 0;
  char text[48];
  // 3725.9 seconds truncates to 3725 and prints 01:02:05.
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, total / 3600, total / 60 % 60, total % 60);
  return text;
}
