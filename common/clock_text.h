// Times as the windows and the final texts show them.
#pragma once

#include <string>

// Whole seconds as hh:mm:ss (hours widen past 99: "100:00:00"); a negative
// time shows as 00:00:00, and one beyond 100000 hours (a damaged source) is
// held there.
std::string ClockText(double seconds);
