// A disc image opened as a disc: its title sets become items that read as
// the folder the image was made from (titles, durations against lsdvd on
// the image, VOB lists, and the converted output of each title), named after
// the image; images and files that hold nothing to convert give their own
// message and no item.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoder/profiles.h"
#include "engine/source/drive.h"
#include "host/hooks.h"
#include "support/clip_session_harness.h"
#include "support/testsupport.h"
#include "support/udf_images.h"
#include "ui/items/item_maker.h"
#include "ui/items/source_open.h"

namespace fs = std::filesystem;
using namespace sylvo_test;

namespace {

// The pictures and sound of a file, one hash per decoded frame.
std::string FrameHashes(const std::string& file) {
  // Runs ffmpeg's framemd5 output and drops its '#' header lines, leaving one hash line per
  // decoded frame of each stream; equal output means the two files decode to the same pictures and
  // sound.
  return capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) + " -f framemd5 - | grep -v '^#'");
}

class DiscImageItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // Supplies an empty mount list for the length of each test; TearDown sets the provider back to
    // nullptr.
    SetDiscMountProvider([] { return std::vector<DiscMount>{}; });
    // Converted outputs go to the scratch "out" folder, which the destination checks compare
    // against.
    opt_set_output_folder(out_dir.c_str());
    // Fresh templates for each test; Make hands the source template by pointer, so opening a
    // source writes into it, as the SourceWidth check shows.
    InitSourceSettings(&source_template);
    InitConvertSettings(&convert_template);
    InitConvertSettingsExtras(&convert_template);
  }
  void TearDown() override {
    SetDiscMountProvider(nullptr);
    // Drops the images opened during the test so none carry over to the next.
    aspi_clear_images();
  }
  // An IFO name opens the path as a title set; the profile is null unless a test gives one.
  std::unique_ptr<_VOB_INFO> Make(const std::string& path, const _OUTPUT_PROFILE* profile = nullptr) {
    return MakeSourceItem(path, IsIfoFileName(path), &source_template, convert_template, profile);
  }
  // Builds a disc image of folder in the scratch folder, UDF unless udf is false (then ISO 9660);
  // a failure is reported with its error text, and the path is returned either way.
  std::string Iso(const std::string& name, const std::string& folder, bool udf = true) {
    std::string iso = scratch + "/" + name;
    std::string error;
    EXPECT_TRUE(make_disc_image(folder, iso, udf, &error)) << error;
    return iso;
  }

  // Each test gets its own scratch folder, named after the test.
  std::string scratch = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string out_dir = scratch + "/out";
  EngineBoxRecorder recorder;
  std::vector<std::string>& boxes = recorder.boxes;
  _SOURCE_SETTINGS source_template;
  _CONVERT_SETTINGS convert_template;
};

TEST(DiscImageNames, ImagesAreToldByNameOrContentAndPathsInsideThemByTheImage) {
  const std::string scratch = scratch_dir("disc_image_names");
  const std::string iso = media_path("ntsc.iso");
  const std::string renamed = scratch + "/movie.bin";
  fs::copy_file(iso, renamed, fs::copy_options::overwrite_existing);
  // 4096 zero bytes under an .ISO name: the name alone makes it an image.
  std::ofstream(scratch + "/zeros.ISO") << std::string(4096, '\0');
  std::ofstream(scratch + "/x.vob") << "text";
  struct Case {
    std::string path;
    bool image;
  } images[] = {{iso, true},
                {renamed, true},
                {scratch + "/zeros.ISO", true},  // named so: opened as an image, which then says what it holds
                {scratch + "/x.vob", false},
                {media_path("plain/mpeg2_ps.mpg"), false},
                {media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), false},
                {scratch + "/missing.iso", false},
                {scratch, false}};
  for (const Case& c : images) EXPECT_EQ(IsDiscImageFile(c.path), c.image) << c.path;

  // DiscImageOf gives the image a path lies inside: paths under the image, even missing ones, map
  // to it, while the image itself, paths outside any image and the empty path give "".
  struct Inside {
    std::string path, image;
  } inside[] = {{iso + "/VIDEO_TS/VTS_01_0.IFO", iso},
                {iso + "/VIDEO_TS", iso},
                {iso + "/missing/deeper/x", iso},
                {renamed + "/VIDEO_TS/VTS_01_1.VOB", renamed},
                {iso, ""},
                {media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), ""},
                {media_path("ntsc/VIDEO_TS/MISSING.IFO"), ""},
                {scratch + "/nowhere/x.ifo", ""},
                {"", ""}};
  for (const Inside& c : inside) EXPECT_EQ(DiscImageOf(c.path), c.image) << c.path;
}

TEST_F(DiscImageItems, AnImagesTitleSetsMakeTheItemsOfTheFolderItWasMadeFrom) {
  const std::string iso = media_path("ntsc.iso");
  // lsdvd's per-title lengths are the outside reference for the durations read from the image.
  const std::vector<double> lengths = lsdvd_lengths(iso);
  ASSERT_FALSE(lengths.empty());
  std::vector<std::string> ifos;
  ASSERT_TRUE(ListDiscImageTitleSets(iso, &ifos));
  ASSERT_EQ(ifos, std::vector<std::string>{iso + "/VIDEO_TS/VTS_01_0.IFO"});
  // Cleared first, so the 720 afterwards proves that opening the image wrote it.
  source_template.SourceWidth = 0;
  std::unique_ptr<_VOB_INFO> from_image = Make(ifos[0]);
  // The session opened on the image: its first picture decoded.
  EXPECT_EQ(source_template.SourceWidth, 720);
  std::unique_ptr<_VOB_INFO> from_folder = Make(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"));
  ASSERT_TRUE(from_image);
  ASSERT_TRUE(from_folder);
  EXPECT_TRUE(boxes.empty()) << boxes[0];

  EXPECT_EQ(from_image->Kind, VOB_KIND_TITLE_SET);
  EXPECT_EQ(from_image->SourcePath, ifos[0]);
  EXPECT_EQ(from_image->SourceSettings.Files, std::vector<std::string>{iso + "/VIDEO_TS/VTS_01_1.VOB"});
  // As many titles as lsdvd reports and as the folder gives.
  ASSERT_EQ(from_image->Titles.Count, static_cast<int32_t>(lengths.size()));
  ASSERT_EQ(from_image->Titles.Count, from_folder->Titles.Count);
  for (int32_t t = 0; t < from_image->Titles.Count; ++t) {
    const _TITLE_INFO& a = from_image->Titles.Items[t];
    const _TITLE_INFO& b = from_folder->Titles.Items[t];
    EXPECT_STREQ(a.Caption, b.Caption);
    ASSERT_EQ(a.CellCount, b.CellCount);
    double seconds = 0;
    for (int32_t c = 0; c < a.CellCount; ++c) {
      EXPECT_EQ(a.Cells[c].FirstSector, b.Cells[c].FirstSector);
      EXPECT_EQ(a.Cells[c].LastSector, b.Cells[c].LastSector);
      EXPECT_EQ(a.Cells[c].Duration, b.Cells[c].Duration);
      seconds += a.Cells[c].Duration;
    }
    // The cells' durations summed per title must be within 0.02 s of lsdvd's length.
    EXPECT_NEAR(seconds, lengths[t], 0.02) << "title " << t;
  }
  EXPECT_EQ(from_image->SourceSettings.Duration, from_folder->SourceSettings.Duration);

  // Named after the image: the line, the output beside the other outputs,
  // the old-style name beside the image; a new profile keeps the name.
  const ItemTexts texts = MakeItemTexts(*from_image);
  // The IFO's file name, then the image's name in parentheses.
  EXPECT_EQ(texts.caption, "VTS_01_0.IFO (ntsc.iso)");
  EXPECT_EQ(texts.duration, MakeItemTexts(*from_folder).duration);
  // The image's stem joined to the IFO's stem: "ntsc" + "_" + "VTS_01_0" + ".mpg".
  EXPECT_EQ(texts.destination, "ntsc_VTS_01_0.mpg");
  EXPECT_EQ(std::string(from_image->EncOptions.output_file), out_dir + "/ntsc_VTS_01_0.mpg");
  // The old-style name sits beside the image, in the media folder.
  EXPECT_EQ(std::string(from_image->ConvertSettings.OutputName), media_path("ntsc_VTS_01_0.mpg"));
  ApplyProfileToItem(from_image.get(), FindOutputProfile("AVI - Audio-Video Interleaved"));
  // Switching to the AVI profile keeps the stem and changes only the extension.
  EXPECT_EQ(std::string(from_image->EncOptions.output_file), out_dir + "/ntsc_VTS_01_0.avi");
}

TEST_F(DiscImageItems, ATitleSetSplitAcrossVobFilesListsTheSameFilesInsideAnImage) {
  const std::string split = media_path("split");
  // A title set in three VOB parts, built into a UDF image.
  const std::string iso = Iso("split.iso", split);
  // A gap: the third part missing ends the list after the second.
  fs::create_directories(scratch + "/gap/VIDEO_TS");
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_2.VOB"})
    fs::copy_file(split + "/VIDEO_TS/" + name, scratch + "/gap/VIDEO_TS/" + name);
  // A later part exists but the third is missing, so both lists stop after the second: 2 files
  // here against 3 for the full set.
  std::ofstream(scratch + "/gap/VIDEO_TS/vts_01_4.vob") << "x";
  const std::string gap = Iso("gap.iso", scratch + "/gap");
  struct Case {
    std::string image, folder;
    size_t count;
  } cases[] = {{iso, split, 3}, {gap, scratch + "/gap", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    std::vector<std::string> ifos;
    ASSERT_TRUE(ListDiscImageTitleSets(c.image, &ifos));
    ASSERT_EQ(ifos.size(), 1u);
    const std::vector<std::string> inside = FindVobFiles(ifos[0], 0);
    const std::vector<std::string> on_disk = FindVobFiles(c.folder + "/VIDEO_TS/VTS_01_0.IFO", 0);
    ASSERT_EQ(inside.size(), c.count);
    ASSERT_EQ(on_disk.size(), c.count);
    for (size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(inside[i], c.image + "/VIDEO_TS/" + fs::path(on_disk[i]).filename().string());
    // The shared opening path lists them too.
    _SOURCE_SETTINGS s;
    InitSourceSettings(&s);
    EXPECT_EQ(SourceFiles(ifos[0], true, s), inside);
  }
}

TEST_F(DiscImageItems, EachTitleConvertsFromTheImageAsFromTheFolder) {
  const std::string iso = media_path("ntsc.iso");
  // Titles 0 and 1, each converted once from the image and once from the folder.
  for (int32_t title : {0, 1}) {
    SCOPED_TRACE("title " + std::to_string(title));
    std::string outputs[2];
    const std::string sources[2] = {iso + "/VIDEO_TS", media_path("ntsc/VIDEO_TS")};
    for (int i = 0; i < 2; ++i) {
      ClipSessionHarness w;
      ASSERT_TRUE(w.Load(sources[i], title, 3, 2));
      // A starts-with check: the session's first file lies under the source given, so the image
      // run really reads from inside the image.
      EXPECT_EQ(w->Source.Files.front().rfind(sources[i], 0), 0u) << w->Source.Files.front();
      outputs[i] = scratch + "/t" + std::to_string(title) + (i == 0 ? "_image.mpg" : "_folder.mpg");
      w.UseProfile("VideoCD Format", outputs[i]);
      w.AddClip(1, 2);
      const _CONVERT_OUTCOME o = w.Convert_();
      ASSERT_EQ(o.Result, CONVERT_DONE) << o.Text;
      EXPECT_TRUE(w.boxes.empty()) << w.boxes[0];
      EXPECT_EQ(DecodeErrors(outputs[i]), "");
      // The frames in the file match the count the engine reports, and there must be more than 25.
      EXPECT_EQ(CountVideoFrames(outputs[i]), o.FramesDone);
      EXPECT_GT(o.FramesDone, 25);
    }
    EXPECT_EQ(CountVideoFrames(outputs[0]), CountVideoFrames(outputs[1]));
    const std::string hashes = FrameHashes(outputs[0]);
    // A floor on the hash text, so two empty outputs cannot pass as equal.
    EXPECT_GT(hashes.size(), 100u);
    EXPECT_EQ(hashes, FrameHashes(outputs[1]));
  }
}

TEST_F(DiscImageItems, ImagesAndFilesWithNothingToConvertSayWhatTheyHold) {
  const std::vector<uint8_t> image = read_file(media_path("ntsc.iso"));
  // Half the image, rounded down to whole 2048-byte sectors: a 10-sector image of 20480 bytes
  // gives 20480 / 2048 = 10, then 10 / 2 = 5, then 5 × 2048 = 10240 bytes, and the message reads
  // "5 of its 10 sectors".
  const size_t half = image.size() / 2048 / 2 * 2048;
  const std::string truncated = scratch + "/half.iso";
  ASSERT_TRUE(write_file(truncated, image.data(), half));
  fs::create_directories(scratch + "/text");
  std::ofstream(scratch + "/text/readme.txt") << "not a film\n";
  const std::string iso9660 = Iso("text.iso", scratch + "/text", false);
  const std::string text_udf = Iso("textudf.iso", scratch + "/text", true);
  const std::string zeros = scratch + "/zeros.iso";
  // 300 sectors of zeros: no file system of either kind.
  std::ofstream(zeros) << std::string(300 * 2048, '\0');

  struct ImageCase {
    std::string path, box;
  } image_cases[] = {
      {truncated, "The disc image \"" + truncated + "\" is truncated: it holds " + std::to_string(half / 2048) +
                      " of its " + std::to_string(image.size() / 2048) + " sectors"},
      {iso9660, "No DVD video title sets found in \"" + iso9660 + "\": the image has no UDF file system"},
      {text_udf, "No DVD video title sets found in \"" + text_udf + "\""},
      {zeros, "No disc file system (UDF or ISO 9660) found in \"" + zeros + "\""},
      {scratch + "/missing.iso", "Can't read \"" + scratch + "/missing.iso\""},
  };
  for (const ImageCase& c : image_cases) {
    SCOPED_TRACE(c.path);
    boxes.clear();
    // Starts non-empty so that a failure is shown to clear the list.
    std::vector<std::string> ifos{"stale"};
    EXPECT_FALSE(ListDiscImageTitleSets(c.path, &ifos));
    EXPECT_TRUE(ifos.empty());
    // Exactly one message for each image that fails.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.box);
  }

  // Plain files that were read but hold no MPEG video.
  const std::string text_vob = scratch + "/x.vob";
  // 50000 readable bytes of text: read, but no MPEG video in them.
  std::ofstream(text_vob) << std::string(50000, 't');
  const std::string empty = scratch + "/empty.mpg";
  { std::ofstream create(empty); }
  struct FileCase {
    std::string path, box;
  } file_cases[] = {
      {text_vob, "No MPEG video found in \"" + text_vob + "\""},
      {empty, "No MPEG video found in \"" + empty + "\": the file is empty"},
  };
  for (const FileCase& c : file_cases) {
    SCOPED_TRACE(c.path);
    boxes.clear();
    // No item is made, and the global title list is left with no titles.
    EXPECT_FALSE(Make(c.path));
    ASSERT_EQ(boxes.size(), 1u) << boxes[0] << " | " << boxes[1];
    EXPECT_EQ(boxes[0], c.box);
    EXPECT_EQ(src_titles.Count, 0);
  }
}

}  // namespace
