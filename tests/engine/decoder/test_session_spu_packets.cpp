// A subtitle unit spread over several packets (a band of noise spumux wrote
// as a run of six packets): burnt from its start picture as its image, and
// after a seek whose target cuts the run or lies after it the pictures are
// those of decoding from the title's start, the same whether the unit was
// read back from the disc (a fresh session) or from the read log (a second
// seek in the same session).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

constexpr int kW = 720, kH = 480;
// The noise band of the unit's image (rows 300-363, the full width).
constexpr int kBandTop = 300, kBandBottom = 363;
// The unit is shown from 1.60 s; picture 48 (1.6016 s) is the first at or
// after that, and it stays to the title's end (2.70 s and the 0.3 s hold).
constexpr uint32_t kFirstShown = 48;
constexpr size_t kTitlePictures = 90;

using Pictures = PicturePlanes;

Pictures FromStart(const std::string& video_ts, int32_t sub_track) {
  Pictures pictures;
  RunTitle(video_ts, VideoWithSubtitleTrack(sub_track), KeepPlanes, &pictures);
  return pictures;
}

// A session on the title; each seek keeps the pictures after its target.
class Session {
 public:
  explicit Session(const std::string& video_ts) : video_ts_(video_ts) {}
  ~Session() { dec_close(); }
  bool Open() {
    if (!src_open_ifo((video_ts_ + "/VTS_01_0.IFO").c_str())) return false;
    SessionRun run;
    return OpenFiles(TitleSetVobs(video_ts_), VideoWithSubtitleTrack(0), 0, run);
  }
  // The sectors read back for the seek, -1 when it failed.
  int64_t Seek(int32_t sector, Pictures* pictures, size_t frames) {
    const uint32_t before = dec_read_back_sectors;
    if (dec_seek(sector) != 1) return -1;
    const int64_t read = int64_t{dec_read_back_sectors} - before;
    SessionRun run;
    TakeFrames(run, VideoWithSubtitleTrack(0), KeepPlanes, pictures, frames);
    return read;
  }

 private:
  std::string video_ts_;
};

// The sectors of the VOB whose packs carry a packet of the stream: private
// stream 1 with the substream id, or the navigation packs (0xBF).
std::vector<int32_t> SectorsWith(const std::vector<uint8_t>& vob, bool navigation, uint8_t substream) {
  std::vector<int32_t> sectors;
  for (size_t at = 0; at + 2048 <= vob.size(); at += 2048) {
    const uint8_t* p = vob.data() + at;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) continue;
    size_t pos = 14 + (p[13] & 7);
    bool has = false;
    while (pos + 6 <= 2048 && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1) {
      const uint8_t id = p[pos + 3];
      const size_t length = size_t{p[pos + 4]} << 8 | p[pos + 5];
      if (navigation && id == 0xBF) has = true;
      if (!navigation && id == 0xBD && pos + 9 < 2048) {
        const size_t sub = pos + 9 + p[pos + 8];
        if (sub < 2048 && p[sub] == substream) has = true;
      }
      pos += 6 + length;
    }
    if (has) sectors.push_back(static_cast<int32_t>(at / 2048));
  }
  return sectors;
}

// The PNG given to spumux as palette indices (0 transparent, 1 white, 2
// black, 3 grey), read through ffmpeg's decoder; empty when it fails.
std::vector<int> ImageIndices(const std::string& png) {
  const std::string raw =
      capture_command("ffmpeg -nostdin -v error -i " + shell_quote(png) + " -frames:v 1 -pix_fmt rgba -f rawvideo -");
  std::vector<int> indices;
  if (raw.size() != static_cast<size_t>(kW) * kH * 4) return indices;
  for (size_t at = 0; at < raw.size(); at += 4) {
    const auto r = static_cast<uint8_t>(raw[at]), a = static_cast<uint8_t>(raw[at + 3]);
    indices.push_back(a == 0 ? 0 : r == 255 ? 1 : r == 0 ? 2 : 3);
  }
  return indices;
}

// The luma the subtitle area shows for each index of the image: every pixel
// of an index must show one value (within 1 for the blend's rounding); the
// count of pixels off their index's value is returned.
int64_t PixelsOffTheImage(const std::vector<uint8_t>& picture, const std::vector<int>& indices, int values[4]) {
  std::vector<int> seen[4];
  for (int y = kBandTop; y <= kBandBottom; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t at = static_cast<size_t>(y) * kW + x;
      seen[indices[at]].push_back(picture[at]);
    }
  int64_t off = 0;
  for (int i = 0; i < 4; ++i) {
    if (seen[i].empty()) return -1;
    std::vector<int> sorted = seen[i];
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    values[i] = sorted[sorted.size() / 2];
    for (int v : seen[i])
      if (std::abs(v - values[i]) > 1) ++off;
  }
  return off;
}

class SpuPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ = media_path("subs_big/VIDEO_TS");
    if (media_missing(set_ + "/VTS_01_0.IFO")) GTEST_SKIP();
    const std::vector<uint8_t> vob = read_file(set_ + "/VTS_01_1.VOB");
    unit_ = SectorsWith(vob, false, 0x20);
    navigation_ = SectorsWith(vob, true, 0);
    // The material's point: the unit is a run of several packets.
    ASSERT_GE(unit_.size(), 4u);
    ASSERT_EQ(unit_.back() - unit_.front() + 1, static_cast<int32_t>(unit_.size()));
  }
  std::string set_;
  std::vector<int32_t> unit_, navigation_;
};

TEST_F(SpuPackets, FromTheStartTheUnitIsBurntAsItsImageFromItsStartPicture) {
  const std::vector<int> indices = ImageIndices(media_path("subs_big/noise.png"));
  ASSERT_EQ(indices.size(), static_cast<size_t>(kW) * kH);
  const Pictures with = FromStart(set_, 0), without = FromStart(set_, -1);
  ASSERT_EQ(with.planes.size(), kTitlePictures);
  ASSERT_EQ(without.planes.size(), kTitlePictures);
  const size_t luma = static_cast<size_t>(kW) * kH;
  for (size_t k = 0; k < kTitlePictures; ++k) {
    if (k < kFirstShown) {
      EXPECT_TRUE(with.planes[k] == without.planes[k]) << "picture " << k << " carries a subtitle before its start";
      continue;
    }
    // Outside the band the picture is untouched.
    const std::vector<uint8_t>& a = with.planes[k];
    const std::vector<uint8_t>& b = without.planes[k];
    bool outside_same =
        std::equal(a.begin(), a.begin() + kBandTop * kW, b.begin()) &&
        std::equal(a.begin() + (kBandBottom + 1) * kW, a.begin() + luma, b.begin() + (kBandBottom + 1) * kW);
    EXPECT_TRUE(outside_same) << "picture " << k << " changed outside the subtitle's rows";
    int values[4] = {};
    const int64_t off = PixelsOffTheImage(a, indices, values);
    EXPECT_EQ(off, 0) << "picture " << k << ": pixels unlike their image's colour";
    // Transparent shows the picture; white over grey over the picture over black.
    EXPECT_EQ(values[0], b[static_cast<size_t>(kBandTop) * kW]) << "picture " << k;
    EXPECT_GT(values[1], 200) << "picture " << k;
    EXPECT_GT(values[1], values[3]) << "picture " << k;
    EXPECT_GT(values[3], values[0]) << "picture " << k;
    EXPECT_GT(values[0], values[2]) << "picture " << k;
    EXPECT_LT(values[2], 40) << "picture " << k;
    if (k == kFirstShown)
      std::printf("burnt luma: transparent %d, white %d, black %d, grey %d\n", values[0], values[1], values[2],
                  values[3]);
  }
}

// A seek's pictures are those decoding from the start shows from the
// picture it lands at on.
void ExpectPicturesOfTheStart(const Pictures& ours, const Pictures& start, size_t landing, const std::string& what) {
  ASSERT_LE(landing + ours.planes.size(), start.planes.size()) << what;
  for (size_t k = 0; k < ours.planes.size(); ++k)
    ASSERT_TRUE(ours.planes[k] == start.planes[landing + k])
        << what << ": picture " << landing + k << " differs from the decode from the start";
}

TEST_F(SpuPackets, SeeksInsideAndAfterThePacketsShowTheUnitByReadBackAndByTheLog) {
  const Pictures start = FromStart(set_, 0);
  ASSERT_EQ(start.planes.size(), kTitlePictures);
  // The navigation packs after the unit's packets: GOPs inside its window.
  std::vector<int32_t> after;
  for (int32_t s : navigation_)
    if (s > unit_.back()) after.push_back(s);
  ASSERT_GE(after.size(), 2u);
  // A seek decodes from the first GOP whose navigation pack lies at or
  // after its target (closed GOPs of 15, one navigation pack each).
  const auto landing_of = [this](int32_t sector) {
    const auto gop = std::lower_bound(navigation_.begin(), navigation_.end(), sector);
    return static_cast<size_t>(gop - navigation_.begin()) * 15;
  };
  struct Case {
    const char* what;
    int32_t sector;
  };
  const Case cases[] = {
      {"a target inside the unit's packets", unit_[unit_.size() / 2]},
      {"a target just after the unit's last packet", unit_.back() + 1},
      {"a GOP inside the display window after the last packet", after[1]},
  };
  constexpr size_t kFrames = 12;
  for (const Case& c : cases) {
    Pictures fresh;
    {
      Session session(set_);
      ASSERT_TRUE(session.Open()) << c.what;
      ASSERT_GT(session.Seek(c.sector, &fresh, kFrames), 0) << c.what;
    }
    ASSERT_EQ(fresh.planes.size(), kFrames) << c.what;
    const size_t landing = landing_of(c.sector);
    // (spumux writes a unit's packets in a row shortly before its start: a
    // GOP after them starts inside its display window.)
    ASSERT_GE(landing, kFirstShown) << c.what;
    ASSERT_NO_FATAL_FAILURE(ExpectPicturesOfTheStart(fresh, start, landing, std::string(c.what) + ", read back"));

    Session session(set_);
    ASSERT_TRUE(session.Open()) << c.what;
    Pictures first, second;
    ASSERT_GT(session.Seek(c.sector, &first, kFrames), 0) << c.what;
    // The first seek read on past the unit: the second gathers it from the log.
    EXPECT_EQ(session.Seek(c.sector, &second, kFrames), 0) << c.what;
    ASSERT_EQ(second.planes.size(), kFrames) << c.what;
    ASSERT_EQ(first.planes.size(), kFrames) << c.what;
    for (size_t k = 0; k < kFrames; ++k) {
      ASSERT_TRUE(first.planes[k] == fresh.planes[k]) << c.what << ": picture " << k << " after the open differs";
      ASSERT_TRUE(second.planes[k] == fresh.planes[k]) << c.what << ": picture " << k << " from the log differs";
    }
    std::printf("%s (sector %d): decodes from picture %zu\n", c.what, c.sector, landing);
  }
}

}  // namespace
