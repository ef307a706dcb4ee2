// The output profile table, the profile presets and the output file name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "encoder/options.h"
#include "encoder/profiles.h"
#include "encoder/translate.h"

namespace {

TEST(ProfileTable, SevenProfilesInMenuOrderThenTheEndMark) {
  struct Row {
    const char* name;
    const char* extension;
    void (*preset)(const _OUTPUT_PROFILE*, _ENC_OPTIONS*);
    _PROFILE_PAGES pages;
  };
  // The table holds OUTPUT_PROFILE_COUNT profiles followed by an entry with a null Name that ends
  // it; the AVI and DivX rows share opt_preset_avi and the AVI pages.
  const Row rows[] = {
      {"VideoCD Format", "mpg", opt_preset_vcd, PROFILE_PAGES_VCD},
      {"MPEG-1 Video Format", "mpg", opt_preset_mpeg1, PROFILE_PAGES_VCD},
      {"MPEG-2 Video Format", "vob", opt_preset_mpeg2, PROFILE_PAGES_MPEG2},
      {"Super VideoCD Format", "vob", opt_preset_svcd, PROFILE_PAGES_MPEG2},
      {"AVI - Audio-Video Interleaved", "avi", opt_preset_avi, PROFILE_PAGES_AVI},
      {"DivX Movie", "avi", opt_preset_avi, PROFILE_PAGES_AVI},
      {"MP3 - MPEG Layer-3 Audio", "mp3", opt_preset_mp3, PROFILE_PAGES_MP3},
  };
  for (int i = 0; i < OUTPUT_PROFILE_COUNT; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(opt_output_profiles[i].Name, rows[i].name);
    EXPECT_STREQ(opt_output_profiles[i].Extension, rows[i].extension);
    EXPECT_EQ(opt_output_profiles[i].Preset, rows[i].preset);
    EXPECT_EQ(opt_output_profiles[i].PageFiller, rows[i].pages);
  }
  EXPECT_EQ(opt_output_profiles[OUTPUT_PROFILE_COUNT].Name, nullptr);
}

TEST(ProfileTable, LookupIgnoresCase) {
  // Lookup matches whole names ignoring case; a prefix such as "DivX", an empty name and a null
  // name give null.
  EXPECT_EQ(FindOutputProfile("divx movie"), &opt_output_profiles[5]);
  EXPECT_EQ(FindOutputProfile("VIDEOCD FORMAT"), &opt_output_profiles[0]);
  EXPECT_EQ(FindOutputProfile("DivX"), nullptr);
  EXPECT_EQ(FindOutputProfile(""), nullptr);
  EXPECT_EQ(FindOutputProfile(nullptr), nullptr);
}

TEST(ProfilePreset, VideoCdOnAFreshRecord) {
  _ENC_OPTIONS opt;
  // On a fresh record the Video CD preset gives the NTSC layout, 352x240 at 30000/1001 with GOP
  // 18, and records the profile's name.
  opt_apply_profile(&opt_output_profiles[0], &opt);
  EXPECT_EQ(opt.error_flag, 0) << opt.error_text;
  EXPECT_EQ(opt.video_codec_id, AV_CODEC_ID_MPEG1VIDEO);
  EXPECT_EQ(opt.audio_codec_id, AV_CODEC_ID_MP2);
  ASSERT_NE(opt.out_format, nullptr);
  EXPECT_STREQ(opt.out_format->name, "vcd");
  EXPECT_EQ(opt.frame_width, 352);
  EXPECT_EQ(opt.frame_height, 240);
  EXPECT_EQ(opt.frame_rate, 30000);
  EXPECT_EQ(opt.frame_rate_base, 1001);
  EXPECT_EQ(opt.gop_size, 18);
  EXPECT_STREQ(opt.profile_name, "VideoCD Format");
}

// One row of expected settings after a preset; the starting record is described in the comment on
// its size and rate fields.
struct PresetCase {
  int profile;
  int32_t video_id, audio_id;
  const char* muxer;
  int32_t width, height, rate, base, gop;  // from a record at 720x480, 24/1, GOP 5
  int32_t video_bitrate, rc_max, rc_min, buffer, audio_bitrate, audio_rate;
  int32_t packet, mux_rate;
  float preload;
  const char* pix_fmt;
  int32_t video_disable;
  int32_t scan_offset;
};

// Each profile applied to a record that another profile left behind (the
// MP3 one: video off; the Video CD one: its muxer fields).
TEST(ProfilePreset, EachProfileWritesItsOwnSettings) {
  // clang-format off
  const PresetCase cases[] = {
      {0, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, "vcd", 352, 240, 30000, 1001, 18, 1150000, 1150000, 1150000,
       327680, 224000, 44100, 2324, 1411200, 0.44f, "yuv420p", 0, 0},
      {1, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, "mpeg", 720, 480, 25, 1, 18, 1150000, 0, 0, 0, 192000, 44100, 0,
       0, 0.5f, "yuv420p", 0, 0},
      {2, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, "vob", 720, 480, 25, 1, 18, 6000000, 0, 0, 0, 64000, 22050, 0, 0,
       0.5f, "yuv420p", 0, 0},
      {3, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, "svcd", 480, 480, 30000, 1001, 18, 2040000, 2516000, 0, 1835008,
       224000, 44100, 2324, 0, 0.5f, "yuv420p", 0, 1},
      {4, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MP3, "avi", 720, 480, 24, 1, 5, 800000, 0, 0, 0, 128000, 44100, 0, 0,
       0.5f, "yuv420p", 0, 0},
      {5, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MP3, "avi", 720, 480, 24, 1, 5, 800000, 0, 0, 0, 128000, 44100, 0, 0,
       0.5f, "yuv420p", 0, 0},
      {6, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, "mp3", 720, 480, 24, 1, 5, 800000, 0, 0, 0, 128000, 44100, 0, 0, 0.5f,
       "gray", 1, 0},
  };
  // clang-format on
  for (const int before : {0, 6}) {
    for (const PresetCase& c : cases) {
      const _OUTPUT_PROFILE* profile = &opt_output_profiles[c.profile];
      SCOPED_TRACE(std::string(profile->Name) + " after " + opt_output_profiles[before].Name);
      _ENC_OPTIONS opt;
      // The record starts from the Video CD or the MP3 profile, so every preset has to overwrite
      // leftovers such as disabled video or the Video CD muxer fields.
      opt_apply_profile(&opt_output_profiles[before], &opt);
      opt.frame_width = 720;
      opt.frame_height = 480;
      opt.frame_rate = 24;
      opt.frame_rate_base = 1;
      opt.gop_size = 5;
      opt.video_bitrate = 800000;
      // Sentinel 77s that each preset must replace, with 0 where it does not use the field.
      opt.rc_max_rate = opt.rc_min_rate = opt.rc_buffer_size = 77;
      opt.audio_bitrate = 64000;
      opt.audio_sample_rate = 22050;
      std::snprintf(opt.pix_fmt, sizeof opt.pix_fmt, "gray");
      // The option is removed so only the SVCD preset's own add is seen, and a stale error is set
      // so the check below shows the preset clears it.
      opt_remove_codec_option(&opt, "scan_offset");
      opt_error(&opt, "old error");
      profile->Preset(profile, &opt);
      EXPECT_EQ(opt.error_flag, 0) << opt.error_text;
      EXPECT_EQ(opt.video_codec_id, c.video_id);
      EXPECT_EQ(opt.audio_codec_id, c.audio_id);
      ASSERT_NE(opt.out_format, nullptr);
      EXPECT_STREQ(opt.out_format->name, c.muxer);
      EXPECT_EQ(opt.frame_width, c.width);
      EXPECT_EQ(opt.frame_height, c.height);
      EXPECT_EQ(opt.frame_rate, c.rate);
      EXPECT_EQ(opt.frame_rate_base, c.base);
      EXPECT_EQ(opt.gop_size, c.gop);
      EXPECT_EQ(opt.video_bitrate, c.video_bitrate);
      EXPECT_EQ(opt.rc_max_rate, c.rc_max);
      EXPECT_EQ(opt.rc_min_rate, c.rc_min);
      EXPECT_EQ(opt.rc_buffer_size, c.buffer);
      EXPECT_EQ(opt.audio_bitrate, c.audio_bitrate);
      EXPECT_EQ(opt.audio_sample_rate, c.audio_rate);
      EXPECT_EQ(opt.mux_packet_size, c.packet);
      EXPECT_EQ(opt.mux_rate, c.mux_rate);
      EXPECT_FLOAT_EQ(opt.mux_preload, c.preload);
      EXPECT_STREQ(opt.pix_fmt, c.pix_fmt);
      EXPECT_EQ(opt.video_disable, c.video_disable);
      EXPECT_EQ(opt_has_codec_option(&opt, "scan_offset"), c.scan_offset);
      EXPECT_STREQ(opt.profile_name, profile->Name);
    }
  }
}

TEST(ProfilePreset, NullRecordOrProfileChangesNothing) {
  // Every preset given a null record must return without touching anything.
  for (const _OUTPUT_PROFILE* p = opt_output_profiles; p->Name != nullptr; ++p) p->Preset(p, nullptr);
  _ENC_OPTIONS opt;
  // A null profile, or one whose Preset is null, leaves the record untouched: no profile name, no
  // output file, no video codec.
  opt_apply_profile(nullptr, &opt);
  const _OUTPUT_PROFILE no_preset = {"None", "xyz", nullptr, PROFILE_PAGES_VCD};
  opt_apply_profile(&no_preset, &opt);
  EXPECT_STREQ(opt.profile_name, "");
  EXPECT_STREQ(opt.output_file, "");
  EXPECT_EQ(opt.video_codec_id, 0);
}

TEST(OutputName, FolderAndBaseFromTheOutputFileOrTheSource) {
  struct Case {
    const char* output_file;
    const char* source_path;
    const char* folder;
    int profile;
    const char* result;
  };
  const Case cases[] = {
      {"/out/movie.mpg", "", "/videos", 2, "/out/movie.vob"},
      {"", "/media/dvd/VIDEO_TS/VTS_01_0.IFO", "/home/u/My Videos", 5, "/home/u/My Videos/VTS_01_0.avi"},
      {"", "/media/dvd/VIDEO_TS/VTS_01_0.IFO", "/home/u/My Videos/", 5, "/home/u/My Videos/VTS_01_0.avi"},
      {"clip.mpg", "", "/videos", 4, "clip.avi"},
      {"", "/src/a.b.c", "/videos", 0, "/videos/a.b.mpg"},
      {"", "/src/noext", "/videos", 6, "/videos/noext.mp3"},
      {"", "/src/noext", "", 6, "noext.mp3"},
      {"/movie.mpg", "", "/videos", 3, "/movie.vob"},
      {"/a.dir/movie", "", "", 0, "/a.dir/movie.mpg"},
      {"", "relative.vob", "/v", 1, "/v/relative.mpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output_file) + " | " + c.source_path);
    _ENC_OPTIONS opt;
    std::snprintf(opt.output_file, sizeof opt.output_file, "%s", c.output_file);
    std::snprintf(opt.source_path, sizeof opt.source_path, "%s", c.source_path);
    // The output folder is state held outside the record, so it is reset to empty after the loop.
    opt_set_output_folder(c.folder);
    opt_make_output_name(&opt, &opt_output_profiles[c.profile]);
    EXPECT_STREQ(opt.output_file, c.result);
  }
  opt_set_output_folder("");
}

// The record's field holds 1023 bytes. A name that fits is taken whole; a
// longer one is refused where it is made, never cut (a cut name is another
// file, or one without its extension, or the folder itself).
TEST(OutputName, NamesThatDoNotFitTheFieldAreRefusedNeverCut) {
  struct Case {
    size_t folder;  // bytes of the output folder ("/" and f's)
    bool fits;      // folder + "/VTS_01_0.mpg" (13 bytes) within 1023
  };
  // 1010 + 13 = 1023 bytes fits exactly; 1011 + 13 = 1024 is one too many.
  const Case cases[] = {{1010, true},  {1011, false}, {1017, false}, {1022, false},
                        {1023, false}, {1024, false}, {1500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string folder = "/";  // by appends: GCC 12's -Wrestrict misreads "/" + string
    folder.append(c.folder - 1, 'f');
    opt_set_output_folder(folder.c_str());
    // A new item's name (from its source), then a profile change of a named one.
    _ENC_OPTIONS opt;
    std::snprintf(opt.source_path, sizeof opt.source_path, "/src/VTS_01_0.IFO");
    // Returns 0 with the whole name, or -1 with output_file left empty and a message that begins
    // with the name, its byte count and the 1023 limit; rfind at position 0 tests for that prefix.
    const int32_t made = opt_make_output_name(&opt, &opt_output_profiles[0]);
    if (c.fits) {
      EXPECT_EQ(made, 0);
      EXPECT_EQ(std::string(opt.output_file), folder + "/VTS_01_0.mpg");
      EXPECT_EQ(std::strlen(opt.output_file), 1023u);
    } else {
      EXPECT_EQ(made, -1);
      EXPECT_STREQ(opt.output_file, "");
      EXPECT_EQ(opt.error_flag, 1);
      EXPECT_EQ(std::string(opt.error_text)
                    .rfind("The output filename is too long! \"VTS_01_0.mpg\" with its folder has " +
                               std::to_string(c.folder + 13) + " bytes; at most 1023 fit.",
                           0),
                0u)
          << opt.error_text;
    }
    // A profile whose name does not fit is refused as a whole: the record
    // stays the MP3 record it was. (A name without extension in that folder.)
    const std::string stem = folder + "/VTS_01_0";
    // The stem is folder + 9 bytes, so only the 1010 and 1011 folders (stems of 1019 and 1020
    // bytes) get past this point.
    if (stem.size() >= 1024) continue;
    _ENC_OPTIONS named;
    // In "/videos" the MP3 profile names the record from its source, and the name is then replaced
    // by the stem, which has no extension.
    opt_set_output_folder("/videos");
    std::snprintf(named.source_path, sizeof named.source_path, "/src/VTS_01_0.IFO");
    ASSERT_EQ(opt_apply_profile(FindOutputProfile("MP3 - MPEG Layer-3 Audio"), &named), 0);
    ASSERT_EQ(opt_set_output_file(&named, stem.c_str()), 0);
    // A copy taken before the change, so a refused profile can be shown to leave the whole record
    // as it was.
    const _ENC_OPTIONS before = named;
    const int32_t applied = opt_apply_profile(FindOutputProfile("VideoCD Format"), &named);
    // Adding ".mpg" to the 1019-byte stem gives exactly 1023 bytes and is taken; the 1020-byte
    // stem would need 1024 and is refused.
    if (stem.size() + 4 < 1024) {
      EXPECT_EQ(applied, 0);
      EXPECT_EQ(std::string(named.output_file), stem + ".mpg");
      EXPECT_STREQ(named.profile_name, "VideoCD Format");
    } else {
      EXPECT_EQ(applied, -1);
      EXPECT_STREQ(named.output_file, before.output_file);
      EXPECT_STREQ(named.profile_name, "MP3 - MPEG Layer-3 Audio");
      EXPECT_EQ(named.video_disable, 1);
      EXPECT_EQ(named.video_codec_id, before.video_codec_id);
      EXPECT_EQ(named.error_flag, 1);
    }
  }
  opt_set_output_folder("");
}

TEST(OutputName, TheOneSetterTakesWholeNamesUpTo1023Bytes) {
  _ENC_OPTIONS opt;
  ASSERT_EQ(opt_set_output_file(&opt, "/out/a.mpg"), 0);
  // Names of up to 1023 bytes are taken whole. A 1024-byte name returns -1, sets the error and
  // keeps the previous name. A null name empties the field and returns 0.
  const std::string fits = "/" + std::string(1018, 'x') + ".mpg";  // 1023 bytes
  EXPECT_EQ(opt_set_output_file(&opt, fits.c_str()), 0);
  EXPECT_EQ(std::string(opt.output_file), fits);
  EXPECT_EQ(opt.error_flag, 0);
  const std::string one_more = "/" + std::string(1019, 'x') + ".mpg";  // 1024 bytes
  EXPECT_EQ(opt_set_output_file(&opt, one_more.c_str()), -1);
  EXPECT_EQ(std::string(opt.output_file), fits);
  EXPECT_EQ(opt.error_flag, 1);
  EXPECT_EQ(opt_set_output_file(&opt, nullptr), 0);
  EXPECT_STREQ(opt.output_file, "");
}

// Opens an encoder with the record's translated settings; the picture and
// sample format come from the encoder, the size and rates from the test.
void ExpectOpens(const _ENC_OPTIONS& opt, AVMediaType type) {
  // The encoder is found by the record's video or audio codec id; the assertions return from this
  // helper only.
  const int32_t id = type == AVMEDIA_TYPE_VIDEO ? opt.video_codec_id : opt.audio_codec_id;
  const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(id));
  ASSERT_NE(codec, nullptr) << id;
  SCOPED_TRACE(codec->name);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_NE(ctx, nullptr);
  AVDictionary* dict = nullptr;
  if (type == AVMEDIA_TYPE_VIDEO) {
    ASSERT_EQ(opt_translate_video(&opt, codec, ctx, &dict), 0);
    ctx->width = 720;
    ctx->height = 480;
    // time_base is the inverse of the frame rate: 30000/1001 gives 1001/30000.
    ctx->time_base = {opt.frame_rate_base, opt.frame_rate};
    ctx->framerate = {opt.frame_rate, opt.frame_rate_base};
    // The format comes from opt_video_pix_fmt for this encoder, and yuv420p is expected for every
    // profile, including MP3, whose record holds "gray".
    ctx->pix_fmt = static_cast<AVPixelFormat>(opt_video_pix_fmt(&opt, codec));
    EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_YUV420P);
  } else {
    ASSERT_EQ(opt_translate_audio(&opt, codec, &dict), 0);
    ctx->sample_rate = 44100;
    av_channel_layout_default(&ctx->ch_layout, 2);
    // The encoder's first listed sample format, or S16 when it lists none.
    ctx->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx->time_base = {1, 44100};
  }
  // Translation must produce at least one dictionary option; avcodec_open2 removes the options it
  // uses and leaves the others in the dictionary, so an empty dictionary afterwards means every
  // option was taken.
  const int count = av_dict_count(dict);
  EXPECT_GT(count, 0);
  EXPECT_EQ(avcodec_open2(ctx, codec, &dict), 0);
  // Every translated option was taken by the encoder.
  const AVDictionaryEntry* left = av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  EXPECT_EQ(left, nullptr) << left->key << "=" << left->value;
  av_dict_free(&dict);
  // After opening, the context's rate-control fields must equal the record's, proving the
  // translation carried them over.
  if (type == AVMEDIA_TYPE_VIDEO) {
    EXPECT_EQ(ctx->bit_rate, opt.video_bitrate);
    EXPECT_EQ(ctx->rc_max_rate, opt.rc_max_rate);
    EXPECT_EQ(ctx->rc_buffer_size, opt.rc_buffer_size);
    EXPECT_EQ(ctx->gop_size, opt.gop_size);
  } else {
    EXPECT_EQ(ctx->bit_rate, opt.audio_bitrate);
  }
  avcodec_free_context(&ctx);
}

TEST(ProfileEncoders, EveryProfileOpensItsEncodersWithTheTranslatedSettings) {
  // Every profile, MP3 included despite its disabled video, must yield video and audio encoders
  // that open with its translated settings.
  for (const _OUTPUT_PROFILE* p = opt_output_profiles; p->Name != nullptr; ++p) {
    SCOPED_TRACE(p->Name);
    _ENC_OPTIONS opt;
    opt.frame_width = 720;
    opt.frame_height = 480;
    opt_apply_profile(p, &opt);
    ASSERT_EQ(opt.error_flag, 0) << opt.error_text;
    ExpectOpens(opt, AVMEDIA_TYPE_VIDEO);
    ExpectOpens(opt, AVMEDIA_TYPE_AUDIO);
  }
}

}  // namespace
