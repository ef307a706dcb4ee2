// Opening IFO files: what fails the open, how the program chain table is
// read (whole, capped, cut to what the file holds) and what src_open_ifo
// shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/source/blockfile.h"
#include "engine/source/ifo.h"
#include "host/hooks.h"
#include "support/ifo_builder.h"
#include "support/testsupport.h"

using sylvo_test::build_ifo;
using sylvo_test::IfoAudioAttr;
using sylvo_test::IfoImage;
using sylvo_test::IfoLayout;
using sylvo_test::put32;
using sylvo_test::simple_pgc;

namespace {

// Resolved once; every file of this test program goes into the same scratch folder.
std::string Dir() {
  static const std::string dir = sylvo_test::scratch_dir("test_ifo_file");
  return dir;
}

// Repeat calls with the default name overwrite the same file.
std::string WriteIfo(const std::vector<uint8_t>& file, const std::string& name = "VTS_01_0.IFO") {
  const std::string path = Dir() + "/" + name;
  EXPECT_TRUE(sylvo_test::write_file(path, file.data(), file.size()));
  return path;
}

// count PGCs of cells cells each, sharing one English AC3 six-channel audio attribute.
IfoImage Titles(int count, int cells) {
  IfoImage image;
  image.audio = {IfoAudioAttr{0, 6, {'e', 'n'}}};
  for (int i = 0; i < count; ++i) image.pgcs.push_back(simple_pgc(cells));
  return image;
}

// Records the error boxes the engine shows.
std::vector<std::string> g_boxes;
// Stands in for the message box: records the text, with null recorded as empty, and answers IDOK
// so nothing waits on a user.
int RecordBox(void*, const char* text, const char*, unsigned) {
  g_boxes.push_back(text ? text : "");
  return IDOK;
}

class IfoFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installing the hook before each test lets tests count boxes; the recorded boxes and the
    // engine's last error start empty.
    MessageBoxHook = RecordBox;
    g_boxes.clear();
    LastEngineError[0] = 0;
  }
  void TearDown() override {
    // Removing the hook and clearing titles keep later tests from seeing this test's state.
    MessageBoxHook = nullptr;
    src_clear_titles();
  }
};

// ---------------------------------------------------------------------------
// Files that do not open

struct BadFile {
  const char* name;
  // Builds the damaged file's bytes.
  std::vector<uint8_t> (*make)();
};

// A well-formed image, one title of two cells, that each bad case alters.
std::vector<uint8_t> Good() { return build_ifo(Titles(1, 2)); }

const BadFile kBadFiles[] = {
    {"Empty", [] { return std::vector<uint8_t>(); }},
    {"MenuIfo",
     [] {
       auto f = Good();
       // The menu IFO magic instead of the title set one.
       std::memcpy(f.data(), "DVDVIDEO-VMG", 12);
       return f;
     }},
    {"TableSectorZero",
     [] {
       auto f = Good();
       // Offset 0xCC holds the sector of the program chain table; sector 0 would be the header
       // itself.
       put32(f, 0xCC, 0);
       return f;
     }},
    {"TableBeyondFile",
     [] {
       auto f = Good();
       // Sector 9 begins at byte 9 * 2048, past the end of this small file.
       put32(f, 0xCC, 9);
       return f;
     }},
    {"TableSectorHuge",
     [] {
       auto f = Good();
       // A sector whose byte offset, 0xFFFFFFFF * 2048, does not fit 32 bits.
       put32(f, 0xCC, 0xFFFFFFFF);
       return f;
     }},
    {"TableHeaderCut",
     [] {
       auto f = Good();
       // The table starts at byte 2048 and its 8-byte header is cut one byte short.
       f.resize(2048 + 7);
       return f;
     }},
    {"HeaderOnlyMagic",
     [] {
       // The right magic with only 300 bytes of zeros behind it.
       std::vector<uint8_t> f(300, 0);
       std::memcpy(f.data(), "DVDVIDEO-VTS", 12);
       return f;
     }},
};

TEST_F(IfoFile, FilesThatDoNotOpen) {
  // Turning drive access on shows whether each open puts it back.
  blk_set_drive_access(1);
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.name);
    const std::string path = WriteIfo(bad.make(), std::string(bad.name) + ".IFO");
    EXPECT_EQ(ifo_open(path.c_str()), nullptr);
    EXPECT_FALSE(ifo_build_titles(path.c_str()));
    // The drive access switch is put back after every open.
    EXPECT_EQ(blk_get_drive_access(), 1);
    g_boxes.clear();
    LastEngineError[0] = 0;
    // src_open_ifo reports the failure with exactly one box and leaves the title list empty.
    EXPECT_EQ(src_open_ifo(path.c_str()), nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], "Failed to open IFO");
    EXPECT_EQ(src_titles.Count, 0);
    EXPECT_EQ(src_titles.Items, nullptr);
  }
  // A missing file fails both ways.
  EXPECT_EQ(ifo_open((Dir() + "/missing.IFO").c_str()), nullptr);
  EXPECT_EQ(src_open_ifo((Dir() + "/missing.IFO").c_str()), nullptr);
  // Puts the block layer back to its defaults for later tests.
  blk_reset_state();
}

// Reads of ordinary files, replaced to see the drive switch while the IFO
// file is read and to fail reads from a given byte offset on.
int g_reads_with_drive_access = 0;
int g_reads = 0;
off_t g_fail_from = -1;
// Counts every read, counts those made while drive access is on, and fails any read whose range
// reaches past g_fail_from; with g_fail_from = 100, a read of more than 100 bytes from offset 0
// fails.
ssize_t WatchedRead(int fd, void* buffer, size_t n, off_t offset) {
  ++g_reads;
  if (blk_get_drive_access()) ++g_reads_with_drive_access;
  if (g_fail_from >= 0 && offset + static_cast<off_t>(n) > g_fail_from) {
    errno = EIO;
    return -1;
  }
  return pread(fd, buffer, n, offset);
}

TEST_F(IfoFile, ReadsAsOrdinaryFileAndFailsOnReadErrors) {
  IfoImage image = Titles(30, 9);  // a table of more than one sector
  // The table starts at sector 2, byte 4096.
  image.table_sector = 2;
  const std::string path = WriteIfo(build_ifo(image));
  // Routes the block layer's reads through WatchedRead.
  blk_state.system_read = WatchedRead;
  blk_set_drive_access(1);
  g_reads = g_reads_with_drive_access = 0;

  g_fail_from = -1;
  EXPECT_TRUE(ifo_build_titles(path.c_str()));
  EXPECT_EQ(src_titles.Count, 30);
  EXPECT_GT(g_reads, 0);
  // No read happens with drive access on, so the IFO is read as an ordinary file with the switch
  // turned off.
  EXPECT_EQ(g_reads_with_drive_access, 0);
  // Header, first table sector, the whole table.
  for (off_t fail_from : {off_t{100}, off_t{4096 + 10}, off_t{4096 + 4000}}) {
    SCOPED_TRACE(fail_from);
    g_fail_from = fail_from;
    // Any failed read fails the open, and the switch is still restored.
    EXPECT_EQ(ifo_open(path.c_str()), nullptr);
    EXPECT_EQ(blk_get_drive_access(), 1);
  }
  g_fail_from = -1;
  // Also takes WatchedRead out again.
  blk_reset_state();
}

TEST_F(IfoFile, NullOrEmptyPathGivesEmptyListWithoutMessage) {
  // A loaded list first, so its clearing is visible.
  ASSERT_NE(src_open_ifo(WriteIfo(Good()).c_str()), nullptr);
  EXPECT_EQ(src_titles.Count, 1);
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(src_open_ifo(path), &src_titles);
    EXPECT_EQ(src_titles.Count, 0);
    EXPECT_EQ(src_titles.Items, nullptr);
    // A null or empty path also counts as success for ifo_build_titles.
    EXPECT_TRUE(ifo_build_titles(path));
  }
  // None of these calls showed a box.
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(IfoFile, OpenedListReplacesThePreviousOne) {
  ASSERT_EQ(src_open_ifo(WriteIfo(build_ifo(Titles(3, 2))).c_str()), &src_titles);
  ASSERT_EQ(src_titles.Count, 3);
  ASSERT_EQ(src_open_ifo(WriteIfo(build_ifo(Titles(1, 5))).c_str()), &src_titles);
  ASSERT_EQ(src_titles.Count, 1);
  // The second open drops the first list and holds only the new title.
  EXPECT_EQ(src_titles.Items[0].CellCount, 5);
  // Cell 4 of a simple PGC ends at sector 4 * 100 + 99 = 499.
  EXPECT_EQ(src_titles.Items[0].Cells[4].LastSector, 499);
}

// ---------------------------------------------------------------------------
// Reading the program chain table

TEST_F(IfoFile, TableLongerThanOneSectorIsReadWhole) {
  // 40 PGCs of 9 cells: about 15 KB of table.
  IfoImage image = Titles(40, 9);
  image.table_sector = 3;
  ASSERT_EQ(src_open_ifo(WriteIfo(build_ifo(image)).c_str()), &src_titles);
  ASSERT_EQ(src_titles.Count, 40);
  const _TITLE_INFO& last = src_titles.Items[39];
  ASSERT_EQ(last.CellCount, 9);
  // Cell 8 starts at 8 * 100 = 800 in every PGC, so intact values in the last PGC show the
  // multi-sector table was read whole.
  EXPECT_EQ(last.Cells[8].FirstSector, 800);
  EXPECT_EQ(last.Cells[8].CellId, 9);
  EXPECT_STREQ(last.Caption, "[39] Length:00:00:09");
}

TEST_F(IfoFile, TableLengthCutToWhatTheFileHolds) {
  IfoLayout layout;
  std::vector<uint8_t> file = build_ifo(Titles(40, 9), &layout);
  // The last PGC's cell position table lies past the file's end.
  const uint32_t cut = layout.pgc[39] + 0xEC + 2 + 9 * 24 + 9 * 4 - 1;
  // Each end address lies beyond the file; the table length is cut to what the file holds.
  for (uint32_t end : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x00100000u}) {
    SCOPED_TRACE(end);
    put32(file, layout.table + 4, end);
    // Only the first resize changes the file; later passes just rewrite the end address.
    file.resize(cut);
    ASSERT_EQ(src_open_ifo(WriteIfo(file).c_str()), &src_titles);
    ASSERT_EQ(src_titles.Count, 40);
    EXPECT_EQ(src_titles.Items[38].Cells[8].FirstSector, 800);
    ASSERT_EQ(src_titles.Items[39].CellCount, 9);
    // PGC 39's cell count still reads, but its cell tables are incomplete, so its cells stay zero.
    EXPECT_EQ(src_titles.Items[39].Cells[8].FirstSector, 0);
  }
}

TEST_F(IfoFile, TableReadStopsAtTheLimit) {
  // A damaged end address in a file that really is that large (sparse).
  IfoLayout layout;
  std::vector<uint8_t> file = build_ifo(Titles(2, 3), &layout);
  // The end address claims a table of about 4 GiB.
  put32(file, layout.table + 4, 0xFFFFFFFF);
  const std::string path = WriteIfo(file, "HUGE.IFO");
  // Grows the file sparsely past the table limit so the file really holds that many bytes.
  std::filesystem::resize_file(path, layout.table + IFO_TABLE_LIMIT + 4096);
  _IFO_FILE* ifo = ifo_open(path.c_str());
  ASSERT_NE(ifo, nullptr);
  EXPECT_EQ(ifo->ProgramChainsSize, IFO_TABLE_LIMIT);
  EXPECT_EQ(ifo_pgc_count(ifo), 2);
  ifo_close(ifo);
  // Removes the large file at once.
  std::filesystem::remove(path);
}

// Every accessor accepts a null handle and returns its empty result.
TEST_F(IfoFile, AccessorsWithoutAFile) {
  EXPECT_FALSE(ifo_check_vts(nullptr));
  EXPECT_EQ(ifo_pgc_count(nullptr), 0);
  EXPECT_EQ(ifo_get_pgc(nullptr, 0).Data, nullptr);
  EXPECT_EQ(ifo_pgc_time(nullptr, 0, nullptr), 0);
  EXPECT_FALSE(ifo_read_cells(nullptr, 0, nullptr));
  ifo_close(nullptr);
  ifo_fill_titles(nullptr);
  EXPECT_EQ(src_titles.Count, 0);
}

TEST_F(IfoFile, BytesPastTheEndAddressAreNotTheTable) {
  IfoLayout layout;
  std::vector<uint8_t> file = build_ifo(Titles(3, 2), &layout);
  // The end address stops inside PGC 2's cell tables; the file goes on.
  put32(file, layout.table + 4, layout.pgc[2] + 0xEC + 8 - layout.table - 1);
  _IFO_FILE* ifo = ifo_open(WriteIfo(file).c_str());
  ASSERT_NE(ifo, nullptr);
  // ProgramChainsSize follows the end address plus one, not the file length.
  EXPECT_EQ(ifo->ProgramChainsSize, layout.pgc[2] + 0xEC + 8 - layout.table);
  EXPECT_EQ(ifo_pgc_count(ifo), 3);
  _CELL_INFO cells[2] = {};
  EXPECT_TRUE(ifo_read_cells(ifo, 1, cells));
  // PGC 2's cell tables cross the end address, so reading its cells fails; index 3 is past the
  // three entries.
  EXPECT_FALSE(ifo_read_cells(ifo, 2, cells));
  EXPECT_FALSE(ifo_read_cells(ifo, 3, cells));
  ifo_close(ifo);
}

TEST_F(IfoFile, ReadTableAndReadAt) {
  IfoImage image = Titles(2, 1);
  image.table_sector = 2;
  std::vector<uint8_t> file = build_ifo(image);
  _BLOCK_FILE* bf = blk_open(WriteIfo(file).c_str(), 0, 0);
  ASSERT_NE(bf, nullptr);
  uint8_t* table = nullptr;
  uint32_t size = 0;
  // Sector 0 is refused and the output pointer stays null.
  EXPECT_FALSE(ifo_read_table(bf, 0, &table, &size));
  EXPECT_EQ(table, nullptr);
  EXPECT_FALSE(ifo_read_table(bf, 3, &table, &size));  // past the file
  ASSERT_TRUE(ifo_read_table(bf, 2, &table, &size));
  // The table size is the big-endian end address in bytes 4 to 7 plus one.
  EXPECT_EQ(size, (uint32_t{table[4]} << 24 | table[5] << 16 | table[6] << 8 | table[7]) + 1);
  EXPECT_EQ(0, std::memcmp(table, file.data() + 4096, size));
  // The caller owns the table and frees it with free.
  std::free(table);
  uint8_t bytes[12];
  // ifo_read_at returns the count of bytes read, and -1 for a negative offset.
  EXPECT_EQ(ifo_read_at(bf, 0, 12, bytes), 12);
  EXPECT_EQ(0, std::memcmp(bytes, "DVDVIDEO-VTS", 12));
  EXPECT_EQ(ifo_read_at(bf, -5, 12, bytes), -1);
  blk_close(bf);
}

TEST_F(IfoFile, TotalLength) {
  IfoImage image = Titles(3, 2);
  // PGC 1 gets a time of 01:02:03, which is 3723 seconds.
  image.pgcs[1].time = {0x01, 0x02, 0x03, 0x00};
  // PGC 2 grows to seven cells, so the cells total 2 + 2 + 7 = 11.
  image.pgcs[2].cells.resize(7, image.pgcs[2].cells[0]);
  int32_t seconds = -1, cells = -1, pgcs = -1;
  ASSERT_TRUE(ifo_total_length(WriteIfo(build_ifo(image)).c_str(), &seconds, &cells, &pgcs));
  EXPECT_EQ(seconds, 3723);
  EXPECT_EQ(cells, 11);
  EXPECT_EQ(pgcs, 3);
  // A missing file gives false.
  EXPECT_FALSE(ifo_total_length((Dir() + "/missing.IFO").c_str(), &seconds, &cells, &pgcs));
}

}  // namespace
