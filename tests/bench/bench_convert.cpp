// Conversion speed against ffmpeg: two 30-second NTSC DVD titles (MPEG-2
// 720x480 at about 6 Mbit/s with AC-3 5.1 at 448 kbit/s), a clean moving
// test pattern whose blocks carry few coefficients and a film-like one, the
// same pattern under grain that changes every picture, so that most blocks
// carry many, each converted whole to Video CD, MPEG-2 and AVI by the
// program as a user runs it from the clip window, live preview included
// (the preview scaler at 448x368, a preview picture every 25 frames made
// into the image the window draws), and by `ffmpeg -threads 1` with the
// same settings. "bench_convert clean" or "bench_convert film" times one
// title only.
//
// Measured as the decode benchmarks measure (see peer_bench.h): CPU time
// (user + system) of whole processes, both sides alike: ours is this
// program started again with "--convert" (libraries loaded, title opened,
// converted, exit), ffmpeg its own process, so start-up counts on both
// sides; every run on one CPU; the two sides take turns within a round
// (in reverse order every other round); a ratio is the median over the
// rounds of ours / ffmpeg's, with the lowest and highest round beside it.
// The load average of the machine is printed with the figures.
//
// ffmpeg gets our settings: the codec options our encoders are opened with
// (the option record's translation) as -NAME:v / -NAME:a, our picture
// size, rate, aspect, pixel format, audio rate and channels, our muxer and
// its packet size, rate, preload and delay; one decoding, one encoding and
// one filter thread. On interlaced pictures our conversion also rebuilds
// the bottom field from the top field (the source setting's default field
// interpolation, which leaves progressive pictures as they are), which that
// command leaves out; a third side runs the same command with ffmpeg's
// filter for that very operation (-vf pp=li: each odd line the average of
// the lines above and below, luma and chroma) where the title is
// interlaced, so that the figures show both against ffmpeg as the settings
// go and against ffmpeg doing the same picture work. (The titles here are
// coded progressive: the third side is then the same command.) The outputs of the last round are then
// read back with ffprobe (codecs, size, rate, bit rate, audio rate and
// channels, key frames); a difference of ours from either ffmpeg output
// shows as a MISMATCH line. The PSNR of each output's
// pictures against the source decoded by ffmpeg (scaled to the output size
// with lanczos) tells whether a faster picture path kept the quality.
//
// Our side runs the production clip session, as the clip window does: its
// preview scaler at the window's 448 x 368, and each WM_CLIP_FRAME made into
// the image the window draws.
#include <sys/resource.h>

#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "bench/peer_bench.h"
#include "common/settings_records.h"
#include "encoder/translate.h"
#include "support/clip_session_harness.h"
#include "ui/clipwindow/preview_drawing.h"
#include "ui/clipwindow/preview_scaler.h"
#include "ui/items/item_maker.h"

using namespace sylvo_bench;
using sylvo_test::capture_command;
using sylvo_test::shell_quote;

namespace {

// The clip window's preview box gives a 448 x 368 preview.
constexpr int32_t kPreviewWidth = 448, kPreviewHeight = 368;
constexpr double kTarget = 0.9;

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

struct Title {
  const char* name;    // cache folder and command-line name
  const char* label;   // in the figures
  const char* source;  // the lavfi picture source
  const char* rate_control;
};

// The clean pattern, and the same pattern under grain that changes every
// picture (a film's grain or a camera's noise): at the same rate most of
// its blocks carry many coefficients. The encoder starts with its buffer
// less full than its default, without which the first picture of noise
// cannot arrive in time and mplex refuses the stream.
const Title kTitles[] = {
    {"clean", "clean test pattern", "testsrc2=size=720x480:rate=30000/1001", ""},
    {"film", "film-like: test pattern under grain", "testsrc2=size=720x480:rate=30000/1001,noise=alls=20:allf=t",
     " -rc_init_occupancy 900k"},
};

// The title set, made once per build tree (VIDEO_TS inside the folder).
std::string MakeTitleSet(const Title& title) {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/bench_convert_" +
                          (std::string(title.name) == "clean" ? std::string("title") : std::string(title.name));
  return ntsc_title_set(dir, title.source, 30, title.rate_control);
}

// The option record of a profile as a new item gets it (a 720x480 frame
// first), as the test harness's UseProfile makes it.
_ENC_OPTIONS ProfileOptions(const char* name) {
  _ENC_OPTIONS opt;
  opt_set_defaults(&opt);
  opt.frame_width = 720;
  opt.frame_height = 480;
  opt_apply_profile(FindOutputProfile(name), &opt);
  return opt;
}

// The engine's output rate that equals the encoder's (no frame dropped or
// repeated between the two), or the item's default when none does.
int32_t RateIndexFor(const _ENC_OPTIONS& opt) {
  const int32_t index = EngineRateIndexFor(opt);
  return index >= 0 ? index : DEC_FRAME_RATE_DEFAULT;
}

// --- Our side ---------------------------------------------------------------------

// "--convert PROFILE VIDEO_TS OUTPUT": one conversion of the whole title,
// as a user runs it; status 0 when it completed.
int ConvertChild(int argc, char** argv) {
  if (argc != 5) return 2;
  // The codec library's remarks would go to the codec log window.
  av_log_set_level(AV_LOG_ERROR);
  BuildBSplineTable();
  const _ENC_OPTIONS profile = ProfileOptions(argv[2]);
  sylvo_test::ClipSessionHarness w;
  w.preview_width = kPreviewWidth;
  w.preview_height = kPreviewHeight;
  QImage image;
  // The window keeps its preview image and refills it.
  w.view().on_frame = [&](const _FRAME_INFO& preview) { FrameToImage(preview, kPreviewWidth, kPreviewHeight, &image); };
  if (!w.Load(argv[3], 0, RateIndexFor(profile), 0)) {
    std::fprintf(stderr, "bench_convert: could not open the title\n");
    return 1;
  }
  w.UseProfile(argv[2], argv[4]);
  // The title's own "Convert All", as loaded.
  const _CONVERT_OUTCOME outcome = w.Convert_();
  if (outcome.Result != CONVERT_DONE) {
    std::fprintf(stderr, "bench_convert: conversion failed: %s\n", outcome.Text.c_str());
    return 1;
  }
  return 0;
}

std::string SelfPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  return self;
}

// --- ffmpeg with our settings -----------------------------------------------------

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Our encoder's option dictionary for a codec as -NAME:kind VALUE pairs.
void AddCodecOptions(const _ENC_OPTIONS& opt, const AVCodec* codec, bool video, std::vector<std::string>* args) {
  AVDictionary* dict = nullptr;
  if (video) opt_translate_video(&opt, codec, nullptr, &dict);
  else opt_translate_audio(&opt, codec, &dict);
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    args->push_back(std::string("-") + e->key + (video ? ":v" : ":a"));
    args->push_back(e->value);
  }
  av_dict_free(&dict);
}

// The ffmpeg command that converts the title's VOB with our encoder
// settings; `picture_filter`, when given, goes in as -vf ahead of the
// rescaling.
std::vector<std::string> FfmpegCommand(const _ENC_OPTIONS& opt, const std::string& vob, const std::string& output,
                                       const char* picture_filter = nullptr) {
  std::vector<std::string> args = {"ffmpeg",   "-nostdin", "-hide_banner",    "-v", "error", "-y",
                                   "-threads", "1",        "-filter_threads", "1",  "-i",    vob};
  if (picture_filter) args.insert(args.end(), {"-vf", picture_filter});
  const AVOutputFormat* format = opt.out_format ? opt.out_format : av_guess_format(nullptr, output.c_str(), nullptr);
  if (format == nullptr) return {};
  const auto video_id = static_cast<AVCodecID>(
      opt.video_codec_id ? opt.video_codec_id
                         : av_guess_codec(format, nullptr, output.c_str(), nullptr, AVMEDIA_TYPE_VIDEO));
  const auto audio_id = static_cast<AVCodecID>(
      opt.audio_codec_id ? opt.audio_codec_id
                         : av_guess_codec(format, nullptr, output.c_str(), nullptr, AVMEDIA_TYPE_AUDIO));
  const AVCodec* video = avcodec_find_encoder(video_id);
  const AVCodec* audio = avcodec_find_encoder(audio_id);
  if (video == nullptr || audio == nullptr) return {};
  args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a:0", "-c:v", video->name, "-c:a", audio->name});
  const int width = opt.frame_width + opt.pad_left + opt.pad_right;
  const int height = opt.frame_height + opt.pad_top + opt.pad_bottom;
  args.insert(args.end(),
              {"-s", std::to_string(width) + "x" + std::to_string(height), "-r",
               std::to_string(opt.frame_rate) + "/" + std::to_string(std::max(opt.frame_rate_base, 1)), "-pix_fmt",
               std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(opt_video_pix_fmt(&opt, video))))});
  if (opt.frame_aspect > 0) args.insert(args.end(), {"-aspect", Number(opt.frame_aspect)});
  AddCodecOptions(opt, video, true, &args);
  const int channels = opt.audio_channels >= 1 ? std::min(opt.audio_channels, 2) : 2;
  args.insert(args.end(), {"-ac", std::to_string(channels), "-ar",
                           std::to_string(opt.audio_sample_rate > 0 ? opt.audio_sample_rate : 44100)});
  AddCodecOptions(opt, audio, false, &args);
  args.insert(args.end(), {"-threads", "1", "-f", format->name});
  if (opt.mux_packet_size > 0) args.insert(args.end(), {"-packetsize", std::to_string(opt.mux_packet_size)});
  if (opt.mux_rate > 0) args.insert(args.end(), {"-muxrate", std::to_string(opt.mux_rate)});
  if (opt.mux_preload > 0) args.insert(args.end(), {"-muxpreload", Number(opt.mux_preload)});
  if (opt.mux_max_delay >= 0) args.insert(args.end(), {"-muxdelay", Number(opt.mux_max_delay)});
  args.push_back(output);
  return args;
}

// --- Reading the outputs back -----------------------------------------------------

// Where the two outputs differ in what they must share, as ffprobe reads
// them (codecs, size, rate, audio rate and channels, key frames; bit rates
// within 5 %, as a variable rate comes out of the pictures); empty when
// they agree.
std::string Differences(const std::string& ours, const std::string& theirs) {
  struct Entry {
    const char* stream;
    const char* name;
    bool approximate;
  };
  const Entry entries[] = {
      {"v:0", "codec_name", false},   {"v:0", "width", false},    {"v:0", "height", false},
      {"v:0", "r_frame_rate", false}, {"v:0", "bit_rate", true},  {"a:0", "codec_name", false},
      {"a:0", "sample_rate", false},  {"a:0", "channels", false}, {"a:0", "bit_rate", true},
  };
  std::string text;
  for (const Entry& e : entries) {
    const std::string entry = std::string("stream=") + e.name;
    const std::string a = sylvo_test::Probe(ours, e.stream, entry), b = sylvo_test::Probe(theirs, e.stream, entry);
    const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
    const bool same = e.approximate && x > 0 && y > 0 ? std::fabs(x - y) <= 0.05 * y : a == b;
    if (!same) text += std::string(" ") + e.stream + " " + e.name + " " + a + " / " + b;
  }
  auto key_frames = [](const std::string& file) {
    return capture_command("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                           shell_quote(file) + " | grep -c K");
  };
  const std::string a = key_frames(ours), b = key_frames(theirs);
  if (a != b) text += " key frames " + a.substr(0, a.find('\n')) + " / " + b.substr(0, b.find('\n'));
  return text;
}

// Mean PSNR (dB, all planes) of the file's pictures against the source
// decoded by ffmpeg and scaled to the same size with lanczos; pictures are
// paired in order. 0 when it cannot be measured.
double Psnr(const std::string& file, const std::string& vob, int width, int height) {
  const std::string filter = "[1:v]scale=" + std::to_string(width) + ":" + std::to_string(height) +
                             ":flags=lanczos+accurate_rnd+full_chroma_int,setpts=N[ref];[0:v]setpts=N[out];"
                             "[out][ref]psnr=shortest=1";
  const std::string text =
      capture_command("ffmpeg -nostdin -hide_banner -i " + shell_quote(file) + " -i " + shell_quote(vob) + " -lavfi " +
                      shell_quote(filter) + " -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
  const size_t colon = text.find(':');
  return colon == std::string::npos ? 0 : std::strtod(text.c_str() + colon + 1, nullptr);
}

// The machine's load averages, to print beside the figures.
std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Whether the title's pictures are coded interlaced (ffprobe's field order
// of the first picture), which is where our default field interpolation
// acts.
bool Interlaced(const std::string& vob) {
  const std::string order = sylvo_test::Probe(vob, "v:0", "stream=field_order");
  return !order.empty() && order.rfind("progressive", 0) != 0;
}

// Both sides on one title; false when a run failed.
bool CompareOn(const Title& title, const std::string& self) {
  const std::string set = MakeTitleSet(title);
  if (set.empty()) {
    std::fprintf(stderr, "bench_convert: could not make the %s title set\n", title.name);
    return false;
  }
  const std::string vob = set + "/VTS_01_1.VOB";
  const std::string folder = std::string(SYLVO_BINARY_DIR) + "/cache/bench_convert_out/" + title.name;
  std::filesystem::create_directories(folder);
  const size_t count = std::size(kProfiles);

  struct Side {
    std::vector<std::string> command;
    std::string output;
    long max_rss_kb = 0;
  };
  // Jobs 3p, 3p + 1 and 3p + 2: ours, ffmpeg, ffmpeg with the fields
  // rebuilt as ours are (the same command when our default leaves them).
  _SOURCE_SETTINGS source;
  InitSourceSettings(&source);
  const char* const fields = source.FieldOperation == 3 && Interlaced(vob) ? "pp=li" : nullptr;
  std::vector<Side> ours(count), theirs(count), theirs_fields(count);
  std::vector<Job> jobs;
  for (size_t p = 0; p < count; ++p) {
    const Profile& profile = kProfiles[p];
    const std::string stem = folder + "/" + std::string(profile.extension) + "_";
    ours[p].output = stem + "ours." + profile.extension;
    theirs[p].output = stem + "ffmpeg." + profile.extension;
    theirs_fields[p].output = stem + "ffmpeg_fields." + profile.extension;
    ours[p].command = {self, "--convert", profile.name, set, ours[p].output};
    const _ENC_OPTIONS opt = ProfileOptions(profile.name);
    theirs[p].command = FfmpegCommand(opt, vob, theirs[p].output);
    theirs_fields[p].command = FfmpegCommand(opt, vob, theirs_fields[p].output, fields);
    if (theirs[p].command.empty() || theirs_fields[p].command.empty()) {
      std::fprintf(stderr, "bench_convert: no ffmpeg command for %s\n", profile.label);
      return false;
    }
    const std::pair<Side*, const char*> sides[] = {
        {&ours[p], "ours:          "}, {&theirs[p], "ffmpeg:        "}, {&theirs_fields[p], "ffmpeg+fields: "}};
    for (const auto& [side, who] : sides) {
      jobs.push_back({std::string(who) + profile.label, [side](int, Cost* c) {
                        if (!run_program(side->command, c)) return false;
                        side->max_rss_kb = std::max(side->max_rss_kb, c->max_rss_kb);
                        return true;
                      }});
    }
  }

  // A child's peak memory starts from this program's size when it was
  // started (see run_program): both sides alike, while this program is small.
  const long floor = memory_floor_kb();
  // One untimed run of each (page cache, first touch), then the rounds:
  // every job once per round, in reverse order every other round.
  pin_to_one_cpu();
  Cost cost;
  for (const Job& job : jobs)
    if (!job.run(1, &cost)) return false;
  const std::string load_before = LoadAverage();
  const int round_count = rounds();
  Timings t;
  t.cpu.assign(jobs.size(), {});
  t.wall.assign(jobs.size(), {});
  t.faults.assign(jobs.size(), {});
  for (int round = 0; round < round_count; ++round) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      const size_t j = round % 2 ? jobs.size() - 1 - i : i;
      if (!jobs[j].run(1, &cost)) return false;
      t.cpu[j].push_back(cost.cpu);
      t.wall[j].push_back(cost.wall);
      t.faults[j].push_back(static_cast<double>(cost.faults));
    }
  }

  std::printf(
      "bench_convert: 30 s NTSC DVD title, %s (MPEG-2 720x480 6 Mbit/s, AC-3 5.1 448 kbit/s) converted whole;\n"
      "    ours with the clip window's preview (%dx%d every 25 frames) against ffmpeg -threads 1 with our settings\n"
      "    (CPU seconds of whole processes, start-up included on both sides; medians of %d rounds, ratio range\n"
      "    over the rounds in brackets; every run on CPU %d; load average %s before the rounds, %s after)\n",
      title.label, kPreviewWidth, kPreviewHeight, round_count, pin_to_one_cpu(), load_before.c_str(),
      LoadAverage().c_str());
  for (size_t p = 0; p < count; ++p) {
    std::string line;
    for (const std::string& a : theirs[p].command) line += " " + a;
    std::printf("    %s:%s\n", kProfiles[p].label, line.c_str());
  }
  if (fields)
    std::printf("    ffmpeg+fields: the same with -vf %s ahead of the rescaling (our default field interpolation)\n",
                fields);
  else std::printf("    ffmpeg+fields: the same command (our default leaves the fields as decoded)\n");
  print_times(jobs, t);
  for (size_t p = 0; p < count; ++p) {
    const std::string label =
        std::string(title.name) + " " + kProfiles[p].label + ": conversion CPU / ffmpeg -threads 1";
    print_ratio(label.c_str(), paired_ratio(t, {int(3 * p)}, {int(3 * p + 1)}), kTarget);
  }
  // The same against ffmpeg doing the picture work ours does; no target of
  // its own: the line above is the one the target is set for.
  for (size_t p = 0; p < count; ++p) {
    const std::string label = std::string(title.name) + " " + kProfiles[p].label + ": ... / ffmpeg with the fields";
    print_ratio(label.c_str(), paired_ratio(t, {int(3 * p)}, {int(3 * p + 2)}), 0);
  }
  std::printf(
      "  peak memory, ru_maxrss of the whole process (highest over the runs; this program: %.1f MB when they "
      "started):\n",
      floor / 1024.0);
  for (size_t p = 0; p < count; ++p)
    std::printf("    MEMORY %-28s ours %6.1f MB   ffmpeg %6.1f MB   ffmpeg+fields %6.1f MB\n", kProfiles[p].label,
                ours[p].max_rss_kb / 1024.0, theirs[p].max_rss_kb / 1024.0, theirs_fields[p].max_rss_kb / 1024.0);
  std::printf("  outputs (the last round's), read back with ffprobe; PSNR against the source decoded by ffmpeg:\n");
  for (size_t p = 0; p < count; ++p) {
    // Picture content steers a variable bit rate: beside ffmpeg doing the
    // same field work the rates should agree where they may differ beside
    // the plain command.
    const std::pair<const Side*, const char*> peers[] = {{&theirs[p], "ffmpeg"}, {&theirs_fields[p], "ffmpeg+fields"}};
    for (const auto& [peer, who] : peers) {
      const std::string differences = Differences(ours[p].output, peer->output);
      if (!differences.empty())
        std::printf("    MISMATCH %s (ours / %s):%s\n", kProfiles[p].label, who, differences.c_str());
    }
    const _ENC_OPTIONS opt = ProfileOptions(kProfiles[p].name);
    // Pictures pair up only where no frame was dropped or repeated.
    if (RateIndexFor(opt) != 3) continue;
    const int w = opt.frame_width + opt.pad_left + opt.pad_right, h = opt.frame_height + opt.pad_top + opt.pad_bottom;
    std::printf("    PSNR %-30s ours %6.2f dB   ffmpeg %6.2f dB   ffmpeg+fields %6.2f dB\n", kProfiles[p].label,
                Psnr(ours[p].output, vob, w, h), Psnr(theirs[p].output, vob, w, h),
                Psnr(theirs_fields[p].output, vob, w, h));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--convert") return ConvertChild(argc, argv);
  const std::string self = SelfPath();
  bool ok = true;
  for (const Title& title : kTitles) {
    bool wanted = argc < 2;
    for (int a = 1; a < argc; ++a) wanted = wanted || std::string(argv[a]) == title.name;
    if (wanted) ok = CompareOn(title, self) && ok;
  }
  return ok ? 0 : 1;
}
