// The plain MPEG file scan: the title it builds from program streams, system
// streams and elementary video, progress and cancel, and files it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/ifo.h"
#include "engine/source/plain_scan.h"
#include "engine/source/source_reader.h"
#include "host/hooks.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// Records the scan's texts and gauge, and cancels at a chosen progress text.
struct ScanRecorder {
  std::vector<std::string> texts;
  std::vector<int> percents;
  int begins = 0, ends = 0;
  std::string cancel_at;  // a progress text containing this sets src_cancel
};
ScanRecorder* g_scan = nullptr;

void RecordGauge(int, int, int value, const char*, bool show) {
  if (!g_scan) return;
  if (!show) ++g_scan->ends;
  else g_scan->percents.push_back(value);
}

void RecordPanel(const char* text) {
  if (!g_scan || !text || !*text) return;
  g_scan->texts.push_back(text);
  if (g_scan->texts.back() == "Scanning vob file") ++g_scan->begins;
  if (!g_scan->cancel_at.empty() && g_scan->texts.back().find(g_scan->cancel_at) != std::string::npos) src_cancel = 1;
}

class PlainScan : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.gauge_set = RecordGauge;
    host_.status_panel_set = RecordPanel;
    host_.has_gauge = true;
    host_.has_status_panel = true;
    EngineSetHost(&host_);
    g_scan = &rec_;
    src_cancel = 0;
    dec_set_mode(DEC_MODE_VIDEO);
  }
  void TearDown() override {
    EngineSetHost(nullptr);
    g_scan = nullptr;
    src_cancel = 0;
    src_clear_titles();
    dec_set_mode(DEC_MODE_AV);
  }
  int32_t Scan(const std::vector<std::string>& files, int32_t detect = 0) {
    std::vector<const char*> names;
    for (const std::string& f : files) names.push_back(f.c_str());
    return scan_files_to_title(static_cast<int32_t>(names.size()), names.data(), 0, 1, detect, 0);
  }
  EngineHost host_;
  ScanRecorder rec_;
};

std::string Text(const char* s) { return s ? s : "(null)"; }

TEST_F(PlainScan, ProgramStreamWithThreeAudioFormats) {
  const std::string file = media_path("plain/mpeg2_multi.mpg");
  if (media_missing(file)) GTEST_SKIP();
  ASSERT_EQ(Scan({file}), 1);
  EXPECT_EQ(dec_get_mode(), DEC_MODE_VIDEO) << "the mode is restored after the scan";
  ASSERT_EQ(src_titles.Count, 1);
  const _TITLE_INFO& t = src_titles.Items[0];
  // 60 pictures at 29.97 fps: 2.002 s, whole seconds 2.
  EXPECT_EQ(Text(t.Caption), "[00] Duration  00:00:02");
  constexpr double kSixtyPictures = 60 / (30000.0 / 1001.0);
  EXPECT_EQ(t.SourceKind, 1);
  ASSERT_EQ(t.CellCount, 1);
  const int64_t sectors = static_cast<int64_t>(read_file(file).size() / 2048);
  EXPECT_EQ(t.Cells[0].FirstSector, 0);
  EXPECT_EQ(t.Cells[0].LastSector, sectors - 1);
  EXPECT_EQ(t.Cells[0].VobId, 1);
  EXPECT_EQ(t.Cells[0].CellId, 1);
  EXPECT_EQ(t.Cells[0].Angle, 1);
  EXPECT_EQ(t.Cells[0].Chapter, 0);
  // The cell lasts as long as its pictures, not its whole seconds.
  EXPECT_NEAR(t.Cells[0].Duration, kSixtyPictures, 1e-6);
  ASSERT_EQ(t.AudioCount, 8);
  EXPECT_EQ(Text(t.AudioCaption[0]), "[00] AC3 audio");
  EXPECT_EQ(t.AudioFormat[0], 0);
  EXPECT_EQ(Text(t.AudioCaption[1]).rfind("[01] MPA (", 0), 0u) << Text(t.AudioCaption[1]);
  EXPECT_EQ(t.AudioFormat[1], 2);
  EXPECT_EQ(Text(t.AudioCaption[2]), "[02] LPCM audio");
  EXPECT_EQ(t.AudioFormat[2], 4);
  for (int a = 3; a < 8; ++a) {
    EXPECT_EQ(Text(t.AudioCaption[a]), "[0" + std::to_string(a) + "] Free channel");
    EXPECT_EQ(t.AudioFormat[a], 0);
  }
  ASSERT_EQ(t.SubpictureCount, 32);
  EXPECT_EQ(Text(t.SubpictureCaption[0]), "[00] Free channel");
  EXPECT_EQ(Text(t.SubpictureCaption[31]), "[31] Free channel");
  EXPECT_EQ(t.Palette[0][0], 0);
  EXPECT_EQ(t.Palette[0][1], 128);
  EXPECT_EQ(t.Palette[15][0], 255);
  EXPECT_EQ(t.Palette[15][2], 128);
  // Progress at pictures 0 and 50, then the end of the scan.
  std::vector<std::string> progress;
  for (const std::string& s : rec_.texts)
    if (s.rfind("Scanning ", 0) == 0 && s != "Scanning vob file") progress.push_back(s);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], "Scanning 1/1 " + file + " [0]");
  EXPECT_EQ(progress[1], "Scanning 1/1 " + file + " [50]");
  EXPECT_EQ(rec_.begins, 1);
  EXPECT_EQ(rec_.ends, 1);
  for (int p : rec_.percents) EXPECT_TRUE(p >= 0 && p <= 100) << p;
}

TEST_F(PlainScan, SystemStreamAndElementaryVideo) {
  const std::string system = media_path("plain/mpeg1_system.mpg");
  const std::string es = media_path("plain/video_es.m2v");
  if (media_missing(system) || media_missing(es)) GTEST_SKIP();
  ASSERT_EQ(Scan({system}), 1);
  {
    const _TITLE_INFO& t = src_titles.Items[0];
    EXPECT_EQ(Text(t.Caption), "[00] Duration  00:00:02");
    EXPECT_EQ(Text(t.AudioCaption[0]).rfind("[00] MPA (", 0), 0u) << Text(t.AudioCaption[0]);
    EXPECT_EQ(t.AudioFormat[0], 2);
    EXPECT_EQ(Text(t.AudioCaption[1]), "[01] Free channel");
  }
  ASSERT_EQ(Scan({es}), 1);
  {
    const _TITLE_INFO& t = src_titles.Items[0];
    EXPECT_EQ(Text(t.Caption), "[00] Duration  00:00:02");
    EXPECT_NEAR(t.Cells[0].Duration, 60 / (30000.0 / 1001.0), 1e-6);
    for (int a = 0; a < 8; ++a) EXPECT_EQ(Text(t.AudioCaption[a]), "[0" + std::to_string(a) + "] Free channel");
  }
  // Two files: one cell each, sectors counted on from the first file.
  ASSERT_EQ(Scan({es, system}), 1);
  {
    const _TITLE_INFO& t = src_titles.Items[0];
    ASSERT_EQ(t.CellCount, 2);
    const int32_t es_sectors = static_cast<int32_t>(read_file(es).size() / 2048);
    EXPECT_EQ(t.Cells[0].LastSector, es_sectors - 1);
    EXPECT_EQ(t.Cells[1].FirstSector, es_sectors);
    EXPECT_EQ(t.Cells[1].VobId, 2);
    EXPECT_EQ(t.Cells[1].CellId, 2);
    EXPECT_EQ(t.Cells[1].Chapter, 1);
    EXPECT_EQ(Text(t.Caption), "[00] Duration  00:00:04");
    EXPECT_EQ(Text(t.AudioCaption[0]).rfind("[00] MPA (", 0), 0u);
  }
  EXPECT_EQ(dec_get_mode(), DEC_MODE_VIDEO);
}

// The file's length counts every picture ffprobe finds, also the ones the
// 24 Hz film detection reads after the sequence header (with detection on,
// a 29.97 fps file that is no film has ten of them read there).
TEST_F(PlainScan, EveryPictureCountsAlsoThoseReadForFilmDetection) {
  const struct {
    const char* file;
    bool film;  // flagged for pulldown: counted at 24000/1001
  } cases[] = {{"plain/mpeg1_system.mpg", false},
               {"plain/mpeg2_ps.mpg", false},
               {"plain/video_es.m2v", false},
               {"plain/pulldown.m2v", true}};
  for (const auto& c : cases) {
    const std::string file = media_path(c.file);
    if (media_missing(file)) GTEST_SKIP();
    const long pictures = std::strtol(capture_command("ffprobe -v error -count_frames -select_streams v:0 "
                                                      "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                                      shell_quote(file))
                                          .c_str(),
                                      nullptr, 10);
    ASSERT_GT(pictures, 10) << c.file;
    for (int32_t detect : {0, 1}) {
      ASSERT_EQ(Scan({file}, detect), 1) << c.file;
      const double rate = detect && c.film ? 24000.0 / 1001.0 : 30000.0 / 1001.0;
      const _TITLE_INFO& t = src_titles.Items[0];
      EXPECT_NEAR(t.Cells[0].Duration * rate, double(pictures), 1e-6) << c.file << " detect " << detect;
      const int whole = static_cast<int>(pictures / rate);
      char caption[64];
      std::snprintf(caption, sizeof caption, "[00] Duration  00:00:%02d", whole);
      EXPECT_EQ(Text(t.Caption), caption) << c.file << " detect " << detect;
    }
  }
}

TEST_F(PlainScan, CancelAtAProgressPointDropsTheTitle) {
  const std::string file = media_path("plain/mpeg2_multi.mpg");
  if (media_missing(file)) GTEST_SKIP();
  for (const char* at : {"[0]", "[50]"}) {
    rec_ = ScanRecorder{};
    rec_.cancel_at = at;
    src_cancel = 0;
    EXPECT_EQ(Scan({file, file}), 0) << at;
    EXPECT_EQ(src_titles.Count, 0) << at;
    EXPECT_EQ(rec_.ends, 1) << at;
    EXPECT_EQ(dec_get_mode(), DEC_MODE_VIDEO) << at;
  }
  src_cancel = 0;
  // The scan works again afterwards.
  rec_ = ScanRecorder{};
  EXPECT_EQ(Scan({file}), 1);
}

// A small MPEG-2 elementary stream: a sequence header with the given frame
// rate code, then `pictures` picture headers with a little slice data.
std::vector<uint8_t> TinyStream(int frame_rate_code, int pictures) {
  std::vector<uint8_t> s = {0x00, 0x00, 0x01, 0xB3, 0x02, 0xD0, 0x1E, static_cast<uint8_t>(0x20 | frame_rate_code),
                            0x00, 0x10, 0x23, 0x80};
  for (int i = 0; i < pictures; ++i) {
    const uint8_t picture[] = {
        0x00, 0x00, 0x01, 0x00, static_cast<uint8_t>(i >> 2), static_cast<uint8_t>(i << 6 | 0x08), 0xFF, 0xF8};
    s.insert(s.end(), picture, picture + sizeof picture);
  }
  const uint8_t end[] = {0x00, 0x00, 0x01, 0xB7};
  s.insert(s.end(), end, end + sizeof end);
  return s;
}

// A file under one sector is scanned to its last byte like any other; files
// without a usable sequence header give no title.
TEST_F(PlainScan, ReservedRateAndEmptyFilesGiveNoTitle) {
  const std::string dir = scratch_dir("plain_scan_refused");
  struct Case {
    const char* name;
    int rate_code;
    int pictures;
    bool accepted;
  } cases[] = {
      {"tiny_25fps.m2v", 3, 20, true},         // under one sector
      {"reserved_rate0.m2v", 0, 2000, false},  // reserved frame rate codes
      {"reserved_rate15.m2v", 15, 2000, false},
      {"valid_25fps.m2v", 3, 2000, true},  // the same stream with a valid rate is accepted,
      {"empty.m2v", 3, -1, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    std::vector<uint8_t> bytes = c.pictures < 0 ? std::vector<uint8_t>{} : TinyStream(c.rate_code, c.pictures);
    ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
    EXPECT_EQ(Scan({path}), c.accepted ? 1 : 0) << c.name;
    EXPECT_EQ(src_titles.Count, c.accepted ? 1 : 0) << c.name;
    if (c.accepted && src_titles.Count == 1) {
      // Every picture is counted, also those in the file's last partial sector.
      EXPECT_DOUBLE_EQ(src_titles.Items[0].Cells[0].Duration, c.pictures / 25.0) << c.name;
    }

    EXPECT_EQ(dec_get_mode(), DEC_MODE_VIDEO) << c.name;
  }
}

}  // namespace
