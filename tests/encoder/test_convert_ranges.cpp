// Conversions keep every picture the user chose: "Convert All" and clips
// that end at the last second the clip list shows run to the end of the
// title's data, a chapter clip converts its cell's pictures, and chapters
// checked together make the whole title, each picture once. Frame counts
// are checked against ffprobe's count of the source's pictures, and every
// converted picture against ffmpeg's decode of the source (testsrc2 moves:
// a picture matches its own source picture at about 45 dB and its
// neighbours at about 25 dB). The progress gauge ends full.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "encoder/parsers.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

// Pictures are compared at this size, as grey.
constexpr int kW = 176, kH = 144;
// A converted picture is its source picture when they match this closely.
constexpr double kSamePicture = 35.0;

using Picture = std::vector<uint8_t>;

std::vector<Picture> DecodePictures(const std::string& file) {
  const std::string raw = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                          " -map 0:v:0 -vsync 0 -vf scale=" + std::to_string(kW) + ":" +
                                          std::to_string(kH) + ",format=gray -f rawvideo -");
  std::vector<Picture> pictures;
  const size_t size = size_t(kW) * kH;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    pictures.emplace_back(raw.begin() + long(at), raw.begin() + long(at + size));
  return pictures;
}

double Psnr(const Picture& a, const Picture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  const double mse = sum / double(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The title's own sectors cut from its VOB file (its cells lie one after
// the other), so that ffmpeg and ffprobe read that title and no other.
std::string TitleData(ClipSessionHarness& w, const std::string& vob, const std::string& name) {
  const _TITLE_INFO* title = w->Title();
  if (title == nullptr || title->CellCount == 0) return "";
  const std::vector<uint8_t> all = read_file(vob);
  const size_t first = size_t(title->Cells[0].FirstSector) * 2048;
  const size_t end = std::min(all.size(), size_t(title->Cells[title->CellCount - 1].LastSector + 1) * 2048);
  const std::string path = scratch_dir("convert_ranges_titles_" + name) + "/title.vob";
  if (end <= first || !write_file(path, all.data() + first, end - first)) return "";
  return path;
}

// Sets the profile's output to the source's own picture size and rate, at a
// fine constant quantiser, so that each source picture becomes one output
// picture that can be recognised.
void UseSourceShape(ClipSessionHarness& w, const std::string& out, const char* rate) {
  w.UseProfile("MPEG-2 Video Format", out);
  w->Options->frame_width = w->Source.SourceWidth;
  w->Options->frame_height = w->Source.SourceHeight;
  opt_set_frame_rate(w->Options, rate);
  w->Options->video_qscale = 3;
}

// The gauge: every progress stays within the total in force, every
// "Converting frame N / M" names that total, and the last total is the
// frames written, reached by the last progress. Returns the totals sent.
std::vector<intptr_t> CheckGauge(const ClipSessionHarness& w, const _CONVERT_OUTCOME& o) {
  std::vector<intptr_t> totals;
  intptr_t done = 0;
  for (const ClipMessage& m : w.messages) {
    if (m.message == WM_CLIP_RANGE) totals.push_back(m.lparam);
    if (totals.empty()) continue;
    if (m.message == WM_CLIP_PROGRESS) {
      EXPECT_LE(m.wparam, totals.back()) << "the gauge runs over";
      done = m.wparam;
    }
    if (m.message == WM_CLIP_FRAME) {
      EXPECT_EQ(m.text, "Converting frame " + std::to_string(done) + " / " + std::to_string(totals.back()));
    }
  }
  EXPECT_FALSE(totals.empty());
  if (!totals.empty()) {
    EXPECT_EQ(totals.back(), o.FramesDone) << "the gauge ends full";
  }
  EXPECT_EQ(done, o.FramesDone);
  return totals;
}

// Source pictures [first, first + count), in the order they are written.
struct PictureRun {
  int first, count;
};

// The output holds exactly these runs of source pictures, each picture
// matching its own.
void ExpectPictures(const std::string& out, const std::vector<Picture>& source, const std::vector<PictureRun>& runs,
                    const std::string& what) {
  const std::vector<Picture> got = DecodePictures(out);
  size_t k = 0;
  for (const PictureRun& run : runs)
    for (int p = run.first; p < run.first + run.count; ++p, ++k) {
      ASSERT_LT(k, got.size()) << what << ": picture " << p << " is missing";
      ASSERT_LT(size_t(p), source.size()) << what;
      const double same = Psnr(got[k], source[size_t(p)]);
      EXPECT_GT(same, kSamePicture) << what << ": output " << k << " is not source picture " << p;
      if (same <= kSamePicture) return;
    }
  EXPECT_EQ(got.size(), k) << what;
}

// The source picture an output picture is (best match), -1 when none.
int WhichPicture(const Picture& picture, const std::vector<Picture>& source) {
  int best = -1;
  double best_psnr = kSamePicture;
  for (size_t p = 0; p < source.size(); ++p)
    if (const double v = Psnr(picture, source[p]); v > best_psnr) {
      best_psnr = v;
      best = int(p);
    }
  return best;
}

struct WholeTitle {
  const char* what;
  const char* source;  // title set folder or plain file, in the media folder
  bool plain;
  int32_t title;
  int32_t fps_index;
  const char* rate;
  int32_t audio_track;
};

class ConvertAll : public ::testing::TestWithParam<WholeTitle> {};

TEST_P(ConvertAll, WritesEveryPictureOfTheTitle) {
  const WholeTitle& c = GetParam();
  ClipSessionHarness w;
  const std::string source = media_path(c.source);
  ASSERT_TRUE(c.plain ? w.LoadPlainFile(source, c.fps_index, c.audio_track)
                      : w.Load(source, c.title, c.fps_index, c.audio_track));
  const std::string data = c.plain ? source : TitleData(w, source + "/VTS_01_1.VOB", c.what);
  ASSERT_FALSE(data.empty());
  const long pictures = CountVideoFrames(data);
  ASSERT_GT(pictures, 30);
  // The clip list shows the title's whole seconds.
  ASSERT_FALSE(w->Clips().empty());
  EXPECT_STREQ(w->Clips()[0].Name, "Convert All");
  EXPECT_EQ(w->Clips()[0].EndTime, uint32_t(w->Source.Duration));

  const std::string out = scratch_dir(std::string("convert_all_") + c.what) + "/all.vob";
  UseSourceShape(w, out, c.rate);
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  // Reaching the end of the data is the end of the title, not a shortfall.
  EXPECT_EQ(o.Text, "Convert complete");
  EXPECT_EQ(o.FramesDone, pictures);
  EXPECT_EQ(CountVideoFrames(out), pictures);
  EXPECT_EQ(DecodeErrors(out), "");
  ExpectPictures(out, DecodePictures(data), {{0, int(pictures)}}, c.what);
  // The sound lasts as long as the pictures.
  EXPECT_NEAR(DecodedAudioSeconds(out), double(pictures) / FrameRateTable[c.fps_index], 0.1);
  CheckGauge(w, o);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ConvertAll,
    ::testing::Values(WholeTitle{"pal", "pal/VIDEO_TS", false, 0, 2, "25", 0},
                      WholeTitle{"ntsc", "ntsc/VIDEO_TS", false, 0, 3, "30000/1001", 1},
                      // Its tables say 91 pictures; the data holds 90.
                      WholeTitle{"ntsc_second_title", "ntsc/VIDEO_TS", false, 1, 3, "30000/1001", 1},
                      WholeTitle{"plain_mpeg1", "plain/mpeg1_system.mpg", true, 0, 3, "30000/1001", 0}),
    [](const ::testing::TestParamInfo<WholeTitle>& info) { return std::string(info.param.what); });

struct ChapterCase {
  const char* what;
  bool pal;
  std::vector<int> chapters;         // checked, in the clip list's order
  std::vector<PictureRun> pictures;  // the source pictures written
};

TEST(ConvertChapters, AChapterClipWritesItsCellsPicturesAndNeighboursJoin) {
  // PAL: chapters of 48 pictures; NTSC: three of 45.
  const ChapterCase cases[] = {
      {"pal first chapter", true, {0}, {{0, 48}}},
      {"pal last chapter", true, {1}, {{48, 48}}},
      {"ntsc middle chapter", false, {1}, {{45, 45}}},
      {"ntsc all chapters", false, {2, 0, 1}, {{0, 135}}},
      {"ntsc first and last", false, {0, 2}, {{0, 45}, {90, 45}}},
  };
  std::vector<Picture> pal_source, ntsc_source;
  for (const ChapterCase& c : cases) {
    ClipSessionHarness w;
    const std::string set = media_path(c.pal ? "pal/VIDEO_TS" : "ntsc/VIDEO_TS");
    ASSERT_TRUE(w.Load(set, 0, c.pal ? 2 : 3, c.pal ? 0 : 1)) << c.what;
    std::vector<Picture>& source = c.pal ? pal_source : ntsc_source;
    if (source.empty()) source = DecodePictures(TitleData(w, set + "/VTS_01_1.VOB", c.pal ? "pal" : "ntsc"));
    ASSERT_FALSE(source.empty());
    // The clips the title loads with: "Convert All", then one per chapter.
    ASSERT_EQ(w->Clips().size(), c.pal ? 3u : 4u) << c.what;
    w->SetChecked(0, false);
    for (int chapter : c.chapters) w->SetChecked(1 + chapter, true);
    const std::string out = scratch_dir("convert_chapters") + "/chapters.vob";
    UseSourceShape(w, out, c.pal ? "25" : "30000/1001");
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << c.what << ": " << o.Text;
    EXPECT_EQ(o.Text, "Convert complete") << c.what;
    int frames = 0;
    for (const PictureRun& r : c.pictures) frames += r.count;
    EXPECT_EQ(o.FramesDone, frames) << c.what;
    EXPECT_EQ(CountVideoFrames(out), frames) << c.what;
    ExpectPictures(out, source, c.pictures, c.what);
    // The chapters' pictures are known before the conversion starts.
    EXPECT_EQ(CheckGauge(w, o), std::vector<intptr_t>{frames}) << c.what;
  }
}

// A plain MPEG-1 file of exactly 3 s (75 pictures at 25 fps, with sound),
// made once into the build tree's cache.
std::string WholeSecondsFile() {
  const std::string path = std::string(SYLVO_BINARY_DIR) + "/cache/ranges/three_seconds.mpg";
  const std::string recipe = SYLVO_FFMPEG
      " -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi"
      " -i sine=frequency=600:sample_rate=44100:duration=3"
      " -t 3 -c:v mpeg1video -b:v 2000k -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000"
      " -c:a mp2 -b:a 128k -ac 2" SYLVO_FFMPEG_VIDEO_OUT " -f mpeg";
  if (cache_fresh(path, recipe)) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (run_command(recipe + " " + shell_quote(path)) != 0 || !cache_remember(path, recipe)) {
    ADD_FAILURE() << "could not make " << path;
    return "";
  }
  return path;
}

TEST(ConvertToTheEnd, AClipEndingAtTheLastSecondShownWritesThroughTheLastPicture) {
  // A title of 3.84 s: its list ends at 3 s.
  {
    ClipSessionHarness w;
    const std::string set = media_path("pal/VIDEO_TS");
    ASSERT_TRUE(w.Load(set, 0, 2));
    const std::vector<Picture> source = DecodePictures(TitleData(w, set + "/VTS_01_1.VOB", "pal_end"));
    ASSERT_EQ(source.size(), 96u);
    std::string error;
    w->SetChecked(0, false);
    ASSERT_TRUE(w->CreateClip(2, 3, &error)) << error;
    w->SetChecked(int(w->Clips().size()) - 1, true);
    const std::string out = scratch_dir("convert_to_end_pal") + "/end.vob";
    UseSourceShape(w, out, "25");
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
    EXPECT_EQ(o.Text, "Convert complete");
    const std::vector<Picture> got = DecodePictures(out);
    ASSERT_FALSE(got.empty());
    // It starts at the key picture its seek finds near 2 s and goes on to
    // the title's last picture.
    const int first = WhichPicture(got.front(), source);
    EXPECT_GE(first, 36);
    EXPECT_LE(first, 60);
    if (first >= 0) ExpectPictures(out, source, {{first, 96 - first}}, "pal from 2 s");
    EXPECT_EQ(o.FramesDone, 96 - first);
    CheckGauge(w, o);
  }
  // A file of exactly 3 s: a clip to 00:00:03 was refused ("Invalid range
  // of clip time!") since no cell holds the title's end; it is the end.
  {
    const std::string file = WholeSecondsFile();
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(CountVideoFrames(file), 75);
    const std::vector<Picture> source = DecodePictures(file);
    for (uint32_t start : {0u, 1u}) {
      ClipSessionHarness w;
      ASSERT_TRUE(w.LoadPlainFile(file, 2));
      EXPECT_EQ(w->Source.Duration, 3.0);
      std::string error;
      w->SetChecked(0, false);
      ASSERT_TRUE(w->CreateClip(start, 3, &error)) << error;
      w->SetChecked(int(w->Clips().size()) - 1, true);
      const std::string out = scratch_dir("convert_to_end_whole") + "/end.vob";
      UseSourceShape(w, out, "25");
      const _CONVERT_OUTCOME o = w.Convert_();
      ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
      EXPECT_EQ(o.Text, "Convert complete");
      const std::vector<Picture> got = DecodePictures(out);
      ASSERT_FALSE(got.empty());
      const int first = start == 0 ? 0 : WhichPicture(got.front(), source);
      ASSERT_GE(first, 0);
      ExpectPictures(out, source, {{first, 75 - first}}, "3 s file from " + std::to_string(start));
      EXPECT_NEAR(DecodedAudioSeconds(out), (75 - first) / 25.0, 0.1);
      CheckGauge(w, o);
    }
  }
}

// A clip to the end of a longer title from the middle of a cell: where its
// seek lands is only known once it has landed, so the total announced first
// is an estimate; the gauge still never runs over and ends full. The range
// after it finds the engine's session open again.
TEST(ConvertToTheEnd, TheGaugeFollowsARangeWhoseLengthIsAnEstimate) {
  const std::string set = LongTitleSet();
  ASSERT_FALSE(set.empty());
  ClipSessionHarness w;
  w.decode_mode = DEC_MODE_VIDEO;  // the title has no sound
  ASSERT_TRUE(w.Load(set + "/VIDEO_TS", 0, 3));
  const std::vector<Picture> source = DecodePictures(set + "/VIDEO_TS/VTS_01_1.VOB");
  ASSERT_EQ(source.size(), 300u);
  const uint32_t last_second = uint32_t(w->Source.Duration);
  std::string error;
  w->SetChecked(0, false);
  ASSERT_TRUE(w->CreateClip(7, last_second, &error)) << error;
  ASSERT_TRUE(w->CreateClip(1, 2, &error)) << error;  // and a second range after it
  w->SetChecked(int(w->Clips().size()) - 2, true);
  w->SetChecked(int(w->Clips().size()) - 1, true);
  const std::string out = scratch_dir("convert_to_end_long") + "/end.vob";
  UseSourceShape(w, out, "30000/1001");
  w->Options->audio_disable = 1;
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete");
  const std::vector<Picture> got = DecodePictures(out);
  ASSERT_EQ(got.size(), size_t(o.FramesDone));
  const int first = WhichPicture(got.front(), source);
  ASSERT_GE(first, 0);
  const int second = WhichPicture(got[size_t(300 - first)], source);
  ASSERT_GE(second, 0);
  ExpectPictures(out, source, {{first, 300 - first}, {second, 29}}, "7 s to the end, then 1 to 2 s");
  // The estimate (from 7 s on) was above what the seek left.
  const std::vector<intptr_t> totals = CheckGauge(w, o);
  EXPECT_GT(totals.size(), 1u);
}

// A title set whose VOB file was cut short (a copy that broke off): the
// data ends well before the title's end, which is missing data, said so.
TEST(ConvertToTheEnd, DataMissingAtTheEndIsSaid) {
  const std::string folder = scratch_dir("convert_to_end_missing") + "/VIDEO_TS";
  std::filesystem::create_directories(folder);
  for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"})
    std::filesystem::copy_file(media_path(std::string("pal/VIDEO_TS/") + name), folder + "/" + name);
  std::vector<uint8_t> vob = read_file(media_path("pal/VIDEO_TS/VTS_01_1.VOB"));
  vob.resize(vob.size() / 2048 * 3 / 5 * 2048);
  ASSERT_TRUE(write_file(folder + "/VTS_01_1.VOB", vob.data(), vob.size()));
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(folder, 0, 2));
  const std::string out = scratch_dir("convert_to_end_missing_out") + "/short.vob";
  UseSourceShape(w, out, "25");
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.RangesShort, 1);
  EXPECT_LT(o.FramesDone, 70);
  // Some 44 of the title's 96 pictures (3.84 s) are left: the data ends
  // before the title's second second is over.
  EXPECT_EQ(o.Text, "Convert complete; the source's data ended at 00:00:01 of 00:00:03");
  EXPECT_EQ(CountVideoFrames(out), o.FramesDone);
  EXPECT_EQ(DecodeErrors(out), "");
}

// Title tables that give less time than the data holds (a cell's time cut
// short): "Convert All" still writes every picture, and the total grows
// ahead of the frames instead of the gauge running over.
TEST(ConvertToTheEnd, TheTotalGrowsWhenTheDataOutlastsTheTables) {
  ClipSessionHarness w;
  const std::string set = media_path("pal/VIDEO_TS");
  ASSERT_TRUE(w.Load(set, 0, 2));
  const std::vector<Picture> source = DecodePictures(TitleData(w, set + "/VTS_01_1.VOB", "pal_short"));
  ASSERT_EQ(source.size(), 96u);
  ASSERT_EQ(src_titles.Items[0].CellCount, 2);
  src_titles.Items[0].Cells[1].Duration = 1.08;  // 3 s in all, 75 pictures' worth
  w->Source.Duration = 3.0;
  const std::string out = scratch_dir("convert_to_end_short") + "/end.vob";
  UseSourceShape(w, out, "25");
  const _CONVERT_OUTCOME o = w.Convert_();
  ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
  EXPECT_EQ(o.Text, "Convert complete");
  ExpectPictures(out, source, {{0, 96}}, "all of the data");
  const std::vector<intptr_t> totals = CheckGauge(w, o);
  ASSERT_GE(totals.size(), 2u);
  EXPECT_EQ(totals.front(), 75);
}

}  // namespace
