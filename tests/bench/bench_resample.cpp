// Resampler speed as a multiple of real time for each quality mode: 60 s of
// 48 kHz stereo noise pushed in decoder-sized blocks (1152 frames), the PCM
// FIFO drained after every push.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"

int main() {
  const size_t seconds = 60, frames = 48000 * seconds, block = 1152;
  std::vector<int16_t> input(2 * frames);
  std::mt19937 random(1);
  for (auto& s : input) s = static_cast<int16_t>(static_cast<int32_t>(random() % 40000) - 20000);
  for (int mode = 1; mode <= 4; ++mode) {
    dec_reset_session();
    dec_audio_mode = mode;
    dec_audio_on = 1;
    store_pcm_fill = 0;
    rs_init();
    size_t out_frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos + block <= frames; pos += block) {
      rs_push(static_cast<int32_t>(block * 4), input.data() + 2 * pos);
      out_frames += static_cast<size_t>(store_pcm_fill) / 2;
      store_pcm_fill = 0;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("mode %d (%d taps/frame max): %zu s in %.3f s, %.0f x real time (%zu frames out)\n", mode,
                2 * rs_half_len / 147 + 1, seconds, took, static_cast<double>(seconds) / took, out_frames);
  }
  dec_reset_session();
  return 0;
}
