// Decode sessions with audio against their parts and against ffmpeg on one
// thread, on the noisy NTSC program stream of bench_m2v (720x480 interlaced
// MPEG-2 at 8 Mbit/s with AC-3 5.1 at 448 kbit/s), timed in turns on 30 s
// and 150 s of it (see peer_bench.h):
//   - video+AC-3 session (PCM at 44.1 kHz, the default) against the
//     video-only session plus the AC-3 decoder alone on the same track;
//   - audio-only session (AC-3 to 44.1 kHz stereo) against
//     `ffmpeg -threads 1 -ac 2 -ar 44100` on the same file;
// then the first of these again as whole processes on a 20 s program
// stream, start-up included (each session, and the AC-3 decoder alone, in
// a process of its own): what a short conversion costs;
// and the peak memory of each session beside ffmpeg's for the same work.
// Every session runs in a fresh process of this program (see
// run_session_fresh).
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peer_bench.h"

using namespace sylvo_bench;

int main(int argc, char** argv) {
  if (is_session_child(argc, argv)) return session_child(argc, argv);
  if (is_ac3_child(argc, argv)) return ac3_child(argv);
  const VideoKind& kind = video_kinds()[0];
  std::string files[2], tracks[2];
  for (int length = 0; length < 2; ++length) {
    files[length] = video_program(kind, kLengths[length]);
    tracks[length] = ac3_stream(kLengths[length]);
    if (files[length].empty() || tracks[length].empty()) return 1;
  }

  SessionSpec video, av, audio;
  video.mode = DEC_MODE_VIDEO;
  av.mode = DEC_MODE_AV;
  audio.mode = DEC_MODE_AUDIO;
  for (SessionSpec* s : {&video, &av, &audio}) s->fps_index = kind.fps_index;
  const std::vector<std::string> ffmpeg_audio = {"-map", "0:a:0", "-ac", "2", "-ar", "44100"};

  // Peak memory first, on the long file, while this program is small (a
  // child's figure starts from its parent's size).
  const std::string& file = files[1];
  const long floor = memory_floor_kb();
  Cost cost;
  long ffmpeg_video = 0, ffmpeg_av = 0, ffmpeg_audio_only = 0;
  if (run_program(ffmpeg_args(file, {"-map", "0:v:0"}), &cost)) ffmpeg_video = cost.max_rss_kb;
  std::vector<std::string> both = {"-map", "0:v:0"};
  both.insert(both.end(), ffmpeg_audio.begin(), ffmpeg_audio.end());
  if (run_program(ffmpeg_args(file, both), &cost)) ffmpeg_av = cost.max_rss_kb;
  if (run_program(ffmpeg_args(file, ffmpeg_audio), &cost)) ffmpeg_audio_only = cost.max_rss_kb;
  struct Row {
    const char* label;
    long ours, theirs;
  };
  long ours[3] = {0, 0, 0};
  const SessionSpec* specs[3] = {&video, &av, &audio};
  for (int i = 0; i < 3; ++i)
    if (run_session_fresh(file, *specs[i], &cost)) ours[i] = cost.max_rss_kb;
  const Row rows[] = {
      {"video only", ours[0], ffmpeg_video},
      {"video + AC-3 to 44.1 kHz", ours[1], ffmpeg_av},
      {"AC-3 to 44.1 kHz", ours[2], ffmpeg_audio_only},
  };

  std::vector<uint8_t> ac3[2];
  for (int length = 0; length < 2; ++length) ac3[length] = sylvo_test::read_file(tracks[length]);
  const std::vector<Job> jobs = {
      {"ours: video-only session", [&](int l, Cost* c) { return run_session_fresh(files[l], video, c); }},
      {"ours: video+AC-3 session (44.1 kHz)", [&](int l, Cost* c) { return run_session_fresh(files[l], av, c); }},
      {"ours: AC-3 decode alone (stereo)",
       [&](int l, Cost* c) {
         int64_t frames = 0;
         *c = ac3_decode_alone(ac3[l], &frames);
         return frames > 0;
       }},
      {"ours: audio-only session (AC-3 to 44.1 kHz)",
       [&](int l, Cost* c) { return run_session_fresh(files[l], audio, c); }},
      {"ffmpeg -threads 1 -ac 2 -ar 44100 (audio)",
       [&](int l, Cost* c) { return run_program(ffmpeg_args(files[l], ffmpeg_audio), c); }},
  };
  const int round_count = rounds();
  const Timings t = run_paired(jobs, round_count);
  if (!t.ok) return 1;
  const std::string heading = std::string("bench_session: ") + kind.label + " with AC-3 5.1 448 kbit/s";
  print_method(heading.c_str(), kLengths, round_count);
  print_times(jobs, t);
  print_ratio("video+AC-3 session / (video-only session + AC-3 alone)", paired_ratio(t, {1}, {0, 2}), 1.15);
  print_ratio("audio-only AC-3 session / ffmpeg -ac 2 -ar 44100", paired_ratio(t, {3}, {4}), 1.0);

  // Whole processes on a short title.
  constexpr int kShort = 20;
  const std::string short_file = video_program(kind, kShort), short_track = ac3_stream(kShort);
  if (short_file.empty() || short_track.empty()) return 1;
  const std::vector<Job> whole_jobs = {
      {"ours: video-only session, whole process",
       [&](int, Cost* c) { return run_session_fresh(short_file, video, c, nullptr, true); }},
      {"ours: video+AC-3 session (44.1 kHz), whole process",
       [&](int, Cost* c) { return run_session_fresh(short_file, av, c, nullptr, true); }},
      {"ours: AC-3 decode alone (stereo), whole process",
       [&](int, Cost* c) { return run_ac3_process(short_track, c); }},
  };
  const Timings w = run_whole(whole_jobs, round_count);
  if (!w.ok) return 1;
  print_whole_method(heading.c_str(), kShort, round_count);
  print_times(whole_jobs, w);
  print_ratio("video+AC-3 session / (video-only + AC-3 alone), whole, 20 s", paired_ratio(w, {1}, {0, 2}), 1.15);

  std::printf(
      "  peak memory, ru_maxrss of a fresh process on the %d s file (this program: %.1f MB when they started):\n",
      kLengths[1], floor / 1024.0);
  for (const Row& row : rows)
    std::printf("    MEMORY %-28s ours %6.1f MB   ffmpeg %6.1f MB\n", row.label, row.ours / 1024.0,
                row.theirs / 1024.0);
  return 0;
}
