// Peak memory of a conversion against the length of the title: a 1-minute
// and a 10-minute NTSC DVD title (MPEG-2 720x480 at 6 Mbit/s under grain
// that changes every picture, so that the MPEG-4 encoder warns about
// clipped coefficients on most pictures, with AC-3 5.1), each converted
// whole to Video CD, MPEG-2 and AVI by the program as a user runs it from
// the clip window (the production clip session, its codec log included, at
// the library's default log level). A process per conversion; its peak
// resident memory (ru_maxrss) is the figure. What the conversion keeps per
// picture shows as the difference between the two lengths; the target is at
// most 3 MB. "bench_memory AVI" (or "Video CD", "MPEG-2") measures one
// profile only.
//
// Beside each conversion the codec log's size when it ended is printed: its
// entries and bytes, which must not grow with the title either. These titles
// make the encoders warn only now and then; titles on which the MPEG-4
// encoder warns about clipped coefficients on every picture (about 126,000
// warnings in 10 minutes) are stood in for by a second measurement: that
// many warnings, their numbers varying, logged from two threads as the
// encoders do, into the codec log as a conversion routes them, against a
// tenth as many.
#include <QImage>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "bench/peer_bench.h"
#include "common/settings_records.h"
#include "support/clip_session_harness.h"
#include "ui/clipwindow/preview_drawing.h"
#include "ui/items/item_maker.h"
#include "ui/services/codec_log.h"

using namespace sylvo_bench;
using sylvo_test::shell_quote;

namespace {

constexpr int32_t kPreviewWidth = 448, kPreviewHeight = 368;
// The most a conversion of the long title may take beyond the short one's.
constexpr double kTargetMb = 3.0;

struct Profile {
  const char* label;
  const char* name;       // output profile
  const char* extension;  // of the output files
};

const Profile kProfiles[] = {
    {"Video CD", "VideoCD Format", "mpg"},
    {"MPEG-2", "MPEG-2 Video Format", "vob"},
    {"AVI", "AVI - Audio-Video Interleaved", "avi"},
};

const int kSeconds[] = {60, 600};  // seconds

// The title set of the given length, made once per build tree.
std::string MakeTitleSet(int seconds) {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/bench_memory_" + std::to_string(seconds) + "s";
  return sylvo_bench::ntsc_title_set(dir, "testsrc2=size=720x480:rate=30000/1001,noise=alls=20:allf=t", seconds,
                                     " -rc_init_occupancy 900k");
}

// The engine's output rate that equals the profile's, or the default.
int32_t RateIndexFor(const char* name) {
  _ENC_OPTIONS opt;
  opt_set_defaults(&opt);
  opt.frame_width = 720;
  opt.frame_height = 480;
  opt_apply_profile(FindOutputProfile(name), &opt);
  const int32_t index = EngineRateIndexFor(opt);
  return index >= 0 ? index : DEC_FRAME_RATE_DEFAULT;
}

// "--convert PROFILE VIDEO_TS OUTPUT REPORT": one conversion of the whole
// title as a user runs it; the codec log's entries and bytes afterwards go
// to REPORT. Status 0 when it completed.
int ConvertChild(int argc, char** argv) {
  if (argc != 6) return 2;
  BuildBSplineTable();
  sylvo_test::ClipSessionHarness w;
  w.preview_width = kPreviewWidth;
  w.preview_height = kPreviewHeight;
  QImage image;
  // The test view records every message it is sent; the window handles each
  // and keeps none, so neither does this one: the record would grow with the
  // title (about 2.8 MB for 10 minutes) and be counted as the conversion's.
  w.view().on_frame = [&](const _FRAME_INFO& preview) {
    FrameToImage(preview, kPreviewWidth, kPreviewHeight, &image);
    w.view().messages.clear();
  };
  w.view().on_progress = [&](int32_t) { w.view().messages.clear(); };
  if (!w.Load(argv[3], 0, RateIndexFor(argv[2]), 0)) {
    std::fprintf(stderr, "bench_memory: could not open the title\n");
    return 1;
  }
  w.UseProfile(argv[2], argv[4]);
  const _CONVERT_OUTCOME outcome = w.Convert_();
  if (outcome.Result != CONVERT_DONE) {
    std::fprintf(stderr, "bench_memory: conversion failed: %s\n", outcome.Text.c_str());
    return 1;
  }
  const QStringList log = CodecLogEntriesFrom(0);
  qsizetype bytes = 0;
  for (const QString& entry : log) bytes += entry.toUtf8().size();
  // The figures, then the log itself for whoever wants to read it.
  std::ofstream(argv[5]) << log.size() << " " << bytes << " " << outcome.FramesDone << "\n"
                         << log.join("").toStdString();
  return 0;
}

// "--log COUNT": COUNT clipping warnings through the codec log's callback
// for the encoding's messages, after a set-up line, from two threads.
int LogChild(char** argv) {
  const long count = std::strtol(argv[2], nullptr, 10);
  AVClass encoder_class{};
  encoder_class.class_name = "msmpeg4";
  encoder_class.item_name = av_default_item_name;
  encoder_class.version = LIBAVUTIL_VERSION_INT;
  struct {
    const AVClass* av_class;
  } context{&encoder_class};
  CodecLogInstall();
  av_log(&context, AV_LOG_INFO, "intra_quant_bias = 0 inter_quant_bias = -64\n");
  CodecLogSetCallback(&CodecLogFramesCallback);
  auto warn = [&](long first) {
    for (long i = first; i < count; i += 2)
      av_log(&context, AV_LOG_INFO, "warning, clipping %ld dct coefficients to -127..127\n", 1 + i % 9);
  };
  std::thread other(warn, 1);
  warn(0);
  other.join();
  CodecLogSetCallback(&av_log_default_callback);
  const QStringList log = CodecLogEntriesFrom(0);
  qsizetype bytes = 0;
  for (const QString& entry : log) bytes += entry.toUtf8().size();
  std::ofstream(argv[3]) << log.size() << " " << bytes << " " << count << "\n" << log.join("").toStdString();
  return 0;
}

struct Figures {
  long max_rss_kb = 0;
  long log_entries = 0, log_bytes = 0, frames = 0;
};

bool Measure(const std::string& self, const Profile& profile, const std::string& set, int seconds, Figures* f) {
  const std::string folder = std::string(SYLVO_BINARY_DIR) + "/cache/bench_memory_out";
  std::filesystem::create_directories(folder);
  const std::string stem = folder + "/" + profile.extension + "_" + std::to_string(seconds) + "s";
  const std::string output = stem + "." + profile.extension, report = stem + ".log_size";
  Cost cost;
  if (!run_program({self, "--convert", profile.name, set, output, report}, &cost)) return false;
  f->max_rss_kb = cost.max_rss_kb;
  std::ifstream(report) >> f->log_entries >> f->log_bytes >> f->frames;
  // The output must be whole: a peak taken from a conversion that stopped
  // early says nothing.
  const std::string errors =
      sylvo_test::capture_command("ffmpeg -nostdin -v error -i " + shell_quote(output) + " -f null - 2>&1 | head -3");
  if (!errors.empty()) std::printf("    DECODE ERRORS %s %d s: %s", profile.label, seconds, errors.c_str());
  std::filesystem::remove(output);
  std::printf("    (the codec log of the conversion: %s)\n", report.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--convert") return ConvertChild(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--log") return LogChild(argv);
  const std::string self = self_path();
  std::vector<std::string> sets;
  for (int seconds : kSeconds) {
    sets.push_back(MakeTitleSet(seconds));
    if (sets.back().empty()) {
      std::fprintf(stderr, "bench_memory: could not make the %d s title set\n", seconds);
      return 1;
    }
  }
  // Peaks are taken while this program is small (see run_program).
  const long floor = memory_floor_kb();
  std::printf(
      "bench_memory: NTSC DVD titles of %d s and %d s (MPEG-2 720x480 6 Mbit/s under grain, AC-3 5.1) converted "
      "whole\n    by the clip session with its preview and codec log; peak resident memory of the whole process "
      "(this program: %.1f MB when they started)\n",
      kSeconds[0], kSeconds[1], floor / 1024.0);
  bool ok = true;
  for (const Profile& profile : kProfiles) {
    bool wanted = argc < 2;
    for (int a = 1; a < argc; ++a) wanted = wanted || std::string(argv[a]) == profile.label;
    if (!wanted) continue;
    Figures f[2];
    for (size_t i = 0; i < 2; ++i) {
      if (!Measure(self, profile, sets[i], kSeconds[i], &f[i])) {
        ok = false;
        break;
      }
      std::printf("    %-9s %4d s: %7ld frames  peak %7.1f MB  codec log %5ld entries, %8ld bytes\n", profile.label,
                  kSeconds[i], f[i].frames, f[i].max_rss_kb / 1024.0, f[i].log_entries, f[i].log_bytes);
      std::fflush(stdout);
    }
    if (!ok) break;
    const double growth = (f[1].max_rss_kb - f[0].max_rss_kb) / 1024.0;
    std::printf("    MEMORY %-9s %d s %6.1f MB   %d s %6.1f MB   growth %+5.1f MB (target at most %.0f MB)%s\n",
                profile.label, kSeconds[0], f[0].max_rss_kb / 1024.0, kSeconds[1], f[1].max_rss_kb / 1024.0, growth,
                kTargetMb, growth > kTargetMb ? "  OVER" : "");
    std::fflush(stdout);
  }
  if (ok && (argc < 2 || std::string(argv[1]) == "log")) {
    // The warnings of 1 and of 10 minutes of a title that clips on every
    // picture, in the number the MPEG-4 encoder gave.
    const long counts[] = {12622, 126220};
    Figures f[2];
    const std::string folder = std::string(SYLVO_BINARY_DIR) + "/cache/bench_memory_out";
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < 2 && ok; ++i) {
      const std::string report = folder + "/log_" + std::to_string(counts[i]) + ".log_size";
      Cost cost;
      ok = run_program({self, "--log", std::to_string(counts[i]), report}, &cost);
      f[i].max_rss_kb = cost.max_rss_kb;
      std::ifstream(report) >> f[i].log_entries >> f[i].log_bytes >> f[i].frames;
      std::printf("    codec log %6ld warnings: peak %6.1f MB  codec log %5ld entries, %8ld bytes (%s)\n", counts[i],
                  f[i].max_rss_kb / 1024.0, f[i].log_entries, f[i].log_bytes, report.c_str());
    }
    if (ok) {
      const double growth = (f[1].max_rss_kb - f[0].max_rss_kb) / 1024.0;
      std::printf(
          "    MEMORY codec log  %ld warnings %6.1f MB   %ld warnings %6.1f MB   growth %+5.1f MB (target at most "
          "%.0f MB)%s\n",
          counts[0], f[0].max_rss_kb / 1024.0, counts[1], f[1].max_rss_kb / 1024.0, growth, kTargetMb,
          growth > kTargetMb ? "  OVER" : "");
    }
  }
  return ok ? 0 : 1;
}
