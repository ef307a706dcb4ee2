// The subtitle read-back before a seek's target: read from the source only
// where the engine has not read that stretch of the title since the last
// break, and the pictures after a seek the same, bit for bit, whether the
// units on screen came from a read-back or from what was read before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/spu.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// Pictures taken after each seek: enough to run past the subtitle windows
// the seeks below start in.
constexpr size_t kFramesAfterSeek = 24;

using Pictures = PicturePlanes;

// A decode session on a title set's title; each seek says the sectors its
// read-back read and keeps the pictures that follow it.
class Session {
 public:
  Session(const std::string& video_ts, const SessionSettings& s) : video_ts_(video_ts), settings_(s) {}
  ~Session() { dec_close(); }
  bool Open() {
    if (!src_open_ifo((video_ts_ + "/VTS_01_0.IFO").c_str())) return false;
    SessionRun run;
    return OpenFiles(TitleSetVobs(video_ts_), settings_, 0, run);
  }
  // Seeks (as the clip window's slider does) and takes the pictures after
  // the target; the sectors read back for it, -1 when the seek failed.
  int64_t Seek(int32_t sector, Pictures* pictures, size_t frames = kFramesAfterSeek) {
    const uint32_t before = dec_read_back_sectors;
    if (dec_seek(sector) != 1) return -1;
    const int64_t read = int64_t{dec_read_back_sectors} - before;
    SessionRun run;
    TakeFrames(run, settings_, KeepPlanes, pictures, frames);
    return read;
  }

 private:
  std::string video_ts_;
  SessionSettings settings_;
};

// The pictures a fresh session shows after one seek to the sector, and the
// sectors its read-back read (what every seek read before the engine kept
// what it had read).
struct Fresh {
  Pictures pictures;
  int64_t read_back = -1;
};
Fresh FreshSeek(const std::string& video_ts, const SessionSettings& s, int32_t sector,
                size_t frames = kFramesAfterSeek) {
  Fresh fresh;
  Session session(video_ts, s);
  if (session.Open()) fresh.read_back = session.Seek(sector, &fresh.pictures, frames);
  return fresh;
}

// Pictures that differ from the same seek without a subtitle track: those
// the subtitle is on.
int SubtitledPictures(const Pictures& with, const Pictures& without) {
  int n = 0;
  for (size_t k = 0; k < with.planes.size() && k < without.planes.size(); ++k)
    if (with.planes[k] != without.planes[k]) ++n;
  return n;
}

void ExpectSamePictures(const Pictures& ours, const Pictures& fresh, const std::string& what) {
  ASSERT_EQ(ours.planes.size(), fresh.planes.size()) << what;
  for (size_t k = 0; k < ours.planes.size(); ++k)
    ASSERT_TRUE(ours.planes[k] == fresh.planes[k]) << what << ": picture " << k << " differs from a fresh seek's";
}

// The subs set, track 1: "Two" 0.30-1.40 s held to 1.70 s, its unit at
// sector 28; the thin sentence 2.00-2.80 s, its unit at sector 69. I
// pictures 45 and 60 start at sectors 35 and 48: at 35 "Two" is on screen
// and its unit lies before the target (only a read-back finds it).
constexpr int32_t kTwoOnScreen = 35;
constexpr int32_t kLater = 48;

TEST(SessionReadBack, SeeksInsideWhatWasReadReadNothingBackAndShowTheSamePictures) {
  const std::string set = media_path("subs/VIDEO_TS");
  if (media_missing(set + "/VTS_01_0.IFO")) GTEST_SKIP();
  const SessionSettings track = VideoWithSubtitleTrack(1);
  const Fresh at_two = FreshSeek(set, track, kTwoOnScreen);
  const Fresh later = FreshSeek(set, track, kLater);
  ASSERT_EQ(at_two.pictures.planes.size(), kFramesAfterSeek);
  ASSERT_EQ(later.pictures.planes.size(), kFramesAfterSeek);
  ASSERT_GT(at_two.read_back, 0);
  ASSERT_GT(later.read_back, at_two.read_back);
  // The subtitle is on the first pictures after the seek (read back).
  const Fresh plain = FreshSeek(set, VideoWithSubtitleTrack(-1), kTwoOnScreen);
  ASSERT_EQ(plain.read_back, 0);
  ASSERT_GE(SubtitledPictures(at_two.pictures, plain.pictures), 4);
  ASSERT_TRUE(at_two.pictures.planes[0] != plain.pictures.planes[0]) << "\"Two\" is not on the first picture";

  Session session(set, track);
  ASSERT_TRUE(session.Open());
  struct Step {
    const char* what;
    int32_t sector;
    bool reads_back;
    const Fresh* fresh;
  };
  const Step steps[] = {
      {"the first seek past what the open read", kTwoOnScreen, true, &at_two},
      {"a second seek to the same place", kTwoOnScreen, false, &at_two},
      {"a seek a little forward, inside what was read", kLater, false, &later},
      {"a seek back to the first target, inside what was read", kTwoOnScreen, false, &at_two},
      {"the same again", kTwoOnScreen, false, &at_two},
  };
  for (const Step& step : steps) {
    Pictures pictures;
    const int64_t read = session.Seek(step.sector, &pictures);
    if (step.reads_back) EXPECT_EQ(read, step.fresh->read_back) << step.what;
    else EXPECT_EQ(read, 0) << step.what;
    std::printf("read-back: %s (sector %d): %lld sectors (a fresh seek: %lld)\n", step.what, step.sector,
                static_cast<long long>(read), static_cast<long long>(step.fresh->read_back));
    ExpectSamePictures(pictures, step.fresh->pictures, step.what);
  }
}

// The sectors of a VOB whose packs hold a packet of subpicture stream
// 0x20 + track (MPEG-2 packs, as dvdauthor writes them).
std::set<int32_t> SubpictureSectors(const std::vector<uint8_t>& vob, int32_t track) {
  std::set<int32_t> sectors;
  for (size_t at = 0; at + 2048 <= vob.size(); at += 2048) {
    const uint8_t* p = vob.data() + at;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA) continue;
    size_t pos = 14 + (p[13] & 7);
    while (pos + 6 <= 2048 && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1) {
      const uint8_t id = p[pos + 3];
      const size_t length = size_t{p[pos + 4]} << 8 | p[pos + 5];
      if (id == 0xBD && pos + 9 < 2048) {
        const size_t sub = pos + 9 + p[pos + 8];
        if (sub < 2048 && p[sub] == 0x20 + track) sectors.insert(static_cast<int32_t>(at / 2048));
      }
      pos += 6 + length;
    }
  }
  return sectors;
}

// What the read log holds names the sectors the packets lie in: every
// packet of the track read since the log began, each at its own sector.
TEST(SessionReadBack, TheLogHoldsEveryPacketOfTheTrackAtItsSector) {
  const std::string set = media_path("subs/VIDEO_TS");
  if (media_missing(set + "/VTS_01_0.IFO")) GTEST_SKIP();
  for (int32_t track = 0; track < 2; ++track) {
    const std::set<int32_t> theirs = SubpictureSectors(read_file(set + "/VTS_01_1.VOB"), track);
    ASSERT_GE(theirs.size(), 2u) << "track " << track;
    Session session(set, VideoWithSubtitleTrack(track));
    ASSERT_TRUE(session.Open());
    Pictures pictures;
    // Read back from the title's start, then decoded on (the pictures queued
    // ahead reach the title's end; the session stays open).
    ASSERT_GT(session.Seek(kTwoOnScreen, &pictures, 20), 0);
    std::set<int32_t> ours;
    size_t at = 0;
    while (at < spu_state.log_size) {
      SpuLogged e;
      std::memcpy(&e, spu_state.log + at, sizeof e);
      if (e.kind == SPU_LOGGED_PACKET) ours.insert(e.sector);
      at += (sizeof e + static_cast<size_t>(e.length) + SPU_LOG_ALIGN - 1) / SPU_LOG_ALIGN * SPU_LOG_ALIGN;
    }
    EXPECT_EQ(spu_state.log_first, 0) << "track " << track;
    EXPECT_EQ(ours, theirs) << "track " << track;
  }
}

// A new session (the same title reopened, or another title) has read
// nothing: its seek reads back as a fresh one does, and shows the same.
TEST(SessionReadBack, AReopenedSessionOrAnotherTitleReadsBackAgain) {
  const std::string subs = media_path("subs/VIDEO_TS");
  const std::string ntsc = media_path("ntsc/VIDEO_TS");
  if (media_missing(subs + "/VTS_01_0.IFO") || media_missing(ntsc + "/VTS_01_0.IFO")) GTEST_SKIP();
  const Fresh at_two = FreshSeek(subs, VideoWithSubtitleTrack(1), kTwoOnScreen);
  ASSERT_GT(at_two.read_back, 0);
  {
    Session session(subs, VideoWithSubtitleTrack(1));
    ASSERT_TRUE(session.Open());
    Pictures first, second;
    ASSERT_EQ(session.Seek(kTwoOnScreen, &first), at_two.read_back);
    ASSERT_EQ(session.Seek(kTwoOnScreen, &second), 0);
  }
  {
    Session reopened(subs, VideoWithSubtitleTrack(1));
    ASSERT_TRUE(reopened.Open());
    Pictures pictures;
    EXPECT_EQ(reopened.Seek(kTwoOnScreen, &pictures), at_two.read_back) << "after a reopen";
    ExpectSamePictures(pictures, at_two.pictures, "after a reopen");
  }
  // Title 2 of the ntsc set lies after title 1 in the same VOB: the sectors
  // title 1's session read say nothing of it.
  ASSERT_NE(src_open_ifo((ntsc + "/VTS_01_0.IFO").c_str()), nullptr);
  ASSERT_GE(src_titles.Count, 2);
  // (The title list is read again by every open: its values are copied.)
  const _TITLE_INFO& second_title = src_titles.Items[1];
  const int32_t in_second = (second_title.Cells[0].FirstSector + second_title.Cells[0].LastSector) / 2;
  const _TITLE_INFO& first_title = src_titles.Items[0];
  const int32_t in_first =
      (first_title.Cells[0].FirstSector + first_title.Cells[first_title.CellCount - 1].LastSector) / 2;
  const Fresh fresh_second = FreshSeek(ntsc, VideoWithSubtitleTrack(0, 1), in_second);
  ASSERT_GT(fresh_second.read_back, 0);
  {
    Session first(ntsc, VideoWithSubtitleTrack(0, 0));
    ASSERT_TRUE(first.Open());
    Pictures pictures;
    ASSERT_GT(first.Seek(in_first, &pictures), 0);
  }
  Session second(ntsc, VideoWithSubtitleTrack(0, 1));
  ASSERT_TRUE(second.Open());
  Pictures pictures;
  const int64_t read = second.Seek(in_second, &pictures);
  EXPECT_EQ(read, fresh_second.read_back) << "another title";
  std::printf("read-back in another title (sector %d): %lld sectors (a fresh seek: %lld)\n", in_second,
              static_cast<long long>(read), static_cast<long long>(fresh_second.read_back));
  ExpectSamePictures(pictures, fresh_second.pictures, "another title");
}

// A title longer than the read-back: a seek back before the stretch read
// for the last seek reads back; one inside it does not.
TEST(SessionReadBack, ASeekBackBeforeWhatWasReadReadsBack) {
  const std::string folder = LongTitleSet();
  ASSERT_FALSE(folder.empty());
  const std::string set = folder + "/VIDEO_TS";
  const SessionSettings track = VideoWithSubtitleTrack(0);
  ASSERT_NE(src_open_ifo((set + "/VTS_01_0.IFO").c_str()), nullptr);
  // (The title list is read again by every open: its values are copied.)
  const _TITLE_INFO& title = src_titles.Items[0];
  const int32_t last = title.Cells[title.CellCount - 1].LastSector;
  const int32_t start = title.Cells[0].FirstSector;
  ASSERT_GT(last, 3000);
  // A second before the end (a few pictures after each seek).
  const int32_t late = last - 400, early = 300;
  constexpr size_t kFew = 6;
  const Fresh fresh_late = FreshSeek(set, track, late, kFew);
  const Fresh fresh_early = FreshSeek(set, track, early, kFew);
  // 8 s of a 10 s title before the late target; all before the early one.
  ASSERT_GT(fresh_late.read_back, 2000);
  ASSERT_LT(fresh_late.read_back, late - 100 - early);
  ASSERT_EQ(fresh_early.read_back, early - start);

  Session session(set, track);
  ASSERT_TRUE(session.Open());
  struct Step {
    const char* what;
    int32_t sector;
    int64_t reads;
  };
  const Step steps[] = {
      {"late", late, fresh_late.read_back},
      {"a little forward, inside what was read", late + 60, 0},
      // 8 s before this target lie before what the late seek read back.
      {"a little back, before what was read", late - 100, fresh_late.read_back},
      {"early, before what was read", early, fresh_early.read_back},
      {"a little forward again, inside it", early + 50, 0},
  };
  for (const Step& step : steps) {
    Pictures pictures;
    const int64_t read = session.Seek(step.sector, &pictures, kFew);
    EXPECT_EQ(read, step.reads) << step.what;
    std::printf("read-back on a 10 s title, %s (sector %d): %lld sectors\n", step.what, step.sector,
                static_cast<long long>(read));
  }
}

}  // namespace
