// Frame output: synthetic pictures and PCM handed to an output set up from a
// profile. Pictures whose size or chroma format changes between frames, the
// crop-only and pad-only paths with the pad colour, a 5.1 AC-3 stream at
// 48 kHz whose first block is padded as far as allowed, decoded pictures
// handed on by reference, scaled pictures handed on in reused planes, and
// pictures whose odd rows are interpolated scaled from their even rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
}

#include "encoder/frame_output.h"
#include "encoder/output_setup.h"
#include "encoder/parsers.h"
#include "encoder/profiles.h"
#include "engine/decoder/store.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

struct Output {
  _ENC_OPTIONS opt;
  _ENC_OUTPUT out;
  int32_t pending = 1;

  _OUT_STREAM* Stream(AVMediaType type) {
    for (_OUT_STREAM* os : out.Streams)
      if (os->Codec->codec_type == type) return os;
    return nullptr;
  }
  bool Open(int32_t source_w, int32_t source_h, AVPixelFormat source_format) {
    enc_prepare_options(&opt);
    return enc_open_output(&opt, &out) == 0 && enc_setup_streams(&opt, &out, source_w, source_h, source_format) == 0;
  }
  bool Finish() {
    bool ok = true;
    for (_OUT_STREAM* os : out.Streams) ok = ok && enc_flush_stream(&opt, opt.out_ctx[0], os) == 0;
    ok = ok && av_write_trailer(opt.out_ctx[0]) == 0;
    enc_close_output(&opt, &out);
    return ok;
  }
};

void UseProfile(_ENC_OPTIONS* opt, const char* profile, const std::string& file) {
  opt_set_defaults(opt);
  opt->frame_width = 720;
  opt->frame_height = 480;
  opt_apply_profile(FindOutputProfile(profile), opt);
  std::snprintf(opt->output_file, sizeof opt->output_file, "%s", file.c_str());
}

// A picture of one grey level.
AVFrame* Picture(int w, int h, AVPixelFormat format, uint8_t luma) {
  AVFrame* f = av_frame_alloc();
  f->width = w;
  f->height = h;
  f->format = format;
  EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? h : (format == AV_PIX_FMT_YUV420P ? h / 2 : h);
    std::memset(f->data[p], p == 0 ? luma : 128, static_cast<size_t>(f->linesize[p]) * rows);
  }
  return f;
}

TEST(PadColour, IntegerBt601) {
  struct Case {
    int32_t colour, y, u, v;
  } cases[] = {{0x0000FF, 76, 85, 255}, {0x000000, 0, 128, 128}, {0xFFFFFF, 255, 128, 128}};
  for (const Case& c : cases) {
    int32_t y, u, v;
    enc_pad_colour(c.colour, &y, &u, &v);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(u, c.u);
    EXPECT_EQ(v, c.v);
  }
}

// The output's geometry, worked out once for the stream set-up and the
// clip window's preview: an aspect the user set marks the samples as given;
// otherwise the picture keeps the shape of what the crop leaves of the
// source's, inside the user's pad bands: the frame is marked with the
// nearest shape the output can carry (Video CD and Super Video CD at 4:3,
// the aspect codes of MPEG-1 and MPEG-2), and a picture of another shape
// than that lies between further bands (of the black level, or of the pad
// colour when the user gave bands); unknown shapes leave the samples
// unmarked (shown square). The stream set-up makes exactly that frame.
TEST(OutputGeometry, UserSettingsWinOverTheSourcesShape) {
  struct Settings {
    const char* aspect;  // "" none
    int32_t frame_width, frame_height, pad_rows, pad_columns, crop_rows, crop_columns, pad_color;
  };
  struct Geometry {
    int32_t width, height;
    AVRational sample;  // 0/1: unmarked
    double display;
    int32_t pad_rows, pad_columns, crop_rows, crop_columns, pad_y;
    bool user;
  };
  struct Case {
    const char* what;
    const char* profile;
    double source_aspect;
    Settings set;
    Geometry want;
  };
  const Case cases[] = {
      {"open, 16:9",
       "MPEG-2 Video Format",
       16.0 / 9,
       {"", 720, 480, 0, 0, 0, 0, 0},
       {720, 480, {32, 27}, 16.0 / 9, 0, 0, 0, 0, 0, false}},
      {"open, 16:9 on Video CD",
       "VideoCD Format",
       16.0 / 9,
       {"", 352, 240, 0, 0, 0, 0, 0},
       {352, 240, {10, 11}, 4.0 / 3, 30, 0, 0, 0, 20, false}},
      {"open, 1:1 on Video CD",
       "VideoCD Format",
       1.0,
       {"", 352, 240, 0, 0, 0, 0, 0},
       {352, 240, {10, 11}, 4.0 / 3, 0, 44, 0, 0, 20, false}},
      {"open, shape unknown",
       "MPEG-2 Video Format",
       0.0,
       {"", 720, 480, 0, 0, 0, 0, 0},
       {720, 480, {0, 1}, 1.5, 0, 0, 0, 0, 0, false}},
      {"aspect 4:3",
       "MPEG-2 Video Format",
       16.0 / 9,
       {"4:3", 720, 480, 0, 0, 0, 0, 0},
       {720, 480, {8, 9}, 4.0 / 3, 0, 0, 0, 0, 0, true}},
      {"red pad rows: 16:9 kept between red columns",
       "MPEG-2 Video Format",
       16.0 / 9,
       {"", 720, 448, 16, 0, 0, 0, 0x0000FF},
       {720, 480, {32, 27}, 16.0 / 9, 16, 24, 0, 0, 76, true}},
      {"crop rows on Video CD: 2.13:1 left, between black rows",
       "VideoCD Format",
       16.0 / 9,
       {"", 352, 240, 0, 0, 40, 0, 0},
       {352, 240, {10, 11}, 4.0 / 3, 46, 0, 40, 0, 20, true}},
      {"open, 4:3 on MPEG-1: the nearest sample shape, 2.7% wide, kept by black columns",
       "MPEG-1 Video Format",
       4.0 / 3,
       {"", 720, 480, 0, 0, 0, 0, 0},
       {720, 480, {200, 219}, 1.5 * 200 / 219, 0, 10, 0, 0, 20, false}},
      {"crop with the shape unknown: unmarked",
       "MPEG-2 Video Format",
       0.0,
       {"", 720, 480, 0, 0, 8, 0, 0},
       {720, 480, {0, 1}, 1.5, 0, 0, 8, 0, 0, true}},
      {"aspect of the picture inside pad columns",
       "AVI - Audio-Video Interleaved",
       4.0 / 3,
       {"16:9", 640, 480, 0, 40, 0, 0, 0},
       {720, 480, {4, 3}, 2.0, 0, 40, 0, 0, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* extension = c.profile[0] == 'V' || c.profile[5] == '1' ? ".mpg" : c.profile[0] == 'A' ? ".avi" : ".vob";
    const std::string file = scratch_dir("output_geometry") + "/out" + extension;
    Output o;
    UseProfile(&o.opt, c.profile, file);
    o.opt.audio_disable = 1;
    if (c.set.aspect[0] != '\0') opt_set_aspect(&o.opt, c.set.aspect);
    o.opt.frame_width = c.set.frame_width;
    o.opt.frame_height = c.set.frame_height;
    o.opt.pad_top = o.opt.pad_bottom = c.set.pad_rows;
    o.opt.pad_left = o.opt.pad_right = c.set.pad_columns;
    o.opt.crop_top = o.opt.crop_bottom = c.set.crop_rows;
    o.opt.crop_left = o.opt.crop_right = c.set.crop_columns;
    o.opt.pad_color = c.set.pad_color;
    const _OUTPUT_GEOMETRY g = enc_output_geometry(&o.opt, c.source_aspect, 720, 480, 20);
    const Geometry& want = c.want;
    EXPECT_EQ(g.Width, want.width);
    EXPECT_EQ(g.Height, want.height);
    EXPECT_EQ(g.SampleAspect.num, want.sample.num);
    EXPECT_EQ(g.SampleAspect.den, want.sample.den);
    EXPECT_NEAR(g.DisplayAspect, want.display, 1e-9);
    EXPECT_EQ(g.PadTop, want.pad_rows);
    EXPECT_EQ(g.PadBottom, want.pad_rows);
    EXPECT_EQ(g.PadLeft, want.pad_columns);
    EXPECT_EQ(g.PadRight, want.pad_columns);
    EXPECT_EQ(g.CropTop, want.crop_rows);
    EXPECT_EQ(g.CropBottom, want.crop_rows);
    EXPECT_EQ(g.CropLeft, want.crop_columns);
    EXPECT_EQ(g.UserShaped, want.user);
    if (want.pad_rows || want.pad_columns) {
      EXPECT_EQ(g.PadY, want.pad_y);
    }
    // The stream is made by it.
    o.out.SourceAspect = c.source_aspect;
    o.out.SourceWidth = 720;
    o.out.SourceHeight = 480;
    o.out.BlackLevel = 20;
    ASSERT_TRUE(o.Open(720, 480, AV_PIX_FMT_YUV420P)) << o.out.ErrorText;
    _OUT_STREAM* video = o.Stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec->width, g.Width);
    EXPECT_EQ(video->Codec->height, g.Height);
    EXPECT_EQ(av_cmp_q(video->Codec->sample_aspect_ratio, g.SampleAspect), 0);
    EXPECT_EQ(video->PadTop, g.PadTop);
    EXPECT_EQ(video->PadBottom, g.PadBottom);
    EXPECT_EQ(video->PadLeft, g.PadLeft);
    EXPECT_EQ(video->PadRight, g.PadRight);
    EXPECT_EQ(video->PadY, g.PadY);
    EXPECT_EQ(video->PadU, g.PadU);
    EXPECT_EQ(video->CropTop, g.CropTop);
    EXPECT_EQ(video->CropLeft, g.CropLeft);
    for (int i = 0; i < 3; ++i) {
      AVFrame* f = Picture(720, 480, AV_PIX_FMT_YUV420P, 200);
      int32_t size = 0;
      EXPECT_EQ(enc_video_out(&o.opt, o.opt.out_ctx[0], &size, f, video, i * 40000), 0);
      av_frame_free(&f);
    }
    ASSERT_TRUE(o.Finish());
    // As ffprobe reads the file: the shape marked is one the format has
    // (MPEG-1's sample shapes are given to four digits); unmarked samples
    // are shown square.
    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_EQ(Probe(file, "v:0", "stream=width") + "x" + Probe(file, "v:0", "stream=height"),
              std::to_string(g.Width) + "x" + std::to_string(g.Height));
    int dw = 0, dh = 0;
    const std::string dar = Probe(file, "v:0", "stream=display_aspect_ratio");
    if (std::sscanf(dar.c_str(), "%d:%d", &dw, &dh) != 2 || dw <= 0 || dh <= 0) dw = g.Width, dh = g.Height;
    EXPECT_NEAR(double(dw) / dh / g.DisplayAspect, 1.0, 0.005) << dar;
  }
}

TEST(FrameOutput, DeinterlacingRebuildsTheBottomField) {
  _ENC_OPTIONS opt;
  AVFrame* f = Picture(16, 8, AV_PIX_FMT_YUV420P, 0);
  // Top-field lines 200, bottom-field lines 50 (chroma alike).
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < (p ? 4 : 8); ++r) std::memset(f->data[p] + r * f->linesize[p], r % 2 ? 50 : 200, p ? 8 : 16);
  EXPECT_EQ(enc_preprocess_picture(&opt, f), nullptr) << "off by default";
  opt.deinterlace = 1;
  uint8_t* buffer = enc_preprocess_picture(&opt, f);
  ASSERT_NE(buffer, nullptr);
  // (-1 4 2 4 -1)/8 over the lines around each bottom-field line (lines
  // r-2 .. r+2, the picture's edge lines repeated); the top field is kept.
  EXPECT_EQ(f->data[0][0], 200);
  EXPECT_EQ(f->data[0][2 * f->linesize[0]], 200);
  EXPECT_EQ(f->data[0][3 * f->linesize[0] + 5], (-50 + 4 * 200 + 2 * 50 + 4 * 200 - 50 + 4) >> 3);
  EXPECT_EQ(f->data[0][7 * f->linesize[0]], (-50 + 4 * 200 + 2 * 50 + 4 * 50 - 50 + 4) >> 3);
  EXPECT_EQ(f->data[1][1 * f->linesize[1]], (-200 + 4 * 200 + 2 * 50 + 4 * 200 - 50 + 4) >> 3);
  av_free(buffer);
  av_frame_free(&f);
}

TEST(FrameOutput, PicturesThatChangeSizeOrChromaFormatAreScaled) {
  const std::string file = scratch_dir("frame_output_sizes") + "/sizes.mpg";
  Output o;
  UseProfile(&o.opt, "VideoCD Format", file);
  ASSERT_TRUE(o.Open(720, 480, AV_PIX_FMT_YUV420P));
  _OUT_STREAM* video = o.Stream(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->VideoResample, 1);
  struct Geometry {
    int w, h;
    AVPixelFormat format;
  } geometries[] = {{720, 480, AV_PIX_FMT_YUV420P},
                    {352, 240, AV_PIX_FMT_YUV420P},
                    {704, 576, AV_PIX_FMT_YUV422P},
                    {16, 16, AV_PIX_FMT_YUV444P}};
  int64_t clock = 0;
  for (const Geometry& g : geometries)
    for (int i = 0; i < 8; ++i) {
      AVFrame* f = Picture(g.w, g.h, g.format, 100);
      int32_t size = 0;
      EXPECT_EQ(enc_video_out(&o.opt, o.opt.out_ctx[0], &size, f, video, clock), 0);
      av_frame_free(&f);
      clock += 33366;
    }
  ASSERT_TRUE(o.Finish());
  EXPECT_EQ(DecodeErrors(file), "");
  EXPECT_EQ(CountVideoFrames(file), 32);
}

// The luma level of every picture of a file as ffmpeg decodes it (mean of
// the picture's samples), in display order.
std::vector<double> LumaLevels(const std::string& file, int w, int h) {
  std::vector<double> levels;
  FILE* pipe =
      popen(("ffmpeg -nostdin -v error -i " + shell_quote(file) + " -f rawvideo -pix_fmt yuv420p -").c_str(), "r");
  if (pipe == nullptr) return levels;
  const size_t luma = size_t(w) * h;
  std::vector<uint8_t> picture(luma * 3 / 2);
  while (std::fread(picture.data(), 1, picture.size(), pipe) == picture.size()) {
    double sum = 0;
    for (size_t i = 0; i < luma; ++i) sum += picture[i];
    levels.push_back(sum / double(luma));
  }
  pclose(pipe);
  return levels;
}

// A scaled picture goes to the encoder in planes from the stream's pool,
// which the encoder may keep by reference while it holds the picture back;
// the planes come back for later pictures only once the encoder has let
// them go, so every picture of the output is the one handed in (a plane
// reused while the encoder still held it would show a later picture's
// level), whatever row layout the codec library asks for.
TEST(FrameOutput, ScaledPicturesGoOnInReusedPlanesTheEncoderKeeps) {
  const std::string file = scratch_dir("frame_output_pool") + "/pool.mpg";
  Output o;
  UseProfile(&o.opt, "VideoCD Format", file);
  ASSERT_TRUE(o.Open(720, 480, AV_PIX_FMT_YUV420P));
  _OUT_STREAM* video = o.Stream(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->VideoResample, 1);
  constexpr int kPictures = 40;
  std::set<const uint8_t*> planes;
  int64_t clock = 0;
  for (int i = 0; i < kPictures; ++i) {
    AVFrame* f = Picture(720, 480, AV_PIX_FMT_YUV420P, uint8_t(40 + 4 * i));
    int32_t size = 0;
    ASSERT_EQ(enc_video_out(&o.opt, o.opt.out_ctx[0], &size, f, video, clock), 0);
    av_frame_free(&f);
    clock += 33366;
    ASSERT_NE(video->PictTmp->buf[0], nullptr);
    planes.insert(video->PictTmp->data[0]);
  }
  EXPECT_LE(planes.size(), 8u);
  ASSERT_TRUE(o.Finish());
  EXPECT_EQ(DecodeErrors(file), "");
  const std::vector<double> levels = LumaLevels(file, 352, 240);
  ASSERT_EQ(levels.size(), size_t(kPictures));
  for (int i = 0; i < kPictures; ++i) EXPECT_NEAR(levels[size_t(i)], 40 + 4 * i, 1.5) << "picture " << i;
}

// A 4:2:0 picture of noise over a ramp. With interpolated, every odd row
// of each plane is the truncating average of the rows beside it (the last
// one a copy of the row above), as the engine's field interpolation makes
// them; else the odd rows are the even rows' negative.
AVFrame* FieldPicture(int w, int h, bool interpolated) {
  AVFrame* f = Picture(w, h, AV_PIX_FMT_YUV420P, 0);
  uint32_t seed = 12345;
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? h / 2 : h, cols = p ? w / 2 : w, stride = f->linesize[p];
    uint8_t* plane = f->data[p];
    for (int r = 0; r < rows; r += 2)
      for (int x = 0; x < cols; ++x) {
        seed = seed * 1103515245u + 12345u;
        plane[r * stride + x] = uint8_t(40 + (x + r) % 150 + (seed >> 27));
      }
    for (int r = 1; r < rows; r += 2)
      for (int x = 0; x < cols; ++x) {
        const int above = plane[(r - 1) * stride + x];
        const int below = r + 1 < rows ? plane[(r + 1) * stride + x] : above;
        plane[r * stride + x] = uint8_t(interpolated ? (above + below) >> 1 : 255 - above);
      }
  }
  return f;
}

// The samples of a 352x240 4:2:0 picture, plane after plane.
std::vector<uint8_t> VideoCdPlanes(const AVFrame* picture) {
  std::vector<uint8_t> samples;
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < (p ? 120 : 240); ++r) {
      const uint8_t* row = picture->data[p] + r * picture->linesize[p];
      samples.insert(samples.end(), row, row + (p ? 176 : 352));
    }
  return samples;
}

// The Video CD picture (352x240, 4:2:0) the output scales the picture to,
// with the stream told whether the odd rows are interpolated.
std::vector<uint8_t> VideoCdPicture(const AVFrame* picture, bool odd_rows_interpolated) {
  const std::string file = scratch_dir("frame_output_fields") + "/fields.mpg";
  Output o;
  UseProfile(&o.opt, "VideoCD Format", file);
  o.opt.audio_disable = 1;
  std::vector<uint8_t> scaled;
  if (!o.Open(picture->width, picture->height, AV_PIX_FMT_YUV420P)) {
    ADD_FAILURE() << o.out.ErrorText;
    return scaled;
  }
  _OUT_STREAM* video = o.Stream(AVMEDIA_TYPE_VIDEO);
  video->OddRowsInterpolated = odd_rows_interpolated ? 1 : 0;
  AVFrame* f = av_frame_clone(picture);
  int32_t size = 0;
  EXPECT_EQ(enc_video_out(&o.opt, o.opt.out_ctx[0], &size, f, video, 0), 0);
  av_frame_free(&f);
  scaled = VideoCdPlanes(video->PictTmp);
  EXPECT_TRUE(o.Finish());
  EXPECT_EQ(DecodeErrors(file), "");
  return scaled;
}

// A picture whose odd rows are interpolated is scaled to half its height
// from its even rows alone, into the picture that scaling it whole gives
// up to rounding.
TEST(FrameOutput, InterpolatedPicturesScaleToHalfHeightFromTheirEvenRows) {
  AVFrame* interpolated = FieldPicture(720, 480, true);
  AVFrame* other = FieldPicture(720, 480, false);
  const std::vector<uint8_t> whole = VideoCdPicture(interpolated, false);
  const std::vector<uint8_t> even = VideoCdPicture(interpolated, true);
  ASSERT_EQ(whole.size(), size_t(352 * 240 * 3 / 2));
  ASSERT_EQ(even.size(), whole.size());
  double squares = 0;
  int most = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    const int d = int(whole[i]) - int(even[i]);
    squares += d * d;
    most = std::max(most, std::abs(d));
  }
  EXPECT_LE(most, 3);
  EXPECT_GE(10 * std::log10(255.0 * 255.0 * double(whole.size()) / std::max(squares, 1.0)), 50.0);
  // The odd rows are not read: other odd rows under the same even rows
  // give the same picture.
  EXPECT_EQ(VideoCdPicture(other, true), even);
  // Told nothing of the kind, the output reads them.
  EXPECT_NE(VideoCdPicture(other, false), even);
  av_frame_free(&interpolated);
  av_frame_free(&other);
}

// Where the even rows alone do not make the picture (another height, a
// chroma format whose rows do not pair up by field, a crop that splits the
// chroma rows' pairs), every row is scaled even when the odd rows are
// said to be interpolated.
TEST(FrameOutput, OtherGeometriesScaleEveryRow) {
  struct Case {
    const char* what;
    int w, h;
    AVPixelFormat format;
    void (*set)(_ENC_OPTIONS*);
  } cases[] = {
      {"576 rows", 720, 576, AV_PIX_FMT_YUV420P, [](_ENC_OPTIONS*) {}},
      {"4:2:2", 720, 480, AV_PIX_FMT_YUV422P, [](_ENC_OPTIONS*) {}},
      {"crop of 2 rows", 720, 488, AV_PIX_FMT_YUV420P,
       [](_ENC_OPTIONS* o) {
         o->crop_top = 2;
         o->crop_bottom = 6;
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> outputs[2];
    for (int flag = 0; flag < 2; ++flag) {
      const std::string file = scratch_dir("frame_output_rows") + "/rows.mpg";
      Output o;
      UseProfile(&o.opt, "VideoCD Format", file);
      o.opt.audio_disable = 1;
      c.set(&o.opt);
      ASSERT_TRUE(o.Open(c.w, c.h, c.format)) << c.what << ": " << o.out.ErrorText;
      _OUT_STREAM* video = o.Stream(AVMEDIA_TYPE_VIDEO);
      video->OddRowsInterpolated = flag;
      AVFrame* f = Picture(c.w, c.h, c.format, 0);
      // Odd rows white, even rows black.
      for (int p = 0; p < 3; ++p) {
        const int rows = p && c.format == AV_PIX_FMT_YUV420P ? c.h / 2 : c.h;
        for (int r = 1; r < rows; r += 2) std::memset(f->data[p] + r * f->linesize[p], 235, size_t(f->linesize[p]));
      }
      int32_t size = 0;
      EXPECT_EQ(enc_video_out(&o.opt, o.opt.out_ctx[0], &size, f, video, 0), 0) << c.what;
      av_frame_free(&f);
      outputs[flag] = VideoCdPlanes(video->PictTmp);
      EXPECT_TRUE(o.Finish()) << c.what;
    }
    EXPECT_EQ(outputs[0], outputs[1]) << c.what;
    EXPECT_NEAR(outputs[1][120 * 352 + 176], 235 / 2, 30) << c.what << ": the odd rows count";
  }
}

struct PathCase {
  const char* what;
  int32_t source_w, source_h;
  void (*set)(_ENC_OPTIONS*);
  int crop, pad;
};

TEST(FrameOutput, CropOnlyAndPadOnlyPaths) {
  const PathCase cases[] = {
      {"pad", 352, 256,
       [](_ENC_OPTIONS* o) {
         o->frame_width = 352;
         o->frame_height = 256;
         o->pad_top = o->pad_bottom = 16;
         o->pad_color = 0x0000FF;
       },
       0, 1},
      {"crop", 720, 576, [](_ENC_OPTIONS* o) { o->crop_top = o->crop_bottom = 48; }, 1, 0},
  };
  for (const PathCase& c : cases) {
    const std::string file = scratch_dir("frame_output_paths") + "/path.mpg";
    Output o;
    UseProfile(&o.opt, "MPEG-1 Video Format", file);
    o.opt.audio_disable = 1;
    c.set(&o.opt);
    ASSERT_TRUE(o.Open(c.source_w, c.source_h, AV_PIX_FMT_YUV420P)) << c.what << ": " << o.out.ErrorText;
    _OUT_STREAM* video = o.Stream(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video->VideoCrop, c.crop) << c.what;
    EXPECT_EQ(video->VideoPad, c.pad) << c.what;
    EXPECT_EQ(video->VideoResample, 0) << c.what;
    for (int i = 0; i < 10; ++i) {
      AVFrame* f = Picture(c.source_w, c.source_h, AV_PIX_FMT_YUV420P, 200);
      int32_t size = 0;
      EXPECT_EQ(enc_video_out(&o.opt, o.opt.out_ctx[0], &size, f, video, i * 40000), 0);
      av_frame_free(&f);
    }
    ASSERT_TRUE(o.Finish());
    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_EQ(CountVideoFrames(file), 10) << c.what;
    // Rows of the picture's middle, and the top pad band in the pad colour.
    const std::string raw = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                            " -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    const int w = c.pad ? 352 : 720, h = c.pad ? 288 : 480;
    ASSERT_EQ(raw.size(), size_t(w * h * 3 / 2)) << c.what;
    EXPECT_NEAR(static_cast<unsigned char>(raw[size_t(h / 2) * w + w / 2]), 200, 6) << c.what;
    if (c.pad) {
      EXPECT_NEAR(static_cast<unsigned char>(raw[size_t(4) * w + w / 2]), 76, 6);
      EXPECT_NEAR(static_cast<unsigned char>(raw[size_t(h - 4) * w + w / 2]), 76, 6);
    }
  }
}

TEST(FrameOutput, SurroundAc3At48kHzTakesALargeFirstPad) {
  // A raw AC-3 file: ffmpeg's program-stream reader stumbles over long
  // AC-3 streams of its own making, which is not what is tested here.
  const std::string file = scratch_dir("frame_output_ac3") + "/surround.ac3";
  Output o;
  UseProfile(&o.opt, "MPEG-2 Video Format", file);
  o.opt.out_format = av_guess_format("ac3", nullptr, nullptr);
  o.opt.video_disable = 1;
  opt_set_audio_codec(&o.opt, "ac3");
  o.opt.audio_channels = 6;
  o.opt.audio_sample_rate = 48000;
  o.opt.audio_bitrate = 384000;
  ASSERT_TRUE(o.Open(720, 480, AV_PIX_FMT_YUV420P)) << o.out.ErrorText;
  _OUT_STREAM* audio = o.Stream(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Codec->ch_layout.nb_channels, 6);
  // The first block arrives 2 s late: it is padded up to 32768 samples of
  // pad and block, and the start stays pending.
  std::vector<int16_t> pcm(2 * 1764, 1000);
  ASSERT_EQ(enc_audio_out(&o.opt, o.opt.out_ctx[0], int32_t(pcm.size() * 2), pcm.data(), audio, 2000000, &o.pending),
            0);
  EXPECT_EQ(o.pending, 1);
  EXPECT_GT(audio->SyncOpts + av_audio_fifo_size(audio->Fifo), 32768 * 48000 / 44100 - 64);
  // Later blocks catch up and the start is then aligned.
  int64_t clock = 2040000;
  for (int i = 0; i < 50; ++i, clock += 40000)
    ASSERT_EQ(enc_audio_out(&o.opt, o.opt.out_ctx[0], int32_t(pcm.size() * 2), pcm.data(), audio, clock, &o.pending),
              0);
  EXPECT_EQ(o.pending, 0);
  ASSERT_TRUE(o.Finish());
  EXPECT_EQ(DecodeErrors(file), "");
  EXPECT_EQ(Probe(file, "a:0", "stream=codec_name"), "ac3");
  EXPECT_EQ(Probe(file, "a:0", "stream=channels"), "6");
  EXPECT_EQ(Probe(file, "a:0", "stream=sample_rate"), "48000");
}

// A decoded picture goes to the encoder by reference: its planes stay the
// engine's, held while any reference lives (past the frames after it and a
// close of the session, which the address sanitizer watches), and are given
// back with the last reference. Planes that are not the session's stay a
// plain view, which the encoder copies.
TEST(FrameOutput, DecodedPicturesGoOnByReferenceAndAreHeldWhileReferenced) {
  ClipSessionHarness w;
  w.decode_mode = DEC_MODE_VIDEO;
  ASSERT_TRUE(w.Load(media_path("ntsc/VIDEO_TS"), 0, 3));
  _FRAME_INFO frame{};
  int32_t width = 0, height = 0, values = 0;
  int16_t* pcm = nullptr;
  ASSERT_EQ(dec_get_frame(&frame, &width, &height, &pcm, &values), 1);
  AVFrame* picture = av_frame_alloc();
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = width;
  picture->height = height;
  uint8_t* const planes[3] = {frame.Y, frame.Cb, frame.Cr};
  for (int p = 0; p < 3; ++p) {
    picture->data[p] = planes[p];
    picture->linesize[p] = p ? width / 2 : width;
  }
  ASSERT_TRUE(enc_reference_decoded_picture(picture));
  const size_t luma = size_t(width) * height, chroma = luma / 4;
  const std::vector<uint8_t> y(frame.Y, frame.Y + luma), cr(frame.Cr, frame.Cr + chroma);
  // What an encoder keeps: a reference to the same planes, not a copy.
  AVFrame* kept = av_frame_alloc();
  ASSERT_EQ(av_frame_ref(kept, picture), 0);
  EXPECT_EQ(kept->data[0], frame.Y);
  EXPECT_EQ(kept->data[2], frame.Cr);
  av_frame_free(&picture);
  for (int i = 0; i < 40; ++i) {
    _FRAME_INFO next{};
    if (!dec_get_frame(&next, &width, &height, &pcm, &values)) break;
    EXPECT_NE(next.Y, kept->data[0]) << i;
  }
  dec_close();
  EXPECT_EQ(std::vector<uint8_t>(kept->data[0], kept->data[0] + luma), y);
  EXPECT_EQ(std::vector<uint8_t>(kept->data[2], kept->data[2] + chroma), cr);
  EXPECT_EQ(store_pool_pictures(), 1);
  av_frame_free(&kept);
  EXPECT_EQ(store_pool_pictures(), 0);

  std::vector<uint8_t> own(size_t(64) * 48 * 3 / 2, 100);
  AVFrame* view = av_frame_alloc();
  view->format = AV_PIX_FMT_YUV420P;
  view->width = 64;
  view->height = 48;
  for (int p = 0; p < 3; ++p) {
    view->data[p] = own.data() + (p ? 64 * 48 + (p - 1) * 32 * 24 : 0);
    view->linesize[p] = p ? 32 : 64;
  }
  EXPECT_FALSE(enc_reference_decoded_picture(view));
  EXPECT_EQ(view->buf[0], nullptr);
  av_frame_free(&view);
}

}  // namespace
