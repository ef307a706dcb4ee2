// The video decoder against ffmpeg: streams of every coding tool the decoder
// supports, made at test time, decoded through the elementary-stream path
// with each inverse transform and compared picture by picture with ffmpeg's
// decode of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/testsupport.h"
#include "support/video_streams.h"
#include "support/video_synth.h"

using sylvo_test::VideoPicture;
using sylvo_test::VideoStreamRecipe;

namespace {

// The ffmpeg encodes end with ENCODE (the options that make them the same on
// every machine) before the output format.
#define LAVFI(size, rate, frames) SYLVO_FFMPEG " -f lavfi -i testsrc2=s=" size ":r=" rate " -frames:v " frames
#define ENCODE SYLVO_FFMPEG_VIDEO_OUT
#define Y4M_INTERLACED(size, rate, frames) \
  LAVFI(size, rate, frames) " -vf setfield=tff -pix_fmt yuv420p" SYLVO_FFMPEG_OUT " -f yuv4mpegpipe - | "
#define MPEG2ENC "mpeg2enc -M 0"

// A custom matrix pair (64 values each).
#define MATRIX_A                                                             \
  "8,12,14,16,18,20,22,24,12,14,16,18,20,22,24,26,14,16,18,20,22,24,26,28,"  \
  "16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34," \
  "22,24,26,28,30,32,34,36,24,26,28,30,32,34,36,38"
#define MATRIX_B                                                             \
  "20,20,21,21,22,22,23,23,20,21,21,22,22,23,23,24,21,21,22,22,23,23,24,24," \
  "21,22,22,23,23,24,24,25,22,22,23,23,24,24,25,25,22,23,23,24,24,25,25,26," \
  "23,23,24,24,25,25,26,26,23,24,24,25,25,26,26,27"

const VideoStreamRecipe kStreams[] = {
    {"mpeg1_352x240.m1v",
     LAVFI("352x240", "30000/1001", "15") " -c:v mpeg1video -g 12 -bf 2 -b:v 1500k" ENCODE " -f mpeg1video OUT",
     "yuv420p"},
    {"mpeg2_720x480p.m2v",
     LAVFI("720x480", "30000/1001", "10") " -c:v mpeg2video -g 9 -bf 2 -b:v 6M" ENCODE " -f mpeg2video OUT", "yuv420p"},
    {"mpeg2_720x576p.m2v",
     LAVFI("720x576", "25", "10") " -c:v mpeg2video -g 9 -bf 2 -b:v 6M" ENCODE " -f mpeg2video OUT", "yuv420p"},
    {"interlaced_tff.m2v",
     LAVFI("352x480", "30000/1001", "12") " -vf setfield=tff -c:v mpeg2video -flags +ildct+ilme "
                                          "-top 1 -g 12 -bf 2 -b:v 3M" ENCODE " -f mpeg2video OUT",
     "yuv420p"},
    {"interlaced_bff.m2v",
     LAVFI("352x480", "30000/1001", "12") " -vf setfield=bff -c:v mpeg2video -flags +ildct+ilme "
                                          "-top 0 -g 12 -bf 2 -b:v 3M" ENCODE " -f mpeg2video OUT",
     "yuv420p"},
    {"mpeg2enc_interlaced.m2v",
     Y4M_INTERLACED("352x480", "30000/1001", "12") MPEG2ENC " -v 0 -f 3 -I 1 -b 3000 -g 12 -G 12 -o OUT", "yuv420p"},
    {"mpeg2enc_dualprime.m2v",
     Y4M_INTERLACED("352x480", "30000/1001", "12") MPEG2ENC " -v 0 -f 3 -I 1 -R 0 --dualprime-mpeg2 "
                                                            "-b 3000 -g 12 -G 12 -o OUT",
     "yuv420p"},
    {"scan_vlc_nonlinear.m2v",
     LAVFI("352x288", "25", "12") " -c:v mpeg2video -alternate_scan 1 -intra_vlc 1 "
                                  "-non_linear_quant 1 -qmax 28 -g 12 -bf 2 -b:v 2M" ENCODE " -f mpeg2video OUT",
     "yuv420p"},
    {"matrices_dc10.m2v",
     LAVFI("352x288", "25", "12") " -c:v mpeg2video -intra_matrix " MATRIX_A " -inter_matrix " MATRIX_B
                                  " -dc 10 -g 12 -bf 2 -b:v 3M" ENCODE " -f mpeg2video OUT",
     "yuv420p"},
    {"dc9.m2v", LAVFI("352x288", "25", "12") " -c:v mpeg2video -dc 9 -g 12 -bf 2 -b:v 2M" ENCODE " -f mpeg2video OUT",
     "yuv420p"},
    {"chroma422.m2v",
     LAVFI("352x288", "25", "12") " -pix_fmt yuv422p -c:v mpeg2video -g 12 -bf 2 -b:v 3M" ENCODE " -f mpeg2video OUT",
     "yuv422p"},
    {"chroma422_interlaced.m2v",
     LAVFI("352x480", "30000/1001", "12") " -vf setfield=tff -pix_fmt yuv422p -c:v mpeg2video "
                                          "-flags +ildct+ilme -g 12 -bf 2 -b:v 3M" ENCODE " -f mpeg2video OUT",
     "yuv422p"},
    {"pulldown.m2v",
     LAVFI("352x480", "24000/1001", "12") " -pix_fmt yuv420p" SYLVO_FFMPEG_OUT " -f yuv4mpegpipe - | " MPEG2ENC
                                          " -v 0 -f 3 -p -b 2000 -g 12 -G 12 -o OUT",
     "yuv420p"},
};

struct Mode {
  int32_t idct_mode;
  double mean_min, picture_min;
} kModes[] = {{1, 50, 45}, {3, 50, 45}, {4, 50, 45}, {2, 40, 0}};

class StreamTest : public ::testing::TestWithParam<VideoStreamRecipe> {
 protected:
  // The parameter's stream (made on first use) and its bytes; a tool that
  // failed is a test failure and leaves the bytes empty.
  std::vector<uint8_t> StreamBytes(std::string* path) {
    std::string error;
    *path = sylvo_test::video_stream(GetParam(), &error);
    EXPECT_FALSE(path->empty()) << error;
    return path->empty() ? std::vector<uint8_t>() : sylvo_test::read_file(*path);
  }
};

TEST_P(StreamTest, MatchesFfmpegInEveryTransformMode) {
  const VideoStreamRecipe& recipe = GetParam();
  std::string path;
  const std::vector<uint8_t> bytes = StreamBytes(&path);
  ASSERT_FALSE(bytes.empty());

  // Geometry from our own parse; ffmpeg decodes to the display size.
  sylvo_test::DecodeResult first = sylvo_test::decode_elementary_stream(bytes, 1);
  ASSERT_TRUE(first.opened);
  std::vector<VideoPicture> reference;
  ASSERT_TRUE(sylvo_test::ffmpeg_decode(path, recipe.pix_fmt, first.width, first.height, &reference));
  ASSERT_GE(reference.size(), 8u);

  for (const Mode& mode : kModes) {
    sylvo_test::DecodeResult ours =
        mode.idct_mode == 1 ? first : sylvo_test::decode_elementary_stream(bytes, mode.idct_mode);
    EXPECT_EQ(ours.final_status, 101) << "mode " << mode.idct_mode;
    ASSERT_EQ(ours.pictures.size(), reference.size()) << "mode " << mode.idct_mode;
    double sum = 0, low = 99;
    size_t low_at = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      double p = sylvo_test::picture_psnr(reference[i], ours.pictures[i]);
      sum += p;
      if (p < low) {
        low = p;
        low_at = i;
      }
    }
    double mean = sum / double(reference.size());
    std::printf("%-26s mode %d: %2zu pictures, mean %.2f dB, lowest %.2f dB (picture %zu)\n", recipe.name,
                mode.idct_mode, reference.size(), mean, low, low_at);
    EXPECT_GE(mean, mode.mean_min) << recipe.name << " mode " << mode.idct_mode;
    EXPECT_GE(low, mode.picture_min) << recipe.name << " mode " << mode.idct_mode << " picture " << low_at;
  }
}

// Field interpolation, the clip window's default field operation: every
// interlaced picture (ffprobe's interlaced_frame, which reads
// progressive_frame), the last one too, is the one decoded without a field
// operation with its odd rows rebuilt from its even rows; a progressive one
// (every MPEG-1 picture) is that picture whole. Under it every interlaced B
// picture (all are frame pictures here) is formed on its even rows alone
// (frame and field prediction, frame and field DCT), so an odd row the store
// read, or an even row left out, would show here; without the field
// operation none is. Each picture says whether its odd rows are the
// interpolation.
TEST_P(StreamTest, FieldInterpolationRebuildsTheOddRowsOfEveryInterlacedPicture) {
  std::string path;
  const std::vector<uint8_t> bytes = StreamBytes(&path);
  ASSERT_FALSE(bytes.empty());
  int status = -1;
  const std::string frames = sylvo_test::capture_command(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,interlaced_frame -of csv=p=0 " +
          sylvo_test::shell_quote(path),
      &status);
  ASSERT_EQ(status, 0) << frames;
  // One line per picture in display order: its type and whether it is interlaced.
  std::vector<std::pair<char, bool>> pictures;
  for (size_t at = 0; at < frames.size();) {
    const size_t end = std::min(frames.find('\n', at), frames.size());
    const std::string line = frames.substr(at, end - at);
    at = end + 1;
    char type = 0;
    int interlaced = 0;
    if (std::sscanf(line.c_str(), "%c,%d", &type, &interlaced) == 2) pictures.emplace_back(type, interlaced != 0);
  }
  uint32_t interlaced_b = 0;
  for (const auto& [type, interlaced] : pictures)
    if (type == 'B' && interlaced) ++interlaced_b;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE("mode " + std::to_string(mode.idct_mode));
    const sylvo_test::DecodeResult plain = sylvo_test::decode_elementary_stream(bytes, mode.idct_mode);
    const sylvo_test::DecodeResult fields = sylvo_test::decode_elementary_stream(bytes, mode.idct_mode, true, 3);
    ASSERT_TRUE(plain.opened && fields.opened);
    EXPECT_EQ(plain.even_rows_pictures, 0u);
    EXPECT_EQ(fields.even_rows_pictures, interlaced_b);
    ASSERT_GE(plain.pictures.size(), 8u);
    ASSERT_EQ(fields.pictures.size(), plain.pictures.size());
    ASSERT_EQ(pictures.size(), plain.pictures.size());
    for (size_t i = 0; i < plain.pictures.size(); ++i) {
      const VideoPicture& a = plain.pictures[i];
      const VideoPicture& b = fields.pictures[i];
      const bool interlaced = pictures[i].second;
      auto expected = [interlaced](const std::vector<uint8_t>& plane, int32_t w, int32_t h) {
        return interlaced ? sylvo_test::interpolate_odd_rows(plane.data(), w, h) : plane;
      };
      ASSERT_EQ(b.y, expected(a.y, a.width, a.height)) << "picture " << i;
      ASSERT_EQ(b.cb, expected(a.cb, a.chroma_width, a.chroma_height)) << "picture " << i;
      ASSERT_EQ(b.cr, expected(a.cr, a.chroma_width, a.chroma_height)) << "picture " << i;
      EXPECT_EQ(b.odd_rows_interpolated, interlaced) << "picture " << i;
      EXPECT_FALSE(a.odd_rows_interpolated) << "picture " << i;
    }
  }
}

// Field pictures (I, P and B field pairs; field, 16x8 and dual-prime
// prediction; skipped macroblocks) from the synthetic writer: no tool at hand
// encodes field pictures.
TEST(FieldPictureTest, SyntheticFieldPairsMatchFfmpeg) {
  std::string dir = sylvo_test::scratch_dir("m2v_field_pictures");
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    bool top_first = seed % 2 == 1;
    std::vector<uint8_t> bytes = sylvo_test::synth_field_stream(seed, top_first);
    std::string path = dir + "/field" + std::to_string(seed) + ".m2v";
    ASSERT_TRUE(sylvo_test::write_file(path, bytes.data(), bytes.size()));
    std::vector<VideoPicture> reference;
    ASSERT_TRUE(sylvo_test::ffmpeg_decode(path, "yuv420p", 64, 128, &reference));
    ASSERT_EQ(reference.size(), 5u);
    for (const Mode& mode : kModes) {
      sylvo_test::DecodeResult ours = sylvo_test::decode_elementary_stream(bytes, mode.idct_mode);
      ASSERT_TRUE(ours.opened);
      EXPECT_EQ(ours.final_status, 101);
      ASSERT_EQ(ours.pictures.size(), reference.size()) << "seed " << seed;
      double sum = 0, low = 99;
      for (size_t i = 0; i < reference.size(); ++i) {
        double p = sylvo_test::picture_psnr(reference[i], ours.pictures[i]);
        sum += p;
        low = std::min(low, p);
      }
      double mean = sum / double(reference.size());
      std::printf("field pictures seed %u mode %d: mean %.2f dB, lowest %.2f dB\n", seed, mode.idct_mode, mean, low);
      EXPECT_GE(mean, mode.mean_min) << "seed " << seed << " mode " << mode.idct_mode;
      EXPECT_GE(low, mode.picture_min) << "seed " << seed << " mode " << mode.idct_mode;
    }
  }
}

// The same decoder fed through the packet demultiplexer: video payloads of
// an MPEG-2 program stream and an MPEG-1 system stream, interleaved with
// audio packets, across the 4096-byte input blocks.
TEST(ProgramStreamTest, PayloadsThroughTheDemultiplexerMatchFfmpeg) {
  const VideoStreamRecipe recipes[] = {
      {"program_stream.mpg",
       SYLVO_FFMPEG " -f lavfi -i testsrc2=s=352x288:r=25 -f lavfi -i sine=f=440 "
                    "-frames:v 12 -t 0.48 -c:v mpeg2video -g 12 -bf 2 -b:v 2M -c:a mp2" ENCODE " -f vob OUT",
       "yuv420p"},
      {"system_stream.mpg",
       SYLVO_FFMPEG " -f lavfi -i testsrc2=s=352x240:r=30000/1001 -f lavfi -i sine=f=440 "
                    "-frames:v 12 -t 0.4 -c:v mpeg1video -g 12 -bf 2 -b:v 1500k -c:a mp2" ENCODE " -f mpeg OUT",
       "yuv420p"},
  };
  for (const VideoStreamRecipe& recipe : recipes) {
    std::string error;
    std::string path = sylvo_test::video_stream(recipe, &error);
    ASSERT_FALSE(path.empty()) << error;
    std::vector<uint8_t> bytes = sylvo_test::read_file(path);
    sylvo_test::DecodeResult ours = sylvo_test::decode_program_stream(bytes, 4);
    ASSERT_TRUE(ours.opened) << recipe.name;
    EXPECT_EQ(ours.final_status, 101) << recipe.name;
    std::vector<VideoPicture> reference;
    ASSERT_TRUE(sylvo_test::ffmpeg_decode(path, "yuv420p", ours.width, ours.height, &reference));
    ASSERT_EQ(ours.pictures.size(), reference.size()) << recipe.name;
    for (size_t i = 0; i < reference.size(); ++i)
      EXPECT_GE(sylvo_test::picture_psnr(reference[i], ours.pictures[i]), 45) << recipe.name << " " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams), [](const auto& info) {
  std::string name = info.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

}  // namespace
