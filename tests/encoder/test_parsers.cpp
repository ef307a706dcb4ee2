// The option parsers and the target presets, each against a table of texts
// with the fields and messages they must give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "encoder/parsers.h"

namespace {

// One row of the frame size table; a codec_id of 0 (AV_CODEC_ID_NONE) means no video encoder has
// been chosen.
struct SizeCase {
  const char* text;
  int32_t codec_id;       // video encoder chosen before the size
  int32_t width, height;  // stored size (the old one, 720x480, when refused)
  const char* error;      // "" when accepted
};

TEST(FrameSizeParser, AcceptsSizesAndRefusesWhatNoEncoderTakes) {
  // An odd dimension is flagged, yet "351x240" still stores 350x240 and "352x241" stores 352x240,
  // while "1x240" keeps the old 720x480. Limits depend on the chosen encoder: MPEG-1 takes 4094
  // but refuses 4096, MPEG-2 takes 4096 but refuses 16384, MPEG-4 refuses 8192, and with no
  // encoder 16384x16384 and the overflowing 99999999999 are refused.
  const SizeCase cases[] = {
      {"352x240", 0, 352, 240, ""},
      {"vga", 0, 640, 480, ""},
      {"ntsc", 0, 720, 480, ""},
      {"351x240", 0, 350, 240, "Frame size must be a multiple of 2(351x240).\n"},
      {"352x241", 0, 352, 240, "Frame size must be a multiple of 2(352x241).\n"},
      {"1x240", 0, 720, 480, "Frame size must be a multiple of 2(1x240).\n"},
      {"0x240", 0, 720, 480, "Incorrect frame size(0x240).\n"},
      {"352x0", 0, 720, 480, "Incorrect frame size(352x0).\n"},
      {"-352x240", 0, 720, 480, "Incorrect frame size(-352x240).\n"},
      {"abc", 0, 720, 480, "Incorrect frame size(abc).\n"},
      {"", 0, 720, 480, "Incorrect frame size().\n"},
      {"4094x16", AV_CODEC_ID_MPEG1VIDEO, 4094, 16, ""},
      {"4096x16", AV_CODEC_ID_MPEG1VIDEO, 720, 480, "Incorrect frame size(4096x16).\n"},
      {"4096x16", AV_CODEC_ID_MPEG2VIDEO, 4096, 16, ""},
      {"16384x16", AV_CODEC_ID_MPEG2VIDEO, 720, 480, "Incorrect frame size(16384x16).\n"},
      {"8192x16", AV_CODEC_ID_MPEG4, 720, 480, "Incorrect frame size(8192x16).\n"},
      {"16384x16384", 0, 720, 480, "Incorrect frame size(16384x16384).\n"},
      {"99999999999x2", 0, 720, 480, "Incorrect frame size(99999999999x2).\n"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.text);
    _ENC_OPTIONS opt;
    // Each case starts from 720x480, so a refused size shows up as that unchanged old size.
    opt.frame_width = 720;
    opt.frame_height = 480;
    opt.video_codec_id = c.codec_id;
    opt_set_frame_size(&opt, c.text);
    EXPECT_EQ(opt.frame_width, c.width);
    EXPECT_EQ(opt.frame_height, c.height);
    // The flag is set exactly when a message is expected, and error_text stays empty on success.
    EXPECT_EQ(opt.error_flag, c.error[0] != '\0' ? 1 : 0);
    EXPECT_STREQ(opt.error_text, c.error);
  }
}

TEST(FrameSizeParser, LimitsAreThoseTheEncodersOpenWith) {
  // The largest even width the parser takes for each MPEG encoder opens it.
  const struct {
    const char* encoder;
    const char* size;
  } cases[] = {{"mpeg1video", "4094x16"}, {"mpeg2video", "16382x16"}, {"mpeg4", "8190x16"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder);
    const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
    ASSERT_NE(codec, nullptr);
    _ENC_OPTIONS opt;
    opt.video_codec_id = codec->id;
    opt_set_frame_size(&opt, c.size);
    ASSERT_EQ(opt.error_flag, 0) << opt.error_text;
    // A minimal context (size, 25 fps, yuv420p, 1 Mbit/s) is enough for avcodec_open2, which
    // returns 0 when the encoder accepts it.
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = opt.frame_width;
    ctx->height = opt.frame_height;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->bit_rate = 1000000;
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    avcodec_free_context(&ctx);
  }
}

TEST(FrameRateParser, AcceptsRatesAndRefusesZero) {
  const struct {
    const char* text;
    int32_t rate, base;
    bool refused;
  } cases[] = {
      {"25", 25, 1, false},
      {"30000/1001", 30000, 1001, false},
      {"ntsc", 30000, 1001, false},
      {"pal", 25, 1, false},
      {"film", 24, 1, false},
      {"29.97", 2997, 100, false},
      {"0", 7, 3, true},
      {"0/1", 7, 3, true},
      {"25/0", 7, 3, true},
      {"-25", 7, 3, true},
      {"abc", 7, 3, true},
      {"", 7, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    _ENC_OPTIONS opt;
    // Preset to 7/3 so a refused text shows up as the rate left unchanged.
    opt.frame_rate = 7;
    opt.frame_rate_base = 3;
    opt_set_frame_rate(&opt, c.text);
    EXPECT_EQ(opt.error_flag, c.refused ? 1 : 0);
    if (c.refused) {
      EXPECT_EQ(std::string(opt.error_text), std::string("Incorrect frame rate(") + c.text + ").\n");
    } else {
      // Compare as rates: the library may give an equal fraction in other terms.
      EXPECT_EQ(int64_t{opt.frame_rate} * c.base, int64_t{c.rate} * opt.frame_rate_base);
    }
    if (c.refused) {
      EXPECT_EQ(opt.frame_rate, 7);
      EXPECT_EQ(opt.frame_rate_base, 3);
    }
  }
}

TEST(AspectParser, RatiosAndNumbers) {
  const struct {
    const char* text;
    float aspect;  // stored (the old 1.5 when refused)
    bool refused;
  } cases[] = {
      {"4:3", 4.0f / 3.0f, false}, {"16:9", 16.0f / 9.0f, false}, {"1.7777", 1.7777f, false}, {"abc", 0.0f, false},
      {"4:0", 1.5f, true},         {"0:3", 1.5f, true},           {"x:3", 1.5f, true},        {"4 :3", 1.5f, true},
      {"-4:3", 1.5f, true},        {"-1.5", 1.5f, true},          {"inf", 1.5f, true},        {"nan", 1.5f, true},
      {"1e400", 1.5f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    _ENC_OPTIONS opt;
    opt.frame_aspect = 1.5f;
    opt_set_aspect(&opt, c.text);
    EXPECT_FLOAT_EQ(opt.frame_aspect, c.aspect);
    EXPECT_EQ(opt.error_flag, c.refused ? 1 : 0);
    EXPECT_STREQ(opt.error_text, c.refused ? "Incorrect aspect ratio specification.\n" : "");
  }
}

TEST(GopParser, DecimalValueOrZero) {
  const struct {
    const char* text;
    int32_t gop;
  } cases[] = {{"18", 18}, {"15x", 15}, {"abc", 0}, {"", 0}, {"99999999999", 2147483647}};
  for (const auto& c : cases) {
    _ENC_OPTIONS opt;
    opt_set_gop_size(&opt, c.text);
    EXPECT_EQ(opt.gop_size, c.gop) << c.text;
    EXPECT_EQ(opt.error_flag, 0);
  }
}

TEST(TimeParsers, DurationsDatesAndRefusals) {
  const struct {
    const char* text;
    int64_t duration_us;  // -1: refused
    int64_t timestamp_s;  // -1: refused
  } cases[] = {
      {"00:00:00", 0, -2},
      {"01:02:03", 3723000000, -2},
      {"90", 90000000, -1},
      {"00:00:01.5", 1500000, -2},
      {"2006-01-02 03:04:05Z", -1, 1136171045},
      {"1970-01-01T00:00:10Z", -1, 10},
      {"-5", -1, -1},
      {"abc", -1, -1},
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    _ENC_OPTIONS opt;
    // All three fields start at 77, so a refused text shows up as that unchanged value.
    opt.start_time = opt.duration = opt.timestamp = 77;
    opt_set_duration(&opt, c.text);
    // The same text goes through both parsers, which the checks expect to give the same result and
    // to set the flag once for a refused text.
    opt_set_start_time(&opt, c.text);
    EXPECT_EQ(opt.duration, c.duration_us >= 0 ? c.duration_us : 77);
    EXPECT_EQ(opt.start_time, c.duration_us >= 0 ? c.duration_us : 77);
    EXPECT_EQ(opt.error_flag, c.duration_us >= 0 ? 0 : 1);
    if (c.duration_us < 0) {
      EXPECT_EQ(std::string(opt.error_text), std::string("Incorrect time(") + c.text + ").\n");
    }
    // -2: a time of today, whose value depends on the date of the run.
    if (c.timestamp_s == -2) continue;
    // The flag is cleared first because no parser clears an earlier error, and the timestamp check
    // needs a clean flag.
    opt_clear_error(&opt);
    opt_set_timestamp(&opt, c.text);
    EXPECT_EQ(opt.timestamp, c.timestamp_s >= 0 ? c.timestamp_s : 77);
    EXPECT_EQ(opt.error_flag, c.timestamp_s >= 0 ? 0 : 1);
  }
}

// Builds count comma-separated numbers cycling through value, value + 1 and value + 2: Numbers(4,
// 8) is "8,9,10,8".
std::string Numbers(int count, int value) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    text += std::to_string(value + (i % 3));
  }
  return text;
}

TEST(MatrixParser, SixtyFourCoefficientsEachOneTo255) {
  const struct {
    std::string text;
    int error_index;  // -1: accepted
  } cases[] = {
      {Numbers(64, 8), -1},
      {Numbers(64, 8) + ",999,junk", -1},  // after coefficient 63 nothing is read
      {Numbers(63, 8), 62},
      {Numbers(10, 8), 9},
      {"", 0},
      {"8,0," + Numbers(62, 8), 1},
      {"8,256," + Numbers(62, 8), 1},
      {"8,-3," + Numbers(62, 8), 1},
      {Numbers(5, 8) + ",abc," + Numbers(58, 8), 5},
      {"255," + Numbers(63, 1), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    _ENC_OPTIONS opt;
    uint16_t matrix[64] = {};
    const int32_t result = opt_parse_matrix(&opt, matrix, c.text.c_str());
    if (c.error_index < 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(opt.error_flag, 0);
      // An accepted matrix has no zero left anywhere in its 64 entries.
      for (int i = 0; i < 64; ++i) EXPECT_GE(matrix[i], 1);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(std::string(opt.error_text),
                "Syntax error in matrix \"" + c.text + "\" at coeff " + std::to_string(c.error_index) + "\n");
    }
  }
  _ENC_OPTIONS opt;
  uint16_t matrix[64] = {};
  // The coefficients are stored in text order: index 0 is 8, index 1 is 9, and index 63 is 8 + 63
  // % 3 = 8.
  ASSERT_EQ(opt_parse_matrix(&opt, matrix, Numbers(64, 8).c_str()), 0);
  EXPECT_EQ(matrix[0], 8);
  EXPECT_EQ(matrix[1], 9);
  EXPECT_EQ(matrix[63], 8);
}

TEST(FourIntegerParser, ThreeSeparatorsGiveFourValues) {
  const struct {
    const char* text;
    int32_t result, a, b, c, d;
  } cases[] = {
      {"8;8;16;16", 1, 8, 8, 16, 16},
      {"8;8;16", 0, -1, -1, -1, -1},
      {"1;2;3;4;5", 1, 1, 2, 3, 4},
      {";;;", 1, 0, 0, 0, 0},
      {"-2;x;3y;99999999999", 1, -2, 0, 3, 2147483647},
      {"", 0, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t a = -1, b = -1, cc = -1, d = -1;
    EXPECT_EQ(opt_parse_four_ints(c.text, &a, &b, &cc, &d), c.result);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(cc, c.c);
    EXPECT_EQ(d, c.d);
  }
}

TEST(PadAndCropParsers, RefuseNegativeOddAndOversizedBands) {
  const struct {
    const char* text;
    bool pad_ok, crop_ok;
  } cases[] = {
      {"8;8;16;16", true, true},  {"0;0;0;0", true, true},     {"8;8;16", false, false},
      {"-2;0;0;0", false, false}, {"3;0;0;0", false, false},   {"0;0;0;1", false, false},
      {"352;0;0;0", true, false}, {"350;0;0;0", true, true},   {"176;0;178;0", false, false},
      {"0;240;0;0", true, false}, {"0;120;0;118", true, true}, {"354;0;0;0", false, false},
      {"abc", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    _ENC_OPTIONS opt;
    opt.frame_width = 352;
    opt.frame_height = 240;
    opt.video_codec_id = AV_CODEC_ID_MPEG1VIDEO;
    opt_set_pad(&opt, c.text);
    EXPECT_EQ(opt.error_flag, c.pad_ok ? 0 : 1);
    EXPECT_STREQ(opt.error_text, c.pad_ok ? "" : "Invalidate Pad value!");
    if (!c.pad_ok) {
      // A refused pad leaves all four bands at zero; a refused crop does the same below.
      EXPECT_EQ(opt.pad_left + opt.pad_top + opt.pad_right + opt.pad_bottom, 0);
    }
    // Cleared between the parsers because neither clears an earlier error itself.
    opt_clear_error(&opt);
    // With 0x0 passed as the source size, the bands are measured against frame_width and
    // frame_height.
    opt_set_crop(&opt, c.text, 0, 0);
    EXPECT_EQ(opt.error_flag, c.crop_ok ? 0 : 1);
    EXPECT_STREQ(opt.error_text, c.crop_ok ? "" : "Invalidate Crop value!");
    if (!c.crop_ok) {
      EXPECT_EQ(opt.crop_left + opt.crop_top + opt.crop_right + opt.crop_bottom, 0);
    }
  }
  _ENC_OPTIONS opt;
  opt.frame_width = 720;
  opt.frame_height = 480;
  opt_set_pad(&opt, "2;4;6;8");
  EXPECT_EQ(opt.pad_left, 2);
  EXPECT_EQ(opt.pad_top, 4);
  EXPECT_EQ(opt.pad_right, 6);
  EXPECT_EQ(opt.pad_bottom, 8);
  // Crop bands are measured against the source picture when it is known.
  opt_set_crop(&opt, "0;48;0;48", 720, 576);
  EXPECT_EQ(opt.error_flag, 0);
  EXPECT_EQ(opt.crop_top, 48);
  EXPECT_EQ(opt.crop_bottom, 48);
  // Cropping 288 + 288 from a 576-line source leaves no picture, so it is refused and the earlier
  // top band of 48 stays.
  opt_set_crop(&opt, "0;288;0;288", 720, 576);
  EXPECT_EQ(opt.error_flag, 1);
  EXPECT_EQ(opt.crop_top, 48);
}

TEST(CodecParser, NamesKindsAndCopy) {
  const struct {
    const char* name;
    _OPT_CODEC_KIND kind;
    int32_t id;  // 0: refused
  } cases[] = {
      {"mpeg1video", OPT_CODEC_VIDEO, AV_CODEC_ID_MPEG1VIDEO},
      {"mpeg2video", OPT_CODEC_VIDEO, AV_CODEC_ID_MPEG2VIDEO},
      {"msmpeg4", OPT_CODEC_VIDEO, AV_CODEC_ID_MSMPEG4V3},
      {"mpeg4", OPT_CODEC_VIDEO, AV_CODEC_ID_MPEG4},
      {"mp2", OPT_CODEC_AUDIO, AV_CODEC_ID_MP2},
      {"mp3", OPT_CODEC_AUDIO, AV_CODEC_ID_MP3},
      {"ac3", OPT_CODEC_AUDIO, AV_CODEC_ID_AC3},
      {"aac", OPT_CODEC_AUDIO, AV_CODEC_ID_AAC},
      {"vorbis", OPT_CODEC_AUDIO, AV_CODEC_ID_VORBIS},
      {"mp2", OPT_CODEC_VIDEO, 0},
      {"mpeg1video", OPT_CODEC_AUDIO, 0},
      {"h264_nonsense", OPT_CODEC_VIDEO, 0},
      {"MP2", OPT_CODEC_AUDIO, 0},
      {"", OPT_CODEC_AUDIO, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _ENC_OPTIONS opt;
    // The copy flag starts at 0 and stays 0 for every real name; only "copy" sets it, as the final
    // block shows.
    int32_t copy = 0, id = 0;
    opt_set_codec(&opt, &copy, &id, c.kind, c.name);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(copy, 0);
    EXPECT_EQ(opt.error_flag, c.id == 0 ? 1 : 0);
    if (c.id == 0) {
      EXPECT_EQ(std::string(opt.error_text), std::string("Unknown codec '") + c.name + "'\n");
    }
    // Every resolved id has an encoder.
    if (c.id != 0) {
      EXPECT_NE(avcodec_find_encoder(static_cast<AVCodecID>(id)), nullptr);
    }
  }
  // "mp3" and "vorbis" reach the encoders that code them today.
  EXPECT_STREQ(avcodec_find_encoder(AV_CODEC_ID_MP3)->name, "libmp3lame");
  EXPECT_STREQ(avcodec_find_encoder(AV_CODEC_ID_VORBIS)->name, "libvorbis");

  _ENC_OPTIONS opt;
  opt.video_codec_id = AV_CODEC_ID_MPEG4;
  // "copy" sets video_copy without an error and keeps the previously chosen codec id.
  opt_set_video_codec(&opt, "copy");
  EXPECT_EQ(opt.video_copy, 1);
  EXPECT_EQ(opt.video_codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(opt.error_flag, 0);
}

TEST(FormatParser, MuxerNames) {
  const struct {
    const char* name;
    const char* muxer;  // null: refused
    int32_t pgm_yuv;
  } cases[] = {
      {"vcd", "vcd", 0},       {"svcd", "svcd", 0},         {"dvd", "dvd", 0}, {"vob", "vob", 0},
      {"mpeg", "mpeg", 0},     {"avi", "avi", 0},           {"mp3", "mp3", 0}, {"dv", "dv", 0},
      {"pgmyuv", "image2", 1}, {"nosuchmuxer", nullptr, 0}, {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _ENC_OPTIONS opt;
    opt_set_format(&opt, c.name);
    EXPECT_EQ(opt.pgm_yuv_mode, c.pgm_yuv);
    if (c.muxer != nullptr) {
      ASSERT_NE(opt.out_format, nullptr);
      EXPECT_STREQ(opt.out_format->name, c.muxer);
      EXPECT_EQ(opt.error_flag, 0);
    } else {
      EXPECT_EQ(opt.out_format, nullptr);
      EXPECT_EQ(std::string(opt.error_text), std::string("Unknown output format: ") + c.name + "\n");
    }
  }
}

// The message for a target without a norm prefix when the current frame rate fits no norm; in the
// table, "vcd" at 30/1 gets it.
const char kNormText[] =
    "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
    "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
    "or set framerate directly.\n";

TEST(TargetPresets, NormsSizesRatesAndFields) {
  struct Case {
    const char* target;
    int32_t rate, base;  // frame rate before the preset
    const char* error;
    const char* muxer;  // null: not set
    int32_t width, height, out_rate, out_base, gop;
    int32_t video_id, audio_id, video_bitrate, rc_max, buffer, audio_rate, packet, mux_rate;
    float preload;
  };
  const Case cases[] = {
      {"vcd", 25, 1, "", "vcd", 352, 288, 25, 1, 15, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 1150000, 1150000, 327680,
       44100, 2324, 1411200, 0.44f},
      {"vcd", 30, 1, kNormText, nullptr, 720, 480, 30, 1, 12, 0, 0, 200000, 0, 0, 44100, 7, 7, 0.1f},
      {"vcd", 24000, 1001, "", "vcd", 352, 240, 30000, 1001, 18, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 1150000,
       1150000, 327680, 44100, 2324, 1411200, 0.44f},
      {"film-vcd", 25, 1, "", "vcd", 352, 240, 24000, 1001, 18, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 1150000,
       1150000, 327680, 44100, 2324, 1411200, 0.44f},
      {"ntsc-svcd", 25, 1, "", "svcd", 480, 480, 30000, 1001, 18, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 2040000,
       2516000, 1835008, 44100, 2324, 0, 0.5f},
      {"pal-svcd", 30, 1, "", "svcd", 480, 576, 25, 1, 15, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 2040000, 2516000,
       1835008, 44100, 2324, 0, 0.5f},
      {"pal-dvd", 30, 1, "", "dvd", 720, 576, 25, 1, 15, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 6000000, 9000000,
       1835008, 48000, 2048, 10080000, 0.5f},
      {"ntsc-dvd", 25, 1, "", "dvd", 720, 480, 30000, 1001, 18, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 6000000,
       9000000, 1835008, 48000, 2048, 10080000, 0.5f},
      {"pal-dv", 30, 1, "", "dv", 720, 576, 25, 1, 12, 0, 0, 200000, 0, 0, 48000, 0, 0, 0.5f},
      {"pal-xyz", 25, 1, "Unknown target: xyz\n", nullptr, 720, 480, 25, 1, 12, 0, 0, 200000, 0, 0, 44100, 7, 7, 0.1f},
      {"xyz", 30000, 1001, "Unknown target: xyz\n", nullptr, 720, 480, 30000, 1001, 12, 0, 0, 200000, 0, 0, 44100, 7, 7,
       0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " at " + std::to_string(c.rate) + "/" + std::to_string(c.base));
    _ENC_OPTIONS opt;
    opt.frame_width = 720;
    opt.frame_height = 480;
    opt.frame_rate = c.rate;
    opt.frame_rate_base = c.base;
    // Video is disabled, and packet size, mux rate and preload are given odd values, so a
    // successful preset is seen turning video back on and writing its own muxer fields.
    opt.video_disable = 1;
    opt.mux_packet_size = 7;
    opt.mux_rate = 7;
    opt.mux_preload = 0.1f;
    opt_set_target(&opt, c.target);
    EXPECT_STREQ(opt.error_text, c.error);
    if (c.muxer != nullptr) {
      ASSERT_NE(opt.out_format, nullptr);
      EXPECT_STREQ(opt.out_format->name, c.muxer);
      EXPECT_EQ(opt.video_disable, 0);
    } else {
      EXPECT_EQ(opt.out_format, nullptr);
    }
    EXPECT_EQ(opt.frame_width, c.width);
    EXPECT_EQ(opt.frame_height, c.height);
    EXPECT_EQ(opt.frame_rate, c.out_rate);
    EXPECT_EQ(opt.frame_rate_base, c.out_base);
    EXPECT_EQ(opt.gop_size, c.gop);
    EXPECT_EQ(opt.video_codec_id, c.video_id);
    EXPECT_EQ(opt.audio_codec_id, c.audio_id);
    EXPECT_EQ(opt.video_bitrate, c.video_bitrate);
    EXPECT_EQ(opt.rc_max_rate, c.rc_max);
    EXPECT_EQ(opt.rc_buffer_size, c.buffer);
    EXPECT_EQ(opt.audio_sample_rate, c.audio_rate);
    EXPECT_EQ(opt.mux_packet_size, c.packet);
    EXPECT_EQ(opt.mux_rate, c.mux_rate);
    EXPECT_FLOAT_EQ(opt.mux_preload, c.preload);
    // Only the SVCD targets add the scan_offset codec option.
    const bool svcd = std::string(c.target).find("svcd") != std::string::npos;
    EXPECT_EQ(opt_has_codec_option(&opt, "scan_offset"), svcd ? 1 : 0);
  }
}

TEST(TargetPresets, LaterFailuresOverwriteEarlierTexts) {
  _ENC_OPTIONS opt;
  opt_set_target(&opt, "pal-xyz");
  // The second failure overwrites the first message rather than adding to it.
  opt_set_target(&opt, "ntsc-abc");
  EXPECT_STREQ(opt.error_text, "Unknown target: abc\n");
  // No parser clears an earlier error.
  opt_set_target(&opt, "pal-vcd");
  EXPECT_EQ(opt.error_flag, 1);
}

}  // namespace
