// Subtitles burnt into a conversion as the disc shows them: with the
// program's default field operation (interpolation) and at the output size,
// the subtitle area of each subtitle's middle picture matches FFmpeg's
// overlay of FFmpeg's own decode of the unit onto the same picture, and
// pictures outside every display window carry no subtitle pixels. A
// subtitle stays 0.3 s after its end unless the next one starts first.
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
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  ASSERT_EQ(DecodeErrors(out), "");
  const int ow = std::atoi(Probe(out, "v:0", "stream=width").c_str());
  const int oh = std::atoi(Probe(out, "v:0", "stream=height").c_str());
  ASSERT_GT(ow, 0);
  ASSERT_GT(oh, 0);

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

}  // namespace
