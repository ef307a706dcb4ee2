// The source reader against an oracle that walks the VOB sectors by their
// navigation packs, on the shared DVD title sets and on small built pack
// files; seeks, plain files, angles, read errors through the disc-image
// drive, and the open/close life cycle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/source/blockfile.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/source_material.h"
#include "support/testsupport.h"

using namespace sylvo_test;

namespace {

constexpr size_t kSector = 2048;

bool MediaMissing(const std::string& path) {
  return !std::filesystem::exists(path) && std::getenv("SYLVO_ALLOW_MISSING_MEDIA") != nullptr;
}

std::vector<const char*> CStrings(const std::vector<std::string>& names) {
  std::vector<const char*> out;
  for (const std::string& n : names) out.push_back(n.c_str());
  return out;
}

// Opens files as one source.
bool Open(const std::vector<std::string>& files, int32_t title, int32_t angle = 0, int32_t megabytes = 1,
          int32_t drive_access = 0) {
  std::vector<const char*> names = CStrings(files);
  return src_open(static_cast<int32_t>(names.size()), names.data(), 1, drive_access, angle, title, megabytes, 0, 0);
}

// Compares without printing megabytes of bytes.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size();
  if (got.empty() || std::memcmp(got.data(), want.data(), got.size()) == 0) return ::testing::AssertionSuccess();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "first difference at byte " << i << " (sector " << i / kSector << ")";
  return ::testing::AssertionSuccess();
}

std::vector<uint32_t> Stamps(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> stamps;
  for (size_t at = 0; at + kSector <= bytes.size(); at += kSector) stamps.push_back(pack_stamp(bytes.data() + at));
  return stamps;
}

// Titles built directly for one test; the previous list comes back after.
class ScopedTitles {
 public:
  explicit ScopedTitles(std::vector<std::vector<_CELL_INFO>> titles, int32_t kind = 0)
      : cells_(std::move(titles)), saved_(src_titles) {
    items_.resize(cells_.size());
    for (size_t i = 0; i < cells_.size(); ++i) {
      items_[i] = _TITLE_INFO{};
      items_[i].CellCount = static_cast<int32_t>(cells_[i].size());
      items_[i].Cells = cells_[i].empty() ? nullptr : cells_[i].data();
      items_[i].SourceKind = kind;
    }
    src_titles = {static_cast<int32_t>(items_.size()), items_.data()};
  }
  ~ScopedTitles() {
    src_close();
    src_titles = saved_;
  }
  _TITLE_INFO& operator[](size_t i) { return items_[i]; }

 private:
  std::vector<std::vector<_CELL_INFO>> cells_;
  std::vector<_TITLE_INFO> items_;
  _TITLE_LIST saved_;
};

_CELL_INFO Cell(int32_t first, int32_t last, uint16_t vob = 1, uint8_t cell = 1, uint8_t angle = 0x11) {
  _CELL_INFO c{};
  c.FirstSector = first;
  c.LastSector = last;
  c.VobId = vob;
  c.CellId = cell;
  c.Angle = angle;
  c.Duration = 1.0;
  return c;
}

// A file whose every sector starts with its sector number (counted from
// `first`) and is otherwise filled with a pattern of that number.
void WriteStampedFile(const std::string& path, uint32_t first, uint32_t sectors) {
  std::vector<uint8_t> bytes(size_t{sectors} * kSector);
  for (uint32_t s = 0; s < sectors; ++s) {
    uint8_t* p = bytes.data() + size_t{s} * kSector;
    uint32_t n = first + s;
    for (size_t i = 0; i < kSector; ++i) p[i] = static_cast<uint8_t>(n * 31 + i);
    p[0] = static_cast<uint8_t>(n >> 24);
    p[1] = static_cast<uint8_t>(n >> 16);
    p[2] = static_cast<uint8_t>(n >> 8);
    p[3] = static_cast<uint8_t>(n);
  }
  ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
}

uint32_t SectorStamp(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class SourceReaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    src_reset_state();
    src_clear_titles();
  }
};

// ---------------------------------------------------------------------------
// Shared title sets against the oracle

class TitleSetTest : public SourceReaderTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    video_ts_ = media_path(std::string(GetParam()) + "/VIDEO_TS");
    if (MediaMissing(video_ts_)) GTEST_SKIP() << "no " << video_ts_;
    files_ = vob_files(video_ts_, 1);
    ASSERT_FALSE(files_.empty()) << video_ts_;
    sectors_ = concat_files(files_);
    ASSERT_NE(src_open_ifo((video_ts_ + "/VTS_01_0.IFO").c_str()), nullptr);
    ASSERT_GT(src_titles.Count, 0);
  }

  std::vector<uint8_t> Oracle(int32_t title, int from_cell = 0, int64_t from_sector = -1) {
    const _TITLE_INFO& t = src_titles.Items[title];
    return oracle_title_bytes(sectors_, t.Cells, t.CellCount, from_cell, from_sector);
  }

  std::string video_ts_;
  std::vector<std::string> files_;
  std::vector<uint8_t> sectors_;
};

TEST_P(TitleSetTest, EveryTitleReadsAsTheOracleSaysInPreviewAndStreaming) {
  BoxRecorder boxes;
  size_t all_titles = 0;
  for (int32_t title = 0; title < src_titles.Count; ++title) {
    const std::vector<uint8_t> oracle = Oracle(title);
    ASSERT_GT(oracle.size(), 0u);
    all_titles += oracle.size();
    for (int streaming : {0, 1}) {
      SCOPED_TRACE("title " + std::to_string(title) + " streaming " + std::to_string(streaming));
      ASSERT_TRUE(Open(files_, title));
      src_set_streaming(streaming);
      std::vector<uint8_t> first(4096);
      ASSERT_EQ(src_read(first.data(), 4096), 4096);
      // Preview refills take 16 sectors; streaming ones fill the buffer
      // but for the room one step may still need.
      if (streaming == 0) {
        EXPECT_EQ(src_state.fill, 16u * 2048);
      } else if (oracle.size() > 1048576) {
        EXPECT_GT(src_state.fill, 1048576u - 128 * 1024);
      }
      std::vector<uint8_t> got = read_all();
      got.insert(got.begin(), first.begin(), first.end());
      EXPECT_TRUE(SameBytes(got, oracle));
      EXPECT_EQ(src_read(nullptr, 0), 0);
    }
  }
  // dvdauthor puts every sector of the title set's VOB into some title.
  EXPECT_EQ(all_titles, sectors_.size());
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

TEST_P(TitleSetTest, SeeksIntoATitleReadFromTheTargetSectorOn) {
  BoxRecorder boxes;
  for (int32_t title = 0; title < src_titles.Count; ++title) {
    const _TITLE_INFO& t = src_titles.Items[title];
    const _CELL_INFO& first = t.Cells[0];
    const _CELL_INFO& last = t.Cells[t.CellCount - 1];
    struct Target {
      int cell;
      int32_t sector;
    };
    const Target targets[] = {
        {0, first.FirstSector + 37},
        {t.CellCount - 1, (last.FirstSector + last.LastSector) / 2},
    };
    ASSERT_TRUE(Open(files_, title));
    for (const Target& target : targets) {
      for (int streaming : {0, 1}) {
        SCOPED_TRACE("title " + std::to_string(title) + " sector " + std::to_string(target.sector) + " streaming " +
                     std::to_string(streaming));
        src_set_streaming(0);
        ASSERT_EQ(src_seek(target.sector), 0);
        EXPECT_EQ(src_get_position(), target.sector);
        src_set_streaming(streaming);
        EXPECT_TRUE(SameBytes(read_all(), Oracle(title, target.cell, target.sector)));
      }
    }
  }
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_P(TitleSetTest, CellsOutOfOrderAndFromTwoTitlesAreRepositionedBetween) {
  if (src_titles.Count < 2) GTEST_SKIP() << "one title only";
  const _TITLE_INFO& a = src_titles.Items[0];
  const _TITLE_INFO& b = src_titles.Items[1];
  std::vector<_CELL_INFO> cells = {b.Cells[0], a.Cells[a.CellCount - 1], a.Cells[0]};
  std::vector<uint8_t> oracle = oracle_title_bytes(sectors_, cells.data(), 3);
  ScopedTitles titles({cells});
  for (int streaming : {0, 1}) {
    ASSERT_TRUE(Open(files_, 0));
    src_set_streaming(streaming);
    EXPECT_TRUE(SameBytes(read_all(), oracle)) << "streaming " << streaming;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, TitleSetTest, ::testing::Values("ntsc", "pal", "split"));

TEST_F(SourceReaderTest, TheSplitCopyReadsLikeTheWholeVob) {
  const std::string whole = media_path("ntsc/VIDEO_TS"), split = media_path("split/VIDEO_TS");
  if (MediaMissing(whole) || MediaMissing(split)) GTEST_SKIP();
  ASSERT_EQ(vob_files(split, 1).size(), 3u);
  ASSERT_NE(src_open_ifo((whole + "/VTS_01_0.IFO").c_str()), nullptr);
  for (int32_t title = 0; title < src_titles.Count; ++title) {
    ASSERT_TRUE(Open(vob_files(whole, 1), title));
    std::vector<uint8_t> from_whole = read_all();
    ASSERT_TRUE(Open(vob_files(split, 1), title));
    EXPECT_TRUE(SameBytes(read_all(), from_whole)) << "title " << title;
  }
  // A seek into the third file opens it at the right sector.
  ASSERT_TRUE(Open(vob_files(split, 1), -1));
  const int32_t first_two = src_get_file_sectors(0) + src_get_file_sectors(1);
  src_set_streaming(0);
  ASSERT_EQ(src_seek(first_two + 5), 0);
  std::vector<uint8_t> block(4096);
  ASSERT_EQ(src_read(block.data(), 4096), 4096);
  EXPECT_EQ(src_get_file_index(), 2);
  EXPECT_EQ(src_sectors_before_file(), first_two);
  std::vector<uint8_t> all = concat_files(vob_files(split, 1));
  EXPECT_EQ(std::memcmp(block.data(), all.data() + size_t(first_two + 5) * kSector, 4096), 0);
}

// The split set's middle file cut to half leaves its sectors' second half in
// no file. The third file keeps the place its navigation packs give it,
// unless none of them can be read in its first sectors (then it follows on):
// a streaming read of each title delivers the packs of the uncut set but
// those of the missing sectors, skipping them as one gap and counting them
// as missing.
TEST_F(SourceReaderTest, AFileCutShortInTheMiddleOfASetLeavesItsSectorsMissing) {
  const std::string split = media_path("split/VIDEO_TS");
  if (MediaMissing(split)) GTEST_SKIP();
  const std::vector<std::string> whole_files = vob_files(split, 1);
  ASSERT_EQ(whole_files.size(), 3u);
  const std::vector<uint8_t> whole = concat_files(whole_files);
  const int32_t first = static_cast<int32_t>(read_whole_file(whole_files[0]).size() / kSector);
  const int32_t middle = static_cast<int32_t>(read_whole_file(whole_files[1]).size() / kSector);
  ASSERT_NE(src_open_ifo((split + "/VTS_01_0.IFO").c_str()), nullptr);
  // Each pack by its system clock reference (the pack header's bytes 4-9).
  auto clock_of = [](const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p) + 4, 6); };
  // Every pack a streaming read of the title delivers, across gaps.
  auto stream_title = [&](int32_t title, int* gaps) {
    std::vector<std::string> packs;
    src_set_streaming(1);
    src_seek(src_titles.Items[title].Cells[0].FirstSector);
    std::vector<uint8_t> block(kSector);
    for (int32_t got; (got = src_read(block.data(), int32_t(kSector))) != 0;) {
      if (got < 0) ++*gaps;
      else if (got == int32_t(kSector)) packs.push_back(clock_of(block.data()));
    }
    return packs;
  };
  struct Case {
    const char* what;
    bool third_unplaced;  // the third file's navigation packs are zeroed
    int32_t third_first;
  };
  const Case cases[] = {
      {"placed by its navigation packs", false, first + middle},
      {"without navigation packs to place it", true, first + middle / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = scratch_dir("source_middle_cut");
    std::vector<std::string> files;
    for (const std::string& from : whole_files) {
      files.push_back(folder + "/" + std::filesystem::path(from).filename().string());
      std::filesystem::copy_file(from, files.back());
    }
    std::filesystem::resize_file(files[1], uint64_t(middle / 2) * kSector);
    if (c.third_unplaced) {
      const std::vector<uint8_t> third = read_whole_file(files[2]);
      std::vector<uint8_t> cleared = third;
      for (size_t at = 0; at + kSector <= cleared.size(); at += kSector)
        if (cleared[at + 14] == 0 && cleared[at + 15] == 0 && cleared[at + 16] == 1 && cleared[at + 17] == 0xBB)
          std::fill(cleared.begin() + int64_t(at) + 38, cleared.begin() + int64_t(at + kSector), uint8_t{0});
      ASSERT_TRUE(write_file(files[2], cleared.data(), cleared.size()));
      ASSERT_TRUE(Open(files, 0));
      EXPECT_EQ(src_get_file_first(2), c.third_first) << "the third file follows on";
      EXPECT_EQ(src_get_file_first(1), first);
      continue;
    }
    for (int32_t title = 0; title < src_titles.Count; ++title) {
      SCOPED_TRACE("title " + std::to_string(title));
      // The missing sectors inside the title's cells (a clock is unique
      // within one VOB only).
      std::set<std::string> missing;
      const _TITLE_INFO& t = src_titles.Items[title];
      for (int32_t i = 0; i < t.CellCount; ++i)
        for (int32_t s = std::max(t.Cells[i].FirstSector, first + middle / 2);
             s <= t.Cells[i].LastSector && s < first + middle; ++s)
          missing.insert(clock_of(whole.data() + size_t(s) * kSector));
      ASSERT_TRUE(Open(whole_files, title));
      int gaps = 0;
      std::vector<std::string> want;
      for (const std::string& pack : stream_title(title, &gaps))
        if (!missing.count(pack)) want.push_back(pack);
      const size_t dropped = stream_title(title, &gaps).size() - want.size();
      EXPECT_EQ(gaps, 0);
      int32_t in_cells = 0;
      for (int32_t i = 0; i < t.CellCount; ++i)
        in_cells += std::max(0, std::min(t.Cells[i].LastSector + 1, first + middle) -
                                    std::max(t.Cells[i].FirstSector, first + middle / 2));
      ASSERT_TRUE(Open(files, title));
      EXPECT_EQ(src_get_file_first(2), c.third_first) << "the third file's place";
      const std::vector<std::string> got = stream_title(title, &gaps);
      EXPECT_TRUE(got == want) << got.size() << " packs, want " << want.size();
      EXPECT_EQ(gaps, dropped > 0 ? 1 : 0);
      EXPECT_EQ(src_get_missing_sectors(), in_cells);
      EXPECT_EQ(src_get_skipped_sectors(), src_get_missing_sectors()) << "nothing else was skipped";
    }
  }
}

// ---------------------------------------------------------------------------
// Plain files: copied whole, never stripped

TEST_F(SourceReaderTest, PlainFilesAreDeliveredWhole) {
  const std::string dir = scratch_dir("source_plain");
  // A VCD-like stream: 2324-byte packs, which no 2048-byte pack parser reads.
  std::vector<uint8_t> vcd(2324 * 40);
  for (size_t i = 0; i < vcd.size(); ++i) vcd[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  for (size_t p = 0; p < 40; ++p) {
    const uint8_t header[4] = {0x00, 0x00, 0x01, 0xBA};
    std::memcpy(vcd.data() + p * 2324, header, 4);
  }
  ASSERT_TRUE(write_file(dir + "/vcd.dat", vcd.data(), vcd.size()));

  std::vector<std::string> files = {dir + "/vcd.dat"};
  for (const char* name : {"plain/mpeg1_system.mpg", "plain/mpeg2_ps.mpg", "plain/video_es.m2v"}) {
    if (MediaMissing(media_path(name))) continue;
    files.push_back(media_path(name));
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = read_whole_file(file);
    ASSERT_FALSE(bytes.empty());
    // Without a title: the whole file, to its last byte.
    ASSERT_TRUE(Open({file}, -1));
    EXPECT_TRUE(SameBytes(read_all(), bytes));
    // A title built from the plain file: its cell's sectors and the partial
    // sector after them, untouched.
    const int32_t sectors = static_cast<int32_t>(bytes.size() / kSector);
    ScopedTitles titles({{Cell(0, sectors - 1)}}, 1);
    for (int streaming : {0, 1}) {
      ASSERT_TRUE(Open({file}, 0));
      src_set_streaming(streaming);
      EXPECT_TRUE(SameBytes(read_all(), bytes));
    }
  }
}

// ---------------------------------------------------------------------------
// Sector addressing across files, seeks, the read hand-out

TEST_F(SourceReaderTest, SeeksAcrossTwoFilesOf1000And2000Sectors) {
  const std::string dir = scratch_dir("source_two_files");
  WriteStampedFile(dir + "/a.vob", 0, 1000);
  WriteStampedFile(dir + "/b.vob", 1000, 2000);
  ASSERT_TRUE(Open({dir + "/a.vob", dir + "/b.vob"}, -1));
  EXPECT_EQ(src_get_file_sectors(0), 1000);
  EXPECT_EQ(src_get_file_sectors(1), 2000);
  EXPECT_EQ(src_get_file_sectors(-1), 0);

  std::vector<uint8_t> block(4096);
  struct Case {
    int32_t sector;
    int32_t file;
    int32_t before;
  };
  for (const Case& c : {Case{1500, 1, 1000}, Case{0, 0, 0}, Case{999, 1, 1000}, Case{2997, 1, 1000}}) {
    SCOPED_TRACE(c.sector);
    ASSERT_EQ(src_seek(c.sector), 0);
    EXPECT_EQ(src_get_position(), c.sector);
    ASSERT_EQ(src_read(block.data(), 4096), 4096);
    EXPECT_EQ(SectorStamp(block.data()), uint32_t(c.sector));
    EXPECT_EQ(SectorStamp(block.data() + kSector), uint32_t(c.sector + 1));
    EXPECT_EQ(src_get_file_index(), c.file);
    EXPECT_EQ(src_sectors_before_file(), c.before);
    EXPECT_EQ(src_get_position(), c.sector + 2);
  }
  // Sector 2999 is the last: its block is handed out short, then the end.
  ASSERT_EQ(src_seek(2999), 0);
  ASSERT_EQ(src_read(block.data(), 4096), 2048);
  EXPECT_EQ(SectorStamp(block.data()), 2999u);
  EXPECT_EQ(src_read(block.data(), 4096), 0);
  // Past the end: refused, and nothing is delivered from anywhere else.
  for (int32_t beyond : {3000, 3001, 1 << 30, -1}) {
    EXPECT_EQ(src_seek(beyond), -1) << beyond;
    EXPECT_EQ(src_read(block.data(), 4096), 0) << beyond;
  }
  // A seek after a failed one works again.
  ASSERT_EQ(src_seek(1500), 0);
  ASSERT_EQ(src_read(block.data(), 4096), 4096);
  EXPECT_EQ(SectorStamp(block.data()), 1500u);

  // A later open of fewer files has no sector counts left over from this one.
  ASSERT_TRUE(Open({dir + "/b.vob"}, -1));
  EXPECT_EQ(src_get_file_sectors(0), 2000);
  EXPECT_EQ(src_get_file_sectors(1), 0);
}

TEST_F(SourceReaderTest, ABlockSplitAcrossARefillTakesOnlyBytesTheRefillsMade) {
  const std::string dir = scratch_dir("source_split_block");
  WriteStampedFile(dir + "/a.vob", 0, 32);
  const std::vector<uint8_t> file = read_whole_file(dir + "/a.vob");
  // Preview refills take 16 sectors: 7 blocks and 3072 bytes leave 1024.
  for (int32_t cell_sectors : {17, 18}) {
    SCOPED_TRACE(cell_sectors);
    ScopedTitles titles({{Cell(0, cell_sectors - 1)}}, 1);
    ASSERT_TRUE(Open({dir + "/a.vob"}, 0));
    std::vector<uint8_t> block(4096);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(src_read(block.data(), 4096), 4096);
    ASSERT_EQ(src_read(block.data(), 3072), 3072);
    ASSERT_EQ(src_state.fill - (src_state.read_ptr - src_state.buffer), 1024u);
    const int32_t got = src_read(block.data(), 4096);
    if (cell_sectors == 17) {
      // The refill made 2048 bytes, fewer than the 3072 missing: the title's
      // last bytes go out as a short block, then the end.
      ASSERT_EQ(got, 1024 + 2048);
      EXPECT_EQ(std::memcmp(block.data(), file.data() + 15 * kSector + 1024, 3072), 0);
      EXPECT_EQ(src_read(block.data(), 4096), 0);
    } else {
      ASSERT_EQ(got, 4096);
      EXPECT_EQ(std::memcmp(block.data(), file.data() + 15 * kSector + 1024, 4096), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Angles and cell matching on built title sets

class BuiltVobTest : public SourceReaderTest {
 protected:
  void Write(const std::vector<Pack>& packs) {
    path_ =
        scratch_dir("source_built_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) +
        "/VTS_01_1.VOB";
    ASSERT_TRUE(write_packs(path_, packs));
    sectors_.clear();
    for (const Pack& p : packs) sectors_.insert(sectors_.end(), p.begin(), p.end());
  }
  std::string path_;
  std::vector<uint8_t> sectors_;
};

// Cell 1 (0-2), an interleaved block of three angles in two units each
// (cells 2, 3, 4), cells 5 (15-17) and 6 (18-21). Every pack's stamp is its
// sector.
std::vector<Pack> AngleVob() {
  std::vector<Pack> packs;
  auto unit = [&](uint8_t cell, int data) {
    packs.push_back(nav_pack(1, cell, uint32_t(packs.size())));
    for (int i = 0; i < data; ++i) packs.push_back(video_pack(uint32_t(packs.size())));
  };
  unit(1, 2);
  for (int round = 0; round < 2; ++round)
    for (uint8_t cell = 2; cell <= 4; ++cell) unit(cell, 1);
  unit(5, 2);
  unit(6, 3);
  return packs;
}

std::vector<_CELL_INFO> AngleCells() {
  return {Cell(0, 2, 1, 1, 0x11),  Cell(3, 10, 1, 2, 0x31),  Cell(5, 12, 1, 3, 0x32),
          Cell(7, 14, 1, 4, 0x33), Cell(15, 17, 1, 5, 0x11), Cell(18, 21, 1, 6, 0x11)};
}

TEST_F(BuiltVobTest, AnAngleKeepsOnlyItsCellsOfTheBlock) {
  Write(AngleVob());
  struct Case {
    int32_t angle;
    std::vector<uint32_t> stamps;
    double duration;
  };
  const std::vector<uint32_t> all_cells = {0,  1,  2, 3, 4, 5,  6,  7,  8,  9,  10, 5,  6,  7,  8,  9,  10,
                                           11, 12, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  const std::vector<Case> cases = {
      {1, {0, 1, 2, 3, 4, 9, 10, 15, 16, 17, 18, 19, 20, 21}, 4.0},
      {2, {0, 1, 2, 5, 6, 11, 12, 15, 16, 17, 18, 19, 20, 21}, 4.0},
      {3, {0, 1, 2, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 4.0},
      // An angle above the block's count keeps every cell of it.
      {5, all_cells, 6.0},
      {0, all_cells, 6.0},
  };
  for (const Case& c : cases) {
    for (int streaming : {0, 1}) {
      SCOPED_TRACE("angle " + std::to_string(c.angle) + " streaming " + std::to_string(streaming));
      ScopedTitles titles({AngleCells()});
      ASSERT_TRUE(Open({path_}, 0, c.angle));
      EXPECT_DOUBLE_EQ(titles[0].Duration, c.duration);
      src_set_streaming(streaming);
      std::vector<uint8_t> got = read_all(2048);
      EXPECT_EQ(Stamps(got), c.stamps);
      EXPECT_TRUE(SameBytes(got, oracle_title_bytes(sectors_, titles[0].Cells, 6)));
    }
  }
}

// Byte ranges the block file layer read from ordinary files.
std::vector<std::pair<int64_t, int64_t>> g_reads;
ssize_t RecordingRead(int fd, void* buffer, size_t n, off_t offset) {
  ssize_t got = ::pread(fd, buffer, n, offset);
  if (got > 0) g_reads.emplace_back(offset, offset + got);
  return got;
}

TEST_F(BuiltVobTest, CellsOfOtherAnglesAreNotRead) {
  // Units of 32 sectors, so that chunk reads (16 sectors) never straddle two
  // units: cell 1, three angles in two rounds, cell 5.
  std::vector<Pack> packs;
  auto unit = [&](uint8_t cell) {
    packs.push_back(nav_pack(1, cell, uint32_t(packs.size())));
    for (int i = 0; i < 31; ++i) packs.push_back(video_pack(uint32_t(packs.size())));
  };
  unit(1);
  for (int round = 0; round < 2; ++round)
    for (uint8_t cell = 2; cell <= 4; ++cell) unit(cell);
  unit(5);
  Write(packs);
  ScopedTitles titles({{Cell(0, 31, 1, 1, 0x11), Cell(32, 159, 1, 2, 0x31), Cell(64, 191, 1, 3, 0x32),
                        Cell(96, 223, 1, 4, 0x33), Cell(224, 255, 1, 5, 0x11)}});
  ASSERT_TRUE(Open({path_}, 0, 1));
  g_reads.clear();
  blk_state.system_read = RecordingRead;
  std::vector<uint8_t> got = read_all(2048);
  blk_reset_state();
  std::vector<uint32_t> expected;
  for (uint32_t s : {0u, 32u, 128u, 224u})
    for (uint32_t i = 0; i < 32; ++i) expected.push_back(s + i);
  EXPECT_EQ(Stamps(got), expected);
  // Past angle 1's last unit (sector 159) the next read is cell 5's.
  for (const auto& [from, to] : g_reads)
    EXPECT_FALSE(from < 224 * int64_t(kSector) && to > 160 * int64_t(kSector))
        << "read " << from / 2048 << " .. " << (to - 1) / 2048;
}

TEST_F(BuiltVobTest, ASeekIntoAnAngleBlockReadsTheChosenAngle) {
  Write(AngleVob());
  ScopedTitles titles({AngleCells()});
  ASSERT_TRUE(Open({path_}, 0, 2));
  // Sector 9 lies in the ranges of cells 2, 3 and 4; only cell 3 is read.
  ASSERT_EQ(src_seek(9), 0);
  const std::vector<uint32_t> rest = {11, 12, 15, 16, 17, 18, 19, 20, 21};
  EXPECT_EQ(Stamps(read_all(2048)), rest);
  ASSERT_EQ(src_seek(11), 0);
  EXPECT_EQ(Stamps(read_all(2048)), rest);
}

TEST_F(BuiltVobTest, CellId255AndVobIdFFFFMatchAcrossCells) {
  Write({nav_pack(1, 1, 0), video_pack(1), nav_pack(1, 2, 2), video_pack(3), nav_pack(2, 1, 4), video_pack(5),
         nav_pack(2, 2, 6), video_pack(7)});
  ScopedTitles titles({{Cell(0, 3, 1, 255), Cell(4, 7, 0xFFFF, 2)}});
  ASSERT_TRUE(Open({path_}, 0));
  EXPECT_EQ(Stamps(read_all(2048)), (std::vector<uint32_t>{0, 1, 2, 3, 6, 7}));
}

TEST_F(BuiltVobTest, AnInvalidBlockAtSector0IsSkippedWhileStreamingAndShownInPreview) {
  Pack bad = video_pack(0);
  bad[16] = 0x07;  // not a start code
  std::vector<Pack> packs = {bad};
  for (uint32_t i = 1; i < 40; ++i) packs.push_back(video_pack(i));
  Write(packs);
  ScopedTitles titles({{Cell(0, 39)}});
  {
    // Nothing was handed out before the damage, so there is no gap to tell:
    // the data simply starts after it.
    BoxRecorder boxes;
    ASSERT_TRUE(Open({path_}, 0));
    src_set_streaming(1);
    std::vector<uint8_t> block(4096);
    ASSERT_EQ(src_read(block.data(), 4096), 4096);
    EXPECT_EQ(pack_stamp(block.data()), 1u);
    EXPECT_EQ(pack_stamp(block.data() + kSector), 2u);
    EXPECT_EQ(src_get_error_lba(), 0);
    EXPECT_EQ(src_get_skipped_sectors(), 1);
    EXPECT_TRUE(boxes.texts.empty());
    // A seek starts the count again.
    ASSERT_EQ(src_seek(5), 0);
    EXPECT_EQ(src_get_skipped_sectors(), 0);
  }
  {
    BoxRecorder boxes;
    ASSERT_TRUE(Open({path_}, 0));
    std::vector<uint8_t> block(4096);
    EXPECT_EQ(src_read(block.data(), 4096), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Invalid block or read error");
  }
}

// ---------------------------------------------------------------------------
// Damage while streaming: every good sector is handed on, the bad ones alone
// are skipped, and src_read says -1 once where the data jumps.

// What src_read hands out when read on past its -1 answers.
struct GapRead {
  std::vector<uint8_t> bytes;
  std::vector<size_t> gaps;   // sectors handed out before each -1
  std::vector<int32_t> lbas;  // src_get_error_lba at each -1
};

GapRead ReadThroughGaps() {
  GapRead r;
  std::vector<uint8_t> block(4096);
  for (int answers = 0; answers < 100000; ++answers) {
    const int32_t got = src_read(block.data(), 4096);
    if (got == 0) break;
    if (got < 0) {
      r.gaps.push_back(r.bytes.size() / kSector);
      r.lbas.push_back(src_get_error_lba());
      continue;
    }
    r.bytes.insert(r.bytes.end(), block.begin(), block.begin() + got);
  }
  return r;
}

// Reads of ordinary files, and which byte ranges fail with EIO.
struct FileReads {
  std::vector<std::pair<int64_t, int64_t>> reads;    // offset, size
  std::vector<std::pair<int64_t, int64_t>> failing;  // byte ranges
};
FileReads g_file_reads;
ssize_t DamagedRead(int fd, void* buffer, size_t n, off_t offset) {
  g_file_reads.reads.emplace_back(offset, static_cast<int64_t>(n));
  for (const auto& [from, to] : g_file_reads.failing)
    if (offset < to && offset + static_cast<off_t>(n) > from) {
      errno = EIO;
      return -1;
    }
  return ::pread(fd, buffer, n, offset);
}

// 40 VOBUs of a navigation pack and 15 video packs, one cell; each pack's
// stamp is its sector.
std::vector<Pack> VobuVob() {
  std::vector<Pack> packs;
  for (uint32_t s = 0; s < 640; ++s) packs.push_back(s % 16 == 0 ? nav_pack(1, 1, s) : video_pack(s));
  return packs;
}

TEST_F(BuiltVobTest, StreamingSkipsOnlyTheDamagedSectors) {
  using Range = std::pair<int32_t, int32_t>;  // first sector, count
  struct Case {
    const char* what;
    std::vector<Range> zeroed;
    std::vector<Range> unreadable;
    std::vector<int32_t> garbled;  // a pack whose packet does not start with a start code
    std::vector<size_t> gaps;      // sectors handed out before each -1
    std::vector<int32_t> lbas;     // the first damaged sector of each gap
    int32_t skipped;
    size_t most_small_reads;  // reads other than whole chunks (probes, sector by sector)
  };
  const Case cases[] = {
      {"a zeroed sector", {{100, 1}}, {}, {}, {100}, {100}, 1, 1},
      {"200 zeroed sectors", {{300, 200}}, {}, {}, {300}, {300}, 200, 80},
      {"an unreadable sector", {}, {{100, 1}}, {}, {100}, {100}, 1, 18},
      {"30 unreadable sectors across chunks", {}, {{250, 30}}, {}, {250}, {250}, 30, 3 * 16 + 32},
      {"a garbled pack", {}, {}, {100}, {100}, {100}, 1, 1},
      {"two damaged spots", {{100, 1}, {400, 3}}, {}, {}, {100, 399}, {100, 400}, 4, 4},
      // Nothing handed out before: no gap to tell.
      {"the first sector", {{0, 1}}, {}, {}, {}, {}, 1, 1},
      {"the last 40 sectors", {{600, 40}}, {}, {}, {600}, {600}, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Pack> packs = VobuVob();
    std::vector<bool> damaged(packs.size(), false);
    for (const Range& r : c.zeroed)
      for (int32_t s = r.first; s < r.first + r.second; ++s) {
        packs[size_t(s)].assign(kSector, 0);
        damaged[size_t(s)] = true;
      }
    for (const Range& r : c.unreadable)
      for (int32_t s = r.first; s < r.first + r.second; ++s) damaged[size_t(s)] = true;
    for (int32_t s : c.garbled) {
      packs[size_t(s)][16] = 0x07;
      damaged[size_t(s)] = true;
    }
    Write(packs);
    std::vector<uint32_t> good;
    for (uint32_t s = 0; s < packs.size(); ++s)
      if (!damaged[s]) good.push_back(s);

    ScopedTitles titles({{Cell(0, 639)}});
    BoxRecorder boxes;
    g_file_reads = {};
    for (const Range& r : c.unreadable)
      g_file_reads.failing.emplace_back(int64_t(r.first) * 2048, int64_t(r.first + r.second) * 2048);
    blk_state.system_read = DamagedRead;
    ASSERT_TRUE(Open({path_}, 0, 0, 1));
    src_set_streaming(1);
    const GapRead r = ReadThroughGaps();
    blk_reset_state();
    EXPECT_EQ(Stamps(r.bytes), good);
    EXPECT_EQ(r.gaps, c.gaps);
    EXPECT_EQ(r.lbas, c.lbas);
    EXPECT_EQ(src_get_skipped_sectors(), c.skipped);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    // Good data is read in whole chunks (shorter only at the file's end);
    // only damage costs reads of single sectors.
    size_t small = 0;
    for (const auto& [offset, size] : g_file_reads.reads) small += size <= 2048;
    EXPECT_LE(small, c.most_small_reads);
  }
}

TEST_F(BuiltVobTest, AfterDamageInAnAngleBlockOnlyTheChosenAngleIsKept) {
  // Units of a navigation pack and three video packs: cell 1, three angles
  // in two rounds (cells 2, 3, 4), cell 5.
  std::vector<Pack> packs;
  auto unit = [&](uint8_t cell) {
    packs.push_back(nav_pack(1, cell, uint32_t(packs.size())));
    for (int i = 0; i < 3; ++i) packs.push_back(video_pack(uint32_t(packs.size())));
  };
  unit(1);
  for (int round = 0; round < 2; ++round)
    for (uint8_t cell = 2; cell <= 4; ++cell) unit(cell);
  unit(5);
  // Angle 1's first unit loses its last pack, angle 2's first unit its
  // navigation pack: the read goes on inside angle 2's unit.
  packs[7].assign(kSector, 0);
  packs[8].assign(kSector, 0);
  Write(packs);
  ScopedTitles titles({{Cell(0, 3, 1, 1, 0x11), Cell(4, 19, 1, 2, 0x31), Cell(8, 23, 1, 3, 0x32),
                        Cell(12, 27, 1, 4, 0x33), Cell(28, 31, 1, 5, 0x11)}});
  BoxRecorder boxes;
  ASSERT_TRUE(Open({path_}, 0, 1));
  src_set_streaming(1);
  const GapRead r = ReadThroughGaps();
  // Angle 2's packs after the damage wait for a navigation pack of angle 1.
  EXPECT_EQ(Stamps(r.bytes), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 16, 17, 18, 19, 28, 29, 30, 31}));
  EXPECT_EQ(r.gaps, std::vector<size_t>{7});
  EXPECT_EQ(src_get_skipped_sectors(), 2);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(BuiltVobTest, DamageInAPlainFileTitleSkipsOnlyItsSectors) {
  // Plain files are copied raw: only read errors are damage there.
  const std::string dir = scratch_dir("source_plain_damage");
  WriteStampedFile(dir + "/a.mpg", 0, 100);
  WriteStampedFile(dir + "/b.mpg", 100, 40);
  ScopedTitles titles({{Cell(0, 99), Cell(100, 139)}}, 1);
  BoxRecorder boxes;
  g_file_reads = {};
  // Sector 50 of the first file (the second is shorter).
  g_file_reads.failing = {{50 * 2048, 51 * 2048}};
  blk_state.system_read = DamagedRead;
  ASSERT_TRUE(Open({dir + "/a.mpg", dir + "/b.mpg"}, 0));
  src_set_streaming(1);
  const GapRead r = ReadThroughGaps();
  blk_reset_state();
  std::vector<uint32_t> stamps;
  for (size_t at = 0; at + kSector <= r.bytes.size(); at += kSector) stamps.push_back(SectorStamp(r.bytes.data() + at));
  std::vector<uint32_t> good;
  for (uint32_t s = 0; s < 140; ++s)
    if (s != 50) good.push_back(s);
  EXPECT_EQ(stamps, good);
  EXPECT_EQ(r.gaps, std::vector<size_t>{50});
  EXPECT_EQ(src_get_skipped_sectors(), 1);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(BuiltVobTest, StreamingFillsLeaveRoomForAWholeStep) {
  // One PES packet spanning many packs (not DVD-like, but valid program
  // stream syntax): the step that skips it flushes more than one pack.
  std::vector<Pack> packs;
  for (uint32_t i = 0; i < 1200; ++i) packs.push_back(video_pack(i));
  Write(packs);
  ScopedTitles titles({{Cell(0, 1199)}});
  BoxRecorder boxes;
  ASSERT_TRUE(Open({path_}, 0, 0, 1));
  src_set_streaming(1);
  std::vector<uint8_t> got = read_all();
  EXPECT_TRUE(SameBytes(got, sectors_));
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(src_get_error_lba(), 0);
}

TEST_F(BuiltVobTest, AStepThatFlushesTwoPacksNeverOverflowsAStreamingFill) {
  // Packets that straddle packs (valid program stream syntax, though not
  // DVD's): per three sectors a packet A inside the first, a packet B whose
  // start code straddles into the second and which ends in the third, and a
  // packet C to the third's end. The step that parses B hands over the first
  // and the second sector at once.
  const size_t periods = 700;  // 2100 sectors: a few 1 MB streaming fills
  std::vector<uint8_t> bytes(periods * 3 * kSector, 0x5A);
  auto packet = [&](size_t at, size_t total) {
    bytes[at] = 0;
    bytes[at + 1] = 0;
    bytes[at + 2] = 1;
    bytes[at + 3] = 0xE0;
    bytes[at + 4] = static_cast<uint8_t>((total - 6) >> 8);
    bytes[at + 5] = static_cast<uint8_t>(total - 6);
    bytes[at + 6] = 0x81;
    bytes[at + 7] = 0x00;
    bytes[at + 8] = 0x00;
  };
  for (size_t p = 0; p < periods; ++p) {
    const size_t base = p * 3 * kSector;
    packet(base, 2046);
    packet(base + 2046, 2 + kSector + 100);
    packet(base + 2 * kSector + 100, kSector - 100);
  }
  path_ = scratch_dir("source_straddle") + "/VTS_01_1.VOB";
  ASSERT_TRUE(write_file(path_, bytes.data(), bytes.size()));
  const int32_t last = int32_t(periods * 3) - 1;
  ScopedTitles titles({{Cell(0, last)}});
  for (int streaming : {1, 0}) {
    BoxRecorder boxes;
    ASSERT_TRUE(Open({path_}, 0, 0, 1));
    src_set_streaming(streaming);
    EXPECT_TRUE(SameBytes(read_all(), bytes)) << "streaming " << streaming;
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  }
}

// ---------------------------------------------------------------------------
// Read errors through the disc-image drive

class DriveErrorTest : public SourceReaderTest {
 protected:
  void SetUp() override {
    iso_ = media_path("ntsc.iso");
    if (MediaMissing(iso_)) GTEST_SKIP();
    ASSERT_TRUE(aspi_register_image(kMount, iso_.c_str()));
    ASSERT_NE(src_open_ifo(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO").c_str()), nullptr);
    sectors_ = concat_files(vob_files(media_path("ntsc/VIDEO_TS"), 1));
    // Where the VOB lies in the image: its first sector, whole.
    std::vector<uint8_t> image = read_whole_file(iso_);
    for (size_t at = 0; at + kSector <= image.size(); at += kSector) {
      if (std::memcmp(image.data() + at, sectors_.data(), kSector) == 0 && at + sectors_.size() <= image.size() &&
          std::memcmp(image.data() + at, sectors_.data(), sectors_.size()) == 0) {
        vob_first_ = static_cast<uint32_t>(at / kSector);
        break;
      }
    }
    ASSERT_NE(vob_first_, 0u);
  }
  void TearDown() override {
    SourceReaderTest::TearDown();
    aspi_reset_state();
  }
  bool OpenOnDrive(int32_t title) { return Open({std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB"}, title, 0, 1, 1); }

  static constexpr const char* kMount = "/media/sylvo-test-dvd";
  std::string iso_;
  std::vector<uint8_t> sectors_;
  uint32_t vob_first_ = 0;
};

TEST_F(DriveErrorTest, AReadErrorShowsMessage14InPreview) {
  BoxRecorder boxes;
  const _TITLE_INFO& t = src_titles.Items[0];
  const uint32_t bad = uint32_t(t.Cells[0].FirstSector) + 70;
  ASSERT_TRUE(OpenOnDrive(0));
  EXPECT_EQ(blk_get_drive_access(), 1);
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + bad, 1));
  std::vector<uint8_t> got = read_all();
  const std::vector<uint8_t> oracle = oracle_title_bytes(sectors_, t.Cells, t.CellCount);
  // Everything before the damaged chunk, and nothing after.
  EXPECT_LT(got.size(), size_t(bad) * kSector);
  EXPECT_GT(got.size(), size_t(bad - 32) * kSector);
  EXPECT_TRUE(SameBytes(got, std::vector<uint8_t>(oracle.begin(), oracle.begin() + got.size())));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "Invalid block or read error");
  src_close();
  EXPECT_EQ(blk_get_drive_access(), 0);
}

TEST_F(DriveErrorTest, AReadErrorWhileStreamingSkipsOnlyTheUnreadableSector) {
  BoxRecorder boxes;
  const _TITLE_INFO& t = src_titles.Items[0];
  const uint32_t bad = uint32_t(t.Cells[0].FirstSector) + 70;
  ASSERT_TRUE(OpenOnDrive(0));
  src_set_streaming(1);
  ASSERT_TRUE(aspi_image_set_unreadable(kMount, vob_first_ + bad, 1));
  const GapRead r = ReadThroughGaps();
  // The title's data less the one sector, which lies in its first cell.
  std::vector<uint8_t> expected = oracle_title_bytes(sectors_, t.Cells, t.CellCount);
  const size_t at = size_t(bad - uint32_t(t.Cells[0].FirstSector)) * kSector;
  ASSERT_EQ(std::memcmp(expected.data() + at, sectors_.data() + size_t(bad) * kSector, kSector), 0);
  expected.erase(expected.begin() + std::ptrdiff_t(at), expected.begin() + std::ptrdiff_t(at + kSector));
  EXPECT_TRUE(SameBytes(r.bytes, expected));
  EXPECT_EQ(r.gaps, std::vector<size_t>{at / kSector});
  EXPECT_EQ(r.lbas, std::vector<int32_t>{int32_t(bad)});
  EXPECT_EQ(src_get_skipped_sectors(), 1);
  EXPECT_TRUE(boxes.texts.empty());
  // The chunk that failed is read again sector by sector, the one after the
  // bad sector is probed, and reading goes on in whole chunks from there.
  // (Reads of the VOB's sectors; the file system's own are single sectors too.)
  std::vector<_DRIVE_COMMAND> reads;
  const uint32_t vob_end = vob_first_ + uint32_t(sectors_.size() / kSector);
  for (const _DRIVE_COMMAND& c : aspi_image_commands(kMount))
    if (c.Opcode == 0x28 && c.Lba >= vob_first_ && c.Lba < vob_end) reads.push_back(c);
  size_t single = 0;
  for (const _DRIVE_COMMAND& c : reads) single += c.Count == 1;
  EXPECT_LE(single, 16u + 1u + 1u) << "sector by sector only around the damage";
  bool resumed = false;
  for (const _DRIVE_COMMAND& c : reads) resumed |= c.Lba == vob_first_ + bad + 1 && c.Count == 16;
  EXPECT_TRUE(resumed) << "no chunk read right after the unreadable sector";
}

TEST_F(DriveErrorTest, TheDriveReadsTheSameBytesAsTheFiles) {
  const int32_t title = src_titles.Count - 1;
  const _TITLE_INFO& t = src_titles.Items[title];
  ASSERT_TRUE(OpenOnDrive(title));
  src_set_streaming(1);
  EXPECT_TRUE(SameBytes(read_all(), oracle_title_bytes(sectors_, t.Cells, t.CellCount)));
}

// ---------------------------------------------------------------------------
// Open and close

TEST_F(SourceReaderTest, OpenRefusesWhatItCannotRead) {
  const std::string dir = scratch_dir("source_open");
  WriteStampedFile(dir + "/a.vob", 0, 20);
  ScopedTitles titles({{Cell(0, 19)}, {}});
  {
    BoxRecorder boxes;
    EXPECT_FALSE(Open({dir + "/a.vob", dir + "/missing.vob"}, -1));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Can't read \"" + dir + "/missing.vob\"");
    EXPECT_EQ(src_state.buffer, nullptr);
  }
  EXPECT_FALSE(Open({dir + "/a.vob"}, 2));  // no such title
  EXPECT_FALSE(Open({dir + "/a.vob"}, 1));  // a title without cells
  EXPECT_FALSE(Open({}, -1));
  EXPECT_TRUE(Open({dir + "/a.vob"}, 0, 0, 0));
  EXPECT_EQ(src_state.buffer_size, 1048576);
  EXPECT_TRUE(src_state.is_open);
  // Opening again closes first; closing twice is harmless.
  EXPECT_TRUE(Open({dir + "/a.vob"}, -1, 0, 3));
  EXPECT_EQ(src_state.buffer_size, 3 * 1048576);
  EXPECT_EQ(src_close(), 1);
  EXPECT_EQ(src_close(), 1);
  std::vector<uint8_t> block(4096);
  EXPECT_EQ(src_read(block.data(), 4096), 0);
  EXPECT_EQ(src_seek(0), -1);
  EXPECT_EQ(src_sectors_before_file(), -1);
  EXPECT_EQ(src_get_file_index(), 0);
}

TEST_F(SourceReaderTest, ResetReleasesTheSourceAndGivesTheStartValues) {
  const std::string dir = scratch_dir("source_reset");
  WriteStampedFile(dir + "/a.vob", 0, 40);
  ScopedTitles titles({{Cell(0, 19), Cell(20, 39)}}, 1);
  ASSERT_TRUE(Open({dir + "/a.vob"}, 0));
  src_set_streaming(1);
  std::vector<uint8_t> block(4096);
  ASSERT_EQ(src_read(block.data(), 4096), 4096);
  src_cancel = 1;
  src_reset_state();
  EXPECT_EQ(src_state.buffer, nullptr);
  EXPECT_EQ(src_state.read_ptr, nullptr);
  EXPECT_EQ(src_state.fill, 0u);
  EXPECT_EQ(src_state.buffer_size, 0);
  EXPECT_EQ(src_get_title(), -1);
  EXPECT_EQ(src_state.mode, 1);
  EXPECT_EQ(src_state.path[0], '\0');
  EXPECT_EQ(src_state.file_count, 0);
  EXPECT_EQ(src_get_file_sectors(0), 0);
  EXPECT_EQ(src_get_position(), 0);
  EXPECT_EQ(src_state.cell, 0);
  EXPECT_EQ(src_state.cell_packs, 0u);
  EXPECT_EQ(src_state.streaming, 0);
  EXPECT_EQ(src_state.is_open, 0);
  EXPECT_EQ(src_cancel.load(), 0);
  const _STRIP_SETTINGS& strip = src_state.strip.settings;
  EXPECT_FALSE(strip.IsOpen);
  EXPECT_EQ(strip.Stream, nullptr);
  EXPECT_EQ(strip.Source, src_state.path);
  EXPECT_EQ(strip.Options, 7);
  EXPECT_EQ(src_state.strip.substreams[0x80].OutId, 0x80);
  EXPECT_EQ(src_read(block.data(), 4096), 0);
  EXPECT_EQ(src_seek(0), -1);
  // The reader opens again as after a fresh start.
  ASSERT_TRUE(Open({dir + "/a.vob"}, 0));
  ASSERT_EQ(src_read(block.data(), 4096), 4096);
  EXPECT_EQ(SectorStamp(block.data()), 0u);
  EXPECT_EQ(SectorStamp(block.data() + 2048), 1u);
}

TEST_F(SourceReaderTest, AStopRequestEndsALargeStreamingFill) {
  const std::string dir = scratch_dir("source_cancel");
  WriteStampedFile(dir + "/a.vob", 0, 2048);
  ScopedTitles titles({{Cell(0, 2047)}}, 1);
  ASSERT_TRUE(Open({dir + "/a.vob"}, 0, 0, 20));  // 10240 sectors per refill: progress on
  src_cancel = 1;
  src_set_streaming(1);
  std::vector<uint8_t> block(4096);
  EXPECT_EQ(src_read(block.data(), 4096), 0);
  ASSERT_TRUE(Open({dir + "/a.vob"}, 0, 0, 20));
  EXPECT_EQ(src_cancel.load(), 0);
  src_set_streaming(1);
  EXPECT_EQ(src_read(block.data(), 4096), 4096);
}

}  // namespace
