// Checks the generated test material against independent readers: lsdvd for
// the title sets' IFO tables, ffprobe/ffmpeg for what the streams really hold,
// and the raw sectors of the UDF image.  Other tests rely on the layout and
// content listed in MANIFEST.txt; these tests keep the two in step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

// True when stat succeeds, whether the path names a file or a folder, so REQUIRE_MEDIA serves both
// "ntsc" and "ntsc.iso".
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Size in bytes, or -1 when stat fails, so a size check such as "> 500" also fails on a missing
// file.
long long file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Missing material fails the test unless the environment allows skipping.
#define REQUIRE_MEDIA(relative)                                                          \
  do {                                                                                   \
    if (!exists(media_path(relative))) {                                                 \
      if (std::getenv("SYLVO_ALLOW_MISSING_MEDIA")) GTEST_SKIP() << "no " << (relative); \
      FAIL() << "test material missing: " << media_path(relative);                       \
    }                                                                                    \
  } while (0)

// ---- lsdvd's human-readable report ----

struct DvdAudio {
  // Language code as lsdvd prints it, e.g. "en".
  std::string lang;
  // lsdvd's format word, e.g. "ac3", "mpeg1" or "lpcm".
  std::string format;
  int channels = 0;
  // Sampling rate in Hz.
  int frequency = 0;
  // Hex id as lsdvd prints it, e.g. "0x80", compared as text.
  std::string stream_id;
};

// One title of lsdvd's report: the header line fills number, length and chapter_count, and the
// lines after it, up to the next header, add video, audio, chapter and subtitle data.
struct DvdTitle {
  int number = 0;
  // Seconds, from lsdvd's H:MM:SS.fraction.
  double length = 0;
  // Taken from the title line, while chapters below gets one length per chapter line, so the two
  // can be compared.
  int chapter_count = 0;
  std::vector<double> chapters;
  std::vector<DvdAudio> audio;
  std::vector<std::string> subtitles;
  std::string format;
  std::string aspect;
  double fps = 0;
  int width = 0;
  int height = 0;
};

// Joins the three captured parts of an lsdvd time, e.g. "00", "00", "04.504" gives 0*3600 + 0*60 +
// 4.504 = 4.504 s.
double hms_seconds(const std::string& h, const std::string& m, const std::string& s) {
  return std::stoi(h) * 3600.0 + std::stoi(m) * 60.0 + std::stod(s);
}

// Runs lsdvd with audio, subtitle, chapter and video detail and stderr dropped; a nonzero exit is
// recorded as a failure, but whatever was printed is still parsed.
std::vector<DvdTitle> lsdvd(const std::string& path) {
  int status = 0;
  std::string out = capture_command("lsdvd -a -s -c -v " + shell_quote(path) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << "lsdvd on " << path;
  // The title header must match the whole line, while the other patterns are searched anywhere in
  // a line, since lsdvd indents those lines and adds more fields to them.
  static const std::regex title_re(R"(^Title: (\d+), Length: (\d+):(\d+):([\d.]+) Chapters: (\d+),.*)");
  static const std::regex video_re(
      R"(FPS: ([\d.]+), Format: (\w+), Aspect ratio: ([\d/]+), Width: (\d+), Height: (\d+))");
  static const std::regex audio_re(
      R"(Audio: \d+, Language: (\S+) .*Format: (\w+) *, Frequency: (\d+),.*Channels: (\d+),.*Stream id: (0x[0-9a-f]+))");
  static const std::regex chapter_re(R"(Chapter: \d+, Length: (\d+):(\d+):([\d.]+))");
  static const std::regex subtitle_re(R"(Subtitle: \d+, Language: (\S+) )");
  std::vector<DvdTitle> titles;
  std::istringstream lines(out);
  std::string line;
  // Reused by every match; captures are read only right after the match that filled them.
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, title_re)) {
      DvdTitle t;
      t.number = std::stoi(m[1]);
      t.length = hms_seconds(m[2], m[3], m[4]);
      t.chapter_count = std::stoi(m[5]);
      titles.push_back(t);
    } else if (titles.empty()) {
      // Lines before the first title header belong to no title and are skipped, which also keeps
      // titles.back() below valid.
      continue;
    } else if (std::regex_search(line, m, video_re)) {
      DvdTitle& t = titles.back();
      t.fps = std::stod(m[1]);
      t.format = m[2];
      t.aspect = m[3];
      t.width = std::stoi(m[4]);
      t.height = std::stoi(m[5]);
    } else if (std::regex_search(line, m, audio_re)) {
      // The regex captures frequency before channels, so m[4] and m[3] are swapped here to fit
      // DvdAudio's field order.
      titles.back().audio.push_back({m[1], m[2], std::stoi(m[4]), std::stoi(m[3]), m[5]});
    } else if (std::regex_search(line, m, chapter_re)) {
      // Appended in report order, so chapters[0] is the first chapter.
      titles.back().chapters.push_back(hms_seconds(m[1], m[2], m[3]));
    } else if (std::regex_search(line, m, subtitle_re)) {
      titles.back().subtitles.push_back(m[1]);
    }
  }
  return titles;
}

// ---- ffprobe's compact report: one map per "section|k=v|k=v" line ----
// section "*" keeps every line, its section name under the key "section".

using Fields = std::map<std::string, std::string>;

// Runs ffprobe with -of compact, which prints each requested section as one line
// "name|key=value|...", and keeps the lines whose name equals section, or every line for "*";
// extra goes before -show_entries, e.g. a stream selection or read interval.
std::vector<Fields> ffprobe(const std::string& path, const std::string& entries, const std::string& section,
                            const std::string& extra = "") {
  int status = 0;
  std::string out = capture_command(
      "ffprobe -v error " + extra + " -show_entries " + entries + " -of compact " + shell_quote(path), &status);
  EXPECT_EQ(status, 0) << "ffprobe on " << path;
  std::vector<Fields> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t bar = line.find('|');
    // A line without a bar carries no section.
    if (bar == std::string::npos) continue;
    // Compares the whole name before the first bar with section, so only an exact name is kept.
    if (section != "*" && line.compare(0, bar, section) != 0) continue;
    Fields f;
    // Stored even when one section was asked for, so stream_kinds can tell stream lines from the
    // format line.
    f["section"] = line.substr(0, bar);
    std::istringstream parts(line.substr(bar + 1));
    std::string part;
    while (std::getline(parts, part, '|')) {
      size_t eq = part.find('=');
      // Parts without '=' are dropped; only the first '=' splits, so a value may contain more.
      if (eq != std::string::npos) f[part.substr(0, eq)] = part.substr(eq + 1);
    }
    rows.push_back(f);
  }
  return rows;
}

// The streams of a file as "type:codec" in file order, nav packets left
// out, then "format:name" of the container.
std::vector<std::string> stream_kinds(const std::string& path) {
  std::vector<std::string> kinds;
  // Rows come back in ffprobe's output order, and PlainFiles compares whole vectors, so that order
  // is part of what is checked.
  for (const Fields& s : ffprobe(path, "stream=codec_type,codec_name:format=format_name", "*")) {
    // at() throws if ffprobe leaves out a requested key, which ends the test with an exception
    // instead of producing a wrong list.
    if (s.at("section") == "format") {
      kinds.push_back("format:" + s.at("format_name"));
    } else if (s.at("section") == "stream" && s.at("codec_name") != "dvd_nav_packet") {
      kinds.push_back(s.at("codec_type") + ":" + s.at("codec_name"));
    }
  }
  return kinds;
}

// ---- the ntsc title set, read three ways ----

struct ExpectedAudio {
  const char* lang;
  const char* format;
  int channels;
  // The id lsdvd reports; the mpeg1 track listed here as 0xc2 is looked up as 0x1c2 in
  // StreamsMatchTheIfoTable.
  const char* stream_id;
};

// Entry i must match the i-th track lsdvd reports for each NTSC title, so the order of tracks is
// checked along with their contents.
const ExpectedAudio kNtscAudio[] = {
    {"en", "ac3", 6, "0x80"},
    {"fr", "ac3", 2, "0x81"},
    {"de", "mpeg1", 2, "0xc2"},
    {"es", "lpcm", 2, "0xa3"},
};

// The same expectations apply to the folder, split and ISO forms, so all three must describe
// identical titles.
void expect_ntsc_titles(const std::vector<DvdTitle>& titles) {
  // A failed ASSERT returns from this helper, so titles[1] is never read from a shorter vector.
  ASSERT_EQ(titles.size(), 2u);
  const DvdTitle& t1 = titles[0];
  const DvdTitle& t2 = titles[1];
  // 135 pictures of 1001/30000 s each: 135*1001/30000 = 4.5045 s; title 2's 90 pictures give 3.003
  // s.
  EXPECT_NEAR(t1.length, 4.5045, 0.05);
  EXPECT_NEAR(t2.length, 3.003, 0.05);
  ASSERT_EQ(t1.chapter_count, 3);
  ASSERT_EQ(t1.chapters.size(), 3u);
  // 45*1001/30000 = 1.5015 s, and three such chapters add up to title 1's length.
  for (double c : t1.chapters) EXPECT_NEAR(c, 1.5015, 0.02);  // 45 pictures each
  EXPECT_EQ(t2.chapter_count, 1);
  for (const DvdTitle* t : {&t1, &t2}) {
    SCOPED_TRACE("title " + std::to_string(t->number));
    EXPECT_EQ(t->format, "NTSC");
    EXPECT_EQ(t->aspect, "4/3");
    EXPECT_EQ(t->width, 720);
    EXPECT_EQ(t->height, 480);
    EXPECT_NEAR(t->fps, 29.97, 0.01);
    // On a wrong count this returns from the whole helper, so later titles go unchecked.
    ASSERT_EQ(t->audio.size(), std::size(kNtscAudio));
    for (size_t i = 0; i < t->audio.size(); ++i) {
      EXPECT_EQ(t->audio[i].lang, kNtscAudio[i].lang) << "audio " << i;
      EXPECT_EQ(t->audio[i].format, kNtscAudio[i].format) << "audio " << i;
      EXPECT_EQ(t->audio[i].channels, kNtscAudio[i].channels) << "audio " << i;
      EXPECT_EQ(t->audio[i].frequency, 48000) << "audio " << i;
      EXPECT_EQ(t->audio[i].stream_id, kNtscAudio[i].stream_id) << "audio " << i;
    }
  }
  // Only title 1 carries the subtitle stream.
  EXPECT_EQ(t1.subtitles, std::vector<std::string>{"en"});
  EXPECT_TRUE(t2.subtitles.empty());
}

// Each parameter is a path under the media folder: the two VIDEO_TS trees and the ISO image.
class NtscTitleSet : public ::testing::TestWithParam<const char*> {};

TEST_P(NtscTitleSet, LsdvdSeesTitlesChaptersAudioAndSubtitles) {
  REQUIRE_MEDIA(GetParam());
  expect_ntsc_titles(lsdvd(media_path(GetParam())));
}

// gtest accepts only letters, digits and underscores in parameter names, so "ntsc.iso" is named
// "iso" and the others keep their value.
INSTANTIATE_TEST_SUITE_P(Media, NtscTitleSet, ::testing::Values("ntsc", "split", "ntsc.iso"), [](const auto& info) {
  std::string n = info.param;
  return n == "ntsc.iso" ? std::string("iso") : n;
});

// The IFO's stream table is only useful if the VOB carries the same streams
// under the same numbers.
TEST(NtscVob, StreamsMatchTheIfoTable) {
  REQUIRE_MEDIA("ntsc/VIDEO_TS/VTS_01_1.VOB");
  auto streams =
      ffprobe(media_path("ntsc/VIDEO_TS/VTS_01_1.VOB"), "stream=id,codec_name,channels,start_time", "stream");
  std::map<std::string, Fields> by_id;
  // Streams keyed by ffprobe's hex id; a repeated id would keep only the last.
  for (const Fields& s : streams) by_id[s.at("id")] = s;
  const struct {
    const char* id;
    const char* codec;
    const char* channels;
  } expected[] = {{"0x1e0", "mpeg2video", nullptr},
                  {"0x80", "ac3", "6"},
                  {"0x81", "ac3", "2"},
                  {"0x1c2", "mp2", "2"},
                  {"0xa3", "pcm_dvd", "2"},
                  {"0x20", "dvd_subtitle", nullptr}};
  for (const auto& e : expected) {
    // Asserted first, since by_id[e.id] below would otherwise insert an empty entry on which at()
    // throws.
    ASSERT_TRUE(by_id.count(e.id)) << "no stream " << e.id;
    EXPECT_EQ(by_id[e.id].at("codec_name"), e.codec) << e.id;
    // Only audio entries carry a channel count; video and subtitle use nullptr.
    if (e.channels) {
      EXPECT_EQ(by_id[e.id].at("channels"), e.channels) << e.id;
    }
  }
  // Every stream ffprobe reports is counted, so an extra stream fails even when the expected ones
  // are right; the one addition is the dvd_nav_packet stream.
  EXPECT_EQ(by_id.size(), std::size(expected) + 1);  // + the nav packets

  // All of title 1's streams start together; its subtitle shows 1.5-3.0 s.
  double video_start = std::stod(by_id["0x1e0"].at("start_time"));
  for (const char* id : {"0x80", "0x81", "0x1c2", "0xa3"})
    EXPECT_NEAR(std::stod(by_id[id].at("start_time")), video_start, 0.001) << id;
  // The subtitle section gives display times in milliseconds after its packet, whose pts needs a
  // separate packet query.
  auto subs = ffprobe(media_path("ntsc/VIDEO_TS/VTS_01_1.VOB"),
                      "frame=pts_time:subtitle=start_display_time,end_display_time", "subtitle", "-select_streams s");
  ASSERT_EQ(subs.size(), 1u);
  auto frames = ffprobe(media_path("ntsc/VIDEO_TS/VTS_01_1.VOB"), "packet=pts_time", "packet", "-select_streams s");
  ASSERT_EQ(frames.size(), 1u);
  // Packet pts minus video start plus the display offset: a packet 0.5 s after the video start
  // with start_display_time 1000 gives 0.5 + 1.0 = 1.5 s.
  double shown = std::stod(frames[0].at("pts_time")) - video_start + std::stod(subs[0].at("start_display_time")) / 1000;
  double hidden = std::stod(frames[0].at("pts_time")) - video_start + std::stod(subs[0].at("end_display_time")) / 1000;
  EXPECT_NEAR(shown, 1.5, 0.01);
  EXPECT_NEAR(hidden, 3.0, 0.01);

  // Title 1 is coded interlaced, top field first.
  auto first = ffprobe(media_path("ntsc/VIDEO_TS/VTS_01_1.VOB"), "frame=interlaced_frame,top_field_first", "frame",
                       "-select_streams v -read_intervals %+#2");
  // %+#2 reads only the first two pictures, of which only the first is checked.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].at("interlaced_frame"), "1");
  EXPECT_EQ(first[0].at("top_field_first"), "1");
}

// Each track carries its own tones (MANIFEST.txt), so a test can tell which
// track and channel it decoded.  ffmpeg's channel order: FL FR FC LFE SL SR.
TEST(NtscVob, EachAudioStreamCarriesItsListedTones) {
  REQUIRE_MEDIA("ntsc/VIDEO_TS/VTS_01_1.VOB");
  const struct {
    const char* id;
    std::vector<double> tones;
  } tracks[] = {
      {"0x80", {440, 550, 660, 110, 770, 880}}, {"0x81", {500, 1000}}, {"0x1c2", {600, 1200}}, {"0xa3", {700, 1400}}};
  for (const auto& t : tracks) {
    SCOPED_TRACE(t.id);
    int status = 0;
    // -map 0:i:ID picks the stream by its id; one second from 0.5 s in is decoded to interleaved
    // little-endian 16-bit samples for every channel.
    std::string pcm =
        capture_command("ffmpeg -nostdin -v error -i " + shell_quote(media_path("ntsc/VIDEO_TS/VTS_01_1.VOB")) +
                            " -map 0:i:" + t.id + " -ss 0.5 -t 1 -f s16le - 2>/dev/null",
                        &status);
    ASSERT_EQ(status, 0);
    size_t channels = t.tones.size();
    // Two bytes per sample and one sample per channel in each frame; one second at 48 kHz is about
    // 48000 frames, which the assertion lets come out somewhat short.
    size_t frames = pcm.size() / 2 / channels;
    ASSERT_GT(frames, 40000u);
    auto sample = [&](size_t frame, size_t ch) {
      size_t at = 2 * (frame * channels + ch);
      // Assembles a little-endian sample; each byte goes through uint8_t first so the low byte is
      // not sign-extended.
      return static_cast<int16_t>(static_cast<uint8_t>(pcm[at]) | static_cast<uint8_t>(pcm[at + 1]) << 8);
    };
    for (size_t ch = 0; ch < channels; ++ch) {
      // A sine crosses zero twice per period.
      size_t crossings = 0;
      // A change of sign between neighbouring samples counts one crossing; silence or a constant
      // offset gives none.
      for (size_t i = 1; i < frames; ++i) crossings += (sample(i, ch) >= 0) != (sample(i - 1, ch) >= 0);
      // Two crossings per period over frames/48000 seconds: 880 crossings in 48000 frames give
      // 880/2/1 = 440 Hz.
      double hz = crossings / 2.0 / (frames / 48000.0);
      // ±2 Hz absorbs a crossing gained or lost at either end of the window.
      EXPECT_NEAR(hz, t.tones[ch], 2.0) << "channel " << ch;
    }
  }
}

// 3.84 s at 25 pictures/s is 96 pictures, so the first of the two chapters, at 1.92 s, holds 48.
TEST(PalTitleSet, LsdvdSeesOneWidescreenTitleWithAc3Stereo) {
  REQUIRE_MEDIA("pal/VIDEO_TS/VTS_01_0.IFO");
  auto titles = lsdvd(media_path("pal"));
  ASSERT_EQ(titles.size(), 1u);
  const DvdTitle& t = titles[0];
  EXPECT_EQ(t.format, "PAL");
  EXPECT_EQ(t.aspect, "16/9");
  EXPECT_EQ(t.width, 720);
  EXPECT_EQ(t.height, 576);
  EXPECT_NEAR(t.fps, 25.0, 0.01);
  EXPECT_NEAR(t.length, 3.84, 0.05);
  ASSERT_EQ(t.chapters.size(), 2u);
  EXPECT_NEAR(t.chapters[0], 1.92, 0.02);
  ASSERT_EQ(t.audio.size(), 1u);
  EXPECT_EQ(t.audio[0].format, "ac3");
  EXPECT_EQ(t.audio[0].channels, 2);
  EXPECT_EQ(t.audio[0].lang, "en");
  EXPECT_TRUE(t.subtitles.empty());
}

// ---- the split set: same bytes, cut at sector boundaries ----

TEST(SplitTitleSet, PartsAreWholeSectorsAndJoinToTheNtscVob) {
  // Only the last part is checked up front; a missing earlier part fails on its empty read below.
  REQUIRE_MEDIA("split/VIDEO_TS/VTS_01_3.VOB");
  std::vector<std::uint8_t> joined;
  for (const char* part : {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}) {
    auto bytes = read_file(media_path(std::string("split/VIDEO_TS/") + part));
    ASSERT_FALSE(bytes.empty()) << part;
    // Every part must be a whole number of 2048-byte sectors.
    EXPECT_EQ(bytes.size() % 2048, 0u) << part;
    // Each part starts with a pack header, as a cut on a sector must.
    ASSERT_GE(bytes.size(), 4u);
    // 00 00 01 BA is the MPEG program stream pack start code.
    EXPECT_EQ(std::memcmp(bytes.data(), "\x00\x00\x01\xba", 4), 0) << part;
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  // Joined in numbered order, the parts must equal the unsplit VOB byte for byte.
  EXPECT_TRUE(joined == read_file(media_path("ntsc/VIDEO_TS/VTS_01_1.VOB")));
  // The IFO and BUP tables are the ntsc set's unchanged, so only the VOBs differ between the two
  // sets.
  for (const char* ifo : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP"}) {
    auto copy = read_file(media_path(std::string("split/VIDEO_TS/") + ifo));
    EXPECT_FALSE(copy.empty()) << ifo;
    EXPECT_TRUE(copy == read_file(media_path(std::string("ntsc/VIDEO_TS/") + ifo))) << ifo;
  }
}

// ---- the UDF image ----

TEST(NtscIso, IsWholeSectorsWithUdfVolumeRecognition) {
  REQUIRE_MEDIA("ntsc.iso");
  auto iso = read_file(media_path("ntsc.iso"));
  // The image must reach past sector 31, so the reads of sectors 16 to 31 stay inside it.
  ASSERT_GT(iso.size(), 32u * 2048);
  EXPECT_EQ(iso.size() % 2048, 0u);
  // ECMA-167 volume recognition sequence: descriptors from sector 16 on, the
  // identifier at byte 1 of each.
  std::vector<std::string> ids;
  for (size_t sector = 16; sector < 32; ++sector) {
    // Five bytes from offset 1 of the sector.
    std::string id(reinterpret_cast<const char*>(&iso[sector * 2048 + 1]), 5);
    // Other descriptors, and sectors that hold none, are skipped; ids keeps the known ones in the
    // order they occur.
    if (id == "CD001" || id == "BEA01" || id == "NSR02" || id == "NSR03" || id == "TEA01") ids.push_back(id);
  }
  // Position of an identifier in ids, or -1 if absent.
  auto at = [&](const std::string& id) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(at("BEA01"), 0);
  ASSERT_GE(at("NSR02"), 0);
  ASSERT_GE(at("TEA01"), 0);
  // BEA01 must open the sequence, NSR02 follow it and TEA01 close it.
  EXPECT_LT(at("BEA01"), at("NSR02"));
  EXPECT_LT(at("NSR02"), at("TEA01"));
}

// ---- plain MPEG files ----

TEST(PlainFiles, FfprobeSeesTheExpectedStreams) {
  const struct {
    const char* file;
    std::vector<std::string> kinds;
  } cases[] = {
      {"plain/mpeg1_system.mpg", {"video:mpeg1video", "audio:mp2", "format:mpeg"}},
      {"plain/mpeg2_ps.mpg", {"video:mpeg2video", "audio:mp2", "format:mpeg"}},
      {"plain/video_es.m2v", {"video:mpeg2video", "format:mpegvideo"}},
      {"plain/mpeg2_multi.mpg", {"video:mpeg2video", "audio:ac3", "audio:mp2", "audio:pcm_dvd", "format:mpeg"}},
      {"plain/pulldown.m2v", {"video:mpeg2video", "format:mpegvideo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Inside the loop, a skip or failure from REQUIRE_MEDIA returns from the whole test, so later
    // cases are not checked.
    REQUIRE_MEDIA(c.file);
    EXPECT_EQ(stream_kinds(media_path(c.file)), c.kinds);
  }
  // The MPEG-2 program stream is MPEG-2 at the systems layer too: its first
  // pack header has the '01' marker bits of ISO/IEC 13818-1, the MPEG-1 one
  // has '0010'.
  auto ps = read_file(media_path("plain/mpeg2_ps.mpg"));
  auto sys = read_file(media_path("plain/mpeg1_system.mpg"));
  ASSERT_GT(ps.size(), 5u);
  ASSERT_GT(sys.size(), 5u);
  // Byte 4 is the first after the four-byte pack start code.
  EXPECT_EQ(ps[4] & 0xC0, 0x40);
  EXPECT_EQ(sys[4] & 0xF0, 0x20);
  // The elementary stream ends with a sequence end code.
  auto es = read_file(media_path("plain/video_es.m2v"));
  ASSERT_GT(es.size(), 4u);
  // The last four bytes must be 00 00 01 B7.
  EXPECT_EQ(std::memcmp(&es[es.size() - 4], "\x00\x00\x01\xb7", 4), 0);
}

TEST(PlainFiles, PulldownRepeatsFieldsInThreeTwoCadence) {
  REQUIRE_MEDIA("plain/pulldown.m2v");
  // Only the first 8 pictures are read.
  auto frames =
      ffprobe(media_path("plain/pulldown.m2v"), "frame=repeat_pict,top_field_first", "frame", "-read_intervals %+#8");
  ASSERT_EQ(frames.size(), 8u);
  // Coded at 23.976 pictures/s, shown as 3, 2, 3, 2 ... fields.
  int repeats = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    repeats += frames[i].at("repeat_pict") == "1";
    // Each picture's repeat_pict must differ from the next one's, wrapping from the last to the
    // first, so the 8 values alternate.
    EXPECT_NE(frames[i].at("repeat_pict"), frames[(i + 1) % frames.size()].at("repeat_pict")) << "picture " << i;
  }
  // Alternation over 8 pictures gives 4 with a repeated field: 4*3 + 4*2 = 20 fields, or 10
  // frames.
  EXPECT_EQ(repeats, 4);
  auto rate = ffprobe(media_path("plain/pulldown.m2v"), "stream=avg_frame_rate", "stream");
  ASSERT_EQ(rate.size(), 1u);
  // Eight pictures filling 10 frames: 24000/1001 * 10/8 = 30000/1001, the rate ffprobe reports.
  EXPECT_EQ(rate[0].at("avg_frame_rate"), "30000/1001");
}

TEST(PulldownTitleSet, LsdvdSeesOneNtscTitle) {
  REQUIRE_MEDIA("pulldown/VIDEO_TS/VTS_01_0.IFO");
  auto titles = lsdvd(media_path("pulldown"));
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].format, "NTSC");
  // 60 frames at 30000/1001 s each.
  EXPECT_NEAR(titles[0].length, 2.002, 0.05);
  ASSERT_EQ(titles[0].audio.size(), 1u);
  EXPECT_EQ(titles[0].audio[0].format, "ac3");
}

// ---- flash-and-beep sync sets ----

struct SyncCase {
  // Folder name under sync/ and the test's printed name.
  const char* variant;
  // Format word lsdvd must report for the single audio track.
  const char* lsdvd_format;
  double audio_lead;  // seconds the audio's first sample precedes the video's
  double tolerance;   // onset accuracy; MP2's filter bank smears the edge
};

// gtest prints a SyncCase through this instead of dumping its bytes.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.variant; }

class SyncTitleSet : public ::testing::TestWithParam<SyncCase> {};

// Index of each beep onset in mono 16-bit samples.
std::vector<size_t> beep_onsets(const std::string& pcm) {
  std::vector<size_t> onsets;
  // Two bytes per mono sample.
  size_t count = pcm.size() / 2;
  auto sample = [&](size_t i) {
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
  };
  for (size_t i = 0; i < count; ++i) {
    // Only a sample of magnitude 3000 or more marks a beep.
    if (std::abs(sample(i)) < 3000) continue;
    // From the loud sample, the start walks back while samples stay above 50, so the onset is
    // where the rise begins, not where it became loud.
    size_t start = i;
    while (start > 0 && std::abs(sample(start - 1)) > 50) --start;
    onsets.push_back(start);
    // Jumps 24000 samples past the onset (the loop adds one more), so the rest of the same beep is
    // not found again.
    i = start + 24000;  // next beep is a second away
  }
  return onsets;
}

TEST_P(SyncTitleSet, BeepsStartOnTheFlashPictures) {
  const SyncCase& c = GetParam();
  std::string dir = std::string("sync/") + c.variant;
  REQUIRE_MEDIA(dir + "/VIDEO_TS/VTS_01_1.VOB");
  auto titles = lsdvd(media_path(dir));
  ASSERT_EQ(titles.size(), 1u);
  // 180 pictures * 1001/30000 s = 6.006 s.
  EXPECT_NEAR(titles[0].length, 6.006, 0.05);
  ASSERT_EQ(titles[0].audio.size(), 1u);
  EXPECT_EQ(titles[0].audio[0].format, c.lsdvd_format);

  std::string vob = shell_quote(media_path(dir + "/VIDEO_TS/VTS_01_1.VOB"));
  double video_start = -1, audio_start = -1;
  for (const Fields& s :
       ffprobe(media_path(dir + "/VIDEO_TS/VTS_01_1.VOB"), "stream=codec_type,start_time", "stream")) {
    if (s.at("codec_type") == "video") video_start = std::stod(s.at("start_time"));
    if (s.at("codec_type") == "audio") audio_start = std::stod(s.at("start_time"));
  }
  ASSERT_GE(video_start, 0);
  ASSERT_GE(audio_start, 0);
  // Positive means audio starts first: lpcm_early expects video_start - audio_start = 0.040 s.
  EXPECT_NEAR(video_start - audio_start, c.audio_lead, 0.0005);

  // Pictures shrunk to 8x8 grey: bright ones are the flashes.
  int status = 0;
  // Each picture scaled to 8x8 one-byte grey gives 64 bytes, so 180 pictures must give exactly
  // 180*64 bytes.
  std::string pictures = capture_command(
      "ffmpeg -nostdin -v error -i " + vob + " -map 0:v:0 -vf scale=8:8,format=gray -f rawvideo - 2>/dev/null",
      &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(pictures.size(), 180u * 64);
  std::vector<size_t> flashes;
  for (size_t n = 0; n < 180; ++n) {
    int sum = 0;
    for (size_t i = 0; i < 64; ++i) sum += static_cast<uint8_t>(pictures[n * 64 + i]);
    // A mean above 128 of 255 marks a flash.
    if (sum / 64 > 128) flashes.push_back(n);
  }
  // Every 30th picture flashes, the first 30*1001/30000 = 1.001 s after the video start.
  EXPECT_EQ(flashes, (std::vector<size_t>{30, 60, 90, 120, 150}));

  // Downmixed to one channel so beep_onsets can scan mono samples.
  std::string pcm =
      capture_command("ffmpeg -nostdin -v error -i " + vob + " -map 0:a:0 -ac 1 -f s16le - 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  auto onsets = beep_onsets(pcm);
  // One beep per flash, paired by index.
  ASSERT_EQ(onsets.size(), flashes.size());
  for (size_t k = 0; k < onsets.size(); ++k) {
    // Onset on the shared clock: sample 48048 with audio_start equal to video_start gives 1.001 s,
    // the time of flash 30.
    double beep = audio_start + onsets[k] / 48000.0;
    double flash = video_start + flashes[k] * 1001.0 / 30000.0;
    EXPECT_NEAR(beep, flash, c.tolerance) << "beep " << k;
  }
}

// lpcm_early and lpcm_late move the audio by 40 ms either way; the beeps must still land on the
// flashes.
INSTANTIATE_TEST_SUITE_P(Media, SyncTitleSet,
                         ::testing::Values(SyncCase{"lpcm", "lpcm", 0.0, 0.0005}, SyncCase{"ac3", "ac3", 0.0, 0.0005},
                                           SyncCase{"mp2", "mpeg1", 0.0, 0.0015},
                                           SyncCase{"lpcm_early", "lpcm", 0.040, 0.0005},
                                           SyncCase{"lpcm_late", "lpcm", -0.040, 0.0005}),
                         [](const auto& info) { return std::string(info.param.variant); });

// ---- the cache ----

TEST(MediaCache, MatchingStampReturnsAtOnceAndLeavesTheSetAlone) {
  REQUIRE_MEDIA(".stamp");
  REQUIRE_MEDIA("MANIFEST.txt");
  auto stamp = read_file(media_path(".stamp"));
  EXPECT_EQ(stamp.size(), 65u);  // sha-256 in hex and a newline
  struct stat before;
  ASSERT_EQ(::stat(media_path("MANIFEST.txt").c_str(), &before), 0);
  std::string script = std::string(SYLVO_SOURCE_DIR) + "/tests/media/make_media.sh";
  // Runs the media script again on the same folder; with a matching stamp it must leave
  // MANIFEST.txt and the stamp untouched.
  EXPECT_EQ(run_command(shell_quote(script) + " " + shell_quote(media_dir())), 0);
  struct stat after;
  ASSERT_EQ(::stat(media_path("MANIFEST.txt").c_str(), &after), 0);
  // A replaced file gets a new inode and one rewritten in place a new mtime, so either change
  // fails here.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
  EXPECT_TRUE(read_file(media_path(".stamp")) == stamp);
  // Also catches an emptied or truncated manifest.
  EXPECT_GT(file_size(media_path("MANIFEST.txt")), 500);
}

TEST(MediaCache, RejectsAMissingOutputFolderArgument) {
  std::string script = std::string(SYLVO_SOURCE_DIR) + "/tests/media/make_media.sh";
  // Without a folder argument the script must exit nonzero; its output is discarded.
  EXPECT_NE(run_command(shell_quote(script) + " >/dev/null 2>&1"), 0);
}

}  // namespace
