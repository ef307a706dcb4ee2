// Paired timing of the engine against the programs a user would otherwise
// decode with (ffmpeg on one thread, mpg123), shared by the benchmarks.
//
// The peers are separate processes whose start-up (loading libraries,
// probing the input) would swamp a short decode, and the machine is shared
// and loaded, so every comparison is made the same way:
//   - each contender, ours and the peer's, decodes the same material at two
//     lengths (kLengths for video, longer ones for audio, which decodes fast
//     enough that a few seconds of sound would be lost in the variation of
//     the peers' start-up); the difference of the two times is the
//     decoding of the extra seconds alone, start-up and opening taken out on
//     both sides alike;
//   - times are CPU times (user + system: page faults count), ours measured
//     in this process around the session calls, the peer's from wait4;
//   - the contenders take turns within a round (short runs, then long runs;
//     every other round in reverse order), and a ratio is the median over
//     the rounds of that round's ratio (the spread over the rounds beside
//     it tells how far to trust it on a loaded machine);
//   - every run is held to one CPU (the one the benchmark starts on, or
//     SYLVO_BENCH_CPU): the virtual CPUs of a shared machine can differ in
//     speed by a fifth or more, and a contender that landed on a faster one
//     than the other would move the ratio by as much.
// The material is made with ffmpeg (one thread, bit-exact) into the build
// tree's cache, each file beside the recipe that made it.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/decoder/ac3.h"
#include "engine/decoder/mpa.h"
#include "engine/decoder/session.h"
#include "engine/engine.h"
#include "support/testsupport.h"
#include "support/video_streams.h"

extern char** environ;

namespace sylvo_bench {

// Seconds of the two lengths of the program streams (sessions) and of the
// audio streams timed alone.
constexpr int kLengths[2] = {30, 150};
constexpr int kAudioLengths[2] = {30, 630};

// Rounds of every comparison: SYLVO_BENCH_ROUNDS, 5 by default.
inline int rounds() {
  const char* text = std::getenv("SYLVO_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

struct Cost {
  double cpu = 0;       // user + system seconds
  double wall = 0;      // elapsed seconds
  long max_rss_kb = 0;  // peak resident set of a child process (0 for in-process runs)
  long faults = 0;      // minor page faults (memory handed back and taken again shows here)
};

inline double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU and wall time of a stretch of work in this process.
class Meter {
 public:
  Meter() { start(); }
  void start() {
    getrusage(RUSAGE_SELF, &usage_);
    wall_ = std::chrono::steady_clock::now();
  }
  Cost stop() const {
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    Cost cost;
    cost.cpu = cpu_seconds(now) - cpu_seconds(usage_);
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    cost.faults = now.ru_minflt - usage_.ru_minflt;
    return cost;
  }

 private:
  rusage usage_{};
  std::chrono::steady_clock::time_point wall_;
};

// Runs a program (no shell) with standard input and output on /dev/null;
// its errors still reach the terminal. True when it exited with status 0.
// The peak memory a child reports starts from its parent's resident size
// when it was started (the kernel carries it over the exec), so peaks are
// taken while this program is still small (see memory_floor_kb).
inline bool run_program(const std::vector<std::string>& args, Cost* cost) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return false;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return false;
  }
  cost->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost->cpu = cpu_seconds(usage);
  cost->max_rss_kb = usage.ru_maxrss;
  cost->faults = usage.ru_minflt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    std::fprintf(stderr, "failed (status %d):%s\n", status, line.c_str());
    return false;
  }
  return true;
}

// This program's own peak resident size so far (KB): the least a child
// started now can report.
inline long memory_floor_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ffmpeg as a peer: one decoding thread, one filter thread, quiet (remarks
// on timestamps are no failure; a failure still shows in the exit status).
inline std::vector<std::string> ffmpeg_args(const std::string& input, const std::vector<std::string>& output) {
  std::vector<std::string> args = {"ffmpeg",   "-nostdin", "-hide_banner", "-v", "fatal", "-filter_threads", "1",
                                   "-threads", "1",        "-i",           input};
  args.insert(args.end(), output.begin(), output.end());
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// One contender: decodes the material of a length (0 short, 1 long).
struct Job {
  std::string name;
  std::function<bool(int length, Cost* cost)> run;
};

struct Timings {
  bool ok = false;
  std::vector<std::vector<double>> cpu, wall, faults;  // [job][round]: long run less short run
};

// Holds this process, and so every process it starts, to one CPU: the one
// named by SYLVO_BENCH_CPU, or else the one it runs on at the first call.
// Gives that CPU, or -1 when the system did not allow it.
inline int pin_to_one_cpu() {
  static const int cpu = [] {
    const char* text = std::getenv("SYLVO_BENCH_CPU");
    const int wanted = text && *text ? std::atoi(text) : sched_getcpu();
    if (wanted < 0 || wanted >= CPU_SETSIZE) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(wanted, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      std::fprintf(stderr, "cannot hold the benchmark to CPU %d: the runs may move between CPUs\n", wanted);
      return -1;
    }
    return wanted;
  }();
  return cpu;
}

// Pins the program to one CPU and runs every job once at the first length,
// untimed (page cache, first-touch of code and tables); ok when all ran.
inline Timings warmed_up(const std::vector<Job>& jobs) {
  pin_to_one_cpu();
  Timings t;
  t.cpu.assign(jobs.size(), {});
  t.wall.assign(jobs.size(), {});
  t.faults.assign(jobs.size(), {});
  Cost cost;
  for (const Job& job : jobs) {
    if (!job.run(0, &cost)) {
      std::fprintf(stderr, "%s failed\n", job.name.c_str());
      return t;
    }
  }
  t.ok = true;
  return t;
}

// Every job at both lengths, in turns, for the given number of rounds after
// one untimed warm-up run each (page cache, first-touch of code and tables),
// all on one CPU.
inline Timings run_paired(const std::vector<Job>& jobs, int round_count) {
  Timings t = warmed_up(jobs);
  if (!t.ok) return t;
  t.ok = false;
  Cost cost;
  for (int round = 0; round < round_count; ++round) {
    std::vector<Cost> costs[2] = {std::vector<Cost>(jobs.size()), std::vector<Cost>(jobs.size())};
    for (int length = 0; length < 2; ++length) {
      for (size_t i = 0; i < jobs.size(); ++i) {
        const size_t j = round % 2 ? jobs.size() - 1 - i : i;
        if (!jobs[j].run(length, &cost)) {
          std::fprintf(stderr, "%s failed\n", jobs[j].name.c_str());
          return t;
        }
        costs[length][j] = cost;
      }
    }
    for (size_t j = 0; j < jobs.size(); ++j) {
      t.cpu[j].push_back(costs[1][j].cpu - costs[0][j].cpu);
      t.wall[j].push_back(costs[1][j].wall - costs[0][j].wall);
      t.faults[j].push_back(static_cast<double>(costs[1][j].faults - costs[0][j].faults));
    }
  }
  t.ok = true;
  return t;
}

// Every job once per round, at the first length, in turns (every other
// round in reverse order) after one untimed warm-up run each, all on one
// CPU: the whole cost of each run, start-up included, for jobs that run a
// whole process each (cpu[job][round] is that run's time, not a difference).
inline Timings run_whole(const std::vector<Job>& jobs, int round_count) {
  Timings t = warmed_up(jobs);
  if (!t.ok) return t;
  t.ok = false;
  Cost cost;
  for (int round = 0; round < round_count; ++round) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      const size_t j = round % 2 ? jobs.size() - 1 - i : i;
      if (!jobs[j].run(0, &cost)) {
        std::fprintf(stderr, "%s failed\n", jobs[j].name.c_str());
        return t;
      }
      t.cpu[j].push_back(cost.cpu);
      t.wall[j].push_back(cost.wall);
      t.faults[j].push_back(static_cast<double>(cost.faults));
    }
  }
  t.ok = true;
  return t;
}

struct Ratio {
  double median = 0, low = 0, high = 0;  // over the rounds
};

// Median over the rounds of (sum of the numerator jobs) / (sum of the
// denominator jobs), CPU times, with the lowest and highest round.
inline Ratio paired_ratio(const Timings& t, const std::vector<int>& numerator, const std::vector<int>& denominator) {
  std::vector<double> ratios;
  const size_t round_count = t.cpu.empty() ? 0 : t.cpu[0].size();
  for (size_t r = 0; r < round_count; ++r) {
    double num = 0, den = 0;
    for (int j : numerator) num += t.cpu[size_t(j)][r];
    for (int j : denominator) den += t.cpu[size_t(j)][r];
    if (den > 0) ratios.push_back(num / den);
  }
  Ratio ratio;
  if (ratios.empty()) return ratio;
  ratio.median = median(ratios);
  ratio.low = *std::min_element(ratios.begin(), ratios.end());
  ratio.high = *std::max_element(ratios.begin(), ratios.end());
  return ratio;
}

// Median CPU seconds of a job's extra length.
inline double job_seconds(const Timings& t, int job) { return median(t.cpu[size_t(job)]); }

// "RATIO label median [low-high]" and the target; a target of 0 prints
// no target.
inline void print_ratio(const char* label, const Ratio& ratio, double target) {
  std::printf("  RATIO %-56s %5.2f  [%.2f-%.2f]", label, ratio.median, ratio.low, ratio.high);
  if (target > 0) std::printf("  target <= %.2f%s", target, ratio.median <= target ? "" : "  MISSED");
  std::printf("\n");
  std::fflush(stdout);
}

// Median CPU and wall seconds and page faults of each job's extra length.
inline void print_times(const std::vector<Job>& jobs, const Timings& t) {
  for (size_t j = 0; j < jobs.size(); ++j)
    std::printf("    %-46s %7.3f s CPU  %7.3f s wall  %8.0f page faults\n", jobs[j].name.c_str(), median(t.cpu[j]),
                median(t.wall[j]), median(t.faults[j]));
  std::fflush(stdout);
}

// The heading line of a comparison of whole processes (run_whole).
inline void print_whole_method(const char* what, int seconds, int round_count) {
  std::printf(
      "%s\n    (CPU seconds of whole processes on %d s of material, start-up included; medians of %d rounds,"
      " ratio range over the rounds in brackets; every run on CPU %d)\n",
      what, seconds, round_count, pin_to_one_cpu());
  std::fflush(stdout);
}

// The heading line of a comparison.
inline void print_method(const char* what, const int lengths[2], int round_count) {
  std::printf(
      "%s\n    (CPU seconds of %d s of material: %d s run less %d s run; medians of %d rounds,"
      " ratio range over the rounds in brackets; every run on CPU %d)\n",
      what, lengths[1] - lengths[0], lengths[1], lengths[0], round_count, pin_to_one_cpu());
  std::fflush(stdout);
}

// --- Material --------------------------------------------------------------------

// A cached file made by a shell command (OUT is its output path; temporary
// files are named OUT.something and removed by the command). Empty on
// failure, with the reason printed.
inline std::string material(const std::string& name, const std::string& command) {
  std::string error;
  const sylvo_test::VideoStreamRecipe recipe = {name.c_str(), command.c_str(), "yuv420p"};
  std::string path = sylvo_test::video_stream(recipe, &error);
  if (path.empty()) std::fprintf(stderr, "cannot make %s: %s\n", name.c_str(), error.c_str());
  return path;
}

// Substitutes every "{key}" in text.
inline std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string mark = "{" + key + "}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
}

// Sound with some density (a tone per channel under noise), so that the
// audio coders spend their bits as on programme material. One expression
// per channel of the layout.
inline std::string sound_source(int channels, int rate, int seconds) {
  static const int tones[6] = {440, 554, 659, 110, 784, 880};
  std::string exprs;
  for (int c = 0; c < channels; ++c) {
    if (c) exprs += "|";
    exprs += "0.25*sin(2*PI*" + std::to_string(tones[c]) + "*t)+0.15*(random(" + std::to_string(c) + ")-0.5)";
  }
  return "-f lavfi -i \"aevalsrc=exprs='" + exprs + "':c=" + (channels == 6 ? "5.1" : "stereo") +
         ":s=" + std::to_string(rate) + ",atrim=end=" + std::to_string(seconds) + ".1\"";
}

// AC-3 5.1 at 448 kbit/s, 48 kHz (a DVD's usual main track).
inline std::string ac3_command(int seconds, const std::string& out) {
  return SYLVO_FFMPEG " " + sound_source(6, 48000, seconds) + SYLVO_FFMPEG_OUT " -c:a ac3 -b:a 448k -f ac3 " + out;
}

// An NTSC DVD title set (VIDEO_TS inside `dir`) of `seconds` of a lavfi
// picture source as MPEG-2 at 6 Mbit/s with AC-3 5.1, made once per build
// tree; extra_rate_control is added to the encoder's rate control. The
// VIDEO_TS folder, or empty on failure.
inline std::string ntsc_title_set(const std::string& dir, const std::string& source, int seconds,
                                  const std::string& extra_rate_control) {
  const std::string frames = std::to_string(int64_t{seconds} * 30000 / 1001);
  const std::string script =
      "set -e; rm -rf VIDEO_TS AUDIO_TS; " SYLVO_FFMPEG " -f lavfi -i " + source + " -frames:v " + frames +
      " -c:v mpeg2video -pix_fmt yuv420p -b:v 6000k -maxrate 8000k -bufsize 1835k" + extra_rate_control +
      " -g 15 -bf 2 -sc_threshold 1000000000 -flags +cgop -aspect 4:3" SYLVO_FFMPEG_VIDEO_OUT
      " -f mpeg2video v.m2v; printf '\\000\\000\\001\\267' >> v.m2v; " +
      ac3_command(seconds, "a.ac3") +
      "; mplex -v 0 -f 8 -o t.mpg v.m2v a.ac3;"
      " printf '<dvdauthor><vmgm/><titleset><titles><video format=\"ntsc\" aspect=\"4:3\"/><audio lang=\"en\"/>"
      "<pgc><vob file=\"t.mpg\"/></pgc></titles></titleset></dvdauthor>\\n' > a.xml;"
      " VIDEO_FORMAT=NTSC dvdauthor -o . -x a.xml >/dev/null 2>&1; rm -f v.m2v a.ac3 t.mpg a.xml";
  if (sylvo_test::cache_fresh(dir, script)) return dir + "/VIDEO_TS";
  std::filesystem::create_directories(dir);
  if (sylvo_test::run_command("cd " + sylvo_test::shell_quote(dir) + " && bash -c " +
                              sylvo_test::shell_quote(script)) != 0 ||
      !std::filesystem::exists(dir + "/VIDEO_TS/VTS_01_1.VOB"))
    return "";
  sylvo_test::cache_remember(dir, script);
  return dir + "/VIDEO_TS";
}

// MPEG-1 Layer II stereo at the given rate, 224 kbit/s.
inline std::string mp2_command(int seconds, int rate, const std::string& out) {
  return SYLVO_FFMPEG " " + sound_source(2, rate, seconds) + SYLVO_FFMPEG_OUT " -c:a mp2 -b:a 224k -f mp2 " + out;
}

// The audio streams timed alone, and the track of video_program.
inline std::string ac3_stream(int seconds) {
  return material("bench_ac3_51_448_" + std::to_string(seconds) + "s.ac3", ac3_command(seconds, "OUT"));
}

inline std::string mp2_stream(int seconds) {
  return material("bench_mp2_48k_224_" + std::to_string(seconds) + "s.mp2", mp2_command(seconds, 48000, "OUT"));
}

// The video streams of the video benchmarks, each a program stream with its
// usual audio (the video-only session passes over it).
struct VideoKind {
  const char* name;   // file stem
  const char* label;  // for the figures
  int width, height;
  const char* rate;  // lavfi frame rate
  double fps;
  int fps_index;  // the session's output rate equal to the source's (no frames dropped or repeated)
  bool noise;
  bool mpeg1;  // Video CD: MPEG-1 at 1150 kbit/s with 44.1 kHz MP2
};

inline const std::vector<VideoKind>& video_kinds() {
  static const std::vector<VideoKind> kinds = {
      {"ntsc_noisy", "NTSC 720x480i MPEG-2 8 Mbit/s, noisy", 720, 480, "30000/1001", 30000.0 / 1001, 3, true, false},
      {"ntsc_clean", "NTSC 720x480i MPEG-2 8 Mbit/s, clean", 720, 480, "30000/1001", 30000.0 / 1001, 3, false, false},
      {"pal_noisy", "PAL 720x576i MPEG-2 8 Mbit/s, noisy", 720, 576, "25", 25.0, 2, true, false},
      {"vcd_noisy", "VCD 352x240 MPEG-1 1150 kbit/s, noisy", 352, 240, "30000/1001", 30000.0 / 1001, 3, true, true},
  };
  return kinds;
}

// The program stream of a kind, of the given length (below 30 s, or a
// multiple of 30 s): 30 s of video repeated to the length (encoding minutes
// of it would take minutes), or the whole length once, with audio of the
// whole length (AC-3 5.1 for DVD kinds,
// identical to ac3_stream(seconds); MP2 at 44.1 kHz for Video CD),
// multiplexed by mplex as for a disc: the audio then lags the video in the
// multiplex as on a DVD (ffmpeg's muxer keeps them closer, which spares a
// session the picture queue a disc makes it keep). The encoder starts with
// its buffer less full than its default, without which the first picture of
// noise at 8 Mbit/s cannot arrive in time and mplex refuses the stream.
inline std::string video_program(const VideoKind& k, int seconds) {
  std::string source =
      std::string("testsrc2=s=") + std::to_string(k.width) + "x" + std::to_string(k.height) + ":r=" + k.rate;
  if (k.noise) source += ",noise=alls=20:allf=t+u";
  std::string video;
  if (k.mpeg1) video = "-c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -g 18 -bf 2";
  else
    video =
        "-vf setfield=tff -c:v mpeg2video -flags +ildct+ilme -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k"
        " -rc_init_occupancy 900k -g 15 -bf 2";
  const char* format = k.mpeg1 ? "mpeg1video" : "mpeg2video";
  const std::string command = fill(
      "set -e; " SYLVO_FFMPEG " -f lavfi -i {source} -frames:v {frames} -pix_fmt yuv420p {video}" SYLVO_FFMPEG_VIDEO_OUT
      " -f {format} OUT.v; for i in $(seq {loops}); do cat OUT.v; done > OUT.w;"
      " printf '\\000\\000\\001\\267' >> OUT.w; {audio}; mplex -v 0 -f {mux} -o OUT OUT.w OUT.a;"
      " rm -f OUT.v OUT.w OUT.a",
      {{"source", source},
       {"frames", std::to_string(static_cast<int>((seconds < 30 ? seconds : 30) * k.fps))},
       {"video", video},
       {"format", format},
       {"loops", std::to_string(seconds < 30 ? 1 : seconds / 30)},
       {"audio", k.mpeg1 ? mp2_command(seconds, 44100, "OUT.a") : ac3_command(seconds, "OUT.a")},
       {"mux", k.mpeg1 ? "1" : "8"}});
  return material(std::string("bench_") + k.name + "_" + std::to_string(seconds) + "s.mpg", command);
}

// --- Our session ------------------------------------------------------------------

struct SessionSpec {
  int32_t mode = DEC_MODE_VIDEO;
  int32_t audio_format_code = 0;  // DVD code: 0 AC-3, 2 MPEG audio
  int32_t fps_index = 3;
  int32_t audio_mode_setting = 0;  // 0: 44.1 kHz (the default), 4: PCM kept at its rate
};

// One session over a plain file as a conversion runs it: the file scan
// (untimed: done when the file is loaded), then the timed open, every frame
// taken, close. Frames handed out in *frames when given.
inline bool run_session(const std::string& file, const SessionSpec& s, Cost* cost, int64_t* frames = nullptr) {
  const char* name = file.c_str();
  if (scan_files_to_title(1, &name, 0, 1, 0, 0) != 1) {
    std::fprintf(stderr, "scan of %s failed\n", file.c_str());
    return false;
  }
  dec_set_mode(s.mode);
  const Meter meter;
  double fps = 0;
  int32_t chroma = 0, width = 0, height = 0;
  const bool opened =
      dec_open(1, &name, 1, 0, s.audio_format_code, -1, 0, 1, 0, s.audio_mode_setting, s.fps_index, 0, 0, 1.0, 0, 0, 0,
               0, 128, 0, 0, 0, 0, 0, 4, 0, "none.ac3", &fps, &chroma, &width, &height) == 1;
  int64_t count = 0;
  if (opened) {
    src_set_streaming(1);
    _FRAME_INFO frame{};
    int32_t w = 0, h = 0, values = 0;
    int16_t* pcm = nullptr;
    while (dec_get_frame(&frame, &w, &h, &pcm, &values)) ++count;
  }
  dec_close();
  *cost = meter.stop();
  src_clear_titles();
  if (frames) *frames = count;
  if (!opened || count == 0) std::fprintf(stderr, "session on %s gave nothing\n", file.c_str());
  return opened && count > 0;
}

// Sessions run each in a fresh process of the benchmark program, timed
// inside it around the session calls: the picture store's memory behaviour
// depends on what the C library's allocator has seen before (it raises its
// thresholds for handing memory back as large blocks come and go), so a
// session timed after others in one process is not the session a
// conversion runs. "--session MODE FORMAT FPS AUDIO_SETTING FILE RESULT"
// runs one session and writes "cpu wall faults frames" to RESULT.
inline int session_child(int argc, char** argv) {
  if (argc != 8) return 2;
  SessionSpec s;
  s.mode = std::atoi(argv[2]);
  s.audio_format_code = std::atoi(argv[3]);
  s.fps_index = std::atoi(argv[4]);
  s.audio_mode_setting = std::atoi(argv[5]);
  Cost cost;
  int64_t frames = 0;
  if (!run_session(argv[6], s, &cost, &frames)) return 1;
  FILE* out = std::fopen(argv[7], "w");
  if (!out) return 1;
  std::fprintf(out, "%.6f %.6f %ld %lld\n", cost.cpu, cost.wall, cost.faults, static_cast<long long>(frames));
  return std::fclose(out) == 0 ? 0 : 1;
}

inline bool is_session_child(int argc, char** argv) { return argc > 1 && std::string(argv[1]) == "--session"; }

// This program's path (to start fresh processes of it); empty when unknown.
inline std::string self_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  return self;
}

// One session in a fresh process (see session_child): its own timing of the
// session in *cost, with the process's peak memory (taken while this
// program is small, it is the session's: see run_program). With whole, *cost
// is the whole process's instead: start-up, the file scan and the session.
inline bool run_session_fresh(const std::string& file, const SessionSpec& s, Cost* cost, int64_t* frames = nullptr,
                              bool whole = false) {
  const std::string self = self_path();
  if (self.empty()) return false;
  const std::string result = std::string(SYLVO_BINARY_DIR) + "/cache/bench_session_" + std::to_string(getpid());
  Cost process;
  const bool ran = run_program({self, "--session", std::to_string(s.mode), std::to_string(s.audio_format_code),
                                std::to_string(s.fps_index), std::to_string(s.audio_mode_setting), file, result},
                               &process);
  FILE* in = ran ? std::fopen(result.c_str(), "r") : nullptr;
  long long count = 0;
  const bool read = in && std::fscanf(in, "%lf %lf %ld %lld", &cost->cpu, &cost->wall, &cost->faults, &count) == 4;
  if (in) std::fclose(in);
  std::remove(result.c_str());
  cost->max_rss_kb = process.max_rss_kb;
  if (whole) *cost = process;
  if (frames) *frames = count;
  return read;
}

// --- Our audio decoders alone ----------------------------------------------------

// AC-3 from memory in DVD-sized payloads (2025 bytes), mixed down to stereo
// 16-bit PCM with the settings the tests' sessions open with (no matrix
// surround, the source's level). Frames decoded in *frames.
inline Cost ac3_decode_alone(const std::vector<uint8_t>& stream, int64_t* frames) {
  const Meter meter;
  dec_surround_downmix = 0;
  dec_audio_gain = DEC_AUDIO_GAIN_UNITY;
  ac3_reset();
  int64_t count = 0;
  for (size_t pos = 0; pos < stream.size();) {
    const int32_t length = static_cast<int32_t>(std::min<size_t>(2025, stream.size() - pos));
    int32_t first = 1, left = length;
    const uint8_t* p = stream.data() + pos;
    do {
      count += ac3_decode(p, left, &first) / AC3_FRAME_BYTES;
      p += left - ac3_input_left;
      left = ac3_input_left;
    } while (left > 0);
    pos += static_cast<size_t>(length);
  }
  *frames = count;
  return meter.stop();
}

// MPEG audio from memory in 2 KB payloads, the way the demultiplexer feeds
// it; the PCM is only counted. Stereo frames decoded in *frames.
inline Cost mpa_decode_alone(const std::vector<uint8_t>& stream, int64_t* frames) {
  const Meter meter;
  mpa_init();
  int64_t count = 0;
  for (size_t pos = 0; pos < stream.size();) {
    int32_t length = static_cast<int32_t>(std::min<size_t>(2048, stream.size() - pos));
    const uint8_t* data = stream.data() + pos;
    int32_t rate = 0, first = 1;
    while (length > 0) {
      count += mpa_decode(data, length, &rate, &first) / 4;
      if (mpa_consumed <= 0) break;
      data += mpa_consumed;
      length -= mpa_consumed;
    }
    pos = static_cast<size_t>(data - stream.data());
  }
  *frames = count;
  return meter.stop();
}

// "--ac3 FILE": the AC-3 decoder alone on a stream file as ac3_decode_alone
// runs it, in a process of its own; exit status 0 when frames came out.
inline bool is_ac3_child(int argc, char** argv) { return argc == 3 && std::string(argv[1]) == "--ac3"; }
inline int ac3_child(char** argv) {
  int64_t frames = 0;
  ac3_decode_alone(sylvo_test::read_file(argv[2]), &frames);
  return frames > 0 ? 0 : 1;
}

// The AC-3 decoder alone in a fresh process of this program (see ac3_child):
// the whole process's cost.
inline bool run_ac3_process(const std::string& file, Cost* cost) {
  const std::string self = self_path();
  return !self.empty() && run_program({self, "--ac3", file}, cost);
}

}  // namespace sylvo_bench
