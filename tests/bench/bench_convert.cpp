// Conversion speed: a 30-second NTSC DVD title (MPEG-2 720x480 at about
// 6 Mb/s with AC-3 stereo) converted whole to Video CD by the program, and
// in the same run by `ffmpeg -threads 1 -i VOB -target ntsc-vcd`. Prints
// both times, their ratio (ours / ffmpeg's) and the program's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

// The title set, made once per build tree.
std::string MakeTitleSet() {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/bench_convert";
  if (std::filesystem::exists(dir + "/VIDEO_TS/VTS_01_1.VOB")) return dir + "/VIDEO_TS";
  std::filesystem::create_directories(dir);
  const std::string q = shell_quote(dir);
  const std::string script =
      "set -e; cd " + q +
      "; rm -rf VIDEO_TS AUDIO_TS;"
      " ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001"
      " -frames:v 900 -threads 1 -c:v mpeg2video -pix_fmt yuv420p -b:v 6000k -maxrate 8000k -bufsize 1835k"
      " -g 15 -bf 2 -sc_threshold 1000000000 -flags +cgop+bitexact -fflags +bitexact -aspect 4:3 -f mpeg2video v.m2v;"
      " printf '\\000\\000\\001\\267' >> v.m2v;"
      " ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi"
      " -i \"aevalsrc=exprs='0.5*sin(2*PI*500*t)|0.5*sin(2*PI*1000*t)':c=stereo:s=48000\" -t 30.1"
      " -threads 1 -c:a ac3 -b:a 192k -flags +bitexact -f ac3 a.ac3;"
      " mplex -v 0 -f 8 -o t.mpg v.m2v a.ac3;"
      " printf '<dvdauthor><vmgm/><titleset><titles><video format=\"ntsc\" aspect=\"4:3\"/><audio lang=\"en\"/>"
      "<pgc><vob file=\"t.mpg\"/></pgc></titles></titleset></dvdauthor>\\n' > a.xml;"
      " VIDEO_FORMAT=NTSC dvdauthor -o . -x a.xml >/dev/null 2>&1; rm -f v.m2v a.ac3 t.mpg";
  if (run_command("bash -c " + shell_quote(script)) != 0) return "";
  return dir + "/VIDEO_TS";
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  const std::string set = MakeTitleSet();
  if (set.empty()) {
    std::fprintf(stderr, "bench_convert: could not make the title set\n");
    return 1;
  }
  const std::string folder = std::string(SYLVO_BINARY_DIR) + "/cache/bench_convert";
  const std::string ours = folder + "/ours.mpg", theirs = folder + "/ffmpeg.mpg";

  auto start = std::chrono::steady_clock::now();
  _CONVERT_OUTCOME outcome;
  int32_t frames = 0;
  {
    ClipSessionHarness w;
    if (!w.Load(set, 0, 3, 0)) {
      std::fprintf(stderr, "bench_convert: could not open the title\n");
      return 1;
    }
    w.UseProfile("VideoCD Format", ours);
    w.AddClip(0, static_cast<uint32_t>(w->Source.Duration));
    outcome = w.Convert_();
    frames = outcome.FramesDone;
  }
  const double our_time = Seconds(start);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (outcome.Result != CONVERT_DONE) {
    std::fprintf(stderr, "bench_convert: conversion failed: %s\n", outcome.Text.c_str());
    return 1;
  }

  start = std::chrono::steady_clock::now();
  const int status = run_command("ffmpeg -nostdin -v error -y -threads 1 -i " + shell_quote(set + "/VTS_01_1.VOB") +
                                 " -target ntsc-vcd " + shell_quote(theirs));
  const double ffmpeg_time = Seconds(start);
  if (status != 0) {
    std::fprintf(stderr, "bench_convert: ffmpeg failed\n");
    return 1;
  }
  std::printf("bench_convert: 30 s NTSC DVD title to Video CD (%d frames)\n", frames);
  std::printf("  ours    %.2f s\n  ffmpeg  %.2f s\n  ratio   %.2f (ours / ffmpeg)\n", our_time, ffmpeg_time,
              our_time / ffmpeg_time);
  std::printf("  peak memory (ours) %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
