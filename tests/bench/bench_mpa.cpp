// MPEG audio decoder speed as a multiple of real time: Layer II streams made
// with ffmpeg (or, without it, Layer I frames from the test writer), decoded
// from memory in 2 KB payloads the way the demultiplexer feeds them. Then
// the Layer II decoder against mpg123 and `ffmpeg -threads 1` on a 48 kHz
// stereo 224 kbit/s stream, timed in turns on a 30 s and a 630 s stream
// (see peer_bench.h).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peer_bench.h"
#include "engine/decoder/mpa.h"
#include "support/mpa_material.h"
#include "support/testsupport.h"

namespace {

void run(const char* label, const std::vector<uint8_t>& stream, int rate) {
  // The decoder's own time (the PCM is only counted), best of five.
  int64_t frames = 0;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) best = std::min(best, sylvo_bench::mpa_decode_alone(stream, &frames).wall);
  const double audio = static_cast<double>(frames) / rate;
  std::printf("%-28s %7.1f s of audio in %.3f s: %.0f x real time\n", label, audio, best, audio / best);
}

}  // namespace

int main() {
  struct Stream {
    const char* name;
    int rate, channels, kbps;
  };
  const Stream streams[] = {{"bench_l2_48k_stereo_224.mp2", 48000, 2, 224},
                            {"bench_l2_44k_mono_96.mp2", 44100, 1, 96},
                            {"bench_l2_24k_stereo_96.mp2", 24000, 2, 96}};
  for (const Stream& s : streams) {
    const std::string path = sylvo_test::mpa_make_stream(s.name, "mp2", s.rate, s.channels, s.kbps, 30.0);
    const std::vector<uint8_t> data = path.empty() ? std::vector<uint8_t>{} : sylvo_test::read_file(path);
    if (data.empty()) {
      std::printf("%-28s skipped: ffmpeg could not make the stream\n", s.name);
      continue;
    }
    run(s.name, data, s.rate);
  }
  // Layer I from the test writer (no encoder needed).
  sylvo_test::MpaLayer1Writer writer;
  int alloc[32];
  for (int sb = 0; sb < 32; ++sb) alloc[sb] = sb < 24 ? 6 : 0;
  std::vector<uint8_t> layer1;
  for (int f = 0; f < 3750; ++f) {  // 30 s at 48 kHz
    float samples[2][12][32];
    for (int ch = 0; ch < 2; ++ch)
      for (int s = 0; s < 12; ++s)
        for (int sb = 0; sb < 32; ++sb)
          samples[ch][s][sb] = 0.1f * static_cast<float>(((f * 12 + s + sb * 7 + ch) % 19) - 9) / 9.0f;
    const std::vector<uint8_t> frame = writer.frame(samples, alloc);
    layer1.insert(layer1.end(), frame.begin(), frame.end());
  }
  run("layer1_48k_stereo_448", layer1, 48000);

  std::vector<uint8_t> layer2[2];
  std::string paths[2];
  for (int length = 0; length < 2; ++length) {
    paths[length] = sylvo_bench::mp2_stream(sylvo_bench::kAudioLengths[length]);
    if (paths[length].empty()) return 1;
    layer2[length] = sylvo_test::read_file(paths[length]);
  }
  using sylvo_bench::Cost;
  const std::vector<sylvo_bench::Job> jobs = {
      {"ours: MP2 decode",
       [&](int l, Cost* c) {
         int64_t decoded = 0;
         *c = sylvo_bench::mpa_decode_alone(layer2[l], &decoded);
         return decoded > 0;
       }},
      {"mpg123 -s (to /dev/null)",
       [&](int l, Cost* c) {
         return sylvo_bench::run_program({"mpg123", "-q", "-s", paths[l]}, c);
       }},
      {"ffmpeg -threads 1",
       [&](int l, Cost* c) { return sylvo_bench::run_program(sylvo_bench::ffmpeg_args(paths[l], {}), c); }},
  };
  const int round_count = sylvo_bench::rounds();
  const sylvo_bench::Timings t = sylvo_bench::run_paired(jobs, round_count);
  if (!t.ok) return 1;
  sylvo_bench::print_method("bench_mpa: Layer II 48 kHz stereo 224 kbit/s against mpg123 and ffmpeg -threads 1",
                            sylvo_bench::kAudioLengths, round_count);
  sylvo_bench::print_times(jobs, t);
  sylvo_bench::print_ratio("MP2 decode / mpg123", sylvo_bench::paired_ratio(t, {0}, {1}), 1.5);
  sylvo_bench::print_ratio("MP2 decode / ffmpeg", sylvo_bench::paired_ratio(t, {0}, {2}), 0);
  return 0;
}
