// Resampler input path: the first byte picks the audio mode, then each
// command of three bytes pushes a block of any byte count (odd counts and
// blocks longer than a half included), flushes, or releases the output the
// input so far makes computable.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"

namespace {
int16_t samples[2 * 40000];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  dec_reset_session();
  dec_audio_mode = data[0] % 6;
  dec_audio_on = 1;
  store_pcm_fill = 0;
  rs_init();
  // Sample material: the input itself, repeated.
  for (size_t i = 0; i < sizeof samples; ++i) reinterpret_cast<uint8_t*>(samples)[i] = data[i % size];
  // Keep one input fast: the long filters cost up to 446 taps per frame.
  int64_t budget = int64_t{dec_audio_mode >= 3 ? 20000 : 40000} * 4;
  int pushes = 0;
  for (size_t i = 1; i + 3 <= size && pushes < 64 && budget > 0; i += 3, ++pushes) {
    const uint32_t word = uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16;
    if (word == 0xFFFFFF) {
      rs_flush();
      budget -= int64_t{RS_HALF} * 4;
    } else if (word == 0xFFFFFE) {
      // Never ahead of the input: the next output frame's last tap lies at
      // or past the frames pushed.
      rs_release();
      if (rs_half_len > 0 && rs_frames_out > 0 && rs_tap_last < rs_frames_in) __builtin_trap();
    } else {
      const int32_t bytes = static_cast<int32_t>(word % (sizeof samples + 1));
      rs_push(bytes, samples);
      budget -= bytes;
    }
    if (rs_fill < 0 || rs_fill >= RS_RING || rs_end % RS_HALF != 0) __builtin_trap();
    store_pcm_fill = 0;
  }
  return 0;
}
