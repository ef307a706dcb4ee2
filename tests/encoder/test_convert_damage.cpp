// Conversions of a damaged or cut title (made at test time, every picture
// numbered by a bar code): the output holds every picture but those whose
// data the damage touched and the ones decoded after them up to the next I
// picture (found from the title's own packs and start codes), read back from
// ffmpeg's decode of the file; the outcome says how many sectors were skipped
// inside what was converted and where a cut source's data ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/source/source_reader.h"
#include "support/clip_session_harness.h"
#include "support/damage_material.h"
#include "support/source_material.h"

using namespace sylvo_test;

namespace {

constexpr int32_t kWidth = 352;

// The numbers run up in order from `first`, each picture once, to the
// title's last picture; every picture missing lies in one of the GOPs allowed.
void ExpectPicturesFrom(const std::vector<int>& numbers, int first, const std::set<int>& gops) {
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), first);
  int next = first;
  for (int n : numbers) {
    ASSERT_GE(n, next) << "a frame that is no picture of the title, out of order or repeated";
    for (; next < n; ++next)
      EXPECT_TRUE(gops.count(next / kDamageGop)) << "picture " << next << " (GOP " << next / kDamageGop << ") lost";
    next = n + 1;
  }
  EXPECT_EQ(next, kDamagePictures) << "the title's end";
}

// The number of the engine's oldest queued picture (what the preview shows).
int EnginePreviewNumber() {
  _FRAME_INFO frame{};
  int32_t w = 0, h = 0;
  if (!dec_get_last_frame(&frame, &w, &h) || w != kWidth) return -1;
  return ReadPictureNumber(frame.Y, w);
}

int GopOfSector(const std::vector<int32_t>& navs, int32_t sector) {
  int gop = -1;
  for (int32_t nav : navs)
    if (nav <= sector) ++gop;
  return gop;
}

class ConvertDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_ = CopyDamageTitleSet("convert_damage");
    ASSERT_FALSE(copy_.empty());
    vob_ = copy_ + "/VIDEO_TS/VTS_01_1.VOB";
    const std::vector<uint8_t> data = read_file(vob_);
    navs_ = NavPackSectors(data);
    ASSERT_EQ(navs_.size(), size_t(kDamagePictures / kDamageGop));
    pictures_ = PictureSectors(data);
    ASSERT_EQ(pictures_.size(), size_t(kDamagePictures));
    sectors_ = static_cast<int32_t>(data.size() / 2048);
  }
  // The first picture in the stream, in coding order, whose data lies in the
  // sector, and the picture coded just before it.
  const PictureData* FirstIn(int32_t sector, const PictureData** before = nullptr) const {
    for (size_t i = 0; i < pictures_.size(); ++i)
      if (std::count(pictures_[i].sectors.begin(), pictures_[i].sectors.end(), sector)) {
        if (before) *before = i > 0 ? &pictures_[i - 1] : nullptr;
        return &pictures_[i];
      }
    return nullptr;
  }
  const PictureData& DataOf(int number) const {
    static const PictureData none;
    for (const PictureData& p : pictures_)
      if (p.number == number) return p;
    return none;
  }
  std::string copy_, vob_;
  std::vector<int32_t> navs_;
  std::vector<PictureData> pictures_;
  int32_t sectors_ = 0;
};

TEST_F(ConvertDamage, TheOutputLacksOnlyTheDamagedGopsAndSaysHowMuchWasSkipped) {
  struct Case {
    const char* what;
    int vobu;
    int32_t offset;
    int32_t count;
    int spread;  // GOPs either side of the damaged ones that may be lost too
    const char* text;
  };
  // Inside the second cell (VOBUs 4 to 6), and from there into the third.
  const Case cases[] = {
      {"a zeroed sector", 5, 30, 1, 0, "Convert complete; unreadable data skipped: 1 sectors"},
      {"200 zeroed sectors", 6, 20, 200, 1, "Convert complete; unreadable data skipped: 200 sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const int32_t first = navs_[size_t(c.vobu)] + c.offset;
    ASSERT_TRUE(ZeroSectors(vob_, first, c.count));
    const int lo = GopOfSector(navs_, first) - c.spread, hi = GopOfSector(navs_, first + c.count - 1) + c.spread;
    std::set<int> gops;
    for (int g = lo; g <= hi; ++g) gops.insert(g);

    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    const std::string out = scratch_dir("convert_damage_out") + "/damaged.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(0, 6);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.Text, c.text);
    EXPECT_EQ(o.DamageSkipped, c.count);
    EXPECT_EQ(o.RangesShort, 0) << "a range cut short by skipped damage is no source that ended early";
    EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
    EXPECT_EQ(w.Done().text, o.Text);
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
    const std::vector<int> numbers = OutputPictureNumbers(out);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    ExpectPicturesFrom(numbers, 0, gops);
    EXPECT_NEAR(DecodedAudioSeconds(out), o.FramesDone * 1001 / 30000.0, 0.1);
  }
}

TEST_F(ConvertDamage, DamageWhereAClipBeginsIsSkippedAndCounted) {
  ClipSessionHarness w;
  // The clip's first sector, damaged before the title is loaded.
  int32_t start = 0;
  {
    ClipSessionHarness probe;
    ASSERT_TRUE(probe.Load(copy_ + "/VIDEO_TS", 0, 3));
    probe.AddClip(3, 6);
    std::vector<ClipRange> ranges;
    probe->GatherCheckedClips(&ranges);
    ASSERT_EQ(ranges.size(), 1u);
    start = ranges[0].Clip.StartSector;
  }
  ASSERT_TRUE(ZeroSectors(vob_, start, 1));
  ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
  const std::string out = scratch_dir("convert_damage_start") + "/start.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(3, 6);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
  EXPECT_EQ(o.DamageSkipped, 1);
  EXPECT_EQ(o.RangesSkipped, 0);
  EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
  EXPECT_EQ(DecodeErrors(out), "");
  // The clip starts at the first GOP that begins after the damaged sector,
  // as a seek to that sector would without damage.
  const bool at_nav = std::find(navs_.begin(), navs_.end(), start) != navs_.end();
  const int first = (GopOfSector(navs_, start) + (at_nav ? 0 : 1)) * kDamageGop;
  const std::vector<int> numbers = OutputPictureNumbers(out);
  EXPECT_EQ(long(numbers.size()), o.FramesDone);
  ExpectPicturesFrom(numbers, first, {});
}

// The damaged sectors at the title's start: the navigation pack, a sector of
// the first I picture, and one just after it. The title loads (the engine
// says once that it met damage), its first picture is the first I picture
// left whole, a clip from 1 s to the end is whole, and converting all of it
// keeps every picture the damage did not cost, with the skip counted.
TEST_F(ConvertDamage, ATitleWhoseFirstSectorsAreDamagedLoadsAndConverts) {
  const char* const read_error = "Invalid block or read error";
  for (int32_t bad : {0, 3, 10}) {
    SCOPED_TRACE("sector " + std::to_string(bad));
    SetUp();
    ASSERT_TRUE(ZeroSectors(vob_, bad, 1));
    const std::set<int> lost = PicturesLostTo(pictures_, bad, 1);
    int first_whole = 0;
    while (lost.count(first_whole)) ++first_whole;

    EngineBoxRecorder engine_boxes;
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    EXPECT_EQ(w->TitleLoaded, 1);
    EXPECT_EQ(engine_boxes.boxes, std::vector<std::string>{read_error});
    EXPECT_EQ(EnginePreviewNumber(), first_whole) << "the preview's picture";
    EXPECT_EQ(w->PreviewEngineFrame(), ClipSession::PREVIEW_READY);

    // From 1 s: the clip starts at the first I picture from its sector on.
    const std::string out = scratch_dir("convert_damage_opening") + "/clip.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(1, 6);
    std::vector<ClipRange> ranges;
    w->GatherCheckedClips(&ranges);
    ASSERT_EQ(ranges.size(), 1u);
    const PictureData* at_start = nullptr;
    for (const PictureData& p : pictures_)
      if (p.type == 1 && p.sectors.front() >= ranges[0].Clip.StartSector) {
        at_start = &p;
        break;
      }
    ASSERT_NE(at_start, nullptr);
    _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.Text, "Convert complete");
    EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
    EXPECT_EQ(DecodeErrors(out), "");
    std::vector<int> numbers = OutputPictureNumbers(out);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    ExpectEveryPictureBut(numbers, at_start->number, kDamagePictures - 1, {});

    // The whole title, from its damaged start.
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    const std::string all = scratch_dir("convert_damage_opening_all") + "/all.mpg";
    w.UseProfile("VideoCD Format", all);
    w.AddClip(0, 6);
    o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
    EXPECT_EQ(o.DamageSkipped, 1);
    EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
    EXPECT_EQ(DecodeErrors(all), "");
    numbers = OutputPictureNumbers(all);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    ExpectEveryPictureBut(numbers, 0, kDamagePictures - 1, lost);
    EXPECT_NEAR(DecodedAudioSeconds(all), o.FramesDone * 1001 / 30000.0, 0.1);
  }
}

// One zeroed sector in the middle of the title, in an I, a P and a B
// picture's data: the pictures decoded before the damage are all kept (the
// one whose data ends just before the bad sector too), those after it up to
// the next I picture may be lost, and nothing else is.
TEST_F(ConvertDamage, ADamagedSectorCostsOnlyThePicturesFromItToTheNextIPicture) {
  for (const int type : {1, 2, 3}) {
    SetUp();
    // A sector inside the data of a picture of that type in the title's
    // middle, holding the data of no picture before it.
    int32_t bad = -1;
    const PictureData* before = nullptr;
    for (size_t i = 0; i < pictures_.size() && bad < 0; ++i) {
      const PictureData& p = pictures_[i];
      if (p.number < 6 * kDamageGop || p.type != type || p.sectors.size() < 3) continue;
      const int32_t middle = p.sectors[p.sectors.size() / 2];
      if (FirstIn(middle, &before) == &p) bad = middle;
    }
    ASSERT_GE(bad, 0);
    ASSERT_NE(before, nullptr);
    SCOPED_TRACE("sector " + std::to_string(bad) + " in a picture of type " + std::to_string(type));
    ASSERT_TRUE(ZeroSectors(vob_, bad, 1));
    const std::set<int> lost = PicturesLostTo(pictures_, bad, 1);
    ASSERT_FALSE(lost.count(before->number));

    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    const std::string out = scratch_dir("convert_damage_middle") + "/middle.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(0, 6);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
    EXPECT_EQ(DecodeErrors(out), "");
    const std::vector<int> numbers = OutputPictureNumbers(out);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    EXPECT_TRUE(std::count(numbers.begin(), numbers.end(), before->number))
        << "picture " << before->number << ", decoded just before the bad sector";
    ExpectEveryPictureBut(numbers, 0, kDamagePictures - 1, lost);
  }
}

// The luma planes of an output file, frame by frame, from ffmpeg's decode.
std::vector<std::string> OutputLuma(const std::string& file) {
  int status = 0;
  const std::string raw = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                              " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray -",
                                          &status);
  std::vector<std::string> frames;
  const size_t size = size_t(kWidth) * 240;
  for (size_t at = 0; status == 0 && at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  return frames;
}

struct Silence {
  double start, duration;
};

// The stretches of silence (below -50 dB for 20 ms or more) in an output's
// sound, from ffmpeg's silence detection.
std::vector<Silence> Silences(const std::string& file) {
  const std::string log = capture_command("ffmpeg -nostdin -v info -i " + shell_quote(file) +
                                          " -map 0:a:0 -af silencedetect=noise=-50dB:duration=0.02 -f null - 2>&1");
  std::vector<Silence> silences;
  for (size_t at = log.find("silence_start: "); at != std::string::npos; at = log.find("silence_start: ", at + 1)) {
    Silence s{std::atof(log.c_str() + at + 15), -1.0};
    const size_t end = log.find("silence_duration: ", at);
    if (end != std::string::npos) s.duration = std::atof(log.c_str() + end + 18);
    silences.push_back(s);
  }
  return silences;
}

// A zeroed sector that held no video data (an audio pack amid the data of
// an I, a P and a B picture, a navigation pack) in the middle of the title
// costs no picture: the output holds every picture of the title, each the
// same as in the conversion of the undamaged title, and the sector is
// counted. The sound lost with an audio pack is a gap of silence about as
// long as the pack's sound, put in by the next I picture after it, so that
// the sound after it stays in step with the pictures.
TEST_F(ConvertDamage, ASectorWithoutVideoDataCostsNoPicture) {
  // The undamaged title's conversion, the reference.
  std::vector<std::string> reference;
  {
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    const std::string out = scratch_dir("convert_damage_no_video_reference") + "/whole.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(0, 6);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    ASSERT_EQ(o.Text, "Convert complete");
    reference = OutputLuma(out);
    ASSERT_EQ(reference.size(), size_t(kDamagePictures));
    ASSERT_TRUE(Silences(out).empty()) << Silences(out)[0].start;
  }
  const std::vector<std::vector<uint8_t>> streams = SectorStreams(read_file(vob_));
  ASSERT_EQ(streams.size(), size_t(sectors_));
  const std::vector<uint8_t> audio_only = {0x80};  // AC-3 track 0 in private stream 1
  // An audio pack between two sectors of one picture's data, in the title's
  // middle.
  auto audio_amid = [&](int type) {
    for (const PictureData& p : pictures_) {
      if (p.number < 6 * kDamageGop || p.number >= kDamagePictures - kDamageGop || p.type != type) continue;
      for (size_t i = 0; i + 1 < p.sectors.size(); ++i)
        if (p.sectors[i + 1] == p.sectors[i] + 2 && streams[size_t(p.sectors[i] + 1)] == audio_only)
          return p.sectors[i] + 1;
    }
    return -1;
  };
  struct Case {
    std::string what;
    int32_t sector;
    bool audio;
  };
  const std::vector<Case> cases = {
      {"audio amid an I picture", audio_amid(1), true},
      {"audio amid a P picture", audio_amid(2), true},
      {"audio amid a B picture", audio_amid(3), true},
      {"a navigation pack", navs_[7], false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + ", sector " + std::to_string(c.sector));
    ASSERT_GT(c.sector, 0);
    SetUp();
    ASSERT_TRUE(ZeroSectors(vob_, c.sector, 1));
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    const std::string out = scratch_dir("convert_damage_no_video") + "/no_video.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(0, 6);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
    EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
    const std::vector<int> numbers = OutputPictureNumbers(out);
    EXPECT_EQ(long(numbers.size()), o.FramesDone);
    ExpectEveryPictureBut(numbers, 0, kDamagePictures - 1, {});
    const std::vector<std::string> frames = OutputLuma(out);
    ASSERT_EQ(frames.size(), reference.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == reference[i]) << "frame " << i;
    EXPECT_NEAR(DecodedAudioSeconds(out), o.FramesDone * 1001 / 30000.0, 0.1);
    const std::vector<Silence> silences = Silences(out);
    // (Without a navigation pack the decoder starts again at the I picture
    // after it, its sound placed against that picture anew.)
    if (!c.audio) continue;
    // 2,000-odd bytes of 192 kb/s AC-3 are 84 ms of sound, and the frame
    // cut at either side of the pack is lost with it (32 ms each). The sound
    // is multiplexed up to a GOP ahead of its pictures.
    ASSERT_EQ(silences.size(), 1u);
    EXPECT_GT(silences[0].duration, 0.06);
    EXPECT_LT(silences[0].duration, 0.2);
    const int gop = GopOfSector(navs_, c.sector);
    EXPECT_GT(silences[0].start, (gop - 1) * kDamageGop * 1001 / 30000.0);
    EXPECT_LT(silences[0].start, (gop + 2) * kDamageGop * 1001 / 30000.0);
  }
}

// The title's VOB cut short (a copy that broke off) in the middle of a pack,
// in the middle of a GOP, and a second before the title's end: a conversion
// of the whole title and one of a clip to its end both say that the data
// ended early, where it ended (by the clip window's time line, within a
// second of the last picture written) and where it should have; the uncut
// title says "Convert complete" alone.
TEST_F(ConvertDamage, ACutSourceSaysWhereItsDataEnded) {
  struct Cut {
    const char* what;
    int64_t bytes;        // the VOB's length after the cut; 0: uncut
    uint32_t clip_start;  // a clip from there to the end (before the cut)
    bool inner;           // the cut lies before 5 s (a clip from 1 to 5 s is cut too)
  };
  const std::vector<Cut> cuts = {
      {"uncut", 0, 4, false},
      {"mid-pack", int64_t(navs_[9] + 20) * 2048 + 1000, 2, true},
      {"mid-GOP", int64_t(navs_[7] + 40) * 2048, 1, true},
      {"a second before the end", int64_t(DataOf(kDamagePictures - 30).sectors.front()) * 2048, 4, false},
  };
  struct Clip {
    uint32_t start, end;
    const char* end_text;
  };
  for (const Cut& cut : cuts) {
    std::vector<Clip> clips = {{0, 6, "00:00:06"}, {cut.clip_start, 6, "00:00:06"}};
    if (cut.inner || cut.bytes == 0) clips.push_back({1, 5, "00:00:05"});
    for (const Clip& clip : clips) {
      SCOPED_TRACE(std::string(cut.what) + ", clip " + std::to_string(clip.start) + " to " + std::to_string(clip.end));
      SetUp();
      if (cut.bytes > 0) std::filesystem::resize_file(vob_, uint64_t(cut.bytes));
      ClipSessionHarness w;
      ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
      const std::string out = scratch_dir("convert_cut") + "/cut.mpg";
      w.UseProfile("VideoCD Format", out);
      w.AddClip(clip.start, clip.end);
      const _CONVERT_OUTCOME o = w.ConvertOnWorker();
      ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
      EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
      EXPECT_EQ(w.Done().text, o.Text);
      EXPECT_EQ(DecodeErrors(out), "");
      const std::vector<int> numbers = OutputPictureNumbers(out);
      ASSERT_FALSE(numbers.empty());
      EXPECT_EQ(long(numbers.size()), o.FramesDone);
      if (cut.bytes == 0) {
        EXPECT_EQ(o.Text, "Convert complete");
        if (clip.end == 6) {
          EXPECT_EQ(numbers.back(), kDamagePictures - 1);
        }
        continue;
      }
      EXPECT_EQ(o.RangesShort, 1);
      const std::string said = "Convert complete; the source's data ended at 00:00:0";
      ASSERT_EQ(o.Text.substr(0, said.size()), said) << o.Text;
      EXPECT_EQ(o.Text.substr(said.size() + 1), std::string(" of ") + clip.end_text) << o.Text;
      // The time after the last picture written, from its number; the text
      // gives the whole seconds of where the data ended.
      const double last_end = (numbers.back() + 1) * 1001 / 30000.0;
      EXPECT_NEAR(o.DataEndedAt, last_end, 0.5) << "the last picture is " << numbers.back();
      EXPECT_EQ(o.Text[said.size()] - '0', int(o.DataEndedAt)) << o.Text;
      EXPECT_EQ(o.DataWantedTo, clip.end == 6 ? w->Source.Duration : 5.0);
    }
  }
}

// A run of zeroed sectors far after a short clip is never reached by what
// the clip converts (only by the source's reading ahead, or after a Stop):
// nothing is counted; the same run inside a clip is counted to the sector.
TEST_F(ConvertDamage, OnlyDamageInsideWhatWasConvertedIsCounted) {
  ASSERT_TRUE(ZeroSectors(vob_, navs_[10] + 5, 100));
  struct Case {
    const char* what;
    uint32_t start, end;
    int32_t stop_after;  // frames after which Stop is pressed (0: none)
    int32_t counted;
  };
  const Case cases[] = {
      {"a clip before the damage", 0, 1, 0, 0},
      {"a stop before the damage", 0, 6, 10, 0},
      {"a clip over the damage", 2, 6, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
    const std::string out = scratch_dir("convert_damage_counted") + "/counted.mpg";
    w.UseProfile("VideoCD Format", out);
    w.AddClip(c.start, c.end);
    w.stop_after = c.stop_after;
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_NE(o.Result, CONVERT_FAILED) << o.Text;
    EXPECT_EQ(o.DamageSkipped, c.counted);
    // (Ten frames are under a second of the clip's six.)
    const std::string said = c.stop_after > 0 ? "Stopped at 00:00:00 of 00:00:06"
                             : c.counted > 0  ? "Convert complete; unreadable data skipped: 100 sectors"
                                              : "Convert complete";
    EXPECT_EQ(o.Text, said);
    EXPECT_EQ(DecodeErrors(out), "");
  }
}

// Damage in the title's last sector: the conversion runs to the end without
// a box from the worker (the outcome counts the sector).
TEST_F(ConvertDamage, DamageInTheLastSectorRaisesNoBox) {
  ASSERT_TRUE(ZeroSectors(vob_, sectors_ - 1, 1));
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
  const std::string out = scratch_dir("convert_damage_last") + "/last.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 6);
  const _CONVERT_OUTCOME o = w.ConvertOnWorker();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
  EXPECT_EQ(o.DamageSkipped, 1);
  EXPECT_EQ(o.Text, "Convert complete; unreadable data skipped: 1 sectors");
  EXPECT_EQ(w.Done().text, o.Text);
  EXPECT_EQ(DecodeErrors(out), "");
  const std::vector<int> numbers = OutputPictureNumbers(out);
  EXPECT_EQ(long(numbers.size()), o.FramesDone);
  ExpectEveryPictureBut(numbers, 0, kDamagePictures - 1, PicturesLostTo(pictures_, sectors_ - 1, 1));
}

// A clip whose data is unreadable from its first sector to the end of the
// title: its seek reaches no picture. The range is skipped, the clip before
// it converts, and the seek is not tried over and over at the same sector
// (each failed try says so once): each try starts where the one before got.
TEST_F(ConvertDamage, AClipWithNoReadablePictureIsSkippedAfterFewSeeks) {
  int32_t start = 0;
  {
    ClipSessionHarness probe;
    ASSERT_TRUE(probe.Load(copy_ + "/VIDEO_TS", 0, 3));
    probe.AddClip(4, 6);
    std::vector<ClipRange> ranges;
    probe->GatherCheckedClips(&ranges);
    ASSERT_EQ(ranges.size(), 1u);
    start = ranges[0].Clip.StartSector;
  }
  ASSERT_GT(sectors_, start);
  ASSERT_TRUE(ZeroSectors(vob_, start, sectors_ - start));
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(copy_ + "/VIDEO_TS", 0, 3));
  const std::string out = scratch_dir("convert_damage_unreadable_clip") + "/clip.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 2);
  w.AddClip(4, 6);
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.RangesSkipped, 1) << o.Text;
  ASSERT_GE(w.boxes.size(), 1u);
  // Every try starts further into the range than the one before.
  EXPECT_LT(w.boxes.size(), size_t(sectors_ - start)) << w.boxes.size() << " boxes, the first: " << w.boxes.front();
  EXPECT_EQ(DecodeErrors(out), "");
  const std::vector<int> numbers = OutputPictureNumbers(out);
  EXPECT_EQ(long(numbers.size()), o.FramesDone);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 0);
}

}  // namespace
