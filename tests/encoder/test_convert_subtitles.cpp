// Subtitles burnt into a conversion as the disc shows them: with the
// program's default field operation (interpolation) and at the output size,
// the subtitle area of each subtitle's middle picture matches FFmpeg's
// overlay of FFmpeg's own decode of the unit onto the same picture, and
// pictures outside every display window carry no subtitle pixels. A
// subtitle stays 0.3 s after its end unless the next one starts first. The
// preview after a seek and a conversion that starts inside a display window
// show the subtitle on screen there, also when its unit lies before the
// position decoding starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "encoder/parsers.h"
#include "engine/engine.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

// One subtitle as FFmpeg's decoder draws it: straight RGBA at (x, y).
struct TheirSubtitle {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// Every subtitle of subpicture stream 0x20 + track, decoded by FFmpeg with
// the title set's palette.
std::vector<TheirSubtitle> TheirSubtitles(const std::string& video_ts, int track) {
  std::vector<TheirSubtitle> subs;
  const std::string vob = video_ts + "/VTS_01_1.VOB", ifo = video_ts + "/VTS_01_0.IFO";
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, vob.c_str(), nullptr, nullptr) != 0) return subs;
  int index = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0)
    for (unsigned s = 0; s < fmt->nb_streams; ++s)
      if (fmt->streams[s]->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE && fmt->streams[s]->id == 0x20 + track)
        index = static_cast<int>(s);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* ctx = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "ifo_palette", ifo.c_str(), 0);
  if (ctx && (avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) < 0 ||
              avcodec_open2(ctx, codec, &options) != 0))
    avcodec_free_context(&ctx);
  av_dict_free(&options);
  AVPacket* pkt = av_packet_alloc();
  while (ctx && pkt && av_read_frame(fmt, pkt) >= 0) {
    AVSubtitle sub{};
    int got = 0;
    if (pkt->stream_index == index && avcodec_decode_subtitle2(ctx, &sub, &got, pkt) >= 0 && got) {
      for (unsigned r = 0; r < sub.num_rects; ++r) {
        const AVSubtitleRect* rect = sub.rects[r];
        if (rect->type != SUBTITLE_BITMAP) continue;
        TheirSubtitle t{rect->x, rect->y, rect->w, rect->h, {}};
        const auto* colours = reinterpret_cast<const uint32_t*>(rect->data[1]);
        for (int y = 0; y < rect->h; ++y)
          for (int x = 0; x < rect->w; ++x) {
            const uint32_t c = colours[rect->data[0][y * rect->linesize[0] + x]];
            t.rgba.insert(t.rgba.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                         static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)});
          }
        subs.push_back(std::move(t));
      }
      avsubtitle_free(&sub);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return subs;
}

// Grey planes of a whole decode (ffmpeg, every picture as it is stored).
std::vector<std::vector<uint8_t>> GreyFrames(const std::string& input_args, int w, int h) {
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error " + input_args + " -vsync 0 -pix_fmt gray -f rawvideo -");
  std::vector<std::vector<uint8_t>> frames;
  const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t at = 0; at + size <= raw.size(); at += size)
    frames.emplace_back(raw.begin() + at, raw.begin() + at + size);
  return frames;
}

struct Region {
  int x1, y1, x2, y2;  // inclusive
};

// Likeness of two pictures inside a region: the correlation of their luma
// (1 for the same shapes; a strip of scrambled runs or a text of half its
// height scores far lower) and the mean absolute difference.
struct Likeness {
  double correlation = 0, mean_difference = 255;
};
Likeness Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, const Region& r) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, diff = 0;
  double n = 0;
  for (int y = r.y1; y <= r.y2; ++y)
    for (int x = r.x1; x <= r.x2; ++x) {
      const double u = a[static_cast<size_t>(y) * w + x], v = b[static_cast<size_t>(y) * w + x];
      sa += u;
      sb += v;
      saa += u * u;
      sbb += v * v;
      sab += u * v;
      diff += std::fabs(u - v);
      ++n;
    }
  Likeness l;
  if (n == 0) return l;
  const double cov = sab / n - sa / n * sb / n, va = saa / n - sa / n * sa / n, vb = sbb / n - sb / n * sb / n;
  l.correlation = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
  l.mean_difference = diff / n;
  return l;
}

struct SubsCase {
  const char* name;
  const char* profile;
  const char* file;
  int slot;                  // the item's subtitle slot (1: stream 0x20)
  std::vector<int> middles;  // each subtitle's middle picture, in order
  std::vector<int> without;  // pictures outside every display window
  // (subtitle, picture): pictures in the 0.3 s hold after a subtitle ends
  // with no other subtitle yet ...
  std::vector<std::pair<int, int>> held;
  // ... and in that hold once the next subtitle has started.
  std::vector<std::pair<int, int>> changeovers;
};

void PrintTo(const SubsCase& c, std::ostream* os) { *os << c.name; }

// Converts the session's clips into out, which must decode without an
// error, and reads the size of its pictures back.
void ConvertAndReadSize(ClipSessionHarness& w, const std::string& out, int* ow, int* oh) {
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  ASSERT_EQ(DecodeErrors(out), "");
  *ow = std::atoi(Probe(out, "v:0", "stream=width").c_str());
  *oh = std::atoi(Probe(out, "v:0", "stream=height").c_str());
  ASSERT_GT(*ow, 0);
  ASSERT_GT(*oh, 0);
}

class ConvertSubtitles : public ::testing::TestWithParam<SubsCase> {};

TEST_P(ConvertSubtitles, SubtitleAreaMatchesFfmpegsOverlayAndNothingOutsideItsTime) {
  const SubsCase& c = GetParam();
  const std::string set = media_path("subs/VIDEO_TS");
  const std::string scratch = scratch_dir(std::string("convert_subtitles_") + c.name);
  const std::string out = scratch + "/" + c.file;
  ClipSessionHarness w;
  w.item().SourceSettings.SubtitleTrack = c.slot;
  // The item's default field operation: the odd rows interpolated.
  ASSERT_EQ(w.item().SourceSettings.FieldOperation, 3);
  ASSERT_TRUE(w.Load(set, 0, 3));
  w.UseProfile(c.profile, out);
  opt_set_frame_rate(w->Options, "30000/1001");
  w.AddClip(0, 4);
  int ow = 0, oh = 0;
  ASSERT_NO_FATAL_FAILURE(ConvertAndReadSize(w, out, &ow, &oh));

  const std::vector<std::vector<uint8_t>> ours = GreyFrames("-i " + shell_quote(out) + " -map 0:v:0", ow, oh);
  const std::string scale = " -vf scale=" + std::to_string(ow) + ":" + std::to_string(oh);
  const std::string vob = shell_quote(set + "/VTS_01_1.VOB");
  const std::vector<std::vector<uint8_t>> plain = GreyFrames("-i " + vob + " -map 0:v:0" + scale, ow, oh);
  ASSERT_GE(plain.size(), 88u);
  ASSERT_GE(ours.size(), plain.size() - 2);

  const std::vector<TheirSubtitle> subs = TheirSubtitles(set, c.slot - 1);
  ASSERT_EQ(subs.size(), c.middles.size());
  // The overlay keeps a subtitle 10 lines inside the picture's top and
  // bottom: one that reaches nearer is moved in by the program, and so it
  // is in the reference. (FFmpeg's rectangle runs from the first to the
  // last line it draws.)
  const auto top_of = [](const TheirSubtitle& s) {
    int y = s.y;
    if (y + s.h - 1 >= 480 - 10) y = 480 - 10 - (s.h - 1);
    if (y <= 10) y = 10;
    return y;
  };
  // The subtitle's area at the output size, a little wider for the scaling.
  const auto area_of = [&](const TheirSubtitle& s) {
    const int y = top_of(s);
    return Region{std::max(0, s.x * ow / 720 - 2), std::max(0, y * oh / 480 - 2),
                  std::min(ow - 1, (s.x + s.w) * ow / 720 + 2), std::min(oh - 1, (y + s.h) * oh / 480 + 2)};
  };
  // Subtitle u shows on our picture k as on FFmpeg's overlay.
  const auto expect_shown = [&](size_t u, int k) {
    const TheirSubtitle& s = subs[u];
    const int y = top_of(s);
    ASSERT_LT(static_cast<size_t>(k), ours.size());
    // FFmpeg's overlay of its subtitle onto the same source picture, scaled
    // as the output is (in 4:4:4, where the overlay keeps odd positions).
    const std::string rgba = scratch + "/sub" + std::to_string(u) + ".rgba";
    ASSERT_TRUE(write_file(rgba, s.rgba.data(), s.rgba.size()));
    const std::string args =
        "-i " + vob + " -f rawvideo -pix_fmt rgba -s " + std::to_string(s.w) + "x" + std::to_string(s.h) + " -i " +
        shell_quote(rgba) + " -filter_complex " +
        shell_quote("[0:v:0]select=eq(n\\," + std::to_string(k) + ")[v];[v][1:v]overlay=" + std::to_string(s.x) + ":" +
                    std::to_string(y) + ":format=yuv444,scale=" + std::to_string(ow) + ":" + std::to_string(oh)) +
        " -frames:v 1";
    const std::vector<std::vector<uint8_t>> reference = GreyFrames(args, ow, oh);
    ASSERT_EQ(reference.size(), 1u) << "FFmpeg's overlay of subtitle " << u;
    const Region area = area_of(s);
    const Likeness l = Compare(ours[k], reference[0], ow, area);
    std::printf("%s: subtitle %zu at picture %d: correlation %.3f, mean difference %.1f\n", c.name, u, k, l.correlation,
                l.mean_difference);
    if (l.correlation <= 0.97) {
      // Both pictures beside the output, to be looked at.
      const std::string header = "P5 " + std::to_string(ow) + " " + std::to_string(oh) + " 255\n";
      for (const auto& [name, picture] : {std::pair{"ours", &ours[k]}, std::pair{"ffmpeg", &reference[0]}}) {
        std::string pgm = header;
        pgm.append(picture->begin(), picture->end());
        write_file(scratch + "/" + name + std::to_string(k) + ".pgm", pgm.data(), pgm.size());
      }
    }
    EXPECT_GT(l.correlation, 0.97) << "subtitle " << u << " at picture " << k;
    EXPECT_LT(l.mean_difference, 8) << "subtitle " << u << " at picture " << k;
    // The subtitle is there at all: the reference differs from the plain picture.
    EXPECT_LT(Compare(plain[k], reference[0], ow, area).correlation, 0.5) << "subtitle " << u;
  };
  for (size_t u = 0; u < subs.size(); ++u) expect_shown(u, c.middles[u]);
  // A subtitle with no successor stays 0.3 s after its end.
  for (const auto& [u, k] : c.held) expect_shown(u, k);
  // One that starts display ends the one before, also during that one's
  // hold: the two never show together.
  for (const auto& [u, k] : c.changeovers) {
    ASSERT_LT(static_cast<size_t>(u + 1), subs.size());
    expect_shown(u + 1, k);
    ASSERT_LT(static_cast<size_t>(k), std::min(ours.size(), plain.size()));
    const Region old_area = area_of(subs[u]);
    int worst = 0;
    for (int y = old_area.y1; y <= old_area.y2; ++y)
      for (int x = old_area.x1; x <= old_area.x2; ++x) {
        const size_t at = static_cast<size_t>(y) * ow + x;
        worst = std::max(worst, std::abs(ours[k][at] - plain[k][at]));
      }
    EXPECT_LT(worst, 24) << "subtitle " << u << " still shows at picture " << k << " after subtitle " << u + 1
                         << " started";
  }
  for (const int k : c.without) {
    ASSERT_LT(static_cast<size_t>(k), std::min(ours.size(), plain.size()));
    int worst = 0;
    for (size_t i = 0; i < plain[k].size(); ++i) worst = std::max(worst, std::abs(ours[k][i] - plain[k][i]));
    EXPECT_LT(worst, 24) << "picture " << k << " is outside every display window";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ConvertSubtitles,
    ::testing::Values(
        // "Hi" ends at 0.90 s, the sentence starts at 1.00 s, "EDGE" at 1.80 s
        // while the sentence's hold lasts to 2.00 s; "EDGE"'s lasts to 2.70 s.
        SubsCase{"mpeg2_first",
                 "MPEG-2 Video Format",
                 "subs.vob",
                 1,
                 {16, 40, 63},
                 {0, 2, 4, 84, 87, 89},
                 {{0, 28}, {2, 76}},
                 {{0, 31}, {0, 34}, {1, 55}, {1, 58}}},
        SubsCase{"vcd_first",
                 "VideoCD Format",
                 "subs.mpg",
                 1,
                 {16, 40, 63},
                 {0, 2, 4, 84, 87, 89},
                 {{0, 28}, {2, 76}},
                 {{0, 31}, {0, 34}, {1, 55}, {1, 58}}},
        // "Two" ends at 1.40 s, held to 1.70 s; the next starts at 2.00 s.
        SubsCase{"mpeg2_second", "MPEG-2 Video Format", "subs.vob", 2, {25, 72}, {0, 4, 7, 53, 55, 58}, {{0, 46}}, {}}),
    [](const ::testing::TestParamInfo<SubsCase>& info) { return std::string(info.param.name); });

// --- Seeks and clips that start inside a display window ---------------------------

// The luma plane of each picture of an ffmpeg decode, converted to pix_fmt
// (yuv420p keeps the decoder's own luma values; gray is what the
// conversion tests compare).
std::vector<std::vector<uint8_t>> LumaFrames(const std::string& input_args, int w, int h, const char* pix_fmt) {
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error " + input_args + " -vsync 0 -pix_fmt " + pix_fmt + " -f rawvideo -");
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t size = std::string(pix_fmt) == "yuv420p" ? luma * 3 / 2 : luma;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    frames.emplace_back(raw.begin() + at, raw.begin() + at + luma);
  return frames;
}

// The number of the first I picture (in display order) whose data lies at
// or after the sector: where a decode that starts at that sector begins.
int FirstIPictureFrom(const std::string& vob, int32_t sector) {
  const std::string csv = capture_command(
      "ffprobe -v error -select_streams v:0 -show_frames -show_entries "
      "frame=pkt_pos,pict_type -of csv=p=0 " +
      shell_quote(vob));
  // One line per picture, "position,type" and side data after it (some on
  // lines of their own).
  int k = 0;
  size_t at = 0;
  while (at < csv.size()) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    const std::string line = csv.substr(at, end - at);
    at = end + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma + 2 > line.size() ||
        std::string("IPB").find(line[comma + 1]) == std::string::npos ||
        (comma + 2 < line.size() && line[comma + 2] != ','))
      continue;
    if (line[comma + 1] == 'I' && std::atoll(line.substr(0, comma).c_str()) >= int64_t{sector} * 2048) return k;
    ++k;
  }
  return -1;
}

// What the disc shows on picture k of a subtitle track: FFmpeg's overlay of
// its decode of each subtitle onto the picture, compared inside the
// subtitle's area as the conversion tests compare it.
class TrackReference {
 public:
  TrackReference(const std::string& set, int slot, int w, int h, const char* pix_fmt, std::string scratch)
      : vob_(shell_quote(set + "/VTS_01_1.VOB")), w_(w), h_(h), pix_fmt_(pix_fmt), scratch_(std::move(scratch)) {
    subs_ = TheirSubtitles(set, slot - 1);
    scale_ = " -vf scale=" + std::to_string(w) + ":" + std::to_string(h);
    plain_ = LumaFrames("-i " + vob_ + " -map 0:v:0" + scale_, w, h, pix_fmt);
  }
  size_t Subtitles() const { return subs_.size(); }
  size_t Pictures() const { return plain_.size(); }

  // Subtitle u (-1: none) shows on our picture of source picture k, and no
  // other subtitle of the track does.
  void ExpectShows(const std::vector<uint8_t>& ours, int k, int u, const std::string& what) {
    ASSERT_LT(static_cast<size_t>(k), plain_.size()) << what;
    ASSERT_EQ(ours.size(), plain_[static_cast<size_t>(k)].size()) << what;
    for (size_t v = 0; v < subs_.size(); ++v) {
      const Region area = AreaOf(subs_[v]);
      if (static_cast<int>(v) == u) {
        const std::vector<uint8_t> reference = Overlay(v, k);
        ASSERT_FALSE(reference.empty()) << "FFmpeg's overlay of subtitle " << v;
        const Likeness l = Compare(ours, reference, w_, area);
        std::printf("%s: subtitle %zu on picture %d: correlation %.3f, mean difference %.1f\n", what.c_str(), v, k,
                    l.correlation, l.mean_difference);
        EXPECT_GT(l.correlation, 0.97) << what << ": subtitle " << v << " on picture " << k;
        EXPECT_LT(l.mean_difference, 8) << what << ": subtitle " << v << " on picture " << k;
        continue;
      }
      int worst = 0;
      for (int y = area.y1; y <= area.y2; ++y)
        for (int x = area.x1; x <= area.x2; ++x) {
          const size_t at = static_cast<size_t>(y) * w_ + x;
          worst = std::max(worst, std::abs(ours[at] - plain_[static_cast<size_t>(k)][at]));
        }
      EXPECT_LT(worst, 24) << what << ": subtitle " << v << " shows on picture " << k;
    }
  }

 private:
  // The subtitle's top as the overlay draws it (kept 10 lines inside the
  // picture) and its area at the compared size, a little wider for the scaling.
  static int TopOf(const TheirSubtitle& s) {
    int y = s.y;
    if (y + s.h - 1 >= 480 - 10) y = 480 - 10 - (s.h - 1);
    if (y <= 10) y = 10;
    return y;
  }
  Region AreaOf(const TheirSubtitle& s) const {
    const int y = TopOf(s);
    return Region{std::max(0, s.x * w_ / 720 - 2), std::max(0, y * h_ / 480 - 2),
                  std::min(w_ - 1, (s.x + s.w) * w_ / 720 + 2), std::min(h_ - 1, (y + s.h) * h_ / 480 + 2)};
  }
  std::vector<uint8_t> Overlay(size_t u, int k) const {
    const TheirSubtitle& s = subs_[u];
    const std::string rgba = scratch_ + "/sub" + std::to_string(u) + ".rgba";
    if (!write_file(rgba, s.rgba.data(), s.rgba.size())) return {};
    const std::string args =
        "-i " + vob_ + " -f rawvideo -pix_fmt rgba -s " + std::to_string(s.w) + "x" + std::to_string(s.h) + " -i " +
        shell_quote(rgba) + " -filter_complex " +
        shell_quote("[0:v:0]select=eq(n\\," + std::to_string(k) + ")[v];[v][1:v]overlay=" + std::to_string(s.x) + ":" +
                    std::to_string(TopOf(s)) + ":format=yuv444,scale=" + std::to_string(w_) + ":" +
                    std::to_string(h_)) +
        " -frames:v 1";
    std::vector<std::vector<uint8_t>> frames = LumaFrames(args, w_, h_, pix_fmt_);
    return frames.size() == 1 ? frames[0] : std::vector<uint8_t>{};
  }

  std::string vob_, scale_;
  int w_, h_;
  const char* pix_fmt_;
  std::string scratch_;
  std::vector<TheirSubtitle> subs_;
  std::vector<std::vector<uint8_t>> plain_;
};

struct SeekStep {
  double seconds;  // the seek's title time
  int picture;     // the picture the decode starts at there
  int shows;       // the subtitle on screen at that picture (-1: none)
};
struct SeekCase {
  const char* name;
  int slot;
  std::vector<SeekStep> seeks;
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekSubtitles : public ::testing::TestWithParam<SeekCase> {};

// The picture the clip window previews after a seek is the first one the
// decode starts at; it carries the subtitle the disc shows at its time,
// whether the subtitle's unit lies before the seek's target (read back) or
// after it in the multiplex, and none once every window has ended.
TEST_P(SeekSubtitles, PreviewAfterASeekShowsTheSubtitleOnScreen) {
  const SeekCase& c = GetParam();
  const std::string set = media_path("subs/VIDEO_TS");
  ClipSessionHarness w;
  w.item().SourceSettings.SubtitleTrack = c.slot;
  ASSERT_TRUE(w.Load(set, 0, 3));
  TrackReference reference(set, c.slot, 720, 480, "yuv420p", scratch_dir(std::string("seek_subtitles_") + c.name));
  ASSERT_GE(reference.Pictures(), 88u);
  ASSERT_GE(reference.Subtitles(), 2u);
  for (const SeekStep& step : c.seeks) {
    const std::string what = std::string(c.name) + " at " + std::to_string(step.seconds) + " s";
    ASSERT_TRUE(w->SeekToTime(step.seconds)) << what;
    ASSERT_EQ(FirstIPictureFrom(set + "/VTS_01_1.VOB", w->CurrentSector), step.picture) << what;
    _FRAME_INFO frame{};
    int32_t fw = 0, fh = 0;
    ASSERT_EQ(dec_get_last_frame(&frame, &fw, &fh), 1) << what;
    ASSERT_EQ(fw, 720);
    ASSERT_EQ(fh, 480);
    const std::vector<uint8_t> ours(frame.Y, frame.Y + 720 * 480);
    reference.ExpectShows(ours, step.picture, step.shows, what);
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, SeekSubtitles,
                         ::testing::Values(
                             // "Hi" 0.20-0.90 s (its unit at sector 24), the sentence 1.00-1.70 s
                             // (sector 43), "EDGE" 1.80-2.40 s held to 2.70 s (sector 65); I pictures
                             // 15, 45 and 60 start at sectors 13, 35 and 48. At picture 60 the
                             // sentence's unit lies before the target, and has given way to "EDGE".
                             SeekCase{
                                 "first", 1, {{0.2, 15, 0}, {1.2, 45, 1}, {1.7, 60, 2}, {0.0, 0, -1}, {1.7, 60, 2}}},
                             // "Two" 0.30-1.40 s held to 1.70 s (its unit at sector 28, before
                             // picture 45's), the thin sentence 2.00-2.80 s (sector 69).
                             SeekCase{"second", 2, {{1.2, 45, 0}, {2.2, 75, 1}, {0.0, 0, -1}, {1.2, 45, 0}}}),
                         [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

// A conversion that starts while a subtitle is on screen shows it on its
// first frames, and none once its hold has ended: at the engine (the seek a
// conversion's range starts with, past the subtitle's unit) and in a whole
// clip conversion.
TEST(ClipSubtitles, ConversionStartingInsideAWindowShowsTheSubtitleOnItsFirstFrames) {
  const std::string set = media_path("subs/VIDEO_TS");
  const std::string vob = set + "/VTS_01_1.VOB";
  const std::string scratch = scratch_dir("clip_subtitles");
  const std::string out = scratch + "/clip.vob";
  ClipSessionHarness w;
  w.item().SourceSettings.SubtitleTrack = 2;
  ASSERT_TRUE(w.Load(set, 0, 3));
  // "Two" is held to 1.70 s; its unit lies at sector 28. Frame j of a
  // conversion that starts at picture 45 shows source picture 45 + j:
  // pictures 45-47 show "Two", 53 and 55 (1.77 and 1.83 s) lie between its
  // hold and the next subtitle.
  const std::pair<int, int> frames[] = {{0, 0}, {1, 0}, {2, 0}, {8, -1}, {10, -1}};
  {
    const int32_t sector = w->TimeToSector(1.2);
    ASSERT_GT(sector, 28);
    ASSERT_EQ(FirstIPictureFrom(vob, sector), 45);
    ASSERT_EQ(dec_seek_streaming(sector), 1);
    TrackReference reference(set, 2, 720, 480, "yuv420p", scratch);
    std::vector<std::vector<uint8_t>> ours;
    for (int j = 0; j <= 10; ++j) {
      _FRAME_INFO frame{};
      int32_t fw = 0, fh = 0;
      ASSERT_EQ(dec_get_frame(&frame, &fw, &fh, nullptr, nullptr), 1) << "frame " << j;
      ASSERT_EQ(fw * fh, 720 * 480);
      ours.emplace_back(frame.Y, frame.Y + 720 * 480);
    }
    for (const auto& [j, shows] : frames)
      reference.ExpectShows(ours[static_cast<size_t>(j)], 45 + j, shows,
                            "frame " + std::to_string(j) + " after the seek");
  }
  ASSERT_TRUE(w.Load(set, 0, 3));
  w.UseProfile("MPEG-2 Video Format", out);
  opt_set_frame_rate(w->Options, "30000/1001");
  w.AddClip(1, 3);
  ASSERT_EQ(FirstIPictureFrom(vob, w->TimeToSector(1.0)), 45);
  int ow = 0, oh = 0;
  ASSERT_NO_FATAL_FAILURE(ConvertAndReadSize(w, out, &ow, &oh));
  const std::vector<std::vector<uint8_t>> ours = LumaFrames("-i " + shell_quote(out) + " -map 0:v:0", ow, oh, "gray");
  ASSERT_GE(ours.size(), 20u);
  TrackReference reference(set, 2, ow, oh, "gray", scratch);
  for (const auto& [j, shows] : frames)
    reference.ExpectShows(ours[static_cast<size_t>(j)], 45 + j, shows, "clip frame " + std::to_string(j));
}

// --- Display windows over titles with B pictures -----------------------------------

// The display window of each subtitle of stream 0x20 as FFmpeg reads the
// title: its unit's time stamp and start and stop times, in seconds from
// the title's first picture; the stop time includes the 0.3 s a subtitle
// stays after its stop.
struct Window {
  double start = 0, stop = 0;
};
std::vector<Window> TheirWindows(const std::string& vob) {
  std::vector<Window> windows;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, vob.c_str(), nullptr, nullptr) != 0) return windows;
  int sub = -1, video = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0)
    for (unsigned s = 0; s < fmt->nb_streams; ++s) {
      const AVCodecParameters* par = fmt->streams[s]->codecpar;
      if (par->codec_id == AV_CODEC_ID_DVD_SUBTITLE && fmt->streams[s]->id == 0x20) sub = static_cast<int>(s);
      if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(s);
    }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* ctx = sub >= 0 && video >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
  if (ctx &&
      (avcodec_parameters_to_context(ctx, fmt->streams[sub]->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) != 0))
    avcodec_free_context(&ctx);
  const double video_start = ctx ? fmt->streams[video]->start_time * av_q2d(fmt->streams[video]->time_base) : 0.0;
  AVPacket* pkt = av_packet_alloc();
  while (ctx && pkt && av_read_frame(fmt, pkt) >= 0) {
    AVSubtitle s{};
    int got = 0;
    if (pkt->stream_index == sub && pkt->pts != AV_NOPTS_VALUE && avcodec_decode_subtitle2(ctx, &s, &got, pkt) >= 0 &&
        got) {
      const double at = pkt->pts * av_q2d(fmt->streams[sub]->time_base) - video_start;
      windows.push_back({at + s.start_display_time / 1000.0, at + s.end_display_time / 1000.0 + 0.3});
      avsubtitle_free(&s);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return windows;
}

struct ReorderCase {
  const char* name;
  const char* set;  // under the test material
};
void PrintTo(const ReorderCase& c, std::ostream* os) { *os << c.name; }

class SubtitleWindows : public ::testing::TestWithParam<ReorderCase> {};

// Whatever the B pictures between the anchors, each subtitle's first and
// last output picture lie within one picture of its window: the first
// picture shown at or after its start, the last one shown by its stop and
// the 0.3 s after it.
TEST_P(SubtitleWindows, EverySubtitleIsOnThePicturesOfItsWindow) {
  const ReorderCase& c = GetParam();
  const std::string set = media_path(c.set);
  const std::string vob = set + "/VTS_01_1.VOB";
  const std::string out = scratch_dir(std::string("subtitle_windows_") + c.name) + "/out.vob";
  ClipSessionHarness w;
  w.item().SourceSettings.SubtitleTrack = 1;
  ASSERT_TRUE(w.Load(set, 0, 3));
  w.UseProfile("MPEG-2 Video Format", out);
  opt_set_frame_rate(w->Options, "30000/1001");
  w.AddClip(0, 3);
  int ow = 0, oh = 0;
  ASSERT_NO_FATAL_FAILURE(ConvertAndReadSize(w, out, &ow, &oh));
  const std::vector<std::vector<uint8_t>> ours = GreyFrames("-i " + shell_quote(out) + " -map 0:v:0", ow, oh);
  const std::string scale = " -vf scale=" + std::to_string(ow) + ":" + std::to_string(oh);
  const std::vector<std::vector<uint8_t>> plain = GreyFrames("-i " + shell_quote(vob) + " -map 0:v:0" + scale, ow, oh);
  ASSERT_EQ(plain.size(), 60u);
  ASSERT_GE(ours.size(), 58u);
  const std::vector<TheirSubtitle> subs = TheirSubtitles(set, 0);
  const std::vector<Window> windows = TheirWindows(vob);
  ASSERT_EQ(subs.size(), 2u);
  ASSERT_EQ(windows.size(), 2u);
  const double fps = 30000.0 / 1001.0;
  for (size_t u = 0; u < subs.size(); ++u) {
    const TheirSubtitle& s = subs[u];
    const Region area{s.x * ow / 720, s.y * oh / 480, std::min(ow - 1, (s.x + s.w) * ow / 720),
                      std::min(oh - 1, (s.y + s.h) * oh / 480)};
    // Output picture k shows the subtitle when many of its pixels there
    // differ from the plain picture.
    int first = -1, last = -1;
    for (size_t k = 0; k < std::min(ours.size(), plain.size()); ++k) {
      int changed = 0;
      for (int y = area.y1; y <= area.y2; ++y)
        for (int x = area.x1; x <= area.x2; ++x) {
          const size_t at = static_cast<size_t>(y) * ow + x;
          changed += std::abs(ours[k][at] - plain[k][at]) > 40;
        }
      if (changed > 100) {
        if (first < 0) first = static_cast<int>(k);
        last = static_cast<int>(k);
      }
    }
    const int want_first = static_cast<int>(std::ceil(windows[u].start * fps - 1e-6));
    const int want_last = static_cast<int>(std::floor(windows[u].stop * fps + 1e-6));
    std::printf("%s: subtitle %zu on pictures %d-%d, window %.3f-%.3f s (pictures %d-%d)\n", c.name, u, first, last,
                windows[u].start, windows[u].stop, want_first, want_last);
    EXPECT_NEAR(first, want_first, 1) << "subtitle " << u << " comes on";
    EXPECT_NEAR(last, want_last, 1) << "subtitle " << u << " goes off";
  }
}

INSTANTIATE_TEST_SUITE_P(BPictures, SubtitleWindows,
                         ::testing::Values(ReorderCase{"no_b", "subs_bf/bf0/VIDEO_TS"},
                                           ReorderCase{"one_b", "subs_bf/bf1/VIDEO_TS"},
                                           ReorderCase{"two_b", "subs_bf/bf2/VIDEO_TS"}),
                         [](const ::testing::TestParamInfo<ReorderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
