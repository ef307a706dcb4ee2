// The translation of the option record into today's codec options.
#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "encoder/options.h"
#include "encoder/translate.h"

namespace {

const AVCodec* Encoder(const char* name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  EXPECT_NE(codec, nullptr) << name;
  return codec;
}

bool Resolves(const AVCodec* codec, const char* option) {
  const AVClass* generic = avcodec_get_class();
  if (av_opt_find2(&generic, option, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) != nullptr) return true;
  const AVClass* priv = codec->priv_class;
  return priv != nullptr && av_opt_find2(&priv, option, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) != nullptr;
}

// Every row with a modern option resolves on the encoders it is meant for:
// video fields on the MPEG video family the profiles name, audio fields on
// every profile audio encoder, named options on at least one encoder the
// option pages offer.
TEST(TranslationTable, EveryModernOptionResolves) {
  const char* const mpeg_video[] = {"mpeg1video", "mpeg2video", "mpeg4", "msmpeg4"};
  const char* const audio[] = {"mp2", "libmp3lame", "ac3", "aac", "libvorbis"};
  // The option pages also offer the H.263 family and FFV1 (in AVI files).
  const char* const video_pages[] = {"mpeg1video", "mpeg2video", "mpeg4", "msmpeg4", "h263", "h263p", "ffv1"};
  int modern = 0, gone = 0;
  for (const _OPT_TRANSLATION* t = opt_translations; t->old_name != nullptr; ++t) {
    SCOPED_TRACE(t->old_name);
    if (t->new_name == nullptr) {
      ++gone;
      continue;
    }
    ++modern;
    EXPECT_STRNE(t->new_name, "ac");
    if (t->source == OPT_FROM_VIDEO_FIELD) {
      for (const char* e : mpeg_video) {
        // The B-frame strategy belongs to the MPEG-1/2/4 encoders only.
        if (std::string(t->new_name) == "b_strategy" && std::string(e) == "msmpeg4") continue;
        EXPECT_TRUE(Resolves(Encoder(e), t->new_name)) << e;
      }
    } else if (t->source == OPT_FROM_AUDIO_FIELD) {
      for (const char* e : audio) EXPECT_TRUE(Resolves(Encoder(e), t->new_name)) << e;
    } else {
      bool somewhere = false;
      for (const char* e : video_pages) somewhere = somewhere || Resolves(Encoder(e), t->new_name);
      EXPECT_TRUE(somewhere);
      // A flag constant must exist in its option's unit.
      if (t->new_value != nullptr && t->new_value[0] == '+') {
        const AVClass* generic = avcodec_get_class();
        const AVClass* mpeg = Encoder("mpeg4")->priv_class;
        const bool found = av_opt_find2(&generic, t->new_value + 1, t->new_name, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) ||
                           av_opt_find2(&mpeg, t->new_value + 1, t->new_name, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr);
        EXPECT_TRUE(found) << t->new_value;
      }
    }
  }
  EXPECT_GT(modern, 60);
  EXPECT_EQ(gone, 8);
  for (const char* const* e = opt_profile_encoders; *e != nullptr; ++e) Encoder(*e);
}

std::string Get(AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
  return e != nullptr ? e->value : "(none)";
}

TEST(Translation, NamedOptionsAndFieldsMeetInOneDictionaryPerStream) {
  _ENC_OPTIONS opt;
  opt_add_codec_option(&opt, "aic", nullptr);
  opt_add_codec_option(&opt, "mv4", nullptr);
  opt_add_codec_option(&opt, "qprd", nullptr);
  opt_add_codec_option(&opt, "cbp", nullptr);
  opt_add_codec_option(&opt, "cmp", "2");
  opt_add_codec_option(&opt, "lumi_mask", "0.05");
  opt_add_codec_option(&opt, "qns", "1");
  opt_add_codec_option(&opt, "trell", nullptr);
  opt_add_codec_option(&opt, "ac", nullptr);   // the old coder switch, never the channel count
  opt_add_codec_option(&opt, "gmc", nullptr);  // gone
  opt_add_codec_option(&opt, "g", "99");       // a field sets the same option and wins
  opt.video_qscale = 3.0f;
  opt.calc_psnr = 1;
  opt.intra_dc_precision = 10;
  opt.rc_buffer_size = 1000;
  opt.me_method = 6;

  const AVCodec* mpeg4 = Encoder("mpeg4");
  AVDictionary* video = nullptr;
  ASSERT_EQ(opt_translate_video(&opt, mpeg4, nullptr, &video), 0);
  EXPECT_EQ(Get(video, "flags"), "+aic+mv4+qscale+psnr");
  EXPECT_EQ(Get(video, "mpv_flags"), "+qp_rd+cbp_rd");
  EXPECT_EQ(Get(video, "cmp"), "2");
  EXPECT_EQ(Get(video, "lumi_mask"), "0.05");
  EXPECT_EQ(Get(video, "quantizer_noise_shaping"), "1");
  EXPECT_EQ(Get(video, "trellis"), "1");
  EXPECT_EQ(Get(video, "g"), "12");
  EXPECT_EQ(Get(video, "global_quality"), "354");
  EXPECT_EQ(Get(video, "dc"), "2");
  EXPECT_EQ(Get(video, "bufsize"), "1000");
  EXPECT_EQ(Get(video, "rc_init_occupancy"), "750");
  EXPECT_EQ(Get(video, "motion_est"), "xone");
  EXPECT_EQ(Get(video, "rc_eq"), "tex^qComp");
  EXPECT_EQ(Get(video, "ac"), "(none)");
  EXPECT_EQ(Get(video, "coder"), "(none)");  // mpeg4 has no coder switch
  EXPECT_EQ(Get(video, "bf"), "(none)");     // no B frames asked for
  EXPECT_EQ(Get(video, "ps"), "(none)");
  av_dict_free(&video);

  // Audio gets only what is flagged for audio encoding.
  AVDictionary* audio = nullptr;
  ASSERT_EQ(opt_translate_audio(&opt, Encoder("mp2"), &audio), 0);
  EXPECT_EQ(Get(audio, "b"), "64000");
  EXPECT_EQ(Get(audio, "cmp"), "(none)");
  EXPECT_EQ(Get(audio, "ac"), "(none)");
  EXPECT_EQ(Get(audio, "global_quality"), "(none)");
  EXPECT_EQ(Get(audio, "flags"), "(none)");
  av_dict_free(&audio);

  // FFV1 takes the coder switch under its new name.
  AVDictionary* ffv1 = nullptr;
  ASSERT_EQ(opt_translate_video(&opt, Encoder("ffv1"), nullptr, &ffv1), 0);
  EXPECT_EQ(Get(ffv1, "coder"), "ac");
  EXPECT_EQ(Get(ffv1, "ac"), "(none)");
  av_dict_free(&ffv1);
}

TEST(Translation, AnOptionSwitchedOffIsNotAppliedAgain) {
  _ENC_OPTIONS opt;
  opt_add_codec_option(&opt, "mv4", nullptr);
  opt_add_codec_option(&opt, "cgop", nullptr);
  AVDictionary* first = nullptr;
  ASSERT_EQ(opt_translate_video(&opt, Encoder("mpeg4"), nullptr, &first), 0);
  EXPECT_EQ(Get(first, "flags"), "+mv4+cgop");
  av_dict_free(&first);
  opt_remove_codec_option(&opt, "mv4");
  AVDictionary* second = nullptr;
  ASSERT_EQ(opt_translate_video(&opt, Encoder("mpeg4"), nullptr, &second), 0);
  EXPECT_EQ(Get(second, "flags"), "+cgop");
  av_dict_free(&second);
}

TEST(Translation, AudioQualityAndMatricesReachTheEncoder) {
  _ENC_OPTIONS opt;
  opt.audio_qscale = 2.0f;
  AVDictionary* audio = nullptr;
  ASSERT_EQ(opt_translate_audio(&opt, Encoder("libmp3lame"), &audio), 0);
  EXPECT_EQ(Get(audio, "flags"), "+qscale");
  EXPECT_EQ(Get(audio, "global_quality"), "236");
  av_dict_free(&audio);

  opt.intra_matrix.emplace();
  opt.intra_matrix->fill(12);
  const AVCodec* codec = Encoder("mpeg2video");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVDictionary* video = nullptr;
  ASSERT_EQ(opt_translate_video(&opt, codec, ctx, &video), 0);
  ASSERT_NE(ctx->intra_matrix, nullptr);
  EXPECT_EQ(ctx->intra_matrix[63], 12);
  EXPECT_EQ(ctx->inter_matrix, nullptr);
  // The context owns its copy: the record's may go.
  opt.intra_matrix.reset();
  ctx->width = 352;
  ctx->height = 288;
  ctx->time_base = {1, 25};
  ctx->framerate = {25, 1};
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  EXPECT_EQ(avcodec_open2(ctx, codec, &video), 0);
  av_dict_free(&video);
  avcodec_free_context(&ctx);
}

TEST(Translation, PixelFormatsByName) {
  _ENC_OPTIONS opt;
  EXPECT_EQ(opt_video_pix_fmt(&opt, Encoder("mpeg2video")), AV_PIX_FMT_YUV420P);
  std::snprintf(opt.pix_fmt, sizeof opt.pix_fmt, "yuv422p");
  EXPECT_EQ(opt_video_pix_fmt(&opt, Encoder("mpeg2video")), AV_PIX_FMT_YUV422P);
  // An encoder that does not take the format gets its first one.
  EXPECT_EQ(opt_video_pix_fmt(&opt, Encoder("mpeg1video")), AV_PIX_FMT_YUV420P);
  std::snprintf(opt.pix_fmt, sizeof opt.pix_fmt, "no_such_format");
  EXPECT_EQ(opt_video_pix_fmt(&opt, Encoder("mpeg4")), AV_PIX_FMT_YUV420P);
}

TEST(Translation, KnownNamesForTheOptionList) {
  for (const char* name : {"scan_offset", "mv4", "cmp", "trell", "ac", "vlc", "lumi_mask", "dct", "bf", "rc_eq"})
    EXPECT_TRUE(opt_codec_option_known(name)) << name;
  for (const char* name : {"gmc", "er", "ec", "", "no_such_option"}) EXPECT_FALSE(opt_codec_option_known(name)) << name;
  EXPECT_FALSE(opt_codec_option_known(nullptr));
}

}  // namespace
