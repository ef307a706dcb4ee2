// Disc image files read as DVDs without mounting them: what an image holds
// (a DVD, no volume, no UDF, truncated, no title sets) against images that
// genisoimage makes from known folders, folder listings against the folder
// the image was made from, and title lists read through the image against
// the same IFO files read from disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/source/blockfile.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "support/ifo_builder.h"
#include "support/testsupport.h"
#include "support/udf_images.h"

namespace fs = std::filesystem;
using namespace sylvo_test;

namespace {

class DiscImage : public ::testing::Test {
 protected:
  void TearDown() override {
    src_clear_titles();
    aspi_clear_images();
  }
  std::string Iso(const std::string& name, const std::string& folder, bool udf) {
    std::string iso = scratch + "/" + name;
    std::string error;
    EXPECT_TRUE(make_disc_image(folder, iso, udf, &error)) << error;
    return iso;
  }
  std::string Text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }
  std::string Bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = scratch + "/" + name;
    EXPECT_TRUE(write_file(path, bytes.data(), bytes.size()));
    return path;
  }

  std::string scratch = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Every field of two title lists, title by title.
void ExpectSameTitles(const _TITLE_LIST& a, const _TITLE_LIST& b) {
  ASSERT_EQ(a.Count, b.Count);
  for (int32_t t = 0; t < a.Count; ++t) {
    SCOPED_TRACE("title " + std::to_string(t));
    const _TITLE_INFO& x = a.Items[t];
    const _TITLE_INFO& y = b.Items[t];
    EXPECT_STREQ(x.Caption, y.Caption);
    ASSERT_EQ(x.CellCount, y.CellCount);
    for (int32_t c = 0; c < x.CellCount; ++c) {
      EXPECT_EQ(x.Cells[c].FirstSector, y.Cells[c].FirstSector);
      EXPECT_EQ(x.Cells[c].LastSector, y.Cells[c].LastSector);
      EXPECT_EQ(x.Cells[c].VobId, y.Cells[c].VobId);
      EXPECT_EQ(x.Cells[c].CellId, y.Cells[c].CellId);
      EXPECT_EQ(x.Cells[c].Angle, y.Cells[c].Angle);
      EXPECT_EQ(x.Cells[c].Chapter, y.Cells[c].Chapter);
      EXPECT_EQ(x.Cells[c].Duration, y.Cells[c].Duration);
    }
    ASSERT_EQ(x.AudioCount, y.AudioCount);
    for (int32_t i = 0; i < x.AudioCount; ++i) {
      EXPECT_STREQ(x.AudioCaption[i], y.AudioCaption[i]);
      EXPECT_EQ(x.AudioFormat[i], y.AudioFormat[i]);
      EXPECT_EQ(x.AudioStream[i], y.AudioStream[i]);
    }
    ASSERT_EQ(x.SubpictureCount, y.SubpictureCount);
    for (int32_t i = 0; i < x.SubpictureCount; ++i) {
      EXPECT_STREQ(x.SubpictureCaption[i], y.SubpictureCaption[i]);
      EXPECT_EQ(x.SubpictureStream[i], y.SubpictureStream[i]);
    }
    EXPECT_EQ(std::memcmp(x.Palette, y.Palette, sizeof x.Palette), 0);
  }
}

// The title list an IFO file gives, taken over from the engine.
_TITLE_LIST TitlesOf(const std::string& ifo) {
  _TITLE_LIST list{};
  if (src_open_ifo(ifo.c_str()) == nullptr) return list;
  list = src_titles;
  src_titles = _TITLE_LIST{};
  return list;
}

TEST_F(DiscImage, TheCheckTellsWhatAnImageHolds) {
  const std::string ntsc = media_path("ntsc.iso");
  const std::vector<uint8_t> image = read_file(ntsc);
  ASSERT_GT(image.size(), 1000u * 2048);
  const uint32_t whole = static_cast<uint32_t>(image.size() / 2048);

  // Folders of text files: without UDF, with UDF, with a VIDEO_TS folder
  // that holds no title set.
  Text(scratch + "/text/readme.txt", "not a film\n");
  Text(scratch + "/text/notes/a.txt", "nor this\n");
  Text(scratch + "/notitles/VIDEO_TS/VIDEO_TS.IFO", std::string(2048, 'x'));
  Text(scratch + "/notitles/VIDEO_TS/VTS_01_1.VOB", std::string(4096, 'y'));
  const std::string iso9660 = Iso("text9660.iso", scratch + "/text", false);
  const std::string text_udf = Iso("textudf.iso", scratch + "/text", true);
  const std::string no_titles = Iso("notitles.iso", scratch + "/notitles", true);

  // Cut in the VOB; cut before the UDF anchor; cut in the VOB with the ISO
  // 9660 size made to match, so that only the files' extents tell.
  const uint32_t cut = whole / 2;
  const std::string half = Bytes("half.iso", {image.begin(), image.begin() + size_t{cut} * 2048});
  const std::string head = Bytes("head.iso", {image.begin(), image.begin() + 200 * 2048});
  std::vector<uint8_t> relabelled(image.begin(), image.begin() + size_t{cut} * 2048);
  udf_put32(relabelled, 16 * 2048 + 80, cut);
  for (int i = 0; i < 4; ++i) relabelled[16 * 2048 + 84 + i] = static_cast<uint8_t>(cut >> (24 - 8 * i));
  const std::string relabelled_iso = Bytes("relabelled.iso", relabelled);
  // Zeros, nothing, a plain MPEG file.
  const std::string zeros = Bytes("zeros.iso", std::vector<uint8_t>(600 * 2048));
  const std::string empty = Bytes("empty.iso", {});

  struct Case {
    std::string path;
    int32_t result;
    uint32_t volume_sectors;
  } cases[] = {
      {ntsc, SRC_IMAGE_DVD, 0},
      {iso9660, SRC_IMAGE_NO_UDF, 0},
      {text_udf, SRC_IMAGE_NO_TITLE_SETS, 0},
      {no_titles, SRC_IMAGE_NO_TITLE_SETS, 0},
      {half, SRC_IMAGE_TRUNCATED, whole},
      {head, SRC_IMAGE_TRUNCATED, whole},
      {relabelled_iso, SRC_IMAGE_TRUNCATED, 0},
      {zeros, SRC_IMAGE_NO_VOLUME, 0},
      {empty, SRC_IMAGE_NO_VOLUME, 0},
      {media_path("plain/mpeg2_ps.mpg"), SRC_IMAGE_NO_VOLUME, 0},
      {scratch + "/missing.iso", SRC_IMAGE_UNREADABLE, 0},
      {scratch, SRC_IMAGE_UNREADABLE, 0},
      {"relative.iso", SRC_IMAGE_UNREADABLE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const _DISC_IMAGE_CHECK check = src_check_disc_image(c.path.c_str());
    EXPECT_EQ(check.Result, c.result);
    if (c.result == SRC_IMAGE_TRUNCATED) {
      EXPECT_EQ(check.Sectors, fs::file_size(c.path) / 2048);
      if (c.volume_sectors != 0) {
        EXPECT_EQ(check.VolumeSectors, c.volume_sectors);
      }
      // The VOB ends at the end of the data, past the cut.
      EXPECT_GT(check.VolumeSectors, check.Sectors);
    }
    if (c.result != SRC_IMAGE_DVD) {
      EXPECT_TRUE(check.TitleSets.empty());
    }
  }
  // The DVD's title sets, as the folder the image was made from has them.
  const _DISC_IMAGE_CHECK dvd = src_check_disc_image(ntsc.c_str());
  EXPECT_EQ(dvd.TitleSets, std::vector<std::string>{ntsc + "/VIDEO_TS/VTS_01_0.IFO"});
  EXPECT_EQ(dvd.Sectors, whole);
  // Nothing of the checks keeps the drive layer loaded.
  EXPECT_EQ(aspi_support_info(), 0u);
}

TEST_F(DiscImage, ImagesAreToldByTheirContentWhateverTheirName) {
  std::vector<uint8_t> image = read_file(media_path("ntsc.iso"));
  ASSERT_GT(image.size(), 17u * 2048);
  const std::string renamed = Bytes("movie.vob", image);
  // A UDF-only recognition sequence (no ISO 9660 descriptors).
  std::vector<uint8_t> udf_only(image.begin(), image.begin() + 40 * 2048);
  std::memcpy(&udf_only[16 * 2048 + 1], "BEA01", 5);
  const std::string udf_only_file = Bytes("udfonly.bin", udf_only);
  struct Case {
    std::string path;
    bool image;
  } cases[] = {
      {media_path("ntsc.iso"), true},
      {renamed, true},
      {udf_only_file, true},
      {media_path("plain/mpeg2_ps.mpg"), false},
      {media_path("ntsc/VIDEO_TS/VTS_01_1.VOB"), false},
      {Bytes("zeros.iso", std::vector<uint8_t>(40 * 2048)), false},
      {Bytes("short.iso", {image.begin(), image.begin() + 16 * 2048 + 100}), false},
      {Text(scratch + "/x.vob", "text"), false},
      {scratch, false},
      {scratch + "/missing.iso", false},
  };
  for (const Case& c : cases) EXPECT_EQ(src_is_disc_image_file(c.path.c_str()), c.image) << c.path;
}

TEST_F(DiscImage, FoldersInsideAnImageListAsTheFolderItWasMadeFrom) {
  const std::string iso = media_path("ntsc.iso");
  ASSERT_TRUE(src_register_disc_image(iso.c_str()));
  auto names = [](const std::vector<_DISC_ENTRY>& entries) {
    std::set<std::string> out;
    for (const _DISC_ENTRY& e : entries) out.insert(e.Name + (e.IsDir ? "/" : ""));
    return out;
  };
  auto on_disk = [](const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      out.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    return out;
  };
  std::vector<_DISC_ENTRY> entries;
  ASSERT_TRUE(src_list_disc_folder(iso.c_str(), &entries));
  EXPECT_EQ(names(entries), on_disk(media_path("ntsc")));
  for (const char* folder : {"/VIDEO_TS", "/video_ts", "/VIDEO_TS/"}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(src_list_disc_folder((iso + folder).c_str(), &entries));
    EXPECT_EQ(names(entries), on_disk(media_path("ntsc/VIDEO_TS")));
  }
  ASSERT_TRUE(src_list_disc_folder((iso + "/AUDIO_TS").c_str(), &entries));
  EXPECT_TRUE(entries.empty());
  // No such folder, a file, a path on no image: nothing.
  for (const std::string& path : {iso + "/MISSING", iso + "/VIDEO_TS/VTS_01_0.IFO", media_path("ntsc/VIDEO_TS")}) {
    SCOPED_TRACE(path);
    entries.push_back({"stale", false});
    EXPECT_FALSE(src_list_disc_folder(path.c_str(), &entries));
    EXPECT_TRUE(entries.empty());
  }
  // Registering the same unchanged file again keeps its drive; a changed
  // file is opened anew.
  EXPECT_TRUE(aspi_image_matches(iso.c_str(), iso.c_str()));
  const std::string copy = scratch + "/copy.iso";
  fs::copy_file(iso, copy);
  ASSERT_TRUE(src_register_disc_image(copy.c_str()));
  EXPECT_FALSE(aspi_image_matches(copy.c_str(), iso.c_str()));
  fs::resize_file(copy, 300 * 2048);
  EXPECT_FALSE(aspi_image_matches(copy.c_str(), copy.c_str()));
  ASSERT_TRUE(src_register_disc_image(copy.c_str()));
  EXPECT_TRUE(aspi_image_matches(copy.c_str(), copy.c_str()));
  EXPECT_EQ(src_check_disc_image(copy.c_str()).Result, SRC_IMAGE_TRUNCATED);
}

TEST_F(DiscImage, TitleListsReadThroughTheImageEqualTheFolders) {
  // The shared DVD, and a title set whose program chain table spans more
  // than one sector and ends inside its last one.
  IfoImage big;
  big.audio = {IfoAudioAttr{}};
  for (int i = 0; i < 30; ++i) big.pgcs.push_back(simple_pgc(9));
  IfoLayout layout;
  std::vector<uint8_t> ifo = build_ifo(big, &layout);
  const uint32_t table_length =
      (ifo[layout.table + 4] << 24 | ifo[layout.table + 5] << 16 | ifo[layout.table + 6] << 8 | ifo[layout.table + 7]) +
      1u;
  ASSERT_GT(table_length, 2048u);
  ASSERT_NE(table_length % 2048, 0u);
  fs::create_directories(scratch + "/big/VIDEO_TS");
  ASSERT_TRUE(write_file(scratch + "/big/VIDEO_TS/VTS_01_0.IFO", ifo.data(), ifo.size()));
  const std::string big_iso = Iso("big.iso", scratch + "/big", true);

  struct Case {
    std::string iso, folder;
  } cases[] = {{media_path("ntsc.iso"), media_path("ntsc/VIDEO_TS")}, {big_iso, scratch + "/big/VIDEO_TS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    ASSERT_TRUE(src_register_disc_image(c.iso.c_str()));
    _TITLE_LIST from_disk = TitlesOf(c.folder + "/VTS_01_0.IFO");
    _TITLE_LIST from_image = TitlesOf(c.iso + "/VIDEO_TS/vts_01_0.ifo");
    ASSERT_GT(from_disk.Count, 0);
    ExpectSameTitles(from_image, from_disk);
    src_free_title_list(&from_disk);
    src_free_title_list(&from_image);
    // The drive layer is left as it was found.
    EXPECT_EQ(blk_get_drive_access(), 0);
    EXPECT_EQ(aspi_support_info(), 0u);
  }
  // Without the image registered the names inside it are nothing.
  aspi_clear_images();
  EXPECT_EQ(TitlesOf(media_path("ntsc.iso") + "/VIDEO_TS/VTS_01_0.IFO").Count, 0);
}

}  // namespace
