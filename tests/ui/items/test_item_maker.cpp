// Making source items from the generated DVD title sets and plain MPEG files:
// IFO recognition, the VOB list in any case, the disc-root search on folders
// standing in for mounts, durations against lsdvd, output names that never
// overwrite an input, and sources that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "encoder/profiles.h"
#include "engine/source/ifo.h"
#include "host/hooks.h"
#include "support/testsupport.h"
#include "ui/items/item_maker.h"

namespace fs = std::filesystem;
using sylvo_test::media_path;

namespace {

// Copies a title set's VIDEO_TS folder, naming the folder and its files in
// the given case (-1 lower, 0 as they are, 1 upper).
std::string CopyTitleSet(const std::string& from, const std::string& to_root, int letter_case) {
  // The mapping runs over the folder name and every copied file name alike, so one case value
  // gives the whole set a single case: with -1, "VTS_01_0.IFO" becomes "vts_01_0.ifo", and with 0
  // every character stays as it is.
  auto cased = [&](std::string name) {
    for (char& c : name) c = letter_case < 0 ? std::tolower(c) : letter_case > 0 ? std::toupper(c) : c;
    return name;
  };
  fs::path folder = fs::path(to_root) / cased("VIDEO_TS");
  fs::create_directories(folder);
  // The copy is flat, one copy_file per entry. std::filesystem::copy_file with default options
  // fails if the target exists, so each call needs a to_root that has not been filled yet.
  for (const auto& entry : fs::directory_iterator(from))
    fs::copy_file(entry.path(), folder / cased(entry.path().filename().string()));
  // The returned path is the cased folder. The damaged-IFO test uses it to reach the copied IFO
  // and overwrite it.
  return folder.string();
}

// Each test gets a disc-mount provider that reads this fixture's mounts vector, a fixed program
// folder, an output folder under the test's own scratch folder, and freshly initialised source and
// convert templates that every Make call starts from.
class ItemMaker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this and returns mounts by value on each call, so a test that assigns
    // mounts after SetUp is still seen by the disc-root lookup.
    SetDiscMountProvider([this] { return mounts; });
    SetProgramFolder("/opt/sylvo");
    opt_set_output_folder(out_dir.c_str());
    InitSourceSettings(&source_template);
    InitConvertSettings(&convert_template);
    InitConvertSettingsExtras(&convert_template);
  }
  // Clearing the provider keeps the lambda, which holds this fixture's pointer, from being called
  // after the fixture is gone.
  void TearDown() override { SetDiscMountProvider(nullptr); }
  std::unique_ptr<_VOB_INFO> Make(const std::string& path, const _OUTPUT_PROFILE* profile = nullptr) {
    // IsIfoFileName picks between the title-set and plain-file paths, so an IFO in any case is
    // read as a title set.
    return MakeSourceItem(path, IsIfoFileName(path), &source_template, convert_template, profile);
  }

  // Naming the scratch folder after the running test keeps tests from seeing each other's copied
  // sets and outputs.
  std::string scratch = sylvo_test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string out_dir = scratch + "/out";
  sylvo_test::EngineBoxRecorder recorder{true};
  // Each reported message lands here as "title|text", which is the form the expectations below
  // compare against.
  std::vector<std::string>& boxes = recorder.boxes;
  std::vector<DiscMount> mounts;
  _SOURCE_SETTINGS source_template;
  _CONVERT_SETTINGS convert_template;
};

// Only the last extension counts, in any case. A ".ifo" followed by ".bak", or one that sits on a
// folder name, is not an IFO.
TEST(ItemNames, IfoFilesAreToldByTheirLastExtensionInAnyCase) {
  EXPECT_TRUE(IsIfoFileName("/d/MOVIE.IFO"));
  EXPECT_TRUE(IsIfoFileName("/d/vts_01_0.ifo"));
  EXPECT_TRUE(IsIfoFileName("/d/a.b/VTS_01_0.Ifo"));
  EXPECT_FALSE(IsIfoFileName("/d/movie.ifo.bak"));
  EXPECT_FALSE(IsIfoFileName("/d/x.ifo/movie"));
  EXPECT_FALSE(IsIfoFileName("/d/movie"));
}

// Zero reads as "N/A". Other values drop their fractions: 3723.99 truncates to 3723 s, which is 1
// h, 2 min and 3 s. Hours have no cap, so 360000 s gives "100".
TEST(ItemNames, DurationTextIsTruncatedWholeSeconds) {
  EXPECT_EQ(FormatDuration(0), "N/A");
  EXPECT_EQ(FormatDuration(4.5), "00:00:04");
  EXPECT_EQ(FormatDuration(3723.99), "01:02:03");
  EXPECT_EQ(FormatDuration(360000), "100:00:00");
}

TEST_F(ItemMaker, VobListFollowsTheIfoStemInAnyCaseAndEndsAtAGap) {
  fs::create_directories(scratch + "/set");
  // The set has _0, _1, _2 and _4 for title set 01, with _3 missing, plus a VOB of title set 02
  // that must never be listed.
  for (const char* name :
       {"VTS_01_0.IFO", "vts_01_0.vob", "VTS_01_1.VOB", "vts_01_2.vob", "VTS_01_4.VOB", "VTS_02_1.VOB"})
    std::ofstream(scratch + "/set/" + name) << "x";
  // With 0 the list starts at _1 and stops at the missing _3, so _4 is left out even though it
  // exists. With 1 it starts at _0 instead and yields three files.
  std::vector<std::string> from_one = FindVobFiles(scratch + "/set/VTS_01_0.IFO", 0);
  EXPECT_EQ(from_one, (std::vector<std::string>{scratch + "/set/VTS_01_1.VOB", scratch + "/set/vts_01_2.vob"}));
  std::vector<std::string> from_zero = FindVobFiles(scratch + "/set/VTS_01_0.IFO", 1);
  ASSERT_EQ(from_zero.size(), 3u);
  EXPECT_EQ(from_zero[0], scratch + "/set/vts_01_0.vob");
  // The stem is the IFO file's name only: a point in a folder name plays no part.
  fs::create_directories(scratch + "/a.b");
  std::ofstream(scratch + "/a.b/vts_03_0.ifo") << "x";
  std::ofstream(scratch + "/a.b/VTS_03_1.VOB") << "x";
  EXPECT_EQ(FindVobFiles(scratch + "/a.b/vts_03_0.ifo", 0).size(), 1u);
  // An IFO name with nothing before its extension gives no stem, so no VOBs are listed.
  EXPECT_TRUE(FindVobFiles(scratch + "/a.b/.ifo", 0).empty());
}

TEST_F(ItemMaker, ATitleSetInEveryCaseMakesOneItemWithItsColumns) {
  // lsdvd's title lengths are the reference for both the title count and the first title's
  // duration.
  std::vector<double> lengths = sylvo_test::lsdvd_lengths(media_path("ntsc"));
  ASSERT_FALSE(lengths.empty());
  struct Case {
    int letter_case;
    const char* ifo;
  } cases[] = {{0, "VIDEO_TS/VTS_01_0.IFO"}, {1, "VIDEO_TS/VTS_01_0.IFO"}, {-1, "video_ts/vts_01_0.ifo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ifo + std::to_string(c.letter_case));
    std::string root = scratch + "/case" + std::to_string(c.letter_case);
    CopyTitleSet(media_path("ntsc/VIDEO_TS"), root, c.letter_case);
    std::string ifo = root + "/" + c.ifo;
    std::unique_ptr<_VOB_INFO> item = Make(ifo);
    ASSERT_TRUE(item);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(item->Kind, VOB_KIND_TITLE_SET);
    EXPECT_EQ(item->SourcePath, ifo);
    ASSERT_EQ(item->SourceSettings.FileCount, 1);
    // The single source file is the set's first VOB, spelled in the same case as the copy.
    EXPECT_EQ(fs::path(item->SourceSettings.Files[0]).filename(), c.letter_case < 0 ? "vts_01_1.vob" : "VTS_01_1.VOB");
    EXPECT_EQ(item->SourceSettings.IfoPath, ifo);
    EXPECT_EQ(item->Titles.Count, static_cast<int32_t>(lengths.size()));
    // Making an item must not leave titles behind in the shared src_titles list.
    EXPECT_EQ(src_titles.Count, 0);
    // Durations may differ from lsdvd's by up to 0.02 s.
    EXPECT_NEAR(item->SourceSettings.Duration, lengths[0], 0.02);
    ItemTexts texts = MakeItemTexts(*item);
    EXPECT_EQ(texts.caption, fs::path(ifo).filename().string());
    EXPECT_EQ(texts.target, "VideoCD Format");
    EXPECT_EQ(texts.duration, FormatDuration(lengths[0]));
    EXPECT_EQ(texts.destination, fs::path(ifo).stem().string() + ".mpg");
    // With no profile given, the VCD default applies, so the destination is the IFO stem plus
    // ".mpg". It goes in the configured output folder, while the old-style OutputName sits beside
    // the IFO.
    EXPECT_EQ(std::string(item->EncOptions.output_file), out_dir + "/" + texts.destination);
    EXPECT_EQ(std::string(item->ConvertSettings.OutputName),
              root + "/" + fs::path(c.ifo).parent_path().string() + "/" + fs::path(ifo).stem().string() + ".mpg");
    EXPECT_EQ(std::string(item->EncOptions.source_path), ifo);
    EXPECT_EQ(item->EncOptions.frame_width, 352);  // the VCD preset's size over the 720x480 start
  }
}

TEST_F(ItemMaker, APlainFileMakesOneItemWithTheScannedDuration) {
  std::string path = media_path("plain/mpeg2_ps.mpg");
  // Picking the MP3 profile here is what gives the destination its ".mp3" extension.
  std::unique_ptr<_VOB_INFO> item = Make(path, FindOutputProfile("MP3 - MPEG Layer-3 Audio"));
  ASSERT_TRUE(item);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(item->Kind, VOB_KIND_PLAIN_FILE);
  EXPECT_EQ(item->SourceSettings.Files, std::vector<std::string>{path});
  EXPECT_TRUE(item->SourceSettings.IfoPath.empty());
  ASSERT_EQ(item->Titles.Count, 1);
  // The duration is the title list's (the scan counts whole seconds);
  // ffprobe's container duration bounds it.
  double cells = 0;
  // The expected duration is the sum of title 0's cell durations, which must equal the item's
  // duration exactly.
  for (int32_t i = 0; i < item->Titles.Items[0].CellCount; ++i) cells += item->Titles.Items[0].Cells[i].Duration;
  EXPECT_EQ(item->SourceSettings.Duration, cells);
  double probe = std::stod(sylvo_test::capture_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                                       sylvo_test::shell_quote(path)));
  EXPECT_GT(item->SourceSettings.Duration, 0);
  // The scan counts whole seconds, so the item's duration may fall short of ffprobe's container
  // duration by less than 1.5 s but never exceed it.
  EXPECT_LE(item->SourceSettings.Duration, probe);
  EXPECT_GT(item->SourceSettings.Duration, probe - 1.5);
  ItemTexts texts = MakeItemTexts(*item);
  EXPECT_EQ(texts.caption, "mpeg2_ps.mpg");
  EXPECT_EQ(texts.target, "MP3 - MPEG Layer-3 Audio");
  EXPECT_EQ(texts.duration, FormatDuration(cells));
  EXPECT_EQ(texts.destination, "mpeg2_ps.mp3");
  // The old-style name beside a .mpg source would be the source itself.
  EXPECT_EQ(std::string(item->ConvertSettings.OutputName), media_path("plain/mpeg2_ps_1.mpg"));
}

TEST_F(ItemMaker, NewMpeg2ItemsTakeTheChosenAudioBitrateFromTheList) {
  // Choices 1 to 14 map to bitrates, for example 1 to 32000, 11 to 224000 and 14 to 384000.
  // Choices 0 and 15 lie outside the list and give 0.
  EXPECT_EQ(AudioBitrateFromChoice(11), 224000);
  EXPECT_EQ(AudioBitrateFromChoice(1), 32000);
  EXPECT_EQ(AudioBitrateFromChoice(14), 384000);
  EXPECT_EQ(AudioBitrateFromChoice(0), 0);
  EXPECT_EQ(AudioBitrateFromChoice(15), 0);
  std::unique_ptr<_VOB_INFO> item =
      Make(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), FindOutputProfile("MPEG-2 Video Format"));
  ASSERT_TRUE(item);
  // A new MPEG-2 item carries 224000, the value listed for choice 11.
  EXPECT_EQ(item->EncOptions.audio_bitrate, 224000);
}

TEST_F(ItemMaker, AnOutputNameNeverNamesAnInput) {
  // A "vob" profile with the output folder beside a VOB source.
  fs::create_directories(scratch + "/src");
  fs::copy_file(media_path("plain/mpeg2_ps.mpg"), scratch + "/src/movie.vob");
  // With the output folder set to the source's own folder, "movie.vob" would be its own output, so
  // it gets "_1".
  opt_set_output_folder((scratch + "/src").c_str());
  std::unique_ptr<_VOB_INFO> item = Make(scratch + "/src/movie.vob", FindOutputProfile("MPEG-2 Video Format"));
  ASSERT_TRUE(item);
  EXPECT_EQ(std::string(item->EncOptions.output_file), scratch + "/src/movie_1.vob");
  // The name comes back unchanged when it is free. Otherwise the first free "_N" before the
  // extension is used: a.mpg and a_1.mpg taken give a_2.mpg. A name with no extension gets the
  // suffix at its end, never at a dot in a folder name.
  EXPECT_EQ(DistinctOutputName("/x/a.mpg", {"/x/b.mpg"}), "/x/a.mpg");
  EXPECT_EQ(DistinctOutputName("/x/a.mpg", {"/x/a.mpg", "/x/a_1.mpg"}), "/x/a_2.mpg");
  EXPECT_EQ(DistinctOutputName("/x.y/a", {"/x.y/a"}), "/x.y/a_1");
}

// A folder of the given length in bytes (below base; not made on disk).
std::string LongFolder(const std::string& base, size_t bytes) {
  // Segments of 150 bytes are added while more than 201 bytes remain, then one last segment fills
  // the rest. With "/long" and 1010, six segments bring the folder to 911 bytes, and a final "/"
  // plus 98 bytes gives 1010. The loop keeps each segment at most 200 bytes. It needs bytes to
  // exceed base's length by at least 2.
  std::string folder = base;
  while (bytes - folder.size() > 201) folder += "/" + std::string(150, 'd');
  return folder + "/" + std::string(bytes - folder.size() - 1, 'd');
}

TEST_F(ItemMaker, AnOutputFolderThatLeavesNoRoomForTheNameMakesTheItemWithoutOne) {
  // folder + "/VTS_01_0.mpg" is 13 bytes more; the record holds 1023.
  const std::string ifo = media_path("ntsc/VIDEO_TS/VTS_01_0.IFO");
  // Since 1010 + 13 = 1023, only 1010 still fits. From 1011 (1024 bytes) upward, the name is
  // refused.
  for (size_t length : {1010, 1011, 1017, 1022, 1023, 1024, 2000}) {
    SCOPED_TRACE(length);
    boxes.clear();
    // The folder is never created, because only the name's length is tested.
    const std::string folder = LongFolder("/long", length);
    ASSERT_EQ(folder.size(), length);
    opt_set_output_folder(folder.c_str());
    std::unique_ptr<_VOB_INFO> item = Make(ifo, FindOutputProfile("DivX Movie"));
    ASSERT_TRUE(item);
    // The profile is the item's in any case.
    EXPECT_STREQ(item->EncOptions.profile_name, "DivX Movie");
    EXPECT_EQ(item->EncOptions.video_codec_id, AV_CODEC_ID_MSMPEG4V3);
    if (length + 13 <= 1023) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(std::string(item->EncOptions.output_file), folder + "/VTS_01_0.avi");
    } else {
      // Never a cut name, never one without its extension: no name, and why.
      EXPECT_STREQ(item->EncOptions.output_file, "");
      EXPECT_EQ(MakeItemTexts(*item).destination, "");
      ASSERT_EQ(boxes.size(), 1u);
      // rfind(..., 0) == 0 checks that the message starts with this text.
      EXPECT_EQ(boxes[0].rfind("Sylvo Disc Studio Error|The output filename is too long! \"VTS_01_0.avi\" with its "
                               "folder has " +
                                   std::to_string(length + 13) + " bytes; at most 1023 fit.",
                               0),
                0u)
          << boxes[0];
    }
  }
}

TEST_F(ItemMaker, DiscRootSearchFindsTitleSetsOnMountsInAnyCase) {
  // disc1 holds a lower-case title set. disc2 has only AUDIO_TS, so it holds no title set.
  CopyTitleSet(media_path("ntsc/VIDEO_TS"), scratch + "/disc1", -1);
  fs::create_directories(scratch + "/disc2/AUDIO_TS");
  // Assigning mounts here reaches MakeSourceItem through the provider lambda set in SetUp.
  mounts = {{scratch + "/disc1", "SYLVO_NTSC"}, {scratch + "/disc2", "EMPTY"}};
  std::vector<std::string> found = FindTitleSetIfos(mounts[0].root);
  EXPECT_EQ(found, std::vector<std::string>{scratch + "/disc1/video_ts/vts_01_0.ifo"});
  EXPECT_TRUE(FindTitleSetIfos(mounts[1].root).empty());
  std::unique_ptr<_VOB_INFO> item = Make(found[0]);
  ASSERT_TRUE(item);
  // Because the IFO lies under a mount root, the caption gains that mount's label in parentheses.
  EXPECT_EQ(MakeItemTexts(*item).caption, "vts_01_0.ifo (SYLVO_NTSC)");
  // A source on a disc gets its old-style name in the program's folder.
  EXPECT_EQ(std::string(item->ConvertSettings.OutputName), "/opt/sylvo/vts_01_0.mpg");
}

TEST_F(ItemMaker, AnUnreadableSourceGivesItsMessageAndNoItem) {
  // A damaged IFO file: its identifier overwritten.
  fs::path set = CopyTitleSet(media_path("ntsc/VIDEO_TS"), scratch + "/damaged", 0);
  {
    // Opening for both in and out overwrites the first 12 bytes in place without truncating the
    // rest of the file.
    std::fstream ifo(set / "VTS_01_0.IFO", std::ios::in | std::ios::out | std::ios::binary);
    ifo.write("XXXXXXXXXXXX", 12);
  }
  // This file holds only the 12-byte identifier text and nothing after it.
  std::string truncated = scratch + "/short.ifo";
  { std::ofstream(truncated) << "DVDVIDEO-VTS"; }
  // These 100000 bytes can be read but contain no MPEG video.
  std::string not_mpeg = scratch + "/text.mpg";
  { std::ofstream(not_mpeg) << std::string(100000, 'a'); }
  struct Case {
    std::string path;
    std::string box;
  } cases[] = {
      {(set / "VTS_01_0.IFO").string(), "Sylvo Disc Studio Error|Failed to open IFO"},
      {truncated, "Sylvo Disc Studio Error|Failed to open IFO"},
      {scratch + "/missing.ifo", "Sylvo Disc Studio Error|Failed to open IFO"},
      // Read, but no MPEG video in it.
      {not_mpeg, "Sylvo Disc Studio Error|No MPEG video found in \"" + not_mpeg + "\""},
      {scratch + "/missing.mpg", "Sylvo Disc Studio Error|Can't read \"" + scratch + "/missing.mpg\""},
      {scratch, "Sylvo Disc Studio Error|Can't read \"" + scratch + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    boxes.clear();
    // Every failing source yields no item, exactly one message, and an empty shared title list. A
    // missing path, a folder and an unreadable file each get their own text.
    EXPECT_FALSE(Make(c.path));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.box);
    EXPECT_EQ(src_titles.Count, 0);
  }
  // The same failure twice is reported twice.
  boxes.clear();
  // Repeated failures are not suppressed: each call reports again.
  EXPECT_FALSE(Make(truncated));
  EXPECT_FALSE(Make(truncated));
  EXPECT_EQ(boxes.size(), 2u);
}

}  // namespace
