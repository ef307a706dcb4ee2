// Thumbnails: the first key picture decoded and scaled, compared with
// ffmpeg's own decode; ".thm" files read in any JPEG size and written as
// 160 x 120 JPEG that ffmpeg decodes (at the video's display shape), or on a
// failed write left as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "handheld/thumbnail.h"
#include "support/handheld_material.h"
#include "support/testsupport.h"

using namespace sylvo_handheld;
using sylvo_test::Mp4Kind;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// ffmpeg's first picture of the video scaled to width x height as RGB24.
QImage reference_picture(const std::string& video, int width, int height) {
  const std::string out = sylvo_test::scratch_dir("handheld_thumb_ref_" + std::to_string(width)) + "/ref.rgb";
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i " + sylvo_test::shell_quote(video) +
                          " -frames:v 1 -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                          ":flags=bicubic -f rawvideo -pix_fmt rgb24 -y " + sylvo_test::shell_quote(out);
  if (sylvo_test::run_command(cmd) != 0) return {};
  const auto bytes = sylvo_test::read_file(out);
  if (bytes.size() != static_cast<size_t>(width * height * 3)) return {};
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), bytes.data() + y * width * 3, width * 3);
  return image;
}

// Mean absolute difference per colour sample.
double mean_difference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB888);
  const QImage y = b.convertToFormat(QImage::Format_RGB888);
  if (x.size() != y.size()) return 1e9;
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    for (int i = 0; i < x.width() * 3; ++i) sum += std::abs(x.constScanLine(row)[i] - y.constScanLine(row)[i]);
  }
  return sum / (x.width() * x.height() * 3);
}

unsigned probed_seconds(const std::string& path) {
  const std::string probe = sylvo_test::probe_stream(path);
  return static_cast<unsigned>(std::stod(sylvo_test::probe_value(probe, "duration")));
}

}  // namespace

TEST(HandheldThumbnail, FirstKeyPictureMatchesFfmpegDecode) {
  // The H.264 video's decoder gives no picture for its first packets.
  for (Mp4Kind kind : {Mp4Kind::Mpeg4Aac, Mp4Kind::H264Aac}) {
    const std::string video = sylvo_test::handheld_mp4(kind);
    ASSERT_FALSE(video.empty());
    for (auto [w, h] : {std::pair{64, 36}, std::pair{160, 120}}) {
      unsigned length = 12345;
      const QImage thumb = DecodeThumbnail(w, h, q(video), &length);
      ASSERT_FALSE(thumb.isNull()) << video;
      EXPECT_EQ(thumb.size(), QSize(w, h));
      EXPECT_EQ(length, probed_seconds(video));
      const QImage ref = reference_picture(video, w, h);
      ASSERT_FALSE(ref.isNull());
      EXPECT_LT(mean_difference(thumb, ref), 6.0) << video << " " << w << "x" << h;
    }
  }
}

TEST(HandheldThumbnail, UnreadableFilesGiveNoPictureAndKeepTheLength) {
  const std::string dir = sylvo_test::scratch_dir("handheld_thumb_bad");
  const char junk[] = "not a video at all";
  ASSERT_TRUE(sylvo_test::write_file(dir + "/junk.mp4", junk, sizeof junk));
  unsigned length = 77;
  EXPECT_TRUE(DecodeThumbnail(64, 36, q(dir + "/junk.mp4"), &length).isNull());
  EXPECT_EQ(length, 77u);
  EXPECT_TRUE(DecodeThumbnail(64, 36, q(dir + "/missing.mp4"), &length).isNull());
  EXPECT_EQ(length, 77u);

  // Audio only: opened (so the length is known) but no picture.
  const std::string audio = dir + "/audio.mp4";
  ASSERT_EQ(sylvo_test::run_command("ffmpeg -nostdin -v error -f lavfi -i sine=duration=3 -threads 1 -c:a aac "
                                    "-fflags +bitexact -flags +bitexact -y " +
                                    sylvo_test::shell_quote(audio)),
            0);
  EXPECT_TRUE(DecodeThumbnail(64, 36, q(audio), &length).isNull());
  EXPECT_EQ(length, 3u);
}

TEST(HandheldThumbnail, WrittenThmIsA160x120JpegOfTheVideo) {
  const std::string dir = sylvo_test::scratch_dir("handheld_thumb_write");
  const std::string video = dir + "/M4V00007.MP4";
  ASSERT_EQ(sylvo_test::run_command("cp " + sylvo_test::shell_quote(sylvo_test::handheld_mp4(Mp4Kind::H264Aac)) + " " +
                                    sylvo_test::shell_quote(video)),
            0);
  unsigned length = 0;
  ASSERT_TRUE(WriteThumbnail(q(video), QString(), kThmWidth, &length, kThmHeight));
  EXPECT_EQ(length, 2u);
  sylvo_test::expect_thm_160x120(dir + "/M4V00007.THM");
  // The JPEG holds the video's picture (JPEG loss allowed).
  const QImage ref = reference_picture(video, 160, 120);
  EXPECT_LT(mean_difference(LoadThumbnailFile(q(video), 160, 120), ref), 10.0);

  // Nothing decodable: nothing written.
  const char junk[] = "junk";
  ASSERT_TRUE(sylvo_test::write_file(dir + "/bad.mp4", junk, sizeof junk));
  EXPECT_FALSE(WriteThumbnail(q(dir + "/bad.mp4"), QString(), kThmWidth, nullptr, kThmHeight));
  EXPECT_FALSE(QFile::exists(q(dir + "/bad.thm")));
}

TEST(HandheldThumbnail, ThmOfAnySizeIsStretched) {
  const std::string dir = sylvo_test::scratch_dir("handheld_thumb_load");
  const std::string jpeg = sylvo_test::handheld_jpeg(320, 240);
  ASSERT_FALSE(jpeg.empty());
  ASSERT_EQ(
      sylvo_test::run_command("cp " + sylvo_test::shell_quote(jpeg) + " " + sylvo_test::shell_quote(dir + "/clip.THM")),
      0);
  const QImage thumb = LoadThumbnailFile(q(dir + "/clip.mp4"), 64, 36);
  ASSERT_FALSE(thumb.isNull());
  EXPECT_EQ(thumb.size(), QSize(64, 36));
  EXPECT_EQ(thumb.format(), QImage::Format_RGB32);
  // The bars keep their order: white-ish on the left, blue-ish on the right.
  const QColor left = thumb.pixelColor(2, 5), right = thumb.pixelColor(61, 5);
  EXPECT_GT(left.red() + left.green(), 300);
  EXPECT_GT(right.blue(), right.red());
  EXPECT_TRUE(LoadThumbnailFile(q(dir + "/other.mp4"), 64, 36).isNull());
  // A ".thm" that is no JPEG reads as none.
  const char junk[] = "junk";
  ASSERT_TRUE(sylvo_test::write_file(dir + "/bad.thm", junk, sizeof junk));
  EXPECT_TRUE(LoadThumbnailFile(q(dir + "/bad.mp4"), 64, 36).isNull());
}

TEST(HandheldThumbnail, FailedWriteLeavesThePreviousThmOrNoneWithTheReason) {
  const std::string dir = sylvo_test::scratch_dir("handheld_thumb_fail");
  const std::string video = dir + "/M4V00001.MP4";
  const std::string thm = dir + "/M4V00001.THM";
  ASSERT_EQ(sylvo_test::run_command("cp " + sylvo_test::shell_quote(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac)) + " " +
                                    sylvo_test::shell_quote(video)),
            0);
  const auto previous = sylvo_test::read_file(sylvo_test::handheld_jpeg(160, 120));
  ASSERT_FALSE(previous.empty());
  auto listing = [&] {
    return QDir(q(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  };

  struct Case {
    WriteStep step;
    int error;
  };
  for (const Case c : {Case{WriteStep::Write, ENOSPC}, Case{WriteStep::Flush, EIO}, Case{WriteStep::Close, EIO},
                       Case{WriteStep::Rename, EROFS}}) {
    for (bool had_one : {false, true}) {
      QFile::remove(q(thm));
      if (had_one) {
        ASSERT_TRUE(sylvo_test::write_file(thm, previous.data(), previous.size()));
      }
      CopyOptions options;
      options.chunk_size = 1024;  // the picture is written in several pieces
      options.fail_step = c.step;
      options.fail_errno = c.error;
      QString reason;
      unsigned length = 0;
      const std::string at = std::to_string(static_cast<int>(c.step)) + (had_one ? " over a thm" : " new");
      EXPECT_FALSE(WriteThumbnail(q(video), QString(), kThmWidth, &length, kThmHeight, &reason, options)) << at;
      EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(c.error))) << at;
      EXPECT_EQ(length, 2u) << at;
      if (had_one) {
        EXPECT_EQ(listing(), (QStringList{"M4V00001.MP4", "M4V00001.THM"})) << at;
        EXPECT_EQ(sylvo_test::read_file(thm), previous) << at;
      } else {
        EXPECT_EQ(listing(), QStringList{"M4V00001.MP4"}) << at;
      }
    }
  }

  // Nothing failing: the previous one is replaced by the video's picture.
  QString reason;
  ASSERT_TRUE(WriteThumbnail(q(video), QString(), kThmWidth, nullptr, kThmHeight, &reason));
  EXPECT_TRUE(reason.isEmpty());
  EXPECT_EQ(listing(), (QStringList{"M4V00001.MP4", "M4V00001.THM"}));
  EXPECT_NE(sylvo_test::read_file(thm), previous);
  EXPECT_TRUE(sylvo_test::decodes_cleanly(thm));
  EXPECT_LT(mean_difference(LoadThumbnailFile(q(video), 160, 120), reference_picture(video, 160, 120)), 10.0);
  // No picture to take is no write failure: no reason is given.
  const char junk[] = "junk";
  ASSERT_TRUE(sylvo_test::write_file(dir + "/bad.mp4", junk, sizeof junk));
  EXPECT_FALSE(WriteThumbnail(q(dir + "/bad.mp4"), QString(), kThmWidth, nullptr, kThmHeight, &reason));
  EXPECT_TRUE(reason.isEmpty());
}

namespace {

// A 2 s MP4 of width x height square samples: a white disc of radius
// `radius` on grey in the middle. Made once into the build tree's cache.
std::string disc_mp4(int width, int height, int radius) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string path = std::string(SYLVO_BINARY_DIR) + "/cache/thumb_shape/disc_" + size + ".mp4";
  const std::string recipe = std::string(SYLVO_FFMPEG) + " -f lavfi -i \"color=c=gray:s=" + size +
                             ":r=25:d=2,format=yuv420p,geq=lum='if(lt(hypot(X-" + std::to_string(width / 2) + ",Y-" +
                             std::to_string(height / 2) + ")," + std::to_string(radius) +
                             "),235,128)':cb=128:cr=128\" -c:v mpeg4 -q:v 2 -g 25" + SYLVO_FFMPEG_OUT + " -f mp4";
  if (sylvo_test::cache_fresh(path, recipe)) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  if (sylvo_test::run_command(recipe + " " + sylvo_test::shell_quote(temp)) != 0) return "";
  std::filesystem::rename(temp, path);
  return sylvo_test::cache_remember(path, recipe) ? path : "";
}

}  // namespace

// A ".THM" keeps the video's shape: a 16:9 video (480 x 272, the handheld's
// own size) is letterboxed into the 160 x 120 picture with black bands and
// its disc stays round; a 4:3 video fills the picture. Read back through
// ffmpeg's decode of the JPEG.
TEST(HandheldThumbnail, ThmKeepsTheVideosShape) {
  struct Case {
    int width, height, radius;
    int band;  // rows of black band at the top and at the bottom
  };
  // 160 / (480 / 272) = 90.7 rows of picture: 91, with 14 rows above and 15 below.
  for (const Case& c : {Case{480, 272, 80, 14}, Case{320, 240, 70, 0}}) {
    SCOPED_TRACE(c.width);
    const std::string video = disc_mp4(c.width, c.height, c.radius);
    ASSERT_FALSE(video.empty());
    const std::string dir = sylvo_test::scratch_dir("handheld_thumb_shape_" + std::to_string(c.width));
    const std::string copy = dir + "/M4V00001.MP4";
    std::filesystem::copy_file(video, copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(WriteThumbnail(q(copy), QString(), kThmWidth, nullptr, kThmHeight));
    const std::string thm = dir + "/M4V00001.THM";
    sylvo_test::expect_thm_160x120(thm);
    const std::string raw = sylvo_test::capture_command("ffmpeg -nostdin -v error -i " + sylvo_test::shell_quote(thm) +
                                                        " -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(raw.size(), size_t(160 * 120));
    auto at = [&](int x, int y) { return static_cast<uint8_t>(raw[size_t(y) * 160 + x]); };
    auto row_mean = [&](int y) {
      double sum = 0;
      for (int x = 0; x < 160; ++x) sum += at(x, y);
      return sum / 160;
    };
    int top = 0, bottom = 0;
    while (top < 120 && row_mean(top) < 40) ++top;
    while (bottom < 120 && row_mean(119 - bottom) < 40) ++bottom;
    EXPECT_NEAR(top, c.band, 1);
    EXPECT_NEAR(bottom, c.band, 1);
    // No side bands: the picture runs across the whole width.
    for (int y = top + 2; y < 120 - bottom - 2; y += 10) {
      EXPECT_GT(at(0, y), 60) << y;
      EXPECT_GT(at(159, y), 60) << y;
    }
    // The disc: as wide as high, in the middle of the picture.
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        if (at(x, y) > 180) {
          ++n;
          sx += x;
          sy += y;
          sxx += double(x) * x;
          syy += double(y) * y;
        }
    ASSERT_GT(n, 50);
    const double cx = sx / n, cy = sy / n;
    const double spread_x = std::sqrt(sxx / n - cx * cx), spread_y = std::sqrt(syy / n - cy * cy);
    EXPECT_NEAR(spread_x / spread_y, 1.0, 0.05);
    EXPECT_NEAR(cx, 79.5, 1.0);
    EXPECT_NEAR(cy, 59.5, 1.0);
    // The disc's height is its height in the picture band.
    EXPECT_NEAR(spread_y * 2 / (120 - top - bottom), double(c.radius) / c.height, 0.03);
  }
}
