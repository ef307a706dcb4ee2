// Decode sessions with audio against their parts and against ffmpeg on one
// thread, on the noisy NTSC program stream of bench_m2v (720x480 interlaced
// MPEG-2 at 8 Mbit/s with AC-3 5.1 at 448 kbit/s), timed in turns on 30 s
// and 150 s of it (see peer_bench.h):
//   - video+AC-3 session (PCM at 44.1 kHz, the default) against the
//     video-only session plus the AC-3 decoder alone on the same track,
//     all three in one process in each round (see round_child);
//   - audio-only session (AC-3 to 44.1 kHz stereo) against
//     `ffmpeg -threads 1 -ac 2 -ar 44100` on the same file, each session in
//     a fresh process of this program (see run_session_fresh);
// then the first of these again as whole processes on a 20 s program
// stream, start-up included (each session, and the AC-3 decoder alone, in
// a process of its own): what a short conversion costs;
// and the peak memory of each session beside ffmpeg's for the same work.
// The machine's load average is printed with the figures.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_bench.h"

using namespace sylvo_bench;

namespace {

// One round of the three-way comparison, in this one process:
// "--round ORDER VIDEO_SHORT VIDEO_LONG AC3_SHORT AC3_LONG RESULT" runs the
// video-only session (0), the video+AC-3 session (1) and the AC-3 decoder
// alone (2), all three on the short material and then all three on the
// long, in the order ORDER gives ("012", "201", ...), and writes their six
// CPU times (short, long; by number) to RESULT. A ratio made of parts timed
// in different processes, or minutes apart in one, compares the parts under
// different conditions (allocator history, the load of a shared machine);
// all three from one process and one stretch of time share them.
bool is_round_child(int argc, char** argv) { return argc == 8 && std::string(argv[1]) == "--round"; }

int round_child(char** argv) {
  const std::string order = argv[2];
  const std::string files[2] = {argv[3], argv[4]};
  std::vector<uint8_t> tracks[2] = {sylvo_test::read_file(argv[5]), sylvo_test::read_file(argv[6])};
  SessionSpec specs[2];
  specs[0].mode = DEC_MODE_VIDEO;
  specs[1].mode = DEC_MODE_AV;
  for (SessionSpec& s : specs) s.fps_index = video_kinds()[0].fps_index;
  double cpu[3][2] = {};
  for (int length = 0; length < 2; ++length) {
    for (const char c : order) {
      const int job = c - '0';
      if (job < 0 || job > 2) return 2;
      Cost cost;
      if (job < 2) {
        if (!run_session(files[length], specs[job], &cost)) return 1;
      } else {
        int64_t frames = 0;
        cost = ac3_decode_alone(tracks[length], &frames);
        if (frames == 0) return 1;
      }
      cpu[job][length] = cost.cpu;
    }
  }
  FILE* out = std::fopen(argv[7], "w");
  if (!out) return 1;
  for (const auto& job : cpu) std::fprintf(out, "%.6f %.6f\n", job[0], job[1]);
  return std::fclose(out) == 0 ? 0 : 1;
}

// The rounds of the three-way comparison, each a fresh process running
// round_child, the order of the three turned every round (all six orders
// in six rounds): cpu[job][round] is the long run less the short one.
Timings run_rounds(const std::string files[2], const std::string tracks[2], int round_count) {
  static const char* const kOrders[6] = {"012", "210", "120", "021", "201", "102"};
  Timings t;
  t.cpu.assign(3, {});
  t.wall.assign(3, {});
  t.faults.assign(3, {});
  pin_to_one_cpu();
  const std::string self = self_path();
  const std::string result = std::string(SYLVO_BINARY_DIR) + "/cache/bench_session_round_" + std::to_string(getpid());
  // One untimed round first (page cache, first touch).
  for (int round = -1; round < round_count; ++round) {
    Cost process;
    const char* order = kOrders[(round + 6) % 6];
    if (!run_program({self, "--round", order, files[0], files[1], tracks[0], tracks[1], result}, &process)) return t;
    FILE* in = std::fopen(result.c_str(), "r");
    double cpu[3][2] = {};
    bool read = in != nullptr;
    for (auto& job : cpu) read = read && std::fscanf(in, "%lf %lf", &job[0], &job[1]) == 2;
    if (in) std::fclose(in);
    std::remove(result.c_str());
    if (!read) return t;
    if (round < 0) continue;
    for (int j = 0; j < 3; ++j) {
      t.cpu[size_t(j)].push_back(cpu[j][1] - cpu[j][0]);
      t.wall[size_t(j)].push_back(0);
      t.faults[size_t(j)].push_back(0);
    }
  }
  t.ok = true;
  return t;
}

// The machine's load averages, to print beside the figures.
std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// "--start": this program started and ended at once (its start-up alone).
bool is_start_child(int argc, char** argv) { return argc == 2 && std::string(argv[1]) == "--start"; }

}  // namespace

int main(int argc, char** argv) {
  if (is_session_child(argc, argv)) return session_child(argc, argv);
  if (is_ac3_child(argc, argv)) return ac3_child(argv);
  if (is_round_child(argc, argv)) return round_child(argv);
  if (is_start_child(argc, argv)) return 0;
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

  const int round_count = rounds();
  const std::string heading = std::string("bench_session: ") + kind.label + " with AC-3 5.1 448 kbit/s";
  const std::string load_before = load_average();
  const Timings three = run_rounds(files, tracks, round_count);
  if (!three.ok) {
    std::fprintf(stderr, "bench_session: a round failed\n");
    return 1;
  }
  const std::vector<Job> three_jobs = {{"ours: video-only session", nullptr},
                                       {"ours: video+AC-3 session (44.1 kHz)", nullptr},
                                       {"ours: AC-3 decode alone (stereo)", nullptr}};
  print_method(heading.c_str(), kLengths, round_count);
  std::printf(
      "    (all three in one process in each round, a fresh one each round; load average %s before, %s after)\n",
      load_before.c_str(), load_average().c_str());
  print_times(three_jobs, three);
  print_ratio("video+AC-3 session / (video-only session + AC-3 alone)", paired_ratio(three, {1}, {0, 2}), 1.15);

  const std::vector<Job> jobs = {
      {"ours: audio-only session (AC-3 to 44.1 kHz)",
       [&](int l, Cost* c) { return run_session_fresh(files[l], audio, c); }},
      {"ffmpeg -threads 1 -ac 2 -ar 44100 (audio)",
       [&](int l, Cost* c) { return run_program(ffmpeg_args(files[l], ffmpeg_audio), c); }},
  };
  const Timings t = run_paired(jobs, round_count);
  if (!t.ok) return 1;
  print_method(heading.c_str(), kLengths, round_count);
  print_times(jobs, t);
  print_ratio("audio-only AC-3 session / ffmpeg -ac 2 -ar 44100", paired_ratio(t, {0}, {1}), 1.0);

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
      {"ours: start-up alone, whole process",
       [&](int, Cost* c) {
         return run_program({self_path(), "--start"}, c);
       }},
  };
  const Timings w = run_whole(whole_jobs, round_count);
  if (!w.ok) return 1;
  print_whole_method(heading.c_str(), kShort, round_count);
  print_times(whole_jobs, w);
  // The two processes of the parts start up twice where the session starts
  // once: one start-up is taken off the parts.
  Timings parts = w;
  for (size_t r = 0; r < parts.cpu[0].size(); ++r) parts.cpu[2][r] -= parts.cpu[3][r];
  print_ratio("video+AC-3 session / (video-only + AC-3 alone - one start-up), whole, 20 s",
              paired_ratio(parts, {1}, {0, 2}), 1.15);

  std::printf(
      "  peak memory, ru_maxrss of a fresh process on the %d s file (this program: %.1f MB when they started):\n",
      kLengths[1], floor / 1024.0);
  for (const Row& row : rows)
    std::printf("    MEMORY %-28s ours %6.1f MB   ffmpeg %6.1f MB\n", row.label, row.ours / 1024.0,
                row.theirs / 1024.0);
  return 0;
}
