// The conversion clock over a two-hour film at every output rate: each
// frame's time stamp is its number in the stream's time base, the encoder's
// video sync keeps every picture once, and the PCM the engine hands out per
// frame stays on the same clock to the end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include "encoder/convert_clock.h"
#include "encoder/frame_output.h"
#include "encoder/options.h"
#include "encoder/output_setup.h"
#include "engine/decoder/decode.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"
#include "engine/engine.h"

namespace {

struct RateCase {
  int32_t index;  // into FrameRateTable
  AVRational rate;
};

const RateCase kRates[] = {
    {0, {24000, 1001}}, {1, {24, 1}}, {2, {25, 1}}, {3, {30000, 1001}}, {4, {30, 1}},
};

// Frames of a two-hour film, and a little more.
int64_t TwoHours(const AVRational& rate) { return av_rescale(2 * 3600 + 1, rate.num, rate.den); }

TEST(ConvertClock, FrameTimesAreTheFrameNumberInTheStreamsTimeBase) {
  for (const RateCase& c : kRates) {
    const _FRAME_RATE r = dec_frame_rate_of(c.index);
    ASSERT_EQ(r.Num, c.rate.num);
    ASSERT_EQ(r.Den, c.rate.den);
    EXPECT_NEAR(FrameRateTable[c.index], av_q2d(c.rate), 1e-12);
    // The encoder's time base is one frame.
    const AVRational tb = av_inv_q(c.rate);
    const int64_t frames = TwoHours(c.rate);
    for (int64_t n = 0; n <= frames; ++n) {
      const int64_t us = ConvertClockAt(n, c.index);
      // Within half a microsecond of n x den / num seconds.
      const int64_t error = us * c.rate.num - n * 1000000 * c.rate.den;
      ASSERT_LE(std::llabs(2 * error), c.rate.num) << "frame " << n << " at " << c.rate.num << "/" << c.rate.den;
      ASSERT_EQ(std::lrint(us * 0.000001 / av_q2d(tb)), n) << "frame " << n;
    }
  }
}

// The video sync of the frame output (a picture is dropped or repeated when
// the clock and the pictures written part by more than a frame) sees the
// clock of every frame of two hours; no picture is dropped or repeated.
TEST(ConvertClock, VideoSyncKeepsEveryPictureOfTwoHours) {
  for (const RateCase& c : kRates) {
    _ENC_OPTIONS opt;
    opt.video_sync_method = 1;
    // No picture reaches the encoder: the sync decides, then the frame
    // limit ends the call.
    opt.max_frames[0] = 0;
    // The stream's encoder context and a picture, freed however the test ends.
    struct Held {
      AVCodecContext* codec = avcodec_alloc_context3(nullptr);
      AVFrame* picture = av_frame_alloc();
      ~Held() {
        av_frame_free(&picture);
        avcodec_free_context(&codec);
      }
    } held;
    ASSERT_TRUE(held.codec && held.picture);
    _OUT_STREAM os;
    os.Codec = held.codec;
    os.Codec->time_base = av_inv_q(c.rate);
    AVFrame* picture = held.picture;
    const int64_t frames = TwoHours(c.rate);
    for (int64_t n = 0; n < frames; ++n) {
      os.SyncOpts = n;  // the pictures written so far
      ASSERT_EQ(enc_video_out(&opt, nullptr, nullptr, picture, &os, ConvertClockAt(n, c.index)), 0);
      ASSERT_EQ(opt.frames_drop + opt.frames_dup, 0)
          << "picture " << n << " (" << n / av_q2d(c.rate) / 60 << " min) at " << c.rate.num << "/" << c.rate.den
          << ": dropped " << opt.frames_drop << ", repeated " << opt.frames_dup;
    }
  }
}

// The audio sync measures the samples written against the clock and
// stretches the sound once they part by more than 50 samples: over two
// hours the PCM that the engine hands out with each frame stays within a
// sample of the clock, at 44.1 and 48 kHz.
TEST(ConvertClock, AudioStaysOnTheClockForTwoHours) {
  const int32_t saved_mode = dec_audio_mode, saved_index = dec_fps_index;
  const uint32_t saved_frames = dec_frames_out;
  const int32_t saved_taken = store_state.pcm_taken;
  for (const int32_t mode : {DEC_AUDIO_MODE_RESAMPLE, DEC_AUDIO_MODE_KEEP_RATE}) {
    dec_audio_mode = mode;
    const int32_t sample_rate = dec_audio_mode_outputs_44k() ? 44100 : 48000;
    for (const RateCase& c : kRates) {
      dec_fps_index = c.index;
      dec_frames_out = 0;
      store_state.pcm_taken = 0;
      int64_t written = 0;
      const int64_t frames = TwoHours(c.rate);
      for (int64_t n = 0; n < frames; ++n) {
        // What the audio sync measures as frame n is written.
        const double apart = ConvertClockAt(n, c.index) * 0.000001 * sample_rate - static_cast<double>(written);
        ASSERT_LE(std::fabs(apart), 1.0) << "frame " << n << " at " << c.rate.num << "/" << c.rate.den << ", "
                                         << sample_rate << " Hz";
        const int32_t samples = dec_samples_per_frame();
        written += samples;
        store_state.pcm_taken += samples;
        ++dec_frames_out;
      }
      // The film's end: sound and picture end together.
      const double video_end = ConvertClockAt(frames, c.index) * 0.000001;
      EXPECT_NEAR(static_cast<double>(written) / sample_rate, video_end, 1.0 / sample_rate)
          << c.rate.num << "/" << c.rate.den << ", " << sample_rate << " Hz";
    }
  }
  dec_audio_mode = saved_mode;
  dec_fps_index = saved_index;
  dec_frames_out = saved_frames;
  store_state.pcm_taken = saved_taken;
}

}  // namespace
