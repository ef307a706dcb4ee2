#include "encoder/convert_clock.h"

extern "C" {
#include <libavutil/mathematics.h>
}

ConvertRate ConvertRateOf(int32_t frame_rate_index) {
  // In FrameRateTable's order.
  static constexpr ConvertRate kRates[5] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};
  return frame_rate_index >= 0 && frame_rate_index < 5 ? kRates[frame_rate_index] : kRates[2];
}

int64_t ConvertClockAt(int64_t frames, int32_t frame_rate_index) {
  const ConvertRate rate = ConvertRateOf(frame_rate_index);
  return av_rescale(frames, int64_t{1000000} * rate.den, rate.num);
}
