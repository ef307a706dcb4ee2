// The title list of every title set of the test material agrees with
// lsdvd's report: titles, cells, chapters, times, audio and subpicture
// streams and palette. lsdvd reads the whole disc (VIDEO_TS.IFO's title
// table); each of its titles of title set 1 is a title-set title (TTN) whose
// first chapter starts in the PGC that the title set's chapter table
// (VTS_PTT_SRPT) names; our title for it is that PGC's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/source/ifo.h"
#include "support/testsupport.h"

namespace {

struct LsAudio {
  std::string lang;
  std::string format;
  int channels = 0;
  unsigned stream_id = 0;
};

struct LsTitle {
  int vts = 0, ttn = 0;
  int hours = 0, minutes = 0, seconds = 0;
  int cells = 0, audio_count = 0, subpicture_count = 0;
  std::vector<uint32_t> palette;     // 0xYYCrCb
  std::vector<int> chapter_start;    // start cell (1-based) per chapter
  std::vector<double> cell_seconds;  // per cell
  std::vector<LsAudio> audio;
  std::vector<std::string> subpicture_lang;
  std::vector<unsigned> subpicture_id;
};

// Reads four capture groups starting at `first` as hours, minutes, seconds and thousandths:
// "0:01:02.500" gives 3600·0 + 60·1 + 2 + 500/1000 = 62.5 s.
double Seconds(const std::smatch& m, int first) {
  return std::stoi(m[first]) * 3600.0 + std::stoi(m[first + 1]) * 60.0 + std::stoi(m[first + 2]) +
         std::stoi(m[first + 3]) / 1000.0;
}

// Each "Title:" line opens a new LsTitle. Every later line adds detail to the latest title. For a
// detail line, the patterns are tried in the order vts, palette, audio, chapter, cell, subtitle,
// and only the first match is used.
std::vector<LsTitle> ParseLsdvd(const std::string& text) {
  static const std::regex title(R"(^Title: (\d+), Length: (\d+):(\d+):(\d+)\.(\d+) Chapters: (\d+), Cells: (\d+), )"
                                R"(Audio streams: (\d+), Subpictures: (\d+))");
  static const std::regex vts(R"(^\s*VTS: (\d+), TTN: (\d+),)");
  // Captures the run of space-separated six-hex-digit colours after "Palette:". They are split
  // again at the palette branch below.
  static const std::regex palette(R"(^\s*Palette:((?: [0-9a-f]{6})+))");
  static const std::regex audio(
      R"(^\s*Audio: \d+, Language: (\S*) - .*, Format: (\w+)\s*, .*Channels: (\d+), .*Stream id: 0x([0-9a-f]+))");
  static const std::regex chapter(R"(^\s*Chapter: \d+, Length: [\d:.]+, Start Cell: (\d+))");
  static const std::regex cell(R"(^\s*Cell: \d+, Length: (\d+):(\d+):(\d+)\.(\d+))");
  static const std::regex subtitle(R"(^\s*Subtitle: \d+, Language: (\S*) - .*Stream id: 0x([0-9a-f]+))");
  std::vector<LsTitle> titles;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    // Group 1 is the title number, and group 5 is the fractional part of the length. Group 6 is
    // the chapter count. All three are left unused; only the whole hours, minutes and seconds go
    // into the caption.
    if (std::regex_search(line, m, title)) {
      LsTitle t;
      t.hours = std::stoi(m[2]);
      t.minutes = std::stoi(m[3]);
      t.seconds = std::stoi(m[4]);
      t.cells = std::stoi(m[7]);
      t.audio_count = std::stoi(m[8]);
      t.subpicture_count = std::stoi(m[9]);
      titles.push_back(t);
      continue;
    }
    // Lines before the first title, such as the disc header, belong to no title and are dropped.
    if (titles.empty()) continue;
    LsTitle& t = titles.back();
    if (std::regex_search(line, m, vts)) {
      t.vts = std::stoi(m[1]);
      t.ttn = std::stoi(m[2]);
    } else if (std::regex_search(line, m, palette)) {
      std::istringstream colours(m[1].str());
      std::string c;
      while (colours >> c) t.palette.push_back(static_cast<uint32_t>(std::stoul(c, nullptr, 16)));
    } else if (std::regex_search(line, m, audio)) {
      t.audio.push_back({m[1], m[2], std::stoi(m[3]), static_cast<unsigned>(std::stoul(m[4], nullptr, 16))});
    } else if (std::regex_search(line, m, chapter)) {
      t.chapter_start.push_back(std::stoi(m[1]));
    } else if (std::regex_search(line, m, cell)) {
      t.cell_seconds.push_back(Seconds(m, 1));
    } else if (std::regex_search(line, m, subtitle)) {
      t.subpicture_lang.push_back(m[1]);
      t.subpicture_id.push_back(static_cast<unsigned>(std::stoul(m[2], nullptr, 16)));
    }
  }
  return titles;
}

// Turns lsdvd's format word into the reader's AudioFormat code. Any other word gives -1, which
// CompareTitle rejects with an ASSERT before it uses the code.
int FormatCode(const std::string& lsdvd_format) {
  static const std::map<std::string, int> codes = {{"ac3", 0}, {"mpeg1", 2}, {"mpeg2ext", 3}, {"lpcm", 4}, {"dts", 6}};
  auto it = codes.find(lsdvd_format);
  return it == codes.end() ? -1 : it->second;
}

// Two-letter codes go to the reader's ifo_language_name as two bytes. Any other length, empty
// included, gives "?".
std::string LanguageName(const std::string& code) {
  if (code.size() != 2) return "?";
  const uint8_t bytes[2] = {static_cast<uint8_t>(code[0]), static_cast<uint8_t>(code[1])};
  return ifo_language_name(bytes);
}

// `index` is the zero-based PGC number that the reader puts in the caption. For example, index 1
// with a length of 1:02:03 must read "[01] Length:01:02:03".
void CompareTitle(const LsTitle& want, const _TITLE_INFO& got, int index) {
  char caption[64];
  std::snprintf(caption, sizeof caption, "[%02d] Length:%02d:%02d:%02d", index, want.hours, want.minutes, want.seconds);
  EXPECT_STREQ(got.Caption, caption);
  EXPECT_EQ(got.SourceKind, 0);

  // Cells: count, time and chapter.
  ASSERT_EQ(got.CellCount, want.cells);
  // Both counts must agree before cell_seconds is indexed by the reader's cell number.
  ASSERT_EQ(static_cast<int>(want.cell_seconds.size()), want.cells);
  for (int c = 0; c < want.cells; ++c) {
    SCOPED_TRACE("cell " + std::to_string(c + 1));
    const _CELL_INFO& cell = got.Cells[c];
    // Whole seconds must match exactly, and the fraction must agree within 5 ms, so a value
    // rounding across a second boundary still fails.
    EXPECT_EQ(std::floor(cell.Duration), std::floor(want.cell_seconds[c]));
    EXPECT_NEAR(cell.Duration, want.cell_seconds[c], 0.005);
    // The chapter is the zero-based index of the last chapter whose 1-based start cell is at or
    // before this cell. For example, with starts {1,3}, cells 1 and 2 get chapter 0 and cell 3
    // gets chapter 1.
    int chapter = 0;
    for (size_t k = 0; k < want.chapter_start.size(); ++k)
      if (want.chapter_start[k] <= c + 1) chapter = static_cast<int>(k);
    EXPECT_EQ(cell.Chapter, chapter);
    EXPECT_EQ(cell.Angle, 0x11);
    EXPECT_LE(cell.FirstSector, cell.LastSector);
    if (c > 0) {
      // Cells must lie in strictly increasing, non-overlapping sector ranges.
      EXPECT_GT(cell.FirstSector, got.Cells[c - 1].LastSector);
    }
  }

  // Audio streams.
  ASSERT_EQ(got.AudioCount, want.audio_count);
  ASSERT_EQ(static_cast<int>(want.audio.size()), want.audio_count);
  for (int j = 0; j < want.audio_count; ++j) {
    SCOPED_TRACE("audio " + std::to_string(j));
    const LsAudio& a = want.audio[j];
    const int format = FormatCode(a.format);
    ASSERT_NE(format, -1) << a.format;
    EXPECT_EQ(got.AudioFormat[j], format);
    char text[128];
    std::snprintf(text, sizeof text, "%s %s %dch (0x%02X)", LanguageName(a.lang).c_str(), ifo_audio_format_name(format),
                  a.channels, a.stream_id);
    EXPECT_STREQ(got.AudioCaption[j], text);
    // The stream number is what the demultiplexer looks for in the VOB.
    const unsigned base = format == 0 ? 0x80 : format == 4 ? 0xA0 : format == 6 ? 0x88 : format == 3 ? 0xC8 : 0xC0;
    EXPECT_EQ(static_cast<unsigned>(got.AudioStream[j]), a.stream_id - base);
  }

  // Subpicture streams and palette.
  ASSERT_EQ(got.SubpictureCount, want.subpicture_count);
  ASSERT_EQ(static_cast<int>(want.subpicture_lang.size()), want.subpicture_count);
  for (int j = 0; j < want.subpicture_count; ++j) {
    char text[96];
    std::snprintf(text, sizeof text, "[%d] %s (0x%02X)", j, LanguageName(want.subpicture_lang[j]).c_str(),
                  want.subpicture_id[j]);
    EXPECT_STREQ(got.SubpictureCaption[j], text);
    // The subpicture ids count from 0x20, so lsdvd's 0x21 is reader stream 1.
    EXPECT_EQ(static_cast<unsigned>(got.SubpictureStream[j]) + 0x20, want.subpicture_id[j]);
  }
  // lsdvd prints sixteen colours even for a title without subpictures.
  ASSERT_EQ(want.palette.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    // When the reader finds no subpicture stream, its palette must be all zeros, whatever lsdvd
    // printed.
    const uint32_t colour = got.SubpictureCount > 0 ? want.palette[i] : 0;
    // Packs the reader's three bytes into 0xYYCrCb, the order lsdvd prints.
    const uint32_t ours = uint32_t{got.Palette[i][0]} << 16 | got.Palette[i][1] << 8 | got.Palette[i][2];
    EXPECT_EQ(ours, colour) << "palette entry " << i;
  }
}

// PGC number (from 1) of the first chapter of each title-set title, read
// from the chapter table whose sector the VTS header holds at 0xC8.
std::vector<int> FirstPgcOfTitles(const std::string& ifo_path) {
  const std::vector<uint8_t> f = sylvo_test::read_file(ifo_path);
  // rb16 gives -1 and rb32 gives 0 past the end of the file, so a short file yields no offsets
  // rather than a read out of range.
  auto rb16 = [&](size_t at) { return at + 2 <= f.size() ? f[at] << 8 | f[at + 1] : -1; };
  auto rb32 = [&](size_t at) {
    return at + 4 <= f.size() ? size_t{f[at]} << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3] : size_t{0};
  };
  // The header holds a sector number, so sector 1 puts the table at byte 2048.
  const size_t table = rb32(0xC8) * 2048;
  std::vector<int> pgcs;
  // The table starts with a 16-bit title count. Each title's 32-bit offset, relative to the table,
  // sits at table + 8 + 4·t. The first 16 bits at that offset are the PGC number. If the table
  // sector is zero, the list is empty, and the size check in CompareTitleSet fails.
  const int titles = table ? rb16(table) : 0;
  for (int t = 0; t < titles; ++t) pgcs.push_back(rb16(table + rb32(table + 8 + 4 * t)));
  return pgcs;
}

// Only the presence of the variable counts, so even an empty value allows skipping.
bool AllowMissing() { return std::getenv("SYLVO_ALLOW_MISSING_MEDIA") != nullptr; }

// Only title set 1 is read, so lsdvd's titles are filtered to VTS 1. Their count must equal both
// the chapter table's count and the reader's title count. Each lsdvd title is then checked against
// the reader title its TTN leads to.
void CompareTitleSet(const std::string& dir, const std::string& set) {
  const std::string ifo = dir + "/VIDEO_TS/VTS_01_0.IFO";
  if (!std::filesystem::exists(ifo)) {
    // Both GTEST_SKIP and FAIL return from this function.
    if (AllowMissing()) GTEST_SKIP() << "no " << ifo;
    FAIL() << "missing test material " << ifo;
  }
  int status = -1;
  const std::string report =
      sylvo_test::capture_command("lsdvd -x " + sylvo_test::shell_quote(dir) + " 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << report;
  std::vector<LsTitle> want;
  for (const LsTitle& t : ParseLsdvd(report))
    if (t.vts == 1) want.push_back(t);
  ASSERT_FALSE(want.empty()) << report;

  const std::vector<int> first_pgc = FirstPgcOfTitles(ifo);
  ASSERT_EQ(first_pgc.size(), want.size());

  // On success src_open_ifo returns the address of the global src_titles, which src_clear_titles
  // empties at the end.
  ASSERT_EQ(src_open_ifo(ifo.c_str()), &src_titles);
  ASSERT_EQ(src_titles.Count, static_cast<int>(want.size()));
  for (const LsTitle& t : want) {
    SCOPED_TRACE(set + " title " + std::to_string(t.ttn));
    ASSERT_GE(t.ttn, 1);
    ASSERT_LE(t.ttn, static_cast<int>(first_pgc.size()));
    // Goes from the 1-based TTN to the 1-based PGC number, then to a zero-based index. For
    // example, with first_pgc {1,3}, TTN 2 selects Items[2].
    const int pgc = first_pgc[t.ttn - 1] - 1;
    ASSERT_GE(pgc, 0);
    ASSERT_LT(pgc, src_titles.Count);
    CompareTitle(t, src_titles.Items[pgc], pgc);
  }
  src_clear_titles();
}

// A 16:9 PAL title set with two subpicture streams in two languages and
// pan-scan not allowed, so that its subpicture numbers come from the wide and
// letterbox fields. Made once into the build tree's cache.
std::string WideTitleSet() {
  // The finished disc lives here between runs. It is rebuilt only when the recipe below differs
  // from the one remembered with it.
  const std::string done = std::string(SYLVO_BINARY_DIR) + "/cache/ifo/wide";
  const std::string subtitles =
      "<subpictures><stream><spu start=\"00:00:00.50\" end=\"00:00:01.50\" "
      "image=\"sub.png\"/></stream></subpictures>\n";
  const std::string author =
      "<dvdauthor dest=\"out\"><vmgm/><titleset><titles>"
      "<video format=\"pal\" aspect=\"16:9\" widescreen=\"nopanscan\"/>"
      "<audio lang=\"it\"/><subpicture lang=\"ja\"/><subpicture lang=\"fr\"/>"
      "<pgc><vob file=\"c.mpg\" chapters=\"0,1\"/></pgc>"
      "</titles></titleset></dvdauthor>\n";
  // These run in order: a two-second test clip with AC3 sound, a transparent PNG with a white box,
  // subpicture streams 0 and then 1 muxed in, and finally dvdauthor writing "out".
  const char* steps[] = {
      SYLVO_FFMPEG
      " -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -f lavfi "
      "-i sine=frequency=440:duration=2:sample_rate=48000 -aspect 16:9 -target pal-dvd "
      "-c:a ac3 -ac 2 -b:a 192k" SYLVO_FFMPEG_VIDEO_OUT " a.mpg",
      SYLVO_FFMPEG
      " -f lavfi "
      "-i 'color=c=black@0.0:size=720x576,format=rgba,"
      "drawbox=x=100:y=400:w=200:h=50:color=white@1.0:t=fill' -frames:v 1" SYLVO_FFMPEG_OUT " sub.png",
      "spumux -m dvd -s 0 s.xml < a.mpg > b.mpg",
      "spumux -m dvd -s 1 s.xml < b.mpg > c.mpg",
      "VIDEO_FORMAT=PAL dvdauthor -x dvd.xml",
  };
  // The recipe joins both XML texts and every command, so a change to any of them makes the cache
  // stale.
  std::string recipe = subtitles + author;
  for (const char* step : steps) recipe += std::string(step) + "\n";
  if (sylvo_test::cache_fresh(done, recipe)) return done;
  const std::string work = sylvo_test::scratch_dir("ifo_wide_set");
  const std::string q = sylvo_test::shell_quote(work);
  EXPECT_TRUE(sylvo_test::write_file(work + "/s.xml", subtitles.data(), subtitles.size()));
  EXPECT_TRUE(sylvo_test::write_file(work + "/dvd.xml", author.data(), author.size()));
  for (const char* step : steps) {
    // Each step runs in the scratch directory and appends its output to steps.log. The first
    // failure reports that log and returns "", which the caller's ASSERT_FALSE turns into a
    // failure.
    const int status = sylvo_test::run_command("cd " + q + " && ( " + step + " ) >> steps.log 2>&1");
    if (status != 0) {
      const std::vector<uint8_t> log = sylvo_test::read_file(work + "/steps.log");
      ADD_FAILURE() << "failed (" << status << "): " << step << "\n" << std::string(log.begin(), log.end());
      return "";
    }
  }
  // Any old cache entry is removed before the new "out" directory is moved in, and only then is
  // the recipe recorded.
  std::filesystem::create_directories(std::filesystem::path(done).parent_path());
  std::filesystem::remove_all(done);
  std::filesystem::rename(work + "/out", done);
  std::filesystem::remove_all(work);
  EXPECT_TRUE(sylvo_test::cache_remember(done, recipe));
  return done;
}

class IfoAgainstLsdvd : public ::testing::TestWithParam<std::string> {};

// The parameter is both the media subdirectory and the label in each failure trace.
TEST_P(IfoAgainstLsdvd, TitleListMatches) { CompareTitleSet(sylvo_test::media_path(GetParam()), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Media, IfoAgainstLsdvd,
                         ::testing::Values("ntsc", "pal", "split", "pulldown", "sync/ac3", "sync/mp2", "sync/lpcm"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '/') ch = '_';
                           return name;
                         });

TEST(IfoAgainstLsdvdMade, WideTitleSetWithTwoSubpictureLanguages) {
  const std::string dir = WideTitleSet();
  ASSERT_FALSE(dir.empty());
  CompareTitleSet(dir, "wide");
  // The facts lsdvd's report and the comparison above rest on.
  ASSERT_EQ(src_open_ifo((dir + "/VIDEO_TS/VTS_01_0.IFO").c_str()), &src_titles);
  ASSERT_EQ(src_titles.Count, 1);
  ASSERT_EQ(src_titles.Items[0].SubpictureCount, 2);
  EXPECT_STREQ(src_titles.Items[0].SubpictureCaption[0], "[0] Japanese (0x20)");
  EXPECT_STREQ(src_titles.Items[0].SubpictureCaption[1], "[1] Francais (0x21)");
  // chapters="0,1" splits the VOB at one second, so the second cell opens chapter 1.
  EXPECT_EQ(src_titles.Items[0].Cells[1].Chapter, 1);
  src_clear_titles();
}

// The shared material's known facts, so that a change to it that lsdvd and
// the reader would both miss still shows.
TEST(IfoMedia, NtscTitleSetFacts) {
  const std::string ifo = sylvo_test::media_path("ntsc/VIDEO_TS/VTS_01_0.IFO");
  if (!std::filesystem::exists(ifo)) {
    if (AllowMissing()) GTEST_SKIP();
    FAIL() << "missing " << ifo;
  }
  ASSERT_EQ(src_open_ifo(ifo.c_str()), &src_titles);
  // These counts and captions are fixed here rather than taken from lsdvd, so they also catch a
  // change in the material itself.
  ASSERT_EQ(src_titles.Count, 2);
  const _TITLE_INFO& t = src_titles.Items[0];
  ASSERT_EQ(t.CellCount, 3);
  EXPECT_EQ(t.Cells[0].FirstSector, 0);
  ASSERT_EQ(t.AudioCount, 4);
  EXPECT_STREQ(t.AudioCaption[0], "English AC3 6ch (0x80)");
  EXPECT_STREQ(t.AudioCaption[3], "Espanol LPCM 2ch (0xA3)");
  ASSERT_EQ(t.SubpictureCount, 1);
  EXPECT_STREQ(t.SubpictureCaption[0], "[0] English (0x20)");
  EXPECT_EQ(src_titles.Items[1].SubpictureCount, 0);
  src_clear_titles();
}

}  // namespace
