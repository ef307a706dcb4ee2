// Subpicture units made by spumux, and units built by hand for what spumux
// does not write (odd sizes, end-of-line codes of every colour, partial
// contrasts), decode to the picture that FFmpeg's DVD subtitle decoder gives
// for the same units: the same palette entry and the same contrast at every
// pixel of the frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "engine/decoder/demux.h"
#include "engine/decoder/spu.h"
#include "engine/source/title.h"
#include "support/spu_units.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

constexpr int kW = 720, kH = 480;

// A palette both decoders are given, every entry told apart by each of its
// components: ours as (Y, Cr, Cb), FFmpeg's as RGB.
uint8_t OurY(int i) { return static_cast<uint8_t>(16 + 13 * i); }
uint8_t OurCr(int i) { return static_cast<uint8_t>(240 - 11 * i); }
uint8_t OurCb(int i) { return static_cast<uint8_t>(30 + 7 * i); }
uint32_t TheirRgb(int i) { return static_cast<uint32_t>((10 + 15 * i) << 16 | (250 - 9 * i) << 8 | (5 + 3 * i)); }

std::string TheirPaletteOption() {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    char entry[16];
    std::snprintf(entry, sizeof entry, "%s%06x", i ? "," : "", TheirRgb(i));
    text += entry;
  }
  return text;
}

int EntryOfRgb(uint32_t rgb) {
  for (int i = 0; i < 16; ++i)
    if (TheirRgb(i) == (rgb & 0xFFFFFF)) return i;
  return -1;
}

int EntryOfOurs(uint8_t y, uint8_t cr, uint8_t cb) {
  for (int i = 0; i < 16; ++i)
    if (OurY(i) == y && OurCr(i) == cr && OurCb(i) == cb) return i;
  return -1;
}

// One unit's picture: palette entry and contrast nibble per pixel (-1 and 0
// where nothing is drawn).
struct UnitPicture {
  std::vector<int> entry = std::vector<int>(kW * kH, -1);
  std::vector<int> contrast = std::vector<int>(kW * kH, 0);
  int x1 = kW, y1 = kH, x2 = -1, y2 = -1;  // drawn pixels' bounds
  void Mark(int x, int y) {
    x1 = std::min(x1, x);
    y1 = std::min(y1, y);
    x2 = std::max(x2, x);
    y2 = std::max(y2, y);
  }
};

// FFmpeg's picture of a decoded subtitle. Its alpha is the contrast nibble
// times 17 (0..255); ours is the nibble times 16, so both are compared as
// the nibble.
UnitPicture TheirPicture(const AVSubtitle& sub) {
  UnitPicture p;
  for (unsigned r = 0; r < sub.num_rects; ++r) {
    const AVSubtitleRect* rect = sub.rects[r];
    if (rect->type != SUBTITLE_BITMAP) continue;
    const auto* colours = reinterpret_cast<const uint32_t*>(rect->data[1]);
    for (int y = 0; y < rect->h; ++y)
      for (int x = 0; x < rect->w; ++x) {
        const int px = rect->x + x, py = rect->y + y;
        if (px < 0 || py < 0 || px >= kW || py >= kH) continue;
        const uint32_t argb = colours[rect->data[0][y * rect->linesize[0] + x]];
        const int alpha = static_cast<int>(argb >> 24);
        if (alpha == 0) continue;
        EXPECT_EQ(alpha % 17, 0) << "contrast of FFmpeg's pixel " << px << "," << py;
        const size_t at = static_cast<size_t>(py) * kW + px;
        p.contrast[at] = alpha / 17;
        p.entry[at] = EntryOfRgb(argb);
        p.Mark(px, py);
      }
  }
  return p;
}

UnitPicture OurPicture() {
  UnitPicture p;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t at = static_cast<size_t>(y) * kW + x;
      const uint8_t alpha = spu_state.planes[3][at];
      if (alpha == 0) continue;
      EXPECT_EQ(alpha % 16, 0) << "contrast of our pixel " << x << "," << y;
      p.contrast[at] = alpha / 16;
      p.entry[at] = EntryOfOurs(spu_state.planes[0][at], spu_state.planes[2][at], spu_state.planes[1][at]);
      p.Mark(x, y);
    }
  return p;
}

// Compares two pictures; returns the pixels that differ and describes the
// first few.
int64_t Differences(const UnitPicture& ours, const UnitPicture& theirs, std::string* first) {
  int64_t differ = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t at = static_cast<size_t>(y) * kW + x;
      if (ours.contrast[at] == theirs.contrast[at] && ours.entry[at] == theirs.entry[at]) continue;
      if (++differ <= 5) {
        char line[160];
        std::snprintf(line, sizeof line, "\n  at %d,%d: ours entry %d contrast %d, FFmpeg's entry %d contrast %d", x, y,
                      ours.entry[at], ours.contrast[at], theirs.entry[at], theirs.contrast[at]);
        *first += line;
      }
    }
  return differ;
}

// FFmpeg's DVD subtitle decoder on the shared palette.
AVCodecContext* OpenTheirDecoder(const AVCodecParameters* par) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
  if (codec == nullptr) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "palette", TheirPaletteOption().c_str(), 0);
  if ((par && avcodec_parameters_to_context(ctx, par) < 0) || avcodec_open2(ctx, codec, &options) != 0)
    avcodec_free_context(&ctx);
  av_dict_free(&options);
  return ctx;
}

struct TrackCase {
  int track;  // subpicture stream 0x20 + track
  int units;  // units of the track in the material
};

class SpuReference : public ::testing::Test {
 protected:
  void SetUp() override {
    title_ = static_cast<_TITLE_INFO*>(std::calloc(1, sizeof(_TITLE_INFO)));
    ASSERT_NE(title_, nullptr);
    for (int i = 0; i < 16; ++i) {
      title_->Palette[i][0] = OurY(i);
      title_->Palette[i][1] = OurCr(i);
      title_->Palette[i][2] = OurCb(i);
    }
    saved_ = src_titles;
    src_titles.Count = 1;
    src_titles.Items = title_;
    dec_title = 0;
    dec_sub_palette = 1;
    dec_sub_offset = 0;
    ps_demux_reset();
    spu_set_geometry(kW, kH, 1);
    spu_reset();
  }
  void TearDown() override {
    spu_free();
    dec_title = -1;
    dec_sub_palette = 0;
    src_titles = saved_;
    std::free(title_);
  }
  _TITLE_INFO* title_ = nullptr;
  _TITLE_LIST saved_{};
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << "track " << c.track; }

class SpumuxTracks : public SpuReference, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(SpumuxTracks, EveryUnitMatchesFfmpegsDecodePixelByPixel) {
  const TrackCase& c = GetParam();
  const std::string vob = media_path("subs/VIDEO_TS/VTS_01_1.VOB");
  AVFormatContext* fmt = nullptr;
  ASSERT_EQ(avformat_open_input(&fmt, vob.c_str(), nullptr, nullptr), 0) << vob;
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  int index = -1;
  for (unsigned s = 0; s < fmt->nb_streams; ++s)
    if (fmt->streams[s]->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE && fmt->streams[s]->id == 0x20 + c.track)
      index = static_cast<int>(s);
  ASSERT_GE(index, 0) << "no subpicture stream 0x" << std::hex << 0x20 + c.track;
  AVCodecContext* ctx = OpenTheirDecoder(fmt->streams[index]->codecpar);
  ASSERT_NE(ctx, nullptr);

  AVPacket* pkt = av_packet_alloc();
  int units = 0;
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index) {
      // Ours takes the same payloads, unit by unit as they complete.
      spu_gather_packet(pkt->data, pkt->size);
      AVSubtitle sub{};
      int got = 0;
      ASSERT_GE(avcodec_decode_subtitle2(ctx, &sub, &got, pkt), 0);
      if (got) {
        ++units;
        const UnitPicture theirs = TheirPicture(sub);
        const UnitPicture ours = OurPicture();
        std::string first;
        const int64_t differ = Differences(ours, theirs, &first);
        EXPECT_EQ(differ, 0) << "unit " << units << " of track " << c.track << ": FFmpeg draws " << theirs.x1 << ","
                             << theirs.y1 << " to " << theirs.x2 << "," << theirs.y2 << ", ours " << ours.x1 << ","
                             << ours.y1 << " to " << ours.x2 << "," << ours.y2 << first;
        EXPECT_GT(theirs.x2, theirs.x1) << "unit " << units << " draws nothing";
        avsubtitle_free(&sub);
      }
    }
    av_packet_unref(pkt);
  }
  EXPECT_EQ(units, c.units);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
}

INSTANTIATE_TEST_SUITE_P(Tracks, SpumuxTracks, ::testing::Values(TrackCase{0, 3}, TrackCase{1, 2}),
                         [](const auto& info) { return "track" + std::to_string(info.param.track); });

// Lines of runs drawn from a fixed sequence: lengths from every code size,
// values 0-3; each line is filled exactly, or (with end codes) cut short by
// an end-of-line code of a drawn value.
std::vector<std::vector<std::pair<int, int>>> RandomLines(int width, int height, bool end_codes, uint32_t seed) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 8);
  };
  static constexpr int kLongest[4] = {3, 15, 63, 255};
  std::vector<std::vector<std::pair<int, int>>> lines(static_cast<size_t>(height));
  for (auto& line : lines) {
    int left = width;
    while (left > 0) {
      if (end_codes && next() % 5 == 0) {
        line.emplace_back(0, next() % 4);
        break;
      }
      const int n = 1 + next() % std::min(left, kLongest[next() % 4]);
      line.emplace_back(n, next() % 4);
      left -= n;
    }
  }
  return lines;
}

struct HandCase {
  const char* name;
  int x1, x2, y1, y2;
  uint16_t color, contrast;
  bool end_codes;
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandMadeUnits : public SpuReference, public ::testing::WithParamInterface<HandCase> {};

TEST_P(HandMadeUnits, MatchFfmpegsDecodePixelByPixel) {
  const HandCase& c = GetParam();
  UnitSpec spec;
  spec.x1 = c.x1;
  spec.x2 = c.x2;
  spec.y1 = c.y1;
  spec.y2 = c.y2;
  spec.color = c.color;
  spec.contrast = c.contrast;
  spec.lines = RandomLines(c.x2 - c.x1 + 1, c.y2 - c.y1 + 1, c.end_codes, 77u + static_cast<uint32_t>(c.x1));
  const std::vector<uint8_t> unit = BuildUnit(spec);

  AVCodecContext* ctx = OpenTheirDecoder(nullptr);
  ASSERT_NE(ctx, nullptr);
  AVPacket* pkt = av_packet_alloc();
  ASSERT_EQ(av_new_packet(pkt, static_cast<int>(unit.size())), 0);
  std::memcpy(pkt->data, unit.data(), unit.size());
  AVSubtitle sub{};
  int got = 0;
  ASSERT_GE(avcodec_decode_subtitle2(ctx, &sub, &got, pkt), 0);
  ASSERT_TRUE(got) << "FFmpeg took no subtitle from the unit";
  spu_gather_packet(unit.data(), static_cast<int32_t>(unit.size()));
  const UnitPicture theirs = TheirPicture(sub);
  const UnitPicture ours = OurPicture();
  std::string first;
  EXPECT_EQ(Differences(ours, theirs, &first), 0)
      << "FFmpeg draws " << theirs.x1 << "," << theirs.y1 << " to " << theirs.x2 << "," << theirs.y2 << ", ours "
      << ours.x1 << "," << ours.y1 << " to " << ours.x2 << "," << ours.y2 << first;
  EXPECT_GT(theirs.x2, theirs.x1) << "the unit draws nothing";
  avsubtitle_free(&sub);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandMadeUnits,
                         ::testing::Values(
                             // Odd width and height, touching the right and bottom edges.
                             HandCase{"odd_corner", 683, 719, 457, 479, 0xA5C3, 0x9F40, false},
                             HandCase{"odd_corner_end_codes", 683, 719, 457, 479, 0x1234, 0xF7A3, true},
                             // End-of-line codes of every colour on a wide line, partial contrasts.
                             HandCase{"end_codes", 101, 401, 33, 41, 0xE0D7, 0x58CF, true},
                             // The whole width from the top left corner, long runs.
                             HandCase{"full_width", 0, 719, 0, 4, 0x6B29, 0xFEDC, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
