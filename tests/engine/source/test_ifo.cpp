// Title model built from IFO files: caption lookups, stream slots, cells
// (times, angles, chapters) and damaged tables, on IFO files built byte by
// byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/source/ifo.h"
#include "support/ifo_builder.h"
#include "support/testsupport.h"

using sylvo_test::build_ifo;
using sylvo_test::IfoAudioAttr;
using sylvo_test::IfoCell;
using sylvo_test::IfoImage;
using sylvo_test::IfoLayout;
using sylvo_test::IfoPgc;
using sylvo_test::put16;
using sylvo_test::put32;
using sylvo_test::simple_pgc;

namespace {

// Writes the bytes as an IFO file in this program's scratch folder.
std::string WriteIfo(const std::vector<uint8_t>& file, const char* name = "VTS_01_0.IFO") {
  // The scratch folder is resolved once per run; with the default name every call overwrites the
  // same VTS_01_0.IFO, so a path returned earlier now holds the newest image.
  static const std::string dir = sylvo_test::scratch_dir("test_ifo");
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(sylvo_test::write_file(path, file.data(), file.size()));
  return path;
}

// Writes the image and opens it directly with ifo_open; the caller owns the handle and must pass
// it to ifo_close.
_IFO_FILE* LoadImage(const std::vector<uint8_t>& file) {
  _IFO_FILE* ifo = ifo_open(WriteIfo(file).c_str());
  EXPECT_NE(ifo, nullptr);
  return ifo;
}

// Builds src_titles from the file's bytes.
void BuildTitles(const std::vector<uint8_t>& file) { EXPECT_TRUE(ifo_build_titles(WriteIfo(file).c_str())); }

// Fixture for tests that read the global src_titles list built by ifo_build_titles or
// ifo_fill_titles.
class IfoTitles : public ::testing::Test {
 protected:
  // Clearing after each test keeps one test's titles out of the next, since src_titles is shared
  // global state.
  void TearDown() override { src_clear_titles(); }
  // Checks the index against the built count first, so a missing title shows as a failure that
  // names the index.
  const _TITLE_INFO& Title(int i) {
    EXPECT_LT(i, src_titles.Count);
    return src_titles.Items[i];
  }
};

// One audio attribute (mode 0, six channels, English) gives each PGC a stream to point at; callers
// add subpictures or more PGCs as needed.
IfoImage OneTitle(const IfoPgc& pgc) {
  IfoImage image;
  image.audio = {IfoAudioAttr{0, 6, {'e', 'n'}}};
  image.pgcs = {pgc};
  return image;
}

// ---------------------------------------------------------------------------
// Caption lookups

TEST(IfoLookups, LanguageNames) {
  struct Case {
    uint8_t code[2];
    const char* name;
  } cases[] = {
      {{' ', ' '}, "Not Specified"}, {{0, 0}, "???"},      {{'e', 'n'}, "English"}, {{'d', 'e'}, "Deutsch"},
      {{'i', 'w'}, "Hebrew"},        {{'z', 'u'}, "Zulu"}, {{'q', 'q'}, ""},        {{'E', 'N'}, ""},
      {{'i', 'n'}, "Indonesian"},
  };
  // Streaming the first code byte identifies the failing case.
  for (const Case& c : cases) EXPECT_STREQ(ifo_language_name(c.code), c.name) << c.code[0];
  EXPECT_STREQ(ifo_language_name(nullptr), "");
  // The table's order decides duplicate names; its ends are fixed.
  EXPECT_STREQ(LanguageTable[0].Name, "Not Specified");
  EXPECT_STREQ(LanguageTable[143].Name, "???");
  EXPECT_EQ(LanguageTable[143].Code[0], 0);
}

TEST(IfoLookups, AudioFormatNamesAndStreamIds) {
  const char* names[8] = {"AC3", "???", "MPEG1", "MPEG2x", "LPCM", "???", "DTS", ""};
  for (int m = 0; m < 8; ++m) EXPECT_STREQ(ifo_audio_format_name(m), names[m]);
  // Mode 10 is named like mode 2, so only the mode's low three bits pick the name (10 & 7 = 2).
  EXPECT_STREQ(ifo_audio_format_name(8 + 2), "MPEG1");

  // The stream id is a base per mode plus the stream number: AC3 0x80, MPEG1 0xC0, MPEG2x 0xC8,
  // LPCM 0xA0, modes 5 and 6 0x88, and mode 1 the bare number; e.g. mode 3 with stream 2 gives
  // 0xC8 + 2 = 0xCA.
  struct Case {
    int mode, n;
    const char* text;
  } cases[] = {
      {0, 0, "0x80"},
      {0, 1, "0x81"},
      {0, 7, "0x87"},
      {2, 0, "0xC0"},
      {2, 1, "0xC1"},
      {3, 2, "0xCA"},
      {4, 2, "0xA2"},
      {5, 1, "0x89"},
      {6, 0, "0x88"},
      {1, 3, "0x03"},
      // Reserved mode 7 has no entry of its own and reads like mode 1.
      {7, 0, "0x00"},
      {7, 5, "0x05"},
  };
  // The message names the mode and stream of a failing case.
  for (const Case& c : cases) EXPECT_STREQ(ifo_audio_stream_id_text(c.mode, c.n), c.text) << c.mode << "/" << c.n;
}

// ---------------------------------------------------------------------------
// Audio slots

TEST_F(IfoTitles, AudioSlotsFollowStreamNumbersNotControlOrder) {
  // Three attributes, one per audio control entry; attribute k describes the stream that control
  // entry k points at.
  IfoImage image;
  image.audio = {IfoAudioAttr{0, 6, {'e', 'n'}}, IfoAudioAttr{2, 2, {'d', 'e'}}, IfoAudioAttr{4, 2, {'f', 'r'}}};
  IfoPgc pgc = simple_pgc(1);
  pgc.audio_control = {0x8300, 0x8100, 0x0200};  // entry 2 not available
  image.pgcs = {pgc};
  BuildTitles(build_ifo(image));
  // Control 0x8300 sends attribute 0 (English AC3) to stream 3 and 0x8100 sends attribute 1
  // (German MPEG1) to stream 1; slots are ordered by stream number, so stream 1 comes first with
  // id 0xC0 + 1 = 0xC1.
  const _TITLE_INFO& t = Title(0);
  ASSERT_EQ(t.AudioCount, 2);
  EXPECT_EQ(t.AudioStream[0], 1);
  EXPECT_EQ(t.AudioFormat[0], IFO_AUDIO_MPEG1);
  EXPECT_STREQ(t.AudioCaption[0], "Deutsch MPEG1 2ch (0xC1)");
  EXPECT_EQ(t.AudioStream[1], 3);
  EXPECT_EQ(t.AudioFormat[1], IFO_AUDIO_AC3);
  EXPECT_STREQ(t.AudioCaption[1], "English AC3 6ch (0x83)");
  // Slots past AudioCount keep no caption.
  EXPECT_EQ(t.AudioCaption[2], nullptr);
}

TEST_F(IfoTitles, DuplicateAudioNumberCountsOnceWithLaterAttributes) {
  IfoImage image;
  image.audio = {IfoAudioAttr{0, 6, {'e', 'n'}}, IfoAudioAttr{4, 2, {' ', ' '}}, IfoAudioAttr{6, 6, {'x', 'x'}}};
  IfoPgc pgc = simple_pgc(1);
  // Entries 0 and 1 both point at stream 0, so stream 0 counts once and keeps entry 1's LPCM
  // attributes; entry 2 points at stream 2 as DTS, id 0x88 + 2 = 0x8A.
  pgc.audio_control = {0x8000, 0x8000, 0x8200};
  image.pgcs = {pgc};
  BuildTitles(build_ifo(image));
  const _TITLE_INFO& t = Title(0);
  ASSERT_EQ(t.AudioCount, 2);
  EXPECT_EQ(t.AudioStream[0], 0);
  EXPECT_EQ(t.AudioFormat[0], IFO_AUDIO_LPCM);
  EXPECT_STREQ(t.AudioCaption[0], "Not Specified LPCM 2ch (0xA0)");
  // An unlisted language leaves the caption's name empty.
  EXPECT_STREQ(t.AudioCaption[1], " DTS 6ch (0x8A)");
}

TEST_F(IfoTitles, AudioCountBeyondEightWalksOnlyEightEntries) {
  IfoImage image;
  for (int k = 0; k < 8; ++k) image.audio.push_back(IfoAudioAttr{2, 2, {'e', 'n'}});
  // The count field claims 65535 streams while only eight attributes follow.
  image.audio_count = 0xFFFF;
  IfoPgc pgc = simple_pgc(1);
  // Entry k points at stream 7 - k (k = 0 gives 0x8000 | 7 << 8 = 0x8700), so the sorted slots
  // come out as streams 0 to 7 only when every entry is read.
  for (int k = 0; k < 8; ++k) pgc.audio_control[k] = static_cast<uint16_t>(0x8000 | (7 - k) << 8);
  // Subpicture control entry 0 follows the audio entries; read as a ninth
  // audio entry it would replace stream 0 with the empty attributes after
  // the eighth audio entry.
  pgc.subpicture_control[0] = 0x80000000;
  image.pgcs = {pgc};
  BuildTitles(build_ifo(image));
  const _TITLE_INFO& t = Title(0);
  // Eight slots in stream order 0 to 7 show that the walk stopped at eight and the subpicture
  // entry did not replace stream 0.
  ASSERT_EQ(t.AudioCount, 8);
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(t.AudioStream[j], j);
    EXPECT_EQ(t.AudioFormat[j], IFO_AUDIO_MPEG1);
  }
}

TEST_F(IfoTitles, ModeSevenAudioCaption) {
  IfoImage image;
  image.audio = {IfoAudioAttr{7, 2, {'e', 'n'}}};
  IfoPgc pgc = simple_pgc(1);
  // Control 0x8200 puts the single mode 7 attribute on stream 2.
  pgc.audio_control[0] = 0x8200;
  image.pgcs = {pgc};
  BuildTitles(build_ifo(image));
  ASSERT_EQ(Title(0).AudioCount, 1);
  // Mode 7's empty format name leaves two spaces between language and channels, and its id is the
  // bare stream number, as for mode 1.
  EXPECT_STREQ(Title(0).AudioCaption[0], "English  2ch (0x02)");
}

// ---------------------------------------------------------------------------
// Subpicture slots and palette

struct SubpictureCase {
  // Copied into the image's video attribute byte, which picks the display modes whose stream
  // numbers count.
  uint8_t video_attr;
  std::vector<int> numbers;  // expected stream numbers, ascending
};

// Parameterized form of the IfoTitles fixture, so the title list is still cleared after each case.
class IfoSubpictures : public IfoTitles, public ::testing::WithParamInterface<SubpictureCase> {};

TEST_P(IfoSubpictures, NumbersChosenByDisplayMode) {
  IfoImage image = OneTitle(simple_pgc(1));
  image.video_attr = GetParam().video_attr;
  image.subpictures = {{'e', 'n'}, {'d', 'e'}};
  // Entry 0: 4:3 = 1, wide = 2, letterbox = 3, pan-scan = 4; entry 1 is
  // 4:3 = 9, wide = 9, letterbox = 9, pan-scan = 9.
  image.pgcs[0].subpicture_control[0] = 0x81020304;
  // Entry 1 points every mode at stream 9, so stream 9 appears once whatever modes are chosen.
  image.pgcs[0].subpicture_control[1] = 0x89090909;
  BuildTitles(build_ifo(image));
  const _TITLE_INFO& t = Title(0);
  const std::vector<int>& want = GetParam().numbers;
  // Numbers from the selected modes count once each and are listed ascending.
  ASSERT_EQ(t.SubpictureCount, static_cast<int>(want.size()));
  for (size_t j = 0; j < want.size(); ++j) {
    EXPECT_EQ(t.SubpictureStream[j], want[j]);
    const char* lang = want[j] == 9 ? "Deutsch" : "English";
    char caption[64];
    // The expected caption is "[slot] language (0x20 + stream)"; e.g. slot 1 holding stream 9
    // gives "[1] Deutsch (0x29)".
    std::snprintf(caption, sizeof caption, "[%zu] %s (0x%02X)", j, lang, 0x20 + want[j]);
    EXPECT_STREQ(t.SubpictureCaption[j], caption);
  }
}

// The name generator prints the attribute byte in decimal, so the 0x0C case runs as attr12.
INSTANTIATE_TEST_SUITE_P(DisplayModes, IfoSubpictures,
                         ::testing::Values(SubpictureCase{0x01, {1, 9}},         // 4:3 numbers only
                                           SubpictureCase{0x0F, {1, 9}},         // bit 0 decides, whatever else is set
                                           SubpictureCase{0x02, {2, 3, 9}},      // letterbox and wide
                                           SubpictureCase{0x0C, {2, 3, 4, 9}}),  // and pan-scan
                         [](const auto& info) { return "attr" + std::to_string(info.param.video_attr); });

TEST_F(IfoTitles, PaletteOnlyWithSubpictures) {
  IfoImage image = OneTitle(simple_pgc(1));
  // Each entry's three low bytes, high to low, land in Palette[i][0..2]; entry 15 is 0x00108080 +
  // 15 * 0x010203 = 0x001F9EAD, giving 0x1F, 0x9E, 0xAD with no carry between bytes.
  for (int i = 0; i < 16; ++i) image.pgcs[0].palette[i] = 0x00108080u + static_cast<uint32_t>(i) * 0x010203u;
  // The copy gives title 1 the same palette, so only its lack of an enabled subpicture stream can
  // leave its palette empty.
  image.pgcs.push_back(image.pgcs[0]);
  image.subpictures = {{'e', 'n'}};
  image.pgcs[0].subpicture_control[0] = 0x80000000;  // title 1 has none enabled
  BuildTitles(build_ifo(image));
  // Title 0 uses stream 0 (enabled), title 1 none.
  ASSERT_EQ(src_titles.Count, 2);
  const _TITLE_INFO& with = Title(0);
  ASSERT_EQ(with.SubpictureCount, 1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(with.Palette[i][0], 0x10 + i);
    EXPECT_EQ(with.Palette[i][1], 0x80 + 2 * i);
    EXPECT_EQ(with.Palette[i][2], 0x80 + 3 * i);
  }
  const _TITLE_INFO& without = Title(1);
  EXPECT_EQ(without.SubpictureCount, 0);
  // Without an available subpicture stream the palette stays all zero even though the PGC carries
  // one.
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(without.Palette[i][k], 0);
}

TEST_F(IfoTitles, SubpictureCountBeyondThirtyTwoIsCut) {
  IfoImage image = OneTitle(simple_pgc(1));
  image.subpictures.assign(32, {'e', 'n'});
  // The count field claims 65535 subpictures while 32 attributes are present.
  image.subpicture_count = 0xFFFF;
  // Entry k points at stream 31 - k from its top byte, so the sorted list ends with stream 31 only
  // if all 32 entries are walked.
  for (int k = 0; k < 32; ++k) image.pgcs[0].subpicture_control[k] = 0x80000000u | static_cast<uint32_t>(31 - k) << 24;
  BuildTitles(build_ifo(image));
  const _TITLE_INFO& t = Title(0);
  ASSERT_EQ(t.SubpictureCount, 32);
  EXPECT_EQ(t.SubpictureStream[31], 31);
  // The id is 0x20 + 31 = 0x3F.
  EXPECT_STREQ(t.SubpictureCaption[31], "[31] English (0x3F)");
}

// ---------------------------------------------------------------------------
// Captions and cells

TEST_F(IfoTitles, TitleCaptionFromPgcTime) {
  IfoImage image = OneTitle(simple_pgc(2));
  // Four copies of the two-cell PGC; captions number titles from zero with two digits.
  image.pgcs.resize(4, image.pgcs[0]);
  // Hours, minutes and seconds are BCD 01, 52, 07; the frame byte 0xD9 has rate bits 11 and BCD
  // frames 0x19.
  image.pgcs[3].time = {0x01, 0x52, 0x07, 0xD9};
  BuildTitles(build_ifo(image));
  ASSERT_EQ(src_titles.Count, 4);
  EXPECT_STREQ(Title(3).Caption, "[03] Length:01:52:07");
  // The copied PGCs keep simple_pgc's own time, which shows as two seconds here.
  EXPECT_STREQ(Title(0).Caption, "[00] Length:00:00:02");
  EXPECT_EQ(Title(3).CellCount, 2);
  EXPECT_EQ(Title(3).SourceKind, 0);
  // Building titles from an IFO leaves the title-level kind and duration at zero; durations go to
  // the cells instead.
  EXPECT_EQ(Title(3).Duration, 0.0);
  uint8_t time[4];
  _IFO_FILE* ifo = LoadImage(build_ifo(image));
  // ifo_pgc_time hands back the time bytes decoded from BCD, with the rate bits stripped from the
  // frame byte (0xD9 gives 19); index 4, past the four PGCs, and index -1 with no buffer both
  // return 0.
  EXPECT_EQ(ifo_pgc_time(ifo, 3, time), 2);
  EXPECT_EQ(time[0], 1);
  EXPECT_EQ(time[1], 52);
  EXPECT_EQ(time[2], 7);
  EXPECT_EQ(time[3], 19);
  EXPECT_EQ(ifo_pgc_time(ifo, 4, time), 0);
  EXPECT_EQ(ifo_pgc_time(ifo, -1, nullptr), 0);
  ifo_close(ifo);
}

struct TimeCase {
  // Four time bytes as stored in the cell: BCD hours, minutes, seconds, then the frame byte.
  std::array<uint8_t, 4> time;
  double seconds;
};

class IfoCellTimes : public IfoTitles, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(IfoCellTimes, BcdWithFrameRateBits) {
  IfoPgc pgc = simple_pgc(1);
  pgc.cells[0].time = GetParam().time;
  BuildTitles(build_ifo(OneTitle(pgc)));
  ASSERT_EQ(Title(0).CellCount, 1);
  // Duration = hours * 3600 + minutes * 60 + seconds + frames / rate, each byte decoded as high
  // nibble * 10 + low nibble.
  EXPECT_DOUBLE_EQ(Title(0).Cells[0].Duration, GetParam().seconds);
}

// The frame byte's top two bits pick the rate, 01 for 25 fps and any other value for 30, and its
// low six bits hold the frames; 0x64 gives 25 fps and 24 frames, so 12:34:56 plus 0.96 s is
// 45296.96, and in the non-BCD case 0xAA is 10 * 10 + 10 = 110 s and 0xFF is 30 fps with 0x3F = 3
// * 10 + 15 = 45 frames.
INSTANTIATE_TEST_SUITE_P(Times, IfoCellTimes,
                         ::testing::Values(TimeCase{{0, 0, 0x01, 0x50}, 1.4},             // 25 fps, 10 frames
                                           TimeCase{{0, 0, 0x01, 0xD5}, 1.5},             // 30 fps (11), 15 frames
                                           TimeCase{{0, 0, 0x01, 0x15}, 1.5},             // rate bits 00 read as 30
                                           TimeCase{{0, 0, 0x01, 0x95}, 1.5},             // rate bits 10 read as 30
                                           TimeCase{{0x01, 0x52, 0x07, 0x40}, 6727.0},    // 01:52:07, no frames
                                           TimeCase{{0x12, 0x34, 0x56, 0x64}, 45296.96},  // 25 fps, 24 frames
                                           // Non-BCD nibbles decode by the same formula.
                                           TimeCase{{0x00, 0x0F, 0xAA, 0xFF}, 15 * 60 + 110 + 45 / 30.0}));

struct AngleCase {
  // Block mode per cell: 0 outside a block, 1 first, 2 inside, 3 last angle cell.
  std::vector<uint8_t> modes;
  std::vector<uint8_t> angles;
};

class IfoAngles : public IfoTitles, public ::testing::WithParamInterface<AngleCase> {};

// The expected angle byte holds the block's cell count in its high nibble and the cell's place in
// the block, from 1, in its low nibble; a cell outside any block is 0x11.
TEST_P(IfoAngles, BlockModesGiveAngleBytes) {
  const AngleCase& c = GetParam();
  IfoPgc pgc = simple_pgc(static_cast<int>(c.modes.size()));
  for (size_t i = 0; i < c.modes.size(); ++i) pgc.cells[i].block_mode = c.modes[i];
  BuildTitles(build_ifo(OneTitle(pgc)));
  const _TITLE_INFO& t = Title(0);
  ASSERT_EQ(t.CellCount, static_cast<int>(c.angles.size()));
  for (size_t i = 0; i < c.angles.size(); ++i) EXPECT_EQ(t.Cells[i].Angle, c.angles[i]) << "cell " << i;
}

// In {1, 3, 1, 2, 2, 3} a two-cell block gives 0x21, 0x22 and then a four-cell block gives 0x41 to
// 0x44.
INSTANTIATE_TEST_SUITE_P(Blocks, IfoAngles,
                         ::testing::Values(AngleCase{{0, 1, 2, 3, 0}, {0x11, 0x31, 0x32, 0x33, 0x11}},
                                           AngleCase{{1, 3, 1, 2, 2, 3}, {0x21, 0x22, 0x41, 0x42, 0x43, 0x44}},
                                           AngleCase{{0, 0}, {0x11, 0x11}},
                                           // A block that never ends keeps the open nibble.
                                           AngleCase{{1, 2}, {0xF1, 0xF2}},
                                           // A block end without a start ends a block of that one cell.
                                           AngleCase{{0, 3}, {0x11, 0x11}}));

struct ChapterCase {
  // Program map: the entry cell of each program, counted from 1.
  std::vector<uint8_t> map;
  int cells;
  std::vector<int> chapters;
};

class IfoChapters : public IfoTitles, public ::testing::WithParamInterface<ChapterCase> {};

TEST_P(IfoChapters, ProgramMapGivesCellChapters) {
  const ChapterCase& c = GetParam();
  IfoPgc pgc = simple_pgc(c.cells);
  pgc.program_map = c.map;
  BuildTitles(build_ifo(OneTitle(pgc)));
  const _TITLE_INFO& t = Title(0);
  ASSERT_EQ(t.CellCount, c.cells);
  for (int i = 0; i < c.cells; ++i) EXPECT_EQ(t.Cells[i].Chapter, c.chapters[i]) << "cell " << i;
}

// The expected chapters match each program, in map order, setting its index on its entry cell and
// every later cell, so later entries overwrite; in {3, 1} program 1 starts at cell 1 and covers
// all four cells, and entries past the last cell change nothing.
INSTANTIATE_TEST_SUITE_P(
    Maps, IfoChapters,
    ::testing::Values(ChapterCase{{1, 4}, 6, {0, 0, 0, 1, 1, 1}}, ChapterCase{{1, 2, 3}, 3, {0, 1, 2}},
                      ChapterCase{{2, 3}, 4, {0, 0, 1, 1}},  // cells before the first entry keep 0
                      ChapterCase{{}, 3, {0, 0, 0}},         // no programs
                      ChapterCase{{0, 2}, 3, {0, 1, 1}},     // entry cell 0 reads as cell 1
                      ChapterCase{{0}, 2, {0, 0}}, ChapterCase{{1, 9}, 3, {0, 0, 0}},  // entry past the last cell
                      ChapterCase{{1, 250, 255}, 2, {0, 0}},
                      ChapterCase{{3, 1}, 4, {1, 1, 1, 1}}));  // out of order: the last program wins

TEST_F(IfoTitles, CellSectorsAndIds) {
  IfoPgc pgc = simple_pgc(3);
  pgc.cells[1].first = 0x01020304;
  // 0x7FFFFFFF, the largest positive 32-bit value, must come through unchanged.
  pgc.cells[1].last = 0x7FFFFFFF;
  pgc.cells[1].vob_id = 0xBEEF;
  pgc.cells[1].cell_id = 0xFE;
  BuildTitles(build_ifo(OneTitle(pgc)));
  const _CELL_INFO& c = Title(0).Cells[1];
  EXPECT_EQ(c.FirstSector, 0x01020304);
  EXPECT_EQ(c.LastSector, 0x7FFFFFFF);
  EXPECT_EQ(c.VobId, 0xBEEF);
  EXPECT_EQ(c.CellId, 0xFE);
  // Cell 2 keeps simple_pgc's sector of 100 per cell index, so changing cell 1 touched nothing
  // beside it.
  EXPECT_EQ(Title(0).Cells[2].FirstSector, 200);
}

// ---------------------------------------------------------------------------
// Damaged tables: counts and offsets pointing past the bytes read

TEST_F(IfoTitles, PgcCountCutToSearchEntriesRead) {
  IfoImage image = OneTitle(simple_pgc(1));
  IfoLayout layout;
  std::vector<uint8_t> file = build_ifo(image, &layout);
  // The PGC count word claims 65535 program chains.
  put16(file, layout.table, 0xFFFF);
  put32(file, layout.table + 4, 2047);  // the table fills its sector
  // Search entries are 8 bytes from table + 8 with the PGC offset at +4; entry 254's offset now
  // points far past the table.
  put32(file, layout.table + 8 + 8 * 254 + 4, 0xFFFFFFFF);
  _IFO_FILE* ifo = LoadImage(file);
  // 2048 bytes read: (2048 - 8) / 8 search entries fit.
  EXPECT_EQ(ifo_pgc_count(ifo), 255);
  EXPECT_NE(ifo_get_pgc(ifo, 0).Data, nullptr);
  // ifo_fill_titles builds src_titles from an open handle; the titles stay readable after
  // ifo_close.
  ifo_fill_titles(ifo);
  ifo_close(ifo);
  ASSERT_EQ(src_titles.Count, 255);
  EXPECT_EQ(Title(0).CellCount, 1);
  // An entry pointing at no PGC: a title without cells or streams.
  EXPECT_EQ(Title(254).CellCount, 0);
  EXPECT_EQ(Title(254).Cells, nullptr);
  EXPECT_EQ(Title(254).AudioCount, 0);
  // The caption index widens to three digits for 254, and the missing PGC shows zero length.
  EXPECT_STREQ(Title(254).Caption, "[254] Length:00:00:00");
}

TEST_F(IfoTitles, PgcOutsideTableIsMissing) {
  IfoImage image = OneTitle(simple_pgc(1));
  image.pgcs.push_back(simple_pgc(2));
  IfoLayout layout;
  std::vector<uint8_t> file = build_ifo(image, &layout);
  put32(file, layout.table + 4, 2047);                // the table fills its sector
  put32(file, layout.table + 8 + 8 + 4, 0xFFFFFFF0);  // PGC 1 far outside
  put32(file, layout.table + 8 + 4, 2048 - 0xEB);     // PGC 0's fixed part overruns by one
  // With offset 2048 - 0xEB, the 0xEC-byte fixed part would end at byte 2049 of a 2048-byte table,
  // so PGC 0 is refused.
  _IFO_FILE* ifo = LoadImage(file);
  EXPECT_EQ(ifo_get_pgc(ifo, 0).Data, nullptr);
  EXPECT_EQ(ifo_get_pgc(ifo, 1).Data, nullptr);
  // Index 2 is past the two search entries.
  EXPECT_EQ(ifo_get_pgc(ifo, 2).Data, nullptr);
  ifo_fill_titles(ifo);
  ifo_close(ifo);
  // Both entries still make titles, only without cells.
  ASSERT_EQ(src_titles.Count, 2);
  EXPECT_EQ(Title(1).CellCount, 0);
  EXPECT_STREQ(Title(1).Caption, "[01] Length:00:00:00");
}

// Which table of PGC 0 to damage and how.
struct DamageCase {
  // Also used as the test name.
  const char* name;
  uint32_t field;   // 0xE6 program map, 0xE8 cell playback, 0xEA cell position
  uint16_t offset;  // new offset, relative to the PGC
  bool cells_read;  // whether the cell tables are still whole
};

class IfoDamagedPgc : public IfoTitles, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(IfoDamagedPgc, TablesOutsideAreMissing) {
  const DamageCase& d = GetParam();
  IfoPgc pgc = simple_pgc(4);
  pgc.program_map = {1, 3};
  IfoLayout layout;
  std::vector<uint8_t> file = build_ifo(OneTitle(pgc), &layout);
  // The table holds only up to the PGC's last cell position entry.
  const uint32_t pgc_at = layout.pgc[0];
  // Table end: PGC start plus the 0xEC-byte fixed part, a 2-byte program map, 4 playback entries
  // of 24 bytes and 4 position entries of 4 bytes.
  const uint32_t end = pgc_at + 0xEC + 2 + 4 * 24 + 4 * 4;
  // The end address is the last byte's offset from the table, hence the minus one.
  put32(file, layout.table + 4, end - layout.table - 1);
  // Cutting the file there keeps the table read at exactly that length.
  file.resize(end);
  put16(file, pgc_at + d.field, d.offset);
  BuildTitles(file);
  const _TITLE_INFO& t = Title(0);
  ASSERT_EQ(t.CellCount, 4);
  ASSERT_NE(t.Cells, nullptr);
  // With the program map missing, cells are still read whole but every chapter is 0; intact, map
  // {1, 3} puts cell 4 in chapter 1.
  if (d.cells_read) {
    EXPECT_EQ(t.Cells[3].FirstSector, 300);
    EXPECT_EQ(t.Cells[3].CellId, 4);
    EXPECT_EQ(t.Cells[3].Angle, 0x11);
    EXPECT_EQ(t.Cells[3].Chapter, d.field == 0xE6 ? 0 : 1);
  } else {
    // Losing either cell table leaves all four cells allocated but zero.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t.Cells[i].FirstSector, 0);
      EXPECT_EQ(t.Cells[i].Angle, 0);
      EXPECT_EQ(t.Cells[i].Duration, 0.0);
    }
  }
}

// Overrun cases make a table end one byte past the 350 bytes the PGC has: playback at 0xEC + 2 +
// 16 + 1 = 255 plus 96 bytes ends at 351; an offset of 0 counts as absent.
INSTANTIATE_TEST_SUITE_P(Tables, IfoDamagedPgc,
                         ::testing::Values(DamageCase{"MapOutside", 0xE6, 0xFFFF, true},
                                           DamageCase{"MapOverrunsByOne", 0xE6, 0xEC + 2 + 96 + 16 - 1, true},
                                           DamageCase{"MapAbsent", 0xE6, 0, true},
                                           DamageCase{"PlaybackOverrunsByOne", 0xE8, 0xEC + 2 + 16 + 1, false},
                                           DamageCase{"PlaybackAbsent", 0xE8, 0, false},
                                           DamageCase{"PositionOverrunsByOne", 0xEA, 0xEC + 2 + 96 + 1, false},
                                           DamageCase{"PositionOutside", 0xEA, 0x8000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IfoTitles, CellCountLargerThanTablesLeavesCellsEmpty) {
  IfoLayout layout;
  std::vector<uint8_t> file = build_ifo(OneTitle(simple_pgc(2)), &layout);
  // Byte 3 of the PGC holds the cell count.
  file[layout.pgc[0] + 3] = 255;  // cells: tables would need 255 x 28 bytes
  BuildTitles(file);
  const _TITLE_INFO& t = Title(0);
  ASSERT_EQ(t.CellCount, 255);
  // All 255 cells are allocated but none is read, since the tables cannot hold them.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(t.Cells[i].LastSector, 0);
}

// ---------------------------------------------------------------------------
// Title list ownership

TEST_F(IfoTitles, TakenOverListIsFreedByItsOwner) {
  IfoImage image = OneTitle(simple_pgc(3));
  image.subpictures = {{'e', 'n'}};
  image.pgcs[0].subpicture_control[0] = 0x80000000;
  // Three identical titles, each with English subpicture stream 0.
  image.pgcs.resize(3, image.pgcs[0]);
  BuildTitles(build_ifo(image));
  _TITLE_LIST item = src_titles;  // the user interface takes the list over
  // Emptying the global first lets the next build start fresh without freeing the list taken over.
  src_titles = {0, nullptr};
  BuildTitles(build_ifo(OneTitle(simple_pgc(1))));
  EXPECT_EQ(src_titles.Count, 1);
  // The taken list keeps its three titles and their captions after the global is rebuilt.
  EXPECT_EQ(item.Count, 3);
  EXPECT_STREQ(item.Items[2].SubpictureCaption[0], "[0] English (0x20)");
  src_free_title_list(&item);  // leaks show under the leak checker
  // Freeing resets the list to empty, so freeing it again finds nothing.
  EXPECT_EQ(item.Count, 0);
  EXPECT_EQ(item.Items, nullptr);
  // A null list is accepted.
  src_free_title_list(nullptr);
  src_clear_titles();
  EXPECT_EQ(src_titles.Count, 0);
  // Clearing an already empty list is allowed.
  src_clear_titles();
}

}  // namespace
