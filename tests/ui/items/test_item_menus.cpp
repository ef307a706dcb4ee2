// Copying the first selected item's settings to the others (the wizard's
// entries), and the track menus of items whose title index is out of range.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "encoder/profiles.h"
#include "host/hooks.h"
#include "support/testsupport.h"
#include "ui/items/item_maker.h"
#include "ui/items/item_menus.h"

namespace fs = std::filesystem;
using sylvo_test::media_path;

namespace {

// Three items are built with no profile: an NTSC title set, a PAL title set and a plain MPEG file.
// items holds raw pointers into owned in that order, so items[0] is the first item that settings
// are copied from.
class ItemMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineSetHost(nullptr);
    SetDiscMountProvider([] { return std::vector<DiscMount>{}; });
    // All tests share one output folder, "item_menus", under the scratch area.
    opt_set_output_folder(sylvo_test::scratch_dir("item_menus").c_str());
    InitSourceSettings(&source_template);
    InitConvertSettings(&convert_template);
    for (const char* path : {"ntsc/VIDEO_TS/VTS_01_0.IFO", "pal/VIDEO_TS/VTS_01_0.IFO", "plain/mpeg2_ps.mpg"}) {
      std::string full = media_path(path);
      owned.push_back(MakeSourceItem(full, IsIfoFileName(full), &source_template, convert_template, nullptr));
      // A failed make aborts SetUp, so later code never reads a null item.
      ASSERT_TRUE(owned.back());
      items.push_back(owned.back().get());
    }
    // The items sit in different folders, so each keeps its own.
    SetItemOutputFile(items[1], "/tmp/elsewhere/pal.mpg");
  }
  // Resetting the provider leaves no test-local lambda installed for other suites.
  void TearDown() override { SetDiscMountProvider(nullptr); }

  _SOURCE_SETTINGS source_template;
  _CONVERT_SETTINGS convert_template;
  std::vector<std::unique_ptr<_VOB_INFO>> owned;
  std::vector<_VOB_INFO*> items;
};

// A whole-record copy carries the first item's profile and options to the others. Each keeps its
// own output folder and stem, with only the extension changed to the new profile's ".avi", and
// keeps its own source_path.
TEST_F(ItemMenus, PropertiesCopyTheWholeRecordButEachKeepsItsOwnNameWithTheNewExtension) {
  ApplyProfileToItem(items[0], FindOutputProfile("DivX Movie"));
  items[0]->EncOptions.audio_sample_rate = 22050;
  items[0]->EncOptions.frame_width = 320;
  CopyFirstItemSettings(items, CopyFromFirst::WholeRecord);
  EXPECT_STREQ(items[1]->EncOptions.profile_name, "DivX Movie");
  EXPECT_EQ(items[1]->EncOptions.audio_sample_rate, 22050);
  EXPECT_EQ(items[2]->EncOptions.frame_width, 320);
  EXPECT_EQ(std::string(items[1]->EncOptions.output_file), "/tmp/elsewhere/pal.avi");
  EXPECT_EQ(fs::path(items[2]->EncOptions.output_file).filename(), "mpeg2_ps.avi");
  EXPECT_EQ(std::string(items[2]->EncOptions.source_path), media_path("plain/mpeg2_ps.mpg"));
}

// Each entry copies only its own fields. The audio bitrate is set differently on the first item
// and must stay 128000 on the others in every case.
TEST_F(ItemMenus, TheSingleValueEntriesCopyOnlyTheirValue) {
  struct Case {
    CopyFromFirst what;
    bool size, rate, sample_rate;
  } cases[] = {{CopyFromFirst::FrameSize, true, false, false},
               {CopyFromFirst::FrameRate, false, true, false},
               {CopyFromFirst::SampleRate, false, false, true}};
  for (const Case& c : cases) {
    for (_VOB_INFO* item : items) {
      // All items go back to one baseline before each case, so one case's copy cannot leak into
      // the next.
      item->EncOptions.frame_width = 352, item->EncOptions.frame_height = 240;
      item->EncOptions.frame_rate = 25, item->EncOptions.frame_rate_base = 1;
      item->EncOptions.audio_sample_rate = 44100;
      item->EncOptions.audio_bitrate = 128000;
    }
    _ENC_OPTIONS& first = items[0]->EncOptions;
    first.frame_width = 480, first.frame_height = 576;
    first.frame_rate = 30000, first.frame_rate_base = 1001;
    first.audio_sample_rate = 48000;
    first.audio_bitrate = 224000;
    CopyFirstItemSettings(items, c.what);
    // Index 0 is the source of the copy, so only the later items are checked.
    for (size_t i = 1; i < items.size(); ++i) {
      const _ENC_OPTIONS& opt = items[i]->EncOptions;
      EXPECT_EQ(opt.frame_width, c.size ? 480 : 352);
      EXPECT_EQ(opt.frame_height, c.size ? 576 : 240);
      EXPECT_EQ(opt.frame_rate, c.rate ? 30000 : 25);
      EXPECT_EQ(opt.frame_rate_base, c.rate ? 1001 : 1);
      EXPECT_EQ(opt.audio_sample_rate, c.sample_rate ? 48000 : 44100);
      EXPECT_EQ(opt.audio_bitrate, 128000);
    }
  }
}

// The engine hands out pictures at the rate the output is written at, from
// the item's making on, whatever sets the output's rate; a rate the engine
// lacks leaves it at the source's own (NTSC, PAL, and the plain file's NTSC).
TEST_F(ItemMenus, TheEnginesRateFollowsTheOutputsRate) {
  // Collects each item's engine frame-rate index in list order.
  auto indexes = [this] {
    std::vector<int32_t> found;
    for (const _VOB_INFO* item : items) found.push_back(item->SourceSettings.FrameRateIndex);
    return found;
  };
  // An empty return from ApplyProfileToItems means no item refused the profile. The indexes move
  // from 3 to 2 with MPEG-2 and back to 3 with SVCD.
  EXPECT_EQ(indexes(), std::vector<int32_t>({3, 3, 3})) << "the Video CD profile of a new item";
  EXPECT_TRUE(ApplyProfileToItems(items, FindOutputProfile("MPEG-2 Video Format")).empty());
  EXPECT_EQ(indexes(), std::vector<int32_t>({2, 2, 2}));
  EXPECT_TRUE(ApplyProfileToItems(items, FindOutputProfile("Super VideoCD Format")).empty());
  EXPECT_EQ(indexes(), std::vector<int32_t>({3, 3, 3}));

  // A rate chosen from the list's entries is the output's too.
  ApplyHiddenMenuEntry(items[0], kHiddenMenuEntries[0]);
  // The first hidden entry sets both the engine index (0) and the output rate (24000/1001). A
  // frame-rate copy then spreads index 0 to every item.
  EXPECT_EQ(items[0]->SourceSettings.FrameRateIndex, 0);
  EXPECT_EQ(items[0]->EncOptions.frame_rate, 24000);
  EXPECT_EQ(items[0]->EncOptions.frame_rate_base, 1001);
  CopyFirstItemSettings(items, CopyFromFirst::FrameRate);
  EXPECT_EQ(indexes(), std::vector<int32_t>({0, 0, 0}));

  // The engine has no index for 15/1, so after the whole-record copy each item falls back to its
  // source's own index: 2 for PAL and 3 for the plain file.
  items[0]->EncOptions.frame_rate = 15;
  items[0]->EncOptions.frame_rate_base = 1;
  CopyFirstItemSettings(items, CopyFromFirst::WholeRecord);
  EXPECT_EQ(items[1]->SourceSettings.FrameRateIndex, 2);
  EXPECT_EQ(items[2]->SourceSettings.FrameRateIndex, 3);
  ApplyProfileToItem(items[1], FindOutputProfile("VideoCD Format"));
  items[1]->EncOptions.frame_rate = 50;
  // The copy runs from items[1], whose rate is now 50, to items[0]. That rate also has no index,
  // so items[0] keeps its NTSC title's 3.
  CopyFirstItemSettings({items[1], items[0]}, CopyFromFirst::FrameRate);
  EXPECT_EQ(items[0]->SourceSettings.FrameRateIndex, 3) << "the NTSC title's own rate";
}

// Names up to 1023 bytes are taken. From 1024 on they are refused with a reason, and both
// output_file and OutputName keep the last name that was taken.
TEST_F(ItemMenus, AChosenNameIsTakenWholeOrRefusedWithItsReason) {
  _VOB_INFO* item = items[0];
  const std::string kept = item->EncOptions.output_file;
  struct Case {
    size_t length;  // bytes of the chosen name
    bool taken;
  } cases[] = {{255, true}, {256, true}, {1023, true}, {1024, false}, {4000, false}};
  std::string last = kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name = "/";  // by appends: GCC 12's -Wrestrict misreads "/" + string
    // The name is "/" plus length - 5 bytes plus ".mpg": for 255, that is 1 + 250 + 4.
    name.append(c.length - 5, 'o').append(".mpg");
    ASSERT_EQ(name.size(), c.length);
    std::string message;
    EXPECT_EQ(SetItemOutputFile(item, name, &message), c.taken);
    if (c.taken) {
      last = name;
      EXPECT_TRUE(message.empty());
    } else {
      EXPECT_EQ(message.rfind("The output filename is too long!", 0), 0u) << message;
    }
    EXPECT_EQ(std::string(item->EncOptions.output_file), last);
    EXPECT_EQ(std::string(item->ConvertSettings.OutputName), last);
  }
}

TEST_F(ItemMenus, AnItemWhoseNameCannotTakeTheCopiedProfileKeepsItsOwnSettings) {
  // The second item's name has no extension and fills the record: the
  // copied profile's ".avi" would not fit.
  const std::string full = "/" + std::string(1022, 'p');
  // The name is 1023 bytes, so appending ".avi" would make it 1027, past the limit.
  ASSERT_TRUE(SetItemOutputFile(items[1], full));
  const int32_t codec = items[1]->EncOptions.video_codec_id;
  ApplyProfileToItem(items[0], FindOutputProfile("DivX Movie"));
  const std::vector<std::string> refused = CopyFirstItemSettings(items, CopyFromFirst::WholeRecord);
  ASSERT_EQ(refused.size(), 1u);
  // Each refusal starts with the item's SourcePath, and that item keeps its name, its VideoCD
  // profile and its codec.
  EXPECT_EQ(refused[0].rfind(items[1]->SourcePath + ": The output filename is too long!", 0), 0u) << refused[0];
  EXPECT_EQ(std::string(items[1]->EncOptions.output_file), full);
  EXPECT_STREQ(items[1]->EncOptions.profile_name, "VideoCD Format");
  EXPECT_EQ(items[1]->EncOptions.video_codec_id, codec);
  // The third item took the record.
  EXPECT_STREQ(items[2]->EncOptions.profile_name, "DivX Movie");
  EXPECT_EQ(fs::path(items[2]->EncOptions.output_file).filename(), "mpeg2_ps.avi");
  // The profile menu refuses it the same way.
  const std::vector<std::string> menu = ApplyProfileToItems({items[1]}, FindOutputProfile("MP3 - MPEG Layer-3 Audio"));
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_STREQ(items[1]->EncOptions.profile_name, "VideoCD Format");
  EXPECT_EQ(std::string(items[1]->EncOptions.output_file), full);
}

TEST_F(ItemMenus, ATitleIndexOutOfRangeGivesEmptyTrackMenusAndIgnoresClicks) {
  TrackMenuEntries entries = BuildTrackMenuEntries(*items[0]);
  // The NTSC title lists four audio entries and two subtitle entries, with the first of each
  // checked. A choice at or past the count is ignored.
  EXPECT_EQ(entries.audio.size(), 4u);
  EXPECT_EQ(entries.subtitles.size(), 2u);
  EXPECT_EQ(entries.audio_checked, 0);
  EXPECT_EQ(entries.subtitle_checked, 0);
  ChooseAudioTrack(items[0], 4);  // beyond the title's four streams
  ChooseSubtitleTrack(items[0], 2);
  EXPECT_EQ(items[0]->SourceSettings.AudioTrack, 0);
  EXPECT_EQ(items[0]->SourceSettings.SubtitleTrack, 0);
  // A TitleIndex equal to Titles.Count is out of range, so both menus come back empty and clicks
  // change nothing.
  items[0]->SourceSettings.TitleIndex = items[0]->Titles.Count;
  entries = BuildTrackMenuEntries(*items[0]);
  EXPECT_TRUE(entries.audio.empty());
  EXPECT_TRUE(entries.subtitles.empty());
  ChooseAudioTrack(items[0], 1);
  EXPECT_EQ(items[0]->SourceSettings.AudioTrack, 0);
  // A plain file's title lists all eight audio slots.
  EXPECT_EQ(BuildTrackMenuEntries(*items[2]).audio.size(), 8u);
}

}  // namespace
