// The wizard's muxer and encoder lists against the codec library's own
// registers, walked here independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "encoder/options.h"
#include "encoder/profiles.h"
#include "ui/optionswizard/option_lists.h"

namespace {

// Keeps the list's order and turns each muxer pointer into its name, so that EXPECT_EQ compares
// and prints readable strings rather than addresses.
std::vector<std::string> Names(const std::vector<const AVOutputFormat*>& list) {
  std::vector<std::string> names;
  for (const AVOutputFormat* f : list) names.push_back(f->name);
  return names;
}
// This is the same conversion for encoder lists, so codec lists can be compared against expected
// name sequences in order.
std::vector<std::string> Names(const std::vector<const AVCodec*>& list) {
  std::vector<std::string> names;
  for (const AVCodec* c : list) names.push_back(c->name);
  return names;
}
// Asks the codec library which encoder it would pick for a codec id, and returns an empty string
// when avcodec_find_encoder finds none.
std::string EncoderName(AVCodecID id) {
  const AVCodec* c = avcodec_find_encoder(id);
  return c != nullptr ? c->name : "";
}

// Builds the reference independently, using av_muxer_iterate over every registered muxer. The
// std::set drops repeated names and sorts the rest, so the comparison below demands each name
// exactly once and in that order.
TEST(OptionLists, AllMuxersAreListedOnceInByteOrder) {
  std::set<std::string> registered;
  void* it = nullptr;
  while (const AVOutputFormat* f = av_muxer_iterate(&it)) registered.insert(f->name);
  const std::vector<std::string> listed = Names(AllMuxersByName());
  // If the list were empty it would equal an empty registry. Asserting it is non-empty stops the
  // equality check from passing when nothing is registered.
  ASSERT_FALSE(listed.empty());
  // std::set orders std::string by unsigned bytes too: the same sequence.
  EXPECT_EQ(listed, std::vector<std::string>(registered.begin(), registered.end()));
  // These are muxers the fixed profile pages rely on. A name missing from this build is reported
  // by name.
  for (const char* name : {"vcd", "svcd", "dvd", "vob", "mpeg", "avi", "asf", "mp3", "mp4", "ogg", "dv"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
}

// Each fixed filler's page is matched against exact name sequences, so both which entries appear
// and their order are pinned.
TEST(OptionLists, FixedFillersListTheirMuxersAndEncodersInOrder) {
  struct Case {
    _PROFILE_PAGES filler;
    std::vector<std::string> formats, video, audio;
  };
  // The MP3 page offers no video encoders. Its AAC, MP3 and Vorbis entries are looked up at run
  // time because the library, not the page, decides which encoder serves each of those codecs.
  const Case cases[] = {
      {PROFILE_PAGES_VCD, {"mpeg", "vcd"}, {"mpeg1video"}, {"mp2"}},
      {PROFILE_PAGES_MPEG2, {"vob", "svcd", "dvd"}, {"mpeg2video"}, {"mp2", "ac3"}},
      {PROFILE_PAGES_MP3,
       {"mp4", "mp3", "mp2", "ac3", "ogg", "rm", "asf"},
       {},
       // The codec library picks the encoder of each codec (LAME for MP3).
       {EncoderName(AV_CODEC_ID_AAC), "ac3", EncoderName(AV_CODEC_ID_MP3), "mp2", EncoderName(AV_CODEC_ID_VORBIS)}},
      {PROFILE_PAGES_AVI, {"avi", "asf"}, {}, {}},
  };
  for (const Case& c : cases) {
    const _PAGE_LISTS& lists = PageLists(c.filler);
    EXPECT_EQ(Names(lists.Formats), c.formats) << c.filler;
    // AVI lists are built from the RIFF tag tables and checked by their own test, so only the AVI
    // muxers are compared here.
    if (c.filler == PROFILE_PAGES_AVI) continue;
    EXPECT_EQ(Names(lists.VideoCodecs), c.video) << c.filler;
    EXPECT_EQ(Names(lists.AudioCodecs), c.audio) << c.filler;
  }
  // Built once and kept.
  EXPECT_EQ(&PageLists(PROFILE_PAGES_VCD), &PageLists(PROFILE_PAGES_VCD));
  // Equal data pointers show the Formats vector itself is reused across calls, not only the struct
  // that holds it.
  EXPECT_EQ(PageLists(PROFILE_PAGES_VCD).Formats.data(), PageLists(PROFILE_PAGES_VCD).Formats.data());
}

// Every encoder of a codec with a RIFF tag, by a walk over every registered
// codec (not the descriptor walk the lists use).
std::set<const AVCodec*> RiffEncoders(const AVCodecTag* table, AVMediaType type) {
  // av_codec_get_tag takes an array of tag tables ended by a null pointer, so the single table is
  // wrapped with one.
  const AVCodecTag* const tables[] = {table, nullptr};
  std::set<const AVCodec*> found;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    // A codec counts only when it is an encoder of the wanted media type and its id has a tag in
    // the table. av_codec_get_tag returns 0 for an untagged id.
    if (!av_codec_is_encoder(c) || c->type != type || av_codec_get_tag(tables, c->id) == 0) continue;
    // Several encoders can share one codec id. Storing avcodec_find_encoder of the id keeps just
    // the library's pick, which gives one entry per tagged codec.
    found.insert(avcodec_find_encoder(c->id));
  }
  return found;
}

TEST(OptionLists, AviListsHoldEveryEncoderWithARiffTag) {
  const _PAGE_LISTS& lists = PageLists(PROFILE_PAGES_AVI);
  const std::set<const AVCodec*> video(lists.VideoCodecs.begin(), lists.VideoCodecs.end());
  // Turning the list into a set would hide repeats, so the sizes are compared first to require
  // each video encoder exactly once.
  EXPECT_EQ(video.size(), lists.VideoCodecs.size()) << "each video encoder once";
  EXPECT_EQ(video, RiffEncoders(avformat_get_riff_video_tags(), AVMEDIA_TYPE_VIDEO));
  const std::set<const AVCodec*> audio(lists.AudioCodecs.begin(), lists.AudioCodecs.end());
  EXPECT_EQ(audio, RiffEncoders(avformat_get_riff_audio_tags(), AVMEDIA_TYPE_AUDIO));
  const std::vector<std::string> names = Names(lists.VideoCodecs);
  EXPECT_EQ(std::count(names.begin(), names.end(), "mpeg4"), 1);
  for (const char* name : {"msmpeg4", "msmpeg4v2", "mpeg1video", "mpeg2video", "mjpeg", "huffyuv", "ffv1"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  const std::vector<std::string> audio_names = Names(lists.AudioCodecs);
  for (const char* name : {"mp2", "ac3", "pcm_s16le", "adpcm_ms"})
    EXPECT_NE(std::find(audio_names.begin(), audio_names.end(), name), audio_names.end()) << name;
}

// Each profile's preset names a muxer and encoders that its own page offers,
// so the wizard shows every profile's choices selected.
TEST(OptionLists, EveryProfileFindsItsChoicesInItsPage) {
  // opt_output_profiles ends at an entry whose Name is null. Every profile before it is applied to
  // a fresh record and must report no error.
  for (const _OUTPUT_PROFILE* p = opt_output_profiles; p->Name != nullptr; ++p) {
    _ENC_OPTIONS opt;
    opt_apply_profile(p, &opt);
    ASSERT_EQ(opt.error_flag, 0) << p->Name << ": " << opt.error_text;
    const _PAGE_LISTS& lists = PageLists(p->PageFiller);
    ASSERT_NE(opt.out_format, nullptr) << p->Name;
    // Formats holds muxer pointers, so the preset's out_format is found by identity, not by name.
    EXPECT_NE(std::find(lists.Formats.begin(), lists.Formats.end(), opt.out_format), lists.Formats.end())
        << p->Name << " " << opt.out_format->name;
    // Presets store codec ids rather than encoder pointers, so a page entry matches when its id
    // equals the preset's.
    auto has = [](const std::vector<const AVCodec*>& list, int32_t id) {
      return std::any_of(list.begin(), list.end(), [id](const AVCodec* c) { return c->id == id; });
    };
    EXPECT_TRUE(has(lists.AudioCodecs, opt.audio_codec_id)) << p->Name;
    // The MP3 page's video list is empty, so only its audio choice can be checked.
    if (p->PageFiller != PROFILE_PAGES_MP3) {
      EXPECT_TRUE(has(lists.VideoCodecs, opt.video_codec_id)) << p->Name;
    }
  }
}

}  // namespace
