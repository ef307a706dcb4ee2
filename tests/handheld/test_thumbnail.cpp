// Thumbnails: the first key picture decoded and scaled, compared with
// ffmpeg's own decode; ".thm" files read in any JPEG size and written as
// 160 x 120 JPEG that ffmpeg decodes, or on a failed write left as they were.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
