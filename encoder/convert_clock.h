// The conversion clock: the presentation time of an output frame, worked
// out from the frames written and the output rate as a fraction, so that a
// long conversion gathers no rounding (a step added per frame would).
#pragma once
#include <cstdint>

// The time of frame `frames` (counted from 0) in microseconds, rounded to
// the nearest: frames x Den / Num seconds of the engine's rate of
// `frame_rate_index` (dec_frame_rate_of: an index outside the table gives
// 25 fps, as the conversion does).
int64_t ConvertClockAt(int64_t frames, int32_t frame_rate_index);
