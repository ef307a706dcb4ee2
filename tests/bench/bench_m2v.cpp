// Video decoder speed against ffmpeg on one thread: a video-only session
// (the default IDCT, every picture handed out once, in a fresh process of
// this program, timed inside it) over program streams
// made here (NTSC 720x480 interlaced MPEG-2 at 8 Mbit/s with noisy and with
// clean content, PAL 720x576 alike, Video CD MPEG-1 352x240), and
// `ffmpeg -threads 1` decoding the video of the same files, timed in turns
// on 30 s and 150 s of it; see peer_bench.h for the method. Prints the
// pictures per second of both and the ratio of the times (ours / ffmpeg's).
// `bench_m2v NAME...` runs only the named streams (ntsc_noisy, ...).
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peer_bench.h"

using namespace sylvo_bench;

int main(int argc, char** argv) {
  if (is_session_child(argc, argv)) return session_child(argc, argv);
  const int round_count = rounds();
  int failures = 0;
  for (const VideoKind& kind : video_kinds()) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::string(argv[i]) == kind.name;
    if (!wanted) continue;
    std::string files[2];
    for (int length = 0; length < 2; ++length) files[length] = video_program(kind, kLengths[length]);
    if (files[0].empty() || files[1].empty()) {
      ++failures;
      continue;
    }
    SessionSpec spec;
    spec.mode = DEC_MODE_VIDEO;
    spec.fps_index = kind.fps_index;
    int64_t frames[2] = {0, 0};
    const std::vector<Job> jobs = {
        {"ours: video-only session",
         [&](int length, Cost* cost) { return run_session_fresh(files[length], spec, cost, &frames[length]); }},
        {"ffmpeg -threads 1 (video)",
         [&](int length, Cost* cost) {
           return run_program(ffmpeg_args(files[length], {"-map", "0:v:0"}), cost);
         }},
    };
    const Timings t = run_paired(jobs, round_count);
    if (!t.ok) {
      ++failures;
      continue;
    }
    const double pictures = static_cast<double>(frames[1] - frames[0]);
    const std::string heading = std::string("bench_m2v: ") + kind.label + ", video-only session against " +
                                "ffmpeg -threads 1 (" + std::to_string(frames[0]) + " and " +
                                std::to_string(frames[1]) + " pictures)";
    print_method(heading.c_str(), kLengths, round_count);
    print_times(jobs, t);
    std::printf("    pictures/s: ours %.0f, ffmpeg %.0f\n", pictures / job_seconds(t, 0), pictures / job_seconds(t, 1));
    const std::string label = std::string("video decode / ffmpeg, ") + kind.name;
    print_ratio(label.c_str(), paired_ratio(t, {0}, {1}), 0.9);
  }
  return failures ? 1 : 0;
}
