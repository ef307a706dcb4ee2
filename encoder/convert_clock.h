// The conversion clock: the presentation time of an output frame, worked
// out from the frames written and the output rate as a fraction, so that a
// long conversion gathers no rounding (a step added per frame would).
#pragma once
#include <cstdint>

// The output rate of a FrameRateTable index as a fraction: num / den
// frames per second. An index outside the table gives 25/1, as the
// conversion does.
struct ConvertRate {
  int32_t num, den;
};
ConvertRate ConvertRateOf(int32_t frame_rate_index);

// The time of frame `frames` (counted from 0) in microseconds, rounded to
// the nearest: frames x den / num seconds.
int64_t ConvertClockAt(int64_t frames, int32_t frame_rate_index);
