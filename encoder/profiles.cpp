// The output profile table, its presets and the output file name.
#include "encoder/profiles.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/avstring.h>
}

#include "encoder/parsers.h"

// Rows are in menu order. Two rows share opt_preset_avi and differ only in Name, which the preset
// copies into profile_name. The last row's null Name ends the search loop.
const _OUTPUT_PROFILE opt_output_profiles[OUTPUT_PROFILE_COUNT + 1] = {
    {"VideoCD Format", "mpg", opt_preset_vcd, PROFILE_PAGES_VCD},
    {"MPEG-1 Video Format", "mpg", opt_preset_mpeg1, PROFILE_PAGES_VCD},
    {"MPEG-2 Video Format", "vob", opt_preset_mpeg2, PROFILE_PAGES_MPEG2},
    {"Super VideoCD Format", "vob", opt_preset_svcd, PROFILE_PAGES_MPEG2},
    {"AVI - Audio-Video Interleaved", "avi", opt_preset_avi, PROFILE_PAGES_AVI},
    {"DivX Movie", "avi", opt_preset_avi, PROFILE_PAGES_AVI},
    {"MP3 - MPEG Layer-3 Audio", "mp3", opt_preset_mp3, PROFILE_PAGES_MP3},
    {nullptr, nullptr, nullptr, PROFILE_PAGES_VCD},
};

const _OUTPUT_PROFILE* FindOutputProfile(const char* name) {
  if (name == nullptr) return nullptr;
  // A linear search ignoring case, so "videocd format" finds row 0; the first match wins.
  for (const _OUTPUT_PROFILE* p = opt_output_profiles; p->Name != nullptr; ++p)
    if (strcasecmp(p->Name, name) == 0) return p;
  return nullptr;
}

namespace {

// The common steps of every preset: codecs, muxer, picture size, rate and
// GOP (null leaves a field as it is).
void RunParsers(_ENC_OPTIONS* opt, const char* video, const char* audio, const char* muxer, const char* size,
                const char* rate, const char* gop) {
  // Clearing first makes error_flag after a preset reflect only this preset's parsers.
  opt_clear_error(opt);
  opt_set_video_codec(opt, video);
  opt_set_audio_codec(opt, audio);
  opt_set_format(opt, muxer);
  if (size != nullptr) opt_set_frame_size(opt, size);
  if (rate != nullptr) opt_set_frame_rate(opt, rate);
  if (gop != nullptr) opt_set_gop_size(opt, gop);
}

// Every preset writes the muxer fields and the video switch afresh, so a
// profile chosen after the Video CD or MP3 one gives its own kind of file.
void SetStreamAndMux(_ENC_OPTIONS* opt, int32_t video_disable, int32_t packet_size, int32_t mux_rate, float preload) {
  opt->video_disable = video_disable;
  opt->mux_packet_size = packet_size;
  opt->mux_rate = mux_rate;
  opt->mux_preload = preload;
}

void SetRateControl(_ENC_OPTIONS* opt, int32_t max_rate, int32_t min_rate, int32_t buffer_size) {
  opt->rc_max_rate = max_rate;
  opt->rc_min_rate = min_rate;
  opt->rc_buffer_size = buffer_size;
}

// av_strlcpy truncates to the buffer and always terminates it.
void SetPlanar420(_ENC_OPTIONS* opt) { av_strlcpy(opt->pix_fmt, "yuv420p", sizeof opt->pix_fmt); }

void SetProfileName(_ENC_OPTIONS* opt, const _OUTPUT_PROFILE* profile) {
  // A null profile or the end row stores an empty profile name.
  const char* name = profile != nullptr && profile->Name != nullptr ? profile->Name : "";
  av_strlcpy(opt->profile_name, name, sizeof opt->profile_name);
}

const _ENC_OPTIONS& Defaults() {
  // Built on first use and shared, so presets read the muxer defaults without building a record
  // each time.
  static const _ENC_OPTIONS defaults;
  return defaults;
}

}  // namespace

void opt_preset_vcd(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  // These are the NTSC VCD values of opt_set_target: 327680 is 40 * 1024 * 8, and 1411200 is 2352
  // * 75 * 8.
  RunParsers(opt, "mpeg1video", "mp2", "vcd", "352x240", "30000/1001", "18");
  opt->video_bitrate = 1150000;
  SetRateControl(opt, 1150000, 1150000, 327680);
  opt->audio_bitrate = 224000;
  opt->audio_sample_rate = 44100;
  SetStreamAndMux(opt, 0, 2324, 1411200, 0.44f);
  SetPlanar420(opt);
  SetProfileName(opt, profile);
}

void opt_preset_mpeg1(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  RunParsers(opt, "mpeg1video", "mp2", "mpeg", nullptr, "25", "18");
  opt->video_bitrate = 1150000;
  SetPlanar420(opt);
  // Zero rate-control values clear the constant rate left by VCD or SVCD.
  SetRateControl(opt, 0, 0, 0);
  opt->audio_bitrate = 192000;
  opt->audio_sample_rate = 44100;
  SetStreamAndMux(opt, 0, Defaults().mux_packet_size, Defaults().mux_rate, Defaults().mux_preload);
  SetProfileName(opt, profile);
}

void opt_preset_mpeg2(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  // MPEG-2 leaves the audio bitrate and sample rate as they were.
  RunParsers(opt, "mpeg2video", "mp2", "vob", nullptr, "25", "18");
  opt->video_bitrate = 6000000;
  SetPlanar420(opt);
  SetRateControl(opt, 0, 0, 0);
  SetStreamAndMux(opt, 0, Defaults().mux_packet_size, Defaults().mux_rate, Defaults().mux_preload);
  SetProfileName(opt, profile);
}

void opt_preset_svcd(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  RunParsers(opt, "mpeg2video", "mp2", "svcd", "480x480", "30000/1001", "18");
  opt->video_bitrate = 2040000;
  // 1835008 is 224 * 1024 * 8, the SVCD buffer of opt_set_target.
  SetRateControl(opt, 2516000, 0, 1835008);
  // Shown in the wizard's option list, where the user can switch it off.
  opt_apply_codec_option(opt, "scan_offset", "");
  SetPlanar420(opt);
  opt->audio_bitrate = 224000;
  opt->audio_sample_rate = 44100;
  SetStreamAndMux(opt, 0, 2324, Defaults().mux_rate, Defaults().mux_preload);
  SetProfileName(opt, profile);
}

void opt_preset_avi(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  // No size, rate or GOP is given, so AVI keeps those of the record.
  RunParsers(opt, "msmpeg4", "mp3", "avi", nullptr, nullptr, nullptr);
  SetPlanar420(opt);
  SetRateControl(opt, 0, 0, 0);
  opt->audio_bitrate = 128000;
  opt->audio_sample_rate = 44100;
  // Packet size and mux rate are set to 0 here rather than to the defaults.
  SetStreamAndMux(opt, 0, 0, 0, Defaults().mux_preload);
  SetProfileName(opt, profile);
}

void opt_preset_mp3(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt) {
  if (opt == nullptr) return;
  // A video codec is still chosen, but video_disable = 1 below turns the video stream off.
  RunParsers(opt, "mpeg4", "mp3", "mp3", nullptr, nullptr, nullptr);
  SetRateControl(opt, 0, 0, 0);
  opt->audio_bitrate = 128000;
  opt->audio_sample_rate = 44100;
  SetStreamAndMux(opt, 1, Defaults().mux_packet_size, Defaults().mux_rate, Defaults().mux_preload);
  SetProfileName(opt, profile);
}

int32_t opt_apply_profile(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt) {
  if (profile == nullptr || profile->Preset == nullptr || opt == nullptr) return 0;
  // The name is tried first, so a refused profile changes nothing.
  const std::string name = opt_output_name_for(opt, profile);
  // A name too long for output_file goes to opt_set_output_file so that it refuses it, sets the
  // error and returns -1, before the preset touches anything.
  if (name.size() >= sizeof opt->output_file) return opt_set_output_file(opt, name.c_str());
  profile->Preset(profile, opt);
  // The name is built again from the record as the preset left it, and opt_set_output_file's
  // result is returned.
  return opt_make_output_name(opt, profile);
}

namespace {

std::string& OutputFolder() {
  // A function-local static is built on first call, so it needs no start-up ordering with other
  // globals.
  static std::string folder;
  return folder;
}

}  // namespace

void opt_set_output_folder(const char* folder) { OutputFolder() = folder != nullptr ? folder : ""; }

// The pointer stays valid until the folder is set again.
const char* opt_output_folder() { return OutputFolder().c_str(); }

std::string opt_output_name_for(const _ENC_OPTIONS* opt, const _OUTPUT_PROFILE* profile) {
  if (opt == nullptr || profile == nullptr || profile->Extension == nullptr) return "";
  std::string name, folder;
  // A set output file keeps its own folder; only an empty one falls back to source_path and the
  // program folder.
  if (opt->output_file[0] != '\0') {
    name = opt->output_file;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) folder = name.substr(0, slash);
    // A file in the root folder keeps its root.
    if (slash == 0) folder.assign(1, '/');
  } else {
    name = opt->source_path;
    folder = opt_output_folder();
  }
  // Only the last extension is cut: "/v/clip.old.avi" gives the base "clip.old", and a name
  // without a point keeps its whole base.
  const size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t point = base.rfind('.');
  if (point != std::string::npos) base.resize(point);
  std::string result = folder;
  // A slash is added only after a non-empty folder that lacks one, so "/out" gives
  // "/out/clip.mpg", "/" gives "/clip.mpg", and no folder gives "clip.mpg".
  if (!result.empty() && result.back() != '/') result += '/';
  result += base;
  result += '.';
  result += profile->Extension;
  return result;
}

int32_t opt_make_output_name(_ENC_OPTIONS* opt, const _OUTPUT_PROFILE* profile) {
  if (opt == nullptr || profile == nullptr || profile->Extension == nullptr) return 0;
  // The name comes from the current record, so a second call on an unchanged record sets the same
  // name.
  return opt_set_output_file(opt, opt_output_name_for(opt, profile).c_str());
}
