// AC-3 decode speed: a 5.1 (3/2 + LFE) 448 kbit/s stream, fed in DVD-sized
// payloads, decoded and mixed down to stereo; reported as a multiple of real
// time for the default and the matrix-surround downmix. Then the decoder
// against `ffmpeg -threads 1 -ac 2` on the same streams, timed in turns on a
// 30 s and a 630 s stream (see peer_bench.h).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peer_bench.h"
#include "engine/decoder/ac3.h"
#include "support/ac3_audio_ref.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// Times decoding the whole stream once and counts the frames it yields. The reset sits inside the
// timed span, so each run starts from a fresh decoder state and pays for that reset.
double DecodeSeconds(const std::vector<uint8_t>& stream, int* frames) {
  auto start = std::chrono::steady_clock::now();
  ac3_reset();
  *frames = 0;
  for (size_t pos = 0; pos < stream.size();) {
    // The stream is fed in chunks of at most 2025 bytes. For example, a 5000-byte stream goes in
    // as 2025, 2025 and 950.
    int32_t len = int32_t(std::min<size_t>(2025, stream.size() - pos));
    // Each new chunk starts with the flag at 1. It is passed by pointer, so the decoder may change
    // it between calls within the chunk.
    int32_t first = 1;
    const uint8_t* p = stream.data() + pos;
    int32_t left = len;
    do {
      *frames += ac3_decode(p, left, &first) / AC3_FRAME_BYTES;
      // The bytes consumed are the input given minus what the decoder reports as left. The next
      // call resumes from there until the chunk is used up.
      p += left - ac3_input_left;
      left = ac3_input_left;
    } while (left > 0);
    pos += size_t(len);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  Ac3Config cfg{"bench_51_448", 7, true, 48000, 448, "", "tones", 20.0};
  std::string error;
  std::string path = ac3_make_stream(cfg, &error);
  if (path.empty()) {
    std::fprintf(stderr, "bench_ac3: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> stream = read_file(path);
  for (int surround = 0; surround <= 1; ++surround) {
    dec_surround_downmix = surround;
    double best = 1e30;
    int frames = 0;
    // Keeps the fastest of five runs. The frame count comes from the last run, since the stream is
    // the same each time.
    for (int run = 0; run < 5; ++run) best = std::min(best, DecodeSeconds(stream, &frames));
    // Uses 1536 samples per AC-3 frame at 48 kHz. For example, 1000 frames give 32 s of audio.
    double audio = frames * 1536.0 / 48000.0;
    std::printf(
        "bench_ac3: 5.1 448 kbit/s, surround downmix %d: %d frames (%.1f s audio) in %.3f s"
        " = %.0fx real time\n",
        surround, frames, audio, best, audio / best);
  }

  std::vector<uint8_t> streams[2];
  std::string paths[2];
  for (int length = 0; length < 2; ++length) {
    // Both lengths are read fully into memory before any timing starts.
    paths[length] = sylvo_bench::ac3_stream(sylvo_bench::kAudioLengths[length]);
    if (paths[length].empty()) return 1;
    streams[length] = read_file(paths[length]);
  }
  using sylvo_bench::Cost;
  // Each job gets the stream length index and fills in its cost. Our decoder counts as successful
  // only when it decoded something.
  const std::vector<sylvo_bench::Job> jobs = {
      {"ours: AC-3 decode (stereo)",
       [&](int l, Cost* c) {
         int64_t decoded = 0;
         *c = sylvo_bench::ac3_decode_alone(streams[l], &decoded);
         return decoded > 0;
       }},
      {"ffmpeg -threads 1 -ac 2",
       [&](int l, Cost* c) {
         return sylvo_bench::run_program(sylvo_bench::ffmpeg_args(paths[l], {"-ac", "2"}), c);
       }},
  };
  const int round_count = sylvo_bench::rounds();
  const sylvo_bench::Timings t = sylvo_bench::run_paired(jobs, round_count);
  // A failed run in any job ends the benchmark with status 1.
  if (!t.ok) return 1;
  sylvo_bench::print_method("bench_ac3: AC-3 5.1 448 kbit/s to stereo against ffmpeg -threads 1 -ac 2",
                            sylvo_bench::kAudioLengths, round_count);
  sylvo_bench::print_times(jobs, t);
  // Compares job 0 against job 1, round by round.
  sylvo_bench::print_ratio("AC-3 decode / ffmpeg -ac 2", sylvo_bench::paired_ratio(t, {0}, {1}), 1.2);
  return 0;
}
