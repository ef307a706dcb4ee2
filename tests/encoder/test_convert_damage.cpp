// Conversions of a damaged or cut title (made at test time, every picture
// numbered by a bar code): the output holds every picture but those whose
// data the damage touched and the ones decoded after them up to the next I
// picture (found from the title's own packs and start codes), read back from
// ffmpeg's decode of the file; the outcome says how many sectors were skipped
// inside what was converted and where a cut source's data ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/source/source_reader.h"
#include "support/clip_session_harness.h"
#include "support/damage_material.h"
#include "support/source_material.h"

using namespace sylvo_test;

namespace {

constexpr int32_t kWidth = 352;
constexpr int kLastPicture = kDamagePictures - 1;

// The damage title as its VOB lays it out, read from the packs and start
// codes alone (an independent reference).
struct TitleLayout {
  std::string video_ts;
  std::vector<int32_t> navs;                  // where each VOBU (= GOP) begins
  std::vector<PictureData> pictures;          // in coding order
  std::vector<std::vector<uint8_t>> streams;  // the packets of each sector
  int32_t sectors = 0;

  int GopOfSector(int32_t sector) const {
    int gop = -1;
    for (int32_t nav : navs)
      if (nav <= sector) ++gop;
    return gop;
  }
  // The first picture in the stream, in coding order, whose data lies in the
  // sector, and the picture coded just before it.
  const PictureData* FirstIn(int32_t sector, const PictureData** before = nullptr) const {
    for (size_t i = 0; i < pictures.size(); ++i)
      if (std::count(pictures[i].sectors.begin(), pictures[i].sectors.end(), sector)) {
        if (before) *before = i > 0 ? &pictures[i - 1] : nullptr;
        return &pictures[i];
      }
    return nullptr;
  }
  const PictureData& DataOf(int number) const {
    static const PictureData none;
    for (const PictureData& p : pictures)
      if (p.number == number) return p;
    return none;
  }
};

// The first sector of a clip of the title from `seconds` to its end, as the
// clip window works it out.
int32_t ClipStartSector(const std::string& video_ts, uint32_t seconds) {
  ClipSessionHarness probe;
  if (!probe.Load(video_ts, 0, 3)) return -1;
  probe.AddClip(seconds, 6);
  std::vector<ClipRange> ranges;
  probe->GatherCheckedClips(&ranges);
  return ranges.size() == 1 ? ranges[0].Clip.StartSector : -1;
}

// The number of the engine's oldest queued picture (what the preview shows).
int EnginePreviewNumber() {
  _FRAME_INFO frame{};
  int32_t w = 0, h = 0;
  if (!dec_get_last_frame(&frame, &w, &h) || w != kWidth) return -1;
  return ReadPictureNumber(frame.Y, w);
}

// What a conversion that finished should say and hold.
struct Expected {
  std::string text;
  int32_t skipped = 0;  // the sectors counted
  int first = 0;        // the output's first picture
  std::set<int> lost;   // the pictures after it that may be missing
};

// A finished conversion of the title to Video CD: it ends with the text
// (the window's ending says it too) and the count, without a box, a range
// skipped or cut short; the file decodes without an error, holds MPEG-1
// video of one frame per frame converted, every picture from the first to
// the title's last in order (but the lost ones) and the sound of as long.
// numbers_out: the output's picture numbers, when asked for.
void ExpectFinished(ClipSessionHarness& w, const _CONVERT_OUTCOME& o, const std::string& out, const Expected& e,
                    std::vector<int>* numbers_out = nullptr) {
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, e.text);
  EXPECT_EQ(w.Done().text, o.Text);
  EXPECT_EQ(o.DamageSkipped, e.skipped);
  EXPECT_EQ(o.RangesSkipped, 0);
  EXPECT_EQ(o.RangesShort, 0) << "a range cut short by skipped damage is no source that ended early";
  EXPECT_TRUE(w.boxes.empty()) << w.boxes.front();
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
  const std::vector<int> numbers = OutputPictureNumbers(out);
  EXPECT_EQ(long(numbers.size()), o.FramesDone);
  ASSERT_FALSE(numbers.empty());
  ExpectEveryPictureBut(numbers, e.first, kLastPicture, e.lost);
  EXPECT_NEAR(DecodedAudioSeconds(out), o.FramesDone * 1001 / 30000.0, 0.1);
  if (numbers_out) *numbers_out = numbers;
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

// The luma of every frame of the undamaged title's whole conversion, made
// once.
const std::vector<std::string>& UndamagedLuma() {
  static std::vector<std::string> luma;
  if (!luma.empty()) return luma;
  ClipSessionHarness w;
  EXPECT_TRUE(w.Load(DamageTitleSet() + "/VIDEO_TS", 0, 3));
  const std::string out = scratch_dir("convert_damage_reference") + "/whole.mpg";
  w.UseProfile("VideoCD Format", out);
  w.AddClip(0, 6);
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete");
  EXPECT_TRUE(Silences(out).empty());
  luma = OutputLuma(out);
  EXPECT_EQ(luma.size(), size_t(kDamagePictures));
  return luma;
}

class ConvertDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_ = CopyDamageTitleSet("convert_damage");
    ASSERT_FALSE(copy_.empty());
    vob_ = copy_ + "/VIDEO_TS/VTS_01_1.VOB";
    const std::vector<uint8_t> data = read_file(vob_);
    title_.video_ts = copy_ + "/VIDEO_TS";
    title_.navs = NavPackSectors(data);
    ASSERT_EQ(title_.navs.size(), size_t(kDamagePictures / kDamageGop));
    title_.pictures = PictureSectors(data);
    ASSERT_EQ(title_.pictures.size(), size_t(kDamagePictures));
    title_.streams = SectorStreams(data);
    title_.sectors = static_cast<int32_t>(data.size() / 2048);
    ASSERT_EQ(title_.streams.size(), size_t(title_.sectors));
  }
  // Chooses the Video CD profile, adds the clips and converts them (on this
  // thread, or on the worker as the clip window does); out: the file.
  _CONVERT_OUTCOME Convert(ClipSessionHarness& w, const std::vector<std::pair<uint32_t, uint32_t>>& clips,
                           const std::string& out, bool on_worker = false) {
    w.UseProfile("VideoCD Format", out);
    for (const auto& [start, end] : clips) w.AddClip(start, end);
    return on_worker ? w.ConvertOnWorker() : w.Convert_();
  }
  std::string copy_, vob_;
  TitleLayout title_;
};

// ---- One stretch of damage, the title converted once ----

// What part of the title may be lost to the damage.
enum Loss {
  LOSS_NONE,       // nothing: the damage held no video data or lay before the clip's start
  LOSS_TO_NEXT_I,  // the pictures from the first one touched up to the next I picture
  LOSS_GOPS,       // whole GOPs: those the damage lay in and `spread` either side
};

struct DamageCase {
  const char* name;
  int32_t (*first)(const TitleLayout&);  // the first damaged sector
  int32_t count;                         // damaged sectors from there
  Loss loss;
  int spread = 0;
  uint32_t clip_start = 0;  // a clip from there to the title's end
  bool on_worker = false;   // converted as the clip window does, on its worker
  // The picture coded just before the damage is kept (the damage lies in
  // picture data, beginning no picture's data).
  bool keeps_picture_before = false;
  // Every frame the same as in the undamaged title's conversion.
  bool same_as_undamaged = false;
  // The sound an audio pack held is a gap of silence, put in by the next I
  // picture after it, so that the sound after it stays in step.
  bool sound_gap = false;
};

// A sector inside the data of a picture of that type in the title's
// middle, holding the data of no picture coded before it.
int32_t AmidPictureData(const TitleLayout& t, int type) {
  for (const PictureData& p : t.pictures) {
    if (p.number < 6 * kDamageGop || p.type != type || p.sectors.size() < 3) continue;
    const int32_t middle = p.sectors[p.sectors.size() / 2];
    if (t.FirstIn(middle) == &p) return middle;
  }
  return -1;
}

// An audio pack between two sectors of the data of a picture of that type
// in the title's middle.
int32_t AudioAmid(const TitleLayout& t, int type) {
  const std::vector<uint8_t> audio_only = {0x80};  // AC-3 track 0 in private stream 1
  for (const PictureData& p : t.pictures) {
    if (p.number < 6 * kDamageGop || p.number >= kDamagePictures - kDamageGop || p.type != type) continue;
    for (size_t i = 0; i + 1 < p.sectors.size(); ++i)
      if (p.sectors[i + 1] == p.sectors[i] + 2 && t.streams[size_t(p.sectors[i] + 1)] == audio_only)
        return p.sectors[i] + 1;
  }
  return -1;
}

const DamageCase kDamageCases[] = {
    // Inside the second cell (VOBUs 4 to 6), and from there into the third.
    {.name = "OneSectorInACell",
     .first = [](const TitleLayout& t) { return t.navs[5] + 30; },
     .count = 1,
     .loss = LOSS_GOPS},
    {.name = "TwoHundredSectorsIntoTheNextCell",
     .first = [](const TitleLayout& t) { return t.navs[6] + 20; },
     .count = 200,
     .loss = LOSS_GOPS,
     .spread = 1},
    // The clip starts at the first GOP that begins after the damaged
    // sector, as a seek to that sector would without damage.
    {.name = "WhereAClipBegins",
     .first = [](const TitleLayout& t) { return ClipStartSector(t.video_ts, 3); },
     .count = 1,
     .loss = LOSS_NONE,
     .clip_start = 3},
    // In the title's middle, in an I, a P and a B picture's data: the
    // pictures decoded before the damage are all kept (the one whose data
    // ends just before the bad sector too), those after it up to the next I
    // picture may be lost, and nothing else is.
    {.name = "InAnIPicture",
     .first = [](const TitleLayout& t) { return AmidPictureData(t, 1); },
     .count = 1,
     .loss = LOSS_TO_NEXT_I,
     .keeps_picture_before = true},
    {.name = "InAPPicture",
     .first = [](const TitleLayout& t) { return AmidPictureData(t, 2); },
     .count = 1,
     .loss = LOSS_TO_NEXT_I,
     .keeps_picture_before = true},
    {.name = "InABPicture",
     .first = [](const TitleLayout& t) { return AmidPictureData(t, 3); },
     .count = 1,
     .loss = LOSS_TO_NEXT_I,
     .keeps_picture_before = true},
    // A sector that held no video data costs no picture.
    {.name = "AudioAmidAnIPicture",
     .first = [](const TitleLayout& t) { return AudioAmid(t, 1); },
     .count = 1,
     .loss = LOSS_NONE,
     .same_as_undamaged = true,
     .sound_gap = true},
    {.name = "AudioAmidAPPicture",
     .first = [](const TitleLayout& t) { return AudioAmid(t, 2); },
     .count = 1,
     .loss = LOSS_NONE,
     .same_as_undamaged = true,
     .sound_gap = true},
    {.name = "AudioAmidABPicture",
     .first = [](const TitleLayout& t) { return AudioAmid(t, 3); },
     .count = 1,
     .loss = LOSS_NONE,
     .same_as_undamaged = true,
     .sound_gap = true},
    // (Without a navigation pack the decoder starts again at the I picture
    // after it, its sound placed against that picture anew.)
    {.name = "ANavigationPack",
     .first = [](const TitleLayout& t) { return t.navs[7]; },
     .count = 1,
     .loss = LOSS_NONE,
     .same_as_undamaged = true},
    // The title's last sector: the conversion runs to the end without a box
    // from the worker.
    {.name = "TheLastSector",
     .first = [](const TitleLayout& t) { return t.sectors - 1; },
     .count = 1,
     .loss = LOSS_TO_NEXT_I,
     .on_worker = true},
};

class ConvertDamageCase : public ConvertDamage, public ::testing::WithParamInterface<DamageCase> {};

// The damage is skipped and counted, and costs the output only what it must.
TEST_P(ConvertDamageCase, TheOutputLacksOnlyWhatTheDamageCostAndSaysHowMuchWasSkipped) {
  const DamageCase& c = GetParam();
  const int32_t first = c.first(title_);
  ASSERT_GE(first, 0);
  SCOPED_TRACE("sectors " + std::to_string(first) + " to " + std::to_string(first + c.count - 1));
  Expected e;
  e.skipped = c.count;
  e.text = "Convert complete; unreadable data skipped: " + std::to_string(c.count) + " sectors";
  if (c.loss == LOSS_TO_NEXT_I) e.lost = PicturesLostTo(title_.pictures, first, c.count);
  if (c.loss == LOSS_GOPS) {
    const int lo = title_.GopOfSector(first) - c.spread, hi = title_.GopOfSector(first + c.count - 1) + c.spread;
    for (int n = lo * kDamageGop; n < (hi + 1) * kDamageGop; ++n) e.lost.insert(n);
  }
  if (c.clip_start > 0) {
    // The damage at the clip's first sector: the clip starts at the first
    // GOP that begins after it.
    const bool at_nav = std::count(title_.navs.begin(), title_.navs.end(), first) > 0;
    e.first = (title_.GopOfSector(first) + (at_nav ? 0 : 1)) * kDamageGop;
  }
  const PictureData* before = nullptr;
  if (c.keeps_picture_before) {
    ASSERT_NE(title_.FirstIn(first, &before), nullptr);
    ASSERT_NE(before, nullptr);
    ASSERT_FALSE(e.lost.count(before->number));
  }
  const std::vector<std::string>* undamaged = c.same_as_undamaged ? &UndamagedLuma() : nullptr;
  ASSERT_TRUE(ZeroSectors(vob_, first, c.count));

  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(title_.video_ts, 0, 3));
  const std::string out = scratch_dir("convert_damage_out") + "/damaged.mpg";
  const _CONVERT_OUTCOME o = Convert(w, {{c.clip_start, 6}}, out, c.on_worker);
  std::vector<int> numbers;
  ASSERT_NO_FATAL_FAILURE(ExpectFinished(w, o, out, e, &numbers));
  if (before) {
    EXPECT_TRUE(std::count(numbers.begin(), numbers.end(), before->number))
        << "picture " << before->number << ", decoded just before the bad sector";
  }
  if (undamaged) {
    const std::vector<std::string> frames = OutputLuma(out);
    ASSERT_EQ(frames.size(), undamaged->size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i] == (*undamaged)[i]) << "frame " << i;
  }
  if (c.sound_gap) {
    // 2,000-odd bytes of 192 kb/s AC-3 are 84 ms of sound, and the frame
    // cut at either side of the pack is lost with it (32 ms each). The sound
    // is multiplexed up to a GOP ahead of its pictures.
    const std::vector<Silence> silences = Silences(out);
    ASSERT_EQ(silences.size(), 1u);
    EXPECT_GT(silences[0].duration, 0.06);
    EXPECT_LT(silences[0].duration, 0.2);
    const int gop = title_.GopOfSector(first);
    EXPECT_GT(silences[0].start, (gop - 1) * kDamageGop * 1001 / 30000.0);
    EXPECT_LT(silences[0].start, (gop + 2) * kDamageGop * 1001 / 30000.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, ConvertDamageCase, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// ---- Damage at the title's start ----

// The damaged sectors at the title's start: the navigation pack, a sector of
// the first I picture, and one just after it. The title loads (the engine
// says once that it met damage), its first picture is the first I picture
// left whole, a clip from 1 s to the end is whole, and converting all of it
// keeps every picture the damage did not cost, with the skip counted.
class ConvertDamageAtStart : public ConvertDamage, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ConvertDamageAtStart, TheTitleLoadsAndConverts) {
  const int32_t bad = GetParam();
  ASSERT_TRUE(ZeroSectors(vob_, bad, 1));
  const std::set<int> lost = PicturesLostTo(title_.pictures, bad, 1);
  int first_whole = 0;
  while (lost.count(first_whole)) ++first_whole;

  EngineBoxRecorder engine_boxes;
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(title_.video_ts, 0, 3));
  EXPECT_EQ(w->TitleLoaded, 1);
  EXPECT_EQ(engine_boxes.boxes, std::vector<std::string>{"Invalid block or read error"});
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
  for (const PictureData& p : title_.pictures)
    if (p.type == 1 && p.sectors.front() >= ranges[0].Clip.StartSector) {
      at_start = &p;
      break;
    }
  ASSERT_NE(at_start, nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectFinished(w, w.Convert_(), out, {"Convert complete", 0, at_start->number, {}}));

  // The whole title, from its damaged start, in the same window (its
  // ending the only one said since).
  ASSERT_TRUE(w.Load(title_.video_ts, 0, 3));
  w.messages.clear();
  const std::string all = scratch_dir("convert_damage_opening_all") + "/all.mpg";
  ExpectFinished(w, Convert(w, {{0, 6}}, all), all,
                 {"Convert complete; unreadable data skipped: 1 sectors", 1, 0, lost});
}

INSTANTIATE_TEST_SUITE_P(Damage, ConvertDamageAtStart, ::testing::Values(0, 3, 10),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Sector" + std::to_string(info.param);
                         });

// ---- Cuts, stops and clips the damage does not reach ----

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
      {"mid-pack", int64_t(title_.navs[9] + 20) * 2048 + 1000, 2, true},
      {"mid-GOP", int64_t(title_.navs[7] + 40) * 2048, 1, true},
      {"a second before the end", int64_t(title_.DataOf(kDamagePictures - 30).sectors.front()) * 2048, 4, false},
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
      ASSERT_TRUE(w.Load(title_.video_ts, 0, 3));
      const std::string out = scratch_dir("convert_cut") + "/cut.mpg";
      const _CONVERT_OUTCOME o = Convert(w, {{clip.start, clip.end}}, out, true);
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
          EXPECT_EQ(numbers.back(), kLastPicture);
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
  ASSERT_TRUE(ZeroSectors(vob_, title_.navs[10] + 5, 100));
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
    ASSERT_TRUE(w.Load(title_.video_ts, 0, 3));
    const std::string out = scratch_dir("convert_damage_counted") + "/counted.mpg";
    w.stop_after = c.stop_after;
    const _CONVERT_OUTCOME o = Convert(w, {{c.start, c.end}}, out);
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

// A clip whose data is unreadable from its first sector to the end of the
// title: its seek reaches no picture. The range is skipped, the clip before
// it converts, and the seek is not tried over and over at the same sector
// (each failed try says so once): each try starts where the one before got.
TEST_F(ConvertDamage, AClipWithNoReadablePictureIsSkippedAfterFewSeeks) {
  const int32_t start = ClipStartSector(title_.video_ts, 4);
  ASSERT_GE(start, 0);
  ASSERT_GT(title_.sectors, start);
  ASSERT_TRUE(ZeroSectors(vob_, start, title_.sectors - start));
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(title_.video_ts, 0, 3));
  const std::string out = scratch_dir("convert_damage_unreadable_clip") + "/clip.mpg";
  const _CONVERT_OUTCOME o = Convert(w, {{0, 2}, {4, 6}}, out);
  EXPECT_EQ(o.RangesSkipped, 1) << o.Text;
  ASSERT_GE(w.boxes.size(), 1u);
  // Every try starts further into the range than the one before.
  EXPECT_LT(w.boxes.size(), size_t(title_.sectors - start))
      << w.boxes.size() << " boxes, the first: " << w.boxes.front();
  EXPECT_EQ(DecodeErrors(out), "");
  const std::vector<int> numbers = OutputPictureNumbers(out);
  EXPECT_EQ(long(numbers.size()), o.FramesDone);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 0);
}

}  // namespace
