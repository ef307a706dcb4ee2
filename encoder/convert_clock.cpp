/*
 * Converts a frame count to microseconds at the engine's rate of the given index.
 */
#include "encoder/convert_clock.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include "engine/engine.h"

int64_t ConvertClockAt(int64_t frames, int32_t frame_rate_index) {
  const _FRAME_RATE rate = dec_frame_rate_of(frame_rate_index);
  // One rounded rescale: Num 25, Den 1, frame 3 gives 3 x 1000000 / 25 = 120000.
  return av_rescale(frames, int64_t{1000000} * rate.Den, rate.Num);
}
