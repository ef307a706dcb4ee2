// UDF reader through the image drive: files read through the drive match the
// original files, path lookup, anchor and reserve-sequence fallbacks, refused
// drives, unreadable sectors, and damaged descriptors.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/source/blockfile.h"
#include "engine/source/drive.h"
#include "engine/source/udf.h"
#include "support/testsupport.h"
#include "support/udf_images.h"

namespace {

using namespace sylvo_test;

const char* const kMount = "/media/sylvo-test-dvd";

// Drive access on for one test.
struct DriveAccessOn {
  DriveAccessOn() { blk_set_drive_access(1); }
  ~DriveAccessOn() { blk_set_drive_access(0); }
};

// Reads a whole block file through blk_get_bytes, as the stripper does.
std::vector<uint8_t> read_all(_BLOCK_FILE* f, int32_t* last_status = nullptr) {
  std::vector<uint8_t> out;
  int32_t status = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    uint8_t* p = nullptr;
    uint32_t count = 0;
    status = blk_get_bytes(&p, 2048, &count, f);
    out.insert(out.end(), p, p + count);
    if (status != 0 || count == 0) break;
  }
  if (last_status) *last_status = status;
  return out;
}

class UdfSampleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(udf_sample(&sample_, &error)) << error;
    image_ = read_file(sample_.iso);
    ASSERT_GT(image_.size(), 300u * 2048);
  }
  std::vector<uint8_t> original(const std::string& relative) { return read_file(sample_.folder + "/" + relative); }
  // Absolute sector of a file's file entry, found through the reader.
  uint32_t file_entry_sector(uint32_t address, const char* path) {
    _UDF_FILE* r = udf_lookup(address, 0, 1, path);
    EXPECT_NE(r, nullptr) << path;
    if (r == nullptr) return 0;
    uint32_t block = r->Fid[24] | r->Fid[25] << 8 | r->Fid[26] << 16 | static_cast<uint32_t>(r->Fid[27]) << 24;
    uint32_t sector = r->PartitionStart + block;
    udf_free(r);
    return sector;
  }
  UdfSample sample_;
  std::vector<uint8_t> image_;
};

// The shared DVD image: every file of the title set read through the drive
// gives exactly the bytes of the original file.
TEST(UdfMedia, DriveFilesMatchTheOriginals) {
  const std::string iso = media_path("ntsc.iso");
  const std::string folder = media_path("ntsc/VIDEO_TS");
  if (!std::filesystem::exists(iso) || !std::filesystem::exists(folder)) {
    if (std::getenv("SYLVO_ALLOW_MISSING_MEDIA")) GTEST_SKIP() << "no " << iso;
    FAIL() << "missing " << iso;
  }
  ScopedImageDrive drive(kMount, iso);
  ASSERT_TRUE(drive.ok());
  DriveAccessOn on;
  int files = 0;
  std::string vobs = ":";
  std::vector<uint8_t> all_vobs;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = std::string(kMount) + "/VIDEO_TS/" + name;
    _BLOCK_FILE* f = blk_open(path.c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->Extent, nullptr);  // read through the drive, not the file system
    std::vector<uint8_t> expected = read_file(folder + "/" + name);
    EXPECT_EQ(f->FileSize, static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(read_all(f) == expected);
    blk_close(f);
    ++files;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".VOB" && name.find("_0.") == std::string::npos) {
      vobs += path;
      vobs.push_back('\0');
      all_vobs.insert(all_vobs.end(), expected.begin(), expected.end());
    }
  }
  EXPECT_GE(files, 3);
  vobs.push_back('\0');
  _BLOCK_FILE* list = blk_open(vobs.c_str(), 0, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(read_all(list) == all_vobs);
  blk_close(list);
}

TEST_F(UdfSampleTest, EveryFileReadThroughTheDriveMatches) {
  ScopedImageDrive drive(kMount, sample_.iso);
  ASSERT_TRUE(drive.ok());
  DriveAccessOn on;
  for (const std::string& name : sample_.files) {
    SCOPED_TRACE(name);
    std::string path = std::string(kMount) + "/" + name;
    _BLOCK_FILE* f = blk_open(path.c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->Extent, nullptr);
    std::vector<uint8_t> expected = original(name);
    std::vector<uint8_t> got = read_all(f);
    // The drive hands out whole sectors: the last one's tail is padding.
    EXPECT_EQ(got.size(), (expected.size() + 2047) / 2048 * 2048);
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_TRUE(got == expected);
    blk_close(f);
  }
  _UDF_FILE* root = udf_open_volume(drive.address(), 0, 1);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->Name, "SAMPLE");
  udf_free(root);
}

TEST_F(UdfSampleTest, PathLookup) {
  ScopedImageDrive drive(kMount, sample_.iso);
  ASSERT_TRUE(drive.ok());
  uint32_t first_ref = 0, last_ref = 0;
  {
    _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(udf_file_sectors(drive.address(), r, &first_ref, &last_ref));
    EXPECT_EQ(last_ref - first_ref + 1, 409600u / 2048);
    udf_free(r);
  }
  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"/VIDEO_TS/VTS_01_1.VOB", true},
      {"/video_ts/vts_01_1.vob", true},
      {"\\VIDEO_TS\\VTS_01_1.VOB", true},
      {"VIDEO_TS//VTS_01_1.VOB", true},
      {"/VIDEO_TS/VTS_01_1.VO", false},
      {"/VIDEO_TS/VTS_01_1.VOBX", false},
      {"/VIDEO_TS/NOPE.VOB", false},
      {"/NOPE/VTS_01_1.VOB", false},
      {"/VIDEO_TS/VTS_01_1.VOB/more", false},
      {"/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, c.path);
    EXPECT_EQ(r != nullptr, c.found);
    if (r != nullptr) {
      uint32_t first = 0, last = 0;
      EXPECT_TRUE(udf_file_sectors(drive.address(), r, &first, &last));
      EXPECT_EQ(first, first_ref);
      EXPECT_EQ(last, last_ref);
    }
    udf_free(r);
  }
  // The root lists the file "A" before the folder "a": on the way to a
  // deeper name the file matches first, is passed over, and the folder used.
  _UDF_FILE* root = udf_open_volume(drive.address(), 0, 1);
  ASSERT_NE(root, nullptr);
  std::vector<std::string> kinds;
  while (udf_next_entry(drive.address(), root) != nullptr)
    if (strcasecmp(root->Name, "a") == 0) kinds.push_back(root->IsDir ? "dir" : "file");
  EXPECT_EQ(kinds, (std::vector<std::string>{"file", "dir"}));
  udf_free(root);
  for (const char* path : {"/A/B/deep.bin", "/a/b/DEEP.BIN", "A\\b\\deep.bin"}) {
    SCOPED_TRACE(path);
    _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, path);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->Name, "deep.bin");
    EXPECT_FALSE(r->IsDir);
    udf_free(r);
  }
  _UDF_FILE* r = nullptr;
  r = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->IsDir);
  udf_free(r);
  // A folder's name opens no drive file.
  DriveAccessOn on;
  EXPECT_EQ(blk_open((std::string(kMount) + "/VIDEO_TS").c_str(), 0, 0), nullptr);
}

// ECMA-167 4/14.4.3: an identifier marked deleted names no file, also when
// it still carries the name of a live file listed after it (a rewritten
// disc), so the lookup never hands out the old entry's sectors.
TEST_F(UdfSampleTest, DeletedEntriesNameNoFile) {
  size_t fid_at = 0;
  uint32_t first_ref = 0, last_ref = 0;
  {
    ScopedImageDrive drive(kMount, image_);
    ASSERT_TRUE(drive.ok());
    _UDF_FILE* vob = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_NE(vob, nullptr);
    ASSERT_TRUE(udf_file_sectors(drive.address(), vob, &first_ref, &last_ref));
    const size_t vob_at = static_cast<size_t>(vob->Fid - vob->DirBuffer);
    udf_free(vob);
    _UDF_FILE* ifo = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_0.IFO");
    ASSERT_NE(ifo, nullptr);
    const size_t ifo_at = static_cast<size_t>(ifo->Fid - ifo->DirBuffer);
    ASSERT_LT(ifo_at, vob_at) << "the entry to delete comes first";
    fid_at = (static_cast<size_t>(ifo->PartitionStart) + ifo->FirstSector) * 2048 + ifo_at;
    udf_free(ifo);
  }
  std::vector<uint8_t> image = image_;
  image[fid_at + 18] |= 0x04;
  {
    ScopedImageDrive drive(kMount, image);
    ASSERT_TRUE(drive.ok());
    _UDF_FILE* deleted = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_0.IFO");
    EXPECT_EQ(deleted, nullptr);
    udf_free(deleted);
  }
  // The deleted entry renamed to the live file's name.
  const size_t name_at = fid_at + 38 + (image[fid_at + 36] | image[fid_at + 37] << 8);
  const size_t name_length = image[fid_at + 19];
  const std::string live = "VTS_01_1.VOB";
  const size_t step = image[name_at] == 16 ? 2 : 1;
  ASSERT_EQ(name_length, 1 + step * live.size());
  for (size_t i = 0; i < live.size(); ++i) image[name_at + 1 + step * i + step - 1] = static_cast<uint8_t>(live[i]);
  ScopedImageDrive drive(kMount, image);
  ASSERT_TRUE(drive.ok());
  _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB");
  ASSERT_NE(r, nullptr);
  uint32_t first = 0, last = 0;
  EXPECT_TRUE(udf_file_sectors(drive.address(), r, &first, &last));
  EXPECT_EQ(first, first_ref);
  EXPECT_EQ(last, last_ref);
  udf_free(r);
}

// ECMA-167 3/8.4.2.1: when sector 256 holds no anchor, the last sector's does.
TEST_F(UdfSampleTest, AnchorFallsBackToTheLastSector) {
  const uint32_t last = static_cast<uint32_t>(image_.size() / 2048 - 1);
  ASSERT_EQ(udf_tag(image_, 256), 2);
  ASSERT_EQ(udf_tag(image_, last), 2);
  struct Case {
    const char* what;
    bool zero_256, unreadable_256, zero_last, opens;
  };
  const Case cases[] = {
      {"anchor 256 zeroed", true, false, false, true},
      {"anchor 256 unreadable", false, true, false, true},
      {"both anchors gone", true, false, true, false},
      {"only the last anchor gone", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = image_;
    if (c.zero_256) std::fill_n(image.begin() + 256 * 2048, 2048, 0);
    if (c.zero_last) std::fill_n(image.begin() + static_cast<size_t>(last) * 2048, 2048, 0);
    ScopedImageDrive drive(kMount, image);
    ASSERT_TRUE(drive.ok());
    if (c.unreadable_256) aspi_image_set_unreadable(kMount, 256, 1);
    _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_0.IFO");
    EXPECT_EQ(r != nullptr, c.opens);
    udf_free(r);
  }
}

// A main sequence that lacks a descriptor falls back to the reserve sequence.
TEST_F(UdfSampleTest, ReserveSequenceFallback) {
  const uint32_t main_at = udf_get32(image_, 256 * 2048 + 20);
  const uint32_t main_len = udf_get32(image_, 256 * 2048 + 16);
  const uint32_t reserve_at = udf_get32(image_, 256 * 2048 + 28);
  ASSERT_NE(main_at, reserve_at);
  auto find = [&](uint32_t from, uint32_t length, uint16_t tag) -> uint32_t {
    for (uint32_t s = from; s < from + length / 2048; ++s)
      if (udf_tag(image_, s) == tag) return s;
    return 0;
  };
  const uint32_t main_lvd = find(main_at, main_len, 6), main_pd = find(main_at, main_len, 5);
  const uint32_t reserve_lvd = find(reserve_at, main_len, 6);
  ASSERT_NE(main_lvd, 0u);
  ASSERT_NE(main_pd, 0u);
  ASSERT_NE(reserve_lvd, 0u);
  struct Case {
    const char* what;
    std::vector<uint32_t> zero;        // sectors cleared
    std::vector<uint32_t> unreadable;  // sectors made unreadable
    bool opens;
  };
  const Case cases[] = {
      {"main without volume descriptor", {main_lvd}, {}, true},
      {"main without partition descriptor", {main_pd}, {}, true},
      {"main volume descriptor unreadable", {}, {main_lvd}, true},
      {"main sequence ends at once", {}, {}, true},  // terminator written below
      {"neither sequence has it", {main_lvd, reserve_lvd}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = image_;
    for (uint32_t s : c.zero) std::fill_n(image.begin() + static_cast<size_t>(s) * 2048, 2048, 0);
    if (std::string(c.what) == "main sequence ends at once") udf_put16(image, main_at * 2048, 8);
    ScopedImageDrive drive(kMount, image);
    ASSERT_TRUE(drive.ok());
    for (uint32_t s : c.unreadable) aspi_image_set_unreadable(kMount, s, 1);
    _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_EQ(r != nullptr, c.opens);
    udf_free(r);
  }
}

TEST_F(UdfSampleTest, RefusedDrives) {
  DriveAccessOn on;
  const std::string path = std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB";
  {
    // 512-byte sectors are no DVD.
    ScopedImageDrive drive(kMount, sample_.iso);
    ASSERT_TRUE(drive.ok());
    aspi_image_set_block_length(kMount, 512);
    EXPECT_EQ(udf_open_volume(drive.address(), 0, 1), nullptr);
    EXPECT_EQ(blk_open(path.c_str(), 0, 0), nullptr);
    aspi_image_set_block_length(kMount, 2048);
    _UDF_FILE* r = udf_open_volume(drive.address(), 0, 1);
    EXPECT_NE(r, nullptr);
    udf_free(r);
  }
  {
    // A last block address below 256 holds no anchor.
    std::vector<uint8_t> small(image_.begin(), image_.begin() + 256 * 2048);
    ScopedImageDrive drive(kMount, small);
    ASSERT_TRUE(drive.ok());
    EXPECT_EQ(udf_open_volume(drive.address(), 0, 1), nullptr);
  }
  {
    // Drive access off: the name is only tried as an ordinary file.
    ScopedImageDrive drive(kMount, sample_.iso);
    blk_set_drive_access(0);
    EXPECT_EQ(blk_open(path.c_str(), 0, 0), nullptr);
    blk_set_drive_access(1);
    _BLOCK_FILE* f = blk_open(path.c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    blk_set_drive_access(0);  // switched off while open: a drive file reads nothing
    uint8_t buffer[2048];
    EXPECT_EQ(blk_read(f, buffer, 2048), -1);
    EXPECT_EQ(blk_seek(f, 0, 0), -1);
    blk_set_drive_access(1);
    blk_close(f);
  }
}

TEST_F(UdfSampleTest, UnreadableSectorsGiveReadErrors) {
  DriveAccessOn on;
  const std::string vob1 = std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB";
  const std::string vob2 = std::string(kMount) + "/VIDEO_TS/VTS_01_2.VOB";
  ScopedImageDrive drive(kMount, sample_.iso);
  ASSERT_TRUE(drive.ok());
  _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB");
  ASSERT_NE(r, nullptr);
  uint32_t first = 0, last = 0;
  ASSERT_TRUE(udf_file_sectors(drive.address(), r, &first, &last));
  udf_free(r);
  const std::vector<uint8_t> expected = original("VIDEO_TS/VTS_01_1.VOB");
  aspi_image_set_unreadable(kMount, first + 20, 1);   // in the second chunk
  aspi_image_set_unreadable(kMount, first + 48, 16);  // the whole fourth chunk

  // Single file: the second chunk, read again sector by sector, loads with
  // the unreadable sector marked, which is never handed out.
  _BLOCK_FILE* f = blk_open(vob1.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_TRUE(std::equal(f->Buffer, f->Buffer + 32768, expected.begin()));
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(f->BufferLen, 32768u);
  EXPECT_EQ(f->DamagedSectors, 1u << 4);
  EXPECT_TRUE(std::equal(f->Buffer, f->Buffer + 4 * 2048, expected.begin() + 16 * 2048));
  EXPECT_TRUE(std::equal(f->Buffer + 5 * 2048, f->Buffer + 32768, expected.begin() + 21 * 2048));
  uint8_t* p = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(blk_get_bytes(&p, 3 * 2048, &count, f), 0);
  EXPECT_EQ(count, 3u * 2048);
  EXPECT_EQ(blk_get_bytes(&p, 2 * 2048, &count, f), 0);
  EXPECT_EQ(count, 2048u) << "a request ends before the unreadable sector";
  EXPECT_EQ(blk_get_bytes(&p, 2048, &count, f), -2);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(blk_get_bytes(&p, 2048, &count, f), -2) << "the position stays at the unreadable sector";
  // The file goes on after the damaged chunk.
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(f->DamagedSectors, 0u);
  EXPECT_TRUE(std::equal(f->Buffer, f->Buffer + 32768, expected.begin() + 32 * 2048));
  // A chunk of which no sector can be read fails once (empty), then the file ends.
  EXPECT_EQ(blk_next_chunk(f), -2);
  EXPECT_EQ(f->BufferLen, 0u);
  EXPECT_EQ(blk_next_chunk(f), -1);
  blk_close(f);

  // Raw reads: the position moves past the failed sectors.
  f = blk_open(vob1.c_str(), 0, 0);
  std::vector<uint8_t> buffer(32768);
  EXPECT_EQ(blk_seek(f, 16 * 2048, 0), 16 * 2048);
  EXPECT_EQ(blk_read(f, buffer.data(), 32768), -2);
  EXPECT_EQ(f->Extent->Current, first + 32);
  EXPECT_EQ(blk_read(f, buffer.data(), 32768), 32768);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + 32 * 2048));
  blk_close(f);

  // In a list, a chunk that cannot be read at all ends its file, and the
  // next load goes on with the next file.
  std::string list = ":" + vob1 + std::string(1, '\0') + vob2 + std::string(2, '\0');
  f = blk_open(list.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(blk_next_chunk(f), -2);
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(f->ListIndex, 2);
  EXPECT_EQ(f->BufferLen, 3u * 2048);
  blk_close(f);

  // A drive that fails once recovers on its second try.
  aspi_image_set_flaky(kMount, first + 40, 1);
  f = blk_open(vob1.c_str(), 0, 0);
  EXPECT_EQ(blk_seek(f, 40 * 2048, 0), 40 * 2048);
  EXPECT_EQ(blk_read(f, buffer.data(), 2048), 2048);
  blk_close(f);
}

TEST_F(UdfSampleTest, UnreadableDirectoryFindsNothing) {
  ScopedImageDrive drive(kMount, sample_.iso);
  ASSERT_TRUE(drive.ok());
  _UDF_FILE* root = udf_open_volume(drive.address(), 0, 1);
  ASSERT_NE(root, nullptr);
  const uint32_t dir_sector = root->PartitionStart + root->FirstSector;
  udf_free(root);
  aspi_image_set_unreadable(kMount, dir_sector, 1);
  EXPECT_EQ(udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB"), nullptr);
  DriveAccessOn on;
  EXPECT_EQ(blk_open((std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB").c_str(), 0, 0), nullptr);
}

// A file recorded in more than one extent, or in an extent that is not
// recorded, is read as the ordinary file (here: the image mounted over the
// sample folder, so the ordinary file exists).
TEST_F(UdfSampleTest, FilesNotInOneRecordedExtentUseTheOrdinaryFile) {
  uint32_t fe = 0;
  {
    ScopedImageDrive drive(sample_.folder, image_);
    ASSERT_TRUE(drive.ok());
    fe = file_entry_sector(drive.address(), "/VIDEO_TS/VTS_01_1.VOB");
  }
  ASSERT_NE(fe, 0u);
  const size_t at = static_cast<size_t>(fe) * 2048;
  ASSERT_EQ(udf_tag(image_, fe), 261);
  ASSERT_EQ(image_[at + 34] & 7, 0);  // short allocation descriptors
  const uint32_t ad_at = static_cast<uint32_t>(at + 176 + udf_get32(image_, at + 168));
  const uint32_t length = udf_get32(image_, ad_at), location = udf_get32(image_, ad_at + 4);
  ASSERT_EQ(length, 409600u);

  enum Patch { kNone, kTwoExtents, kNotRecorded, kShortExtent, kEmbedded };
  struct Case {
    const char* what;
    Patch patch;
    bool on_drive;
  };
  const Case cases[] = {
      {"one extent", kNone, true},
      {"two extents", kTwoExtents, false},
      {"allocated, not recorded", kNotRecorded, false},
      {"extent shorter than the file", kShortExtent, false},
      {"data inside the entry", kEmbedded, false},
  };
  const std::vector<uint8_t> expected = original("VIDEO_TS/VTS_01_1.VOB");
  DriveAccessOn on;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = image_;
    switch (c.patch) {
      case kNone: break;
      case kTwoExtents:
        udf_put32(image, at + 172, 16);
        udf_put32(image, ad_at, 204800);
        udf_put32(image, ad_at + 8, 204800);
        udf_put32(image, ad_at + 12, location + 100);
        break;
      case kNotRecorded: udf_put32(image, ad_at, length | 1u << 30); break;
      case kShortExtent: udf_put32(image, ad_at, length - 2048); break;
      case kEmbedded: image[at + 34] = static_cast<uint8_t>((image[at + 34] & ~7) | 3); break;
    }
    ScopedImageDrive drive(sample_.folder, image);
    ASSERT_TRUE(drive.ok());
    _BLOCK_FILE* f = blk_open((sample_.folder + "/VIDEO_TS/VTS_01_1.VOB").c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Extent != nullptr, c.on_drive);
    EXPECT_EQ(f->Fd >= 0, !c.on_drive);
    EXPECT_TRUE(read_all(f) == expected);
    blk_close(f);
  }
}

// Damaged directories and sequences: every read stays inside its buffer (the
// sanitizers watch), and a walk never runs away.
TEST_F(UdfSampleTest, DamagedDescriptorsAreRefused) {
  uint32_t root_dir = 0, partition_start = 0;
  {
    ScopedImageDrive drive(kMount, image_);
    ASSERT_TRUE(drive.ok());
    _UDF_FILE* root = udf_open_volume(drive.address(), 0, 1);
    ASSERT_NE(root, nullptr);
    root_dir = root->PartitionStart + root->FirstSector;
    partition_start = root->PartitionStart;
    udf_free(root);
  }
  const size_t dir_at = static_cast<size_t>(root_dir) * 2048;
  ASSERT_EQ(udf_tag(image_, root_dir), 257);
  struct Case {
    const char* what;
    void (*patch)(std::vector<uint8_t>&, size_t dir_at);
  };
  const Case cases[] = {
      {"implementation use past the directory",
       [](std::vector<uint8_t>& im, size_t d) { udf_put16(im, d + 36, 0xFFFF); }},
      {"identifier past the directory",
       [](std::vector<uint8_t>& im, size_t d) {
         udf_put16(im, d + 36, 2000);
         im[d + 19] = 255;
       }},
      {"first entry not an identifier", [](std::vector<uint8_t>& im, size_t d) { udf_put16(im, d, 261); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = image_;
    c.patch(image, dir_at);
    ScopedImageDrive drive(kMount, image);
    ASSERT_TRUE(drive.ok());
    EXPECT_EQ(udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB"), nullptr);
  }

  // A directory whose recorded length is larger than its extent is walked
  // only as far as its data.
  {
    uint32_t fsd = 0;
    for (uint32_t s = 257; s < 400 && fsd == 0; ++s)
      if (udf_tag(image_, s) == 256) fsd = s;
    ASSERT_NE(fsd, 0u);
    const uint32_t root_fe = partition_start + udf_get32(image_, fsd * 2048 + 404);
    ASSERT_EQ(udf_tag(image_, root_fe), 261);
    std::vector<uint8_t> image = image_;
    udf_put32(image, root_fe * 2048 + 56, 0x7FFFFFF0);
    ScopedImageDrive drive(kMount, image);
    ASSERT_TRUE(drive.ok());
    _UDF_FILE* r = udf_lookup(drive.address(), 0, 1, "/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_NE(r, nullptr);
    udf_free(r);
    EXPECT_EQ(udf_lookup(drive.address(), 0, 1, "/NOT_THERE"), nullptr);
  }

  // A main sequence of 4 GB with no terminator: at most 64 sectors are read.
  {
    std::vector<uint8_t> image = image_;
    const uint32_t main_at = udf_get32(image_, 256 * 2048 + 20);
    udf_put32(image, 256 * 2048 + 16, 0xFFFFFFFF);
    udf_put32(image, 256 * 2048 + 24, 0);  // no reserve sequence
    for (uint32_t s = main_at; s < 256; ++s)
      if (udf_tag(image, s) == 8 || udf_tag(image, s) == 6) udf_put16(image, s * 2048, 0);
    ScopedImageDrive drive(kMount, image);
    ASSERT_TRUE(drive.ok());
    EXPECT_EQ(udf_open_volume(drive.address(), 0, 1), nullptr);
    int reads = 0;
    for (const _DRIVE_COMMAND& cmd : aspi_image_commands(kMount))
      if (cmd.Opcode == 0x28) ++reads;
    EXPECT_LE(reads, 2 + 64);
  }
}

// udf_file_extent on hand-built file entries (ECMA-167 4/14.9, 4/14.14).
TEST(UdfFileExtent, AllocationDescriptorTypes) {
  struct Case {
    const char* what;
    int type;            // ICB flags bits 0-2
    uint32_t ea_length;  // length of extended attributes
    uint32_t ad_length;  // length of allocation descriptors
    uint32_t length;     // first descriptor's extent length (raw)
    uint32_t location;
    uint32_t mask;
    bool ok;
    uint32_t first, last;
  };
  const Case cases[] = {
      {"long, 1 MB at 1000", 1, 0, 16, 1048576, 1000, 0x3FFFFFFF, true, 1000, 1511},
      {"short, one sector", 0, 0, 8, 2048, 7, 0x3FFFFFFF, true, 7, 7},
      {"short, one byte", 0, 0, 8, 1, 7, 0x3FFFFFFF, true, 7, 7},
      {"short, after extended attributes", 0, 64, 8, 4097, 9, 0x3FFFFFFF, true, 9, 11},
      {"extended", 2, 0, 20, 6144, 50, 0x3FFFFFFF, true, 50, 52},
      {"type bits masked off", 0, 0, 8, 0x40000800, 3, 0x3FFFFFFF, true, 3, 3},
      {"31-bit mask keeps bit 30", 0, 0, 8, 0x40000800, 0, 0x7FFFFFFF, true, 0, 0x80000},
      {"empty extent is an empty file", 0, 0, 8, 0, 5, 0x3FFFFFFF, true, 5, 4},
      {"no descriptors", 0, 0, 0, 2048, 5, 0x3FFFFFFF, false, 0, 0},
      {"descriptor shorter than its type", 1, 0, 8, 2048, 5, 0x3FFFFFFF, false, 0, 0},
      {"embedded data", 3, 0, 8, 2048, 5, 0x3FFFFFFF, false, 0, 0},
      {"descriptors past the entry", 0, 1900, 8, 2048, 5, 0x3FFFFFFF, false, 0, 0},
      {"attribute length wraps", 0, 0xFFFFFFF8u, 8, 2048, 5, 0x3FFFFFFF, false, 0, 0},
      {"end past 32 bits", 0, 0, 8, 0x3FFFFFFF, 0xFFFFFFF0u, 0x3FFFFFFF, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> entry(2048, 0);
    udf_put16(entry, 0, 261);
    udf_put16(entry, 34, static_cast<uint16_t>(c.type));
    udf_put32(entry, 168, c.ea_length);
    udf_put32(entry, 172, c.ad_length);
    size_t at = 176 + (c.ea_length < 1800 ? c.ea_length : 0);
    udf_put32(entry, at, c.length);
    udf_put32(entry, at + (c.type == 2 ? 12 : 4), c.location);
    uint32_t first = 0, last = 0;
    EXPECT_EQ(udf_file_extent(entry.data(), entry.size(), 2048, c.mask, &first, &last), c.ok);
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
  // An entry too short to hold its fixed part.
  std::vector<uint8_t> tiny(100, 0);
  uint32_t first, last;
  EXPECT_FALSE(udf_file_extent(tiny.data(), tiny.size(), 2048, 0x3FFFFFFF, &first, &last));
}

TEST(UdfDecodeName, CompressionIds) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{8, 'V', 'I', 'D', 'E', 'O'}, "VIDEO"},
      {{16, 0, 'A', 0, 'B'}, "AB"},
      {{16, 0x01, 'A', 0, 'B', 0}, "AB"},  // low bytes; a dangling byte is dropped
      {{8}, ""},
      {{}, ""},
      {{8, 'A', 0, 'B'}, "A"},
  };
  for (const Case& c : cases) {
    char out[256];
    EXPECT_STREQ(udf_decode_name(c.bytes.data(), c.bytes.size(), out), c.text);
  }
  std::vector<uint8_t> long_name(300, 'x');
  long_name[0] = 8;
  char out[256];
  EXPECT_EQ(std::strlen(udf_decode_name(long_name.data(), long_name.size(), out)), 255u);
}

}  // namespace
