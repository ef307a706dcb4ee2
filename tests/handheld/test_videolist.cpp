// The video lists: which files are listed and in what order, which picture
// and length each line gets, and the texts drawn on a line.
#include <gtest/gtest.h>

#include "handheld/videolist.h"
#include "support/handheld_material.h"
#include "support/testsupport.h"

using namespace sylvo_handheld;
using sylvo_test::Mp4Kind;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void copy_to(const std::string& from, const std::string& to) {
  ASSERT_EQ(sylvo_test::run_command("cp " + sylvo_test::shell_quote(from) + " " + sylvo_test::shell_quote(to)), 0);
}

bool all_black(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) return false;
  return true;
}

}  // namespace

TEST(HandheldVideoList, ListsMp4ThenPspWithPicturesAndLengths) {
  const std::string dir = sylvo_test::scratch_dir("handheld_list");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), dir + "/b.mp4");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), dir + "/A.MP4");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), dir + "/clip.psp");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), dir + "/clip.avi");
  copy_to(sylvo_test::handheld_jpeg(160, 120), dir + "/b.thm");
  const char junk[] = "junk";
  ASSERT_TRUE(sylvo_test::write_file(dir + "/c.mp4", junk, sizeof junk));

  VideoListModel model;
  model.ListVideos(q(dir));
  ASSERT_EQ(model.Count(), 4);
  const char* names[] = {"A.MP4", "b.mp4", "c.mp4", "clip.psp"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(model.At(i).path, q(dir) + QLatin1Char('/') + QLatin1String(names[i]));
    EXPECT_EQ(model.At(i).thumbnail.size(), QSize(kListThumbWidth, kListThumbHeight));
  }
  const unsigned lengths[] = {2, 2, 0, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(model.At(i).length, lengths[i]) << names[i];
  EXPECT_FALSE(all_black(model.At(0).thumbnail));
  EXPECT_TRUE(all_black(model.At(2).thumbnail));  // undecodable: black, N/A
  // b.mp4 shows its ".thm" (the colour bars, white-ish at the left) rather
  // than the decoded test pattern, whose left column differs.
  const QColor bar = model.At(1).thumbnail.pixelColor(2, 5);
  EXPECT_GT(bar.red() + bar.green() + bar.blue(), 450);
  EXPECT_NE(model.At(1).thumbnail, model.At(3).thumbnail);

  // A second folder appends; a missing one adds nothing.
  model.ListVideos(q(dir + "/missing"));
  EXPECT_EQ(model.Count(), 4);
  model.Clear();
  EXPECT_EQ(model.Count(), 0);
}

TEST(HandheldVideoList, LineTexts) {
  const struct {
    unsigned seconds;
    const char* text;
  } cases[] = {{0, "Length: N/A"},         {1, "Length: 00:00:01"},     {59, "Length: 00:00:59"},
               {3725, "Length: 01:02:05"}, {86399, "Length: 23:59:59"}, {360000, "Length: 100:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(LengthText(c.seconds), QLatin1String(c.text)) << c.seconds;
  EXPECT_EQ(DisplayName(QStringLiteral("/media/psp/MP_ROOT/100MNV01/M4V00001.MP4")), QStringLiteral("M4V00001.MP4"));
  EXPECT_EQ(DisplayName(QStringLiteral("clip.mp4")), QStringLiteral("clip.mp4"));
}
