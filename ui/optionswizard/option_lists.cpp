/*
 * Builds the muxer and encoder lists that the wizard's profile pages offer, by walking the codec
 * library's registries. FindMuxerByName and AllMuxersByName walk av_muxer_iterate. BuildLists
 * picks the muxers and encoders for one filler, either by fixed names and codec ids or, for AVI,
 * by matching codec descriptors against a RIFF tag table. PageLists builds a filler's lists on its
 * first call and keeps them in static storage, so every later call returns the same reference. The
 * pointers in the lists are the library's own objects.
 */
#include "ui/optionswizard/option_lists.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

bool NameLess(const AVOutputFormat* a, const AVOutputFormat* b) {
  // Byte order of unsigned values, as the list is documented to be sorted.
  return std::strcmp(a->name, b->name) < 0;
}

// Keeps the order of the names given and silently drops any name the library does not register, so
// the list may be shorter than names.
std::vector<const AVOutputFormat*> MuxersNamed(std::initializer_list<const char*> names) {
  std::vector<const AVOutputFormat*> list;
  for (const char* name : names)
    if (const AVOutputFormat* muxer = FindMuxerByName(name)) list.push_back(muxer);
  return list;
}

// avcodec_find_encoder gives the first encoder registered for an id; an id with no encoder is
// dropped, so a build without one lists fewer entries.
std::vector<const AVCodec*> EncodersOf(std::initializer_list<AVCodecID> ids) {
  std::vector<const AVCodec*> list;
  for (AVCodecID id : ids)
    if (const AVCodec* codec = avcodec_find_encoder(id)) list.push_back(codec);
  return list;
}

// Encoders of the codecs that have a tag in one RIFF table, in descriptor
// order; unique only asks for the video list's "each encoder once".
std::vector<const AVCodec*> RiffEncoders(const AVCodecTag* table, AVMediaType type, bool unique) {
  // av_codec_get_tag takes a null-terminated array of table pointers, so the single table is
  // wrapped with its terminator.
  const AVCodecTag* const tables[] = {table, nullptr};
  std::vector<const AVCodec*> list;
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d != nullptr; d = avcodec_descriptor_next(d)) {
    // A tag of 0 means the id has no row in the table; descriptors of the other media type are
    // skipped before the lookup.
    if (d->type != type || av_codec_get_tag(tables, d->id) == 0) continue;
    const AVCodec* codec = avcodec_find_encoder(d->id);
    if (codec == nullptr) continue;
    // With unique set, an encoder already in the list is not added again; the linear search runs
    // once per matching descriptor.
    if (unique && std::find(list.begin(), list.end(), codec) != list.end()) continue;
    list.push_back(codec);
  }
  return list;
}

// A filler value not named in the switch leaves all three lists empty; the MP3 filler leaves
// VideoCodecs empty.
_PAGE_LISTS BuildLists(_PROFILE_PAGES filler) {
  _PAGE_LISTS lists;
  switch (filler) {
    case PROFILE_PAGES_VCD:
      lists.Formats = MuxersNamed({"mpeg", "vcd"});
      lists.VideoCodecs = EncodersOf({AV_CODEC_ID_MPEG1VIDEO});
      lists.AudioCodecs = EncodersOf({AV_CODEC_ID_MP2});
      break;
    case PROFILE_PAGES_MPEG2:
      lists.Formats = MuxersNamed({"vob", "svcd", "dvd"});
      lists.VideoCodecs = EncodersOf({AV_CODEC_ID_MPEG2VIDEO});
      lists.AudioCodecs = EncodersOf({AV_CODEC_ID_MP2, AV_CODEC_ID_AC3});
      break;
    case PROFILE_PAGES_AVI:
      lists.Formats = MuxersNamed({"avi", "asf"});
      lists.VideoCodecs = RiffEncoders(avformat_get_riff_video_tags(), AVMEDIA_TYPE_VIDEO, true);
      lists.AudioCodecs = RiffEncoders(avformat_get_riff_audio_tags(), AVMEDIA_TYPE_AUDIO, false);
      break;
    case PROFILE_PAGES_MP3:
      lists.Formats = MuxersNamed({"mp4", "mp3", "mp2", "ac3", "ogg", "rm", "asf"});
      lists.AudioCodecs =
          EncodersOf({AV_CODEC_ID_AAC, AV_CODEC_ID_AC3, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_VORBIS});
      break;
  }
  return lists;
}

}  // namespace

// A null name returns null before any comparison; otherwise the registry is walked in registration
// order, so the first exact match wins.
const AVOutputFormat* FindMuxerByName(const char* name) {
  if (name == nullptr) return nullptr;
  void* it = nullptr;
  while (const AVOutputFormat* muxer = av_muxer_iterate(&it))
    if (std::strcmp(muxer->name, name) == 0) return muxer;
  return nullptr;
}

const std::vector<const AVOutputFormat*>& AllMuxersByName() {
  // The lambda runs once, on the first call, and its result is kept for the rest of the run.
  static const std::vector<const AVOutputFormat*> list = [] {
    std::vector<const AVOutputFormat*> all;
    void* it = nullptr;
    while (const AVOutputFormat* muxer = av_muxer_iterate(&it)) all.push_back(muxer);
    // stable_sort keeps registration order among equal names, which is what lets unique below keep
    // the first registered one.
    std::stable_sort(all.begin(), all.end(), NameLess);
    // A name registered twice is listed once (the first registered).
    all.erase(std::unique(
                  all.begin(), all.end(),
                  [](const AVOutputFormat* a, const AVOutputFormat* b) { return std::strcmp(a->name, b->name) == 0; }),
              all.end());
    return all;
  }();
  return list;
}

const _PAGE_LISTS& PageLists(_PROFILE_PAGES filler) {
  // Both arrays live for the whole run; built starts all false, and each slot is filled at most
  // once.
  static std::array<_PAGE_LISTS, 4> lists;
  static std::array<bool, 4> built{};
  // Any value outside 0..3, including a negative one that becomes huge as size_t, falls back to
  // slot 0. The index is cast back to the enum for BuildLists, so slot n always holds the lists of
  // the filler numbered n.
  const auto index = static_cast<size_t>(filler) < lists.size() ? static_cast<size_t>(filler) : 0;
  if (!built[index]) {
    lists[index] = BuildLists(static_cast<_PROFILE_PAGES>(index));
    built[index] = true;
  }
  return lists[index];
}
