// Block file layer over ordinary files: chunking, ':' lists, whole-sector
// list files, short and interrupted reads, read errors, seeks and 64-bit sizes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/source/blockfile.h"
#include "support/testsupport.h"

namespace {

using sylvo_test::scratch_dir;

// Content that tells every byte position of every file apart.
uint8_t pattern(int file, int64_t pos) {
  return static_cast<uint8_t>(pos * 7 + pos / 2048 * 13 + file * 101 + (pos >> 16));
}

std::vector<uint8_t> make_bytes(int file, int64_t size) {
  std::vector<uint8_t> v(static_cast<size_t>(size));
  for (int64_t i = 0; i < size; ++i) v[static_cast<size_t>(i)] = pattern(file, i);
  return v;
}

std::string make_file(const std::string& dir, int file, int64_t size) {
  std::string path = dir + "/f" + std::to_string(file) + ".vob";
  auto bytes = make_bytes(file, size);
  EXPECT_TRUE(sylvo_test::write_file(path, bytes.data(), bytes.size()));
  return path;
}

std::string list_text(const std::vector<std::string>& names) {
  std::string text = ":";
  for (const auto& n : names) {
    text += n;
    text.push_back('\0');
  }
  text.push_back('\0');
  return text;
}

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Reads the whole stream through blk_get_bytes in pieces of `piece` bytes.
std::vector<uint8_t> read_all(_BLOCK_FILE* f, uint32_t piece, int* max_open = nullptr) {
  std::vector<uint8_t> out;
  for (int guard = 0; guard < 1000000; ++guard) {
    uint8_t* p = nullptr;
    uint32_t count = 0;
    int32_t status = blk_get_bytes(&p, piece, &count, f);
    if (max_open) *max_open = std::max(*max_open, open_descriptors());
    out.insert(out.end(), p, p + count);
    if (status != 0 || count == 0) break;
  }
  return out;
}

// Restores the ordinary read call after a test that replaced it.
struct ReadHook {
  explicit ReadHook(BlkReadFunction f) { blk_state.system_read = f; }
  ~ReadHook() { blk_reset_state(); }
};

TEST(BlockFileChunks, FileSizesGiveTheSpecifiedChunksAndStatuses) {
  struct Case {
    int64_t size;
    std::vector<uint32_t> chunks;
  };
  const Case cases[] = {
      {70000, {32768, 32768, 4464}}, {65536, {32768, 32768}}, {32767, {32767}}, {1, {1}}, {0, {}},
  };
  std::string dir = scratch_dir("blockfile_chunks");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string path = make_file(dir, 1, c.size);
    _BLOCK_FILE* f = blk_open(path.c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FileSize, c.size);
    std::vector<uint8_t> got;
    for (uint32_t expected : c.chunks) {
      ASSERT_EQ(blk_next_chunk(f), 0);
      EXPECT_EQ(f->BufferLen, expected);
      got.insert(got.end(), f->Buffer, f->Buffer + f->BufferLen);
    }
    EXPECT_EQ(blk_next_chunk(f), -1);
    EXPECT_EQ(blk_next_chunk(f), -1);  // the end stays the end
    EXPECT_EQ(got, make_bytes(1, c.size));
    blk_close(f);
  }
}

TEST(BlockFileChunks, GetBytesNeverCrossesAChunk) {
  std::string dir = scratch_dir("blockfile_getbytes");
  std::string path = make_file(dir, 2, 70000);
  _BLOCK_FILE* f = blk_open(path.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  uint8_t* p;
  uint32_t count;
  ASSERT_EQ(blk_get_bytes(&p, 30720, &count, f), 0);  // loads the first chunk
  EXPECT_EQ(count, 30720u);
  EXPECT_EQ(blk_get_bytes(&p, 4096, &count, f), 0);  // 2048 left in the chunk
  EXPECT_EQ(count, 2048u);
  EXPECT_EQ(f->AtEnd, 1);
  EXPECT_EQ(p[0], pattern(2, 30720));
  // A single file goes on with its next chunk.
  EXPECT_EQ(blk_get_bytes(&p, 2048, &count, f), 0);
  EXPECT_EQ(count, 2048u);
  EXPECT_EQ(p[0], pattern(2, 32768));
  blk_close(f);
}

TEST(BlockFileOpen, RefusedTexts) {
  std::string dir = scratch_dir("blockfile_open");
  const std::string no_names(":\0\0", 3);
  EXPECT_EQ(blk_open(no_names.c_str(), 0, 0), nullptr);
  EXPECT_EQ(blk_open((dir + "/missing.vob").c_str(), 0, 0), nullptr);
  EXPECT_EQ(blk_open(dir.c_str(), 0, 0), nullptr);  // a folder is no file
  EXPECT_EQ(blk_open(nullptr, 0, 0), nullptr);
  std::string path = make_file(dir, 1, 100);
  EXPECT_EQ(blk_open(path.c_str(), 1, 0), nullptr);  // no write mode
  blk_close(nullptr);

  std::vector<std::string> names(BLK_MAX_LIST_FILES, path);
  _BLOCK_FILE* f = blk_open(list_text(names).c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ListCount, BLK_MAX_LIST_FILES);
  EXPECT_STREQ(f->Path, (":" + path).c_str());
  blk_close(f);
  names.push_back(path);
  EXPECT_EQ(blk_open(list_text(names).c_str(), 0, 0), nullptr);
}

// A list reads as the concatenation of its files' whole sectors; a name that
// does not open is skipped; at most one of its files is open at a time.
TEST(BlockFileList, ReadsFilesBackToBack) {
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;  // -1: a name that does not open
    uint32_t piece;
  };
  const Case cases[] = {
      {"1000 + 2000 sectors", {1000 * 2048, 2000 * 2048}, 2048},
      {"middle name missing", {70000 / 2048 * 2048, -1, 3 * 2048}, 2048},
      {"odd sizes keep whole sectors", {5000, 2048 * 16 + 1, 2047, 4096}, 2048},
      {"first and last missing", {-1, 32768, -1}, 2048},
      {"empty files", {0, 2048, 0, 0, 2048}, 2048},
      {"every name missing", {-1, -1}, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = scratch_dir("blockfile_list");
    std::vector<std::string> names;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      if (c.sizes[i] < 0) {
        names.push_back(dir + "/missing" + std::to_string(i));
        continue;
      }
      names.push_back(make_file(dir, static_cast<int>(i), c.sizes[i]));
      auto bytes = make_bytes(static_cast<int>(i), c.sizes[i] / 2048 * 2048);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    int base = open_descriptors();
    _BLOCK_FILE* f = blk_open(list_text(names).c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(open_descriptors(), base);  // a list opens its first file on the first load
    int max_open = 0;
    std::vector<uint8_t> got = read_all(f, c.piece, &max_open);
    EXPECT_LE(max_open, base + 1);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    blk_close(f);
    EXPECT_EQ(open_descriptors(), base);
  }
}

// Opening another file into the record (as the source reader does when it
// seeks into another file of the list) closes the one open before.
TEST(BlockFileList, OpeningAnotherFileClosesTheFirst) {
  std::string dir = scratch_dir("blockfile_reopen");
  std::string a = make_file(dir, 0, 3 * 2048 + 5);
  std::string b = make_file(dir, 1, 2 * 2048 + 7);
  int base = open_descriptors();
  _BLOCK_FILE* f = blk_open(list_text({a, b}).c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(f->BufferLen, 3u * 2048);  // whole sectors of a list file
  EXPECT_EQ(open_descriptors(), base + 1);
  f->ListIndex = 2;
  ASSERT_TRUE(blk_open_input_file(b.c_str(), f));
  EXPECT_EQ(open_descriptors(), base + 1);
  EXPECT_EQ(f->FileSize, 2 * 2048 + 7);
  EXPECT_EQ(blk_seek(f, 0, 2), 2 * 2048);  // the end of its whole sectors
  EXPECT_FALSE(blk_open_input_file((dir + "/missing").c_str(), f));
  EXPECT_EQ(open_descriptors(), base);
  EXPECT_EQ(blk_next_chunk(f), -1);
  blk_close(f);
  EXPECT_EQ(open_descriptors(), base);
}

// pread that hands out at most 1000 bytes and is interrupted every third call.
ssize_t short_and_interrupted(int fd, void* buffer, size_t n, off_t offset) {
  static int calls = 0;
  if (++calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::pread(fd, buffer, n < 1000 ? n : 1000, offset);
}

TEST(BlockFileReads, ShortAndInterruptedReadsAreNotTheEnd) {
  std::string dir = scratch_dir("blockfile_short");
  std::string a = make_file(dir, 0, 70000);
  std::string b = make_file(dir, 1, 4 * 2048);
  ReadHook hook(short_and_interrupted);

  _BLOCK_FILE* f = blk_open(a.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  std::vector<uint32_t> chunks;
  while (blk_next_chunk(f) == 0) chunks.push_back(f->BufferLen);
  EXPECT_EQ(chunks, (std::vector<uint32_t>{32768, 32768, 4464}));
  blk_close(f);

  f = blk_open(list_text({a, b}).c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> expected = make_bytes(0, 70000 / 2048 * 2048);
  auto tail = make_bytes(1, 4 * 2048);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(read_all(f, 2048) == expected);
  blk_close(f);

  f = blk_open(a.c_str(), 0, 0);
  std::vector<uint8_t> buffer(60000);
  EXPECT_EQ(blk_read(f, buffer.data(), 60000), 60000);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), make_bytes(0, 60000).begin()));
  blk_close(f);
}

// pread that fails with EIO for reads that start in [4096, 8192) of a file.
ssize_t failing_read(int fd, void* buffer, size_t n, off_t offset) {
  if (offset >= 32768 && offset < 65536) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, n, offset);
}

TEST(BlockFileReads, ReadErrorEndsTheFile) {
  std::string dir = scratch_dir("blockfile_error");
  std::string a = make_file(dir, 0, 4 * 32768);
  std::string b = make_file(dir, 1, 2048);
  ReadHook hook(failing_read);

  // A single file: -2 once with an empty chunk, then the end.
  _BLOCK_FILE* f = blk_open(a.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(blk_next_chunk(f), -2);
  EXPECT_EQ(f->BufferLen, 0u);
  EXPECT_EQ(f->AtEnd, 1);
  EXPECT_EQ(blk_next_chunk(f), -1);
  blk_close(f);

  // In a list the next load goes on with the next file.
  int base = open_descriptors();
  f = blk_open(list_text({a, b}).c_str(), 0, 0);
  uint8_t* p;
  uint32_t count;
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(blk_next_chunk(f), -2);
  EXPECT_EQ(blk_get_bytes(&p, 2048, &count, f), 0);
  EXPECT_EQ(count, 2048u);
  EXPECT_EQ(p[5], pattern(1, 5));
  EXPECT_EQ(open_descriptors(), base + 1);  // the failed file was closed
  EXPECT_EQ(blk_get_bytes(&p, 2048, &count, f), -1);
  blk_close(f);

  EXPECT_EQ(blk_read(nullptr, p, 10), -1);
}

// pread that fails with EIO for any read that touches sector 20 (bytes
// [40960, 43008)) of a file.
ssize_t one_bad_sector(int fd, void* buffer, size_t n, off_t offset) {
  const off_t from = 20 * 2048, to = 21 * 2048;
  if (offset < to && offset + static_cast<off_t>(n) > from) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, n, offset);
}

TEST(BlockFileReads, AnUnreadableSectorCostsOnlyItself) {
  std::string dir = scratch_dir("blockfile_bad_sector");
  // 40 sectors and a partial one.
  const int64_t size = 40 * 2048 + 500;
  std::string a = make_file(dir, 0, size);
  const std::vector<uint8_t> bytes = make_bytes(0, size);
  ReadHook hook(one_bad_sector);
  for (int list = 0; list < 2; ++list) {
    SCOPED_TRACE(list ? "list" : "single file");
    std::string b = make_file(dir, 1, 4096);
    _BLOCK_FILE* f = blk_open(list ? list_text({a, b}).c_str() : a.c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    // Everything but sector 20 comes out, a sector at a time (a list's files
    // give whole sectors only).
    std::vector<uint8_t> got;
    int refused = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      uint8_t* p = nullptr;
      uint32_t count = 0;
      const int32_t status = blk_get_bytes(&p, 2048, &count, f);
      if (status == -2) {
        ++refused;
        EXPECT_EQ(count, 0u);
        // The caller moves past the sector: the rest of the chunk.
        f->BufferPos += 2048;
        continue;
      }
      if (status == -1 && count == 0) break;
      got.insert(got.end(), p, p + count);
      if (count < 2048 && !list) break;
    }
    std::vector<uint8_t> want(bytes.begin(), bytes.begin() + 20 * 2048);
    want.insert(want.end(), bytes.begin() + 21 * 2048, list ? bytes.begin() + 40 * 2048 : bytes.end());
    if (list) {
      // Appended one by one: GCC 12's -Warray-bounds misreads a range insert here.
      const std::vector<uint8_t> second = make_bytes(1, 4096);
      std::copy(second.begin(), second.end(), std::back_inserter(want));
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    blk_close(f);
  }
}

TEST(BlockFileState, ResetGivesOrdinaryReadsWithDriveAccessOff) {
  std::string dir = scratch_dir("blockfile_reset");
  std::string a = make_file(dir, 0, 2 * 32768);
  blk_state.system_read = failing_read;
  blk_set_drive_access(1);
  blk_reset_state();
  EXPECT_EQ(blk_get_drive_access(), 0);
  _BLOCK_FILE* f = blk_open(a.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Extent, nullptr);
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(blk_next_chunk(f), 0);  // the range the replaced read failed
  EXPECT_EQ(f->BufferLen, 32768u);
  EXPECT_EQ(f->Buffer[100], pattern(0, 32768 + 100));
  blk_close(f);
}

TEST(BlockFileSeek, OrdinaryFilePositions) {
  std::string dir = scratch_dir("blockfile_seek");
  std::string path = make_file(dir, 3, 10000);
  _BLOCK_FILE* f = blk_open(path.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  struct Case {
    int64_t offset;
    int32_t origin;
    int64_t result;
    int32_t sector;
  };
  const Case cases[] = {
      {5000, 0, 5000, 2}, {100, 1, 5100, 2},  {-6000, 1, -1, 2},  {-2000, 2, 8000, 3},
      {0, 2, 10000, 4},   {-10001, 2, -1, 4}, {4096, 0, 4096, 2}, {7, 3, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "/" << c.origin);
    EXPECT_EQ(blk_seek(f, c.offset, c.origin), c.result);
    EXPECT_EQ(f->SectorPos, c.sector);
  }
  uint8_t buffer[16];
  ASSERT_EQ(blk_seek(f, 9990, 0), 9990);
  EXPECT_EQ(blk_read(f, buffer, 16), 10);
  EXPECT_EQ(buffer[0], pattern(3, 9990));
  EXPECT_EQ(blk_read(f, buffer, 16), 0);
  ASSERT_EQ(blk_seek(f, 20000, 0), 20000);  // past the end: reads give nothing
  EXPECT_EQ(blk_read(f, buffer, 16), 0);
  blk_close(f);
}

// A title set larger than 4 GB: sizes and offsets do not wrap.
TEST(BlockFileSeek, SizesAndOffsetsAre64Bit) {
  std::string dir = scratch_dir("blockfile_large");
  std::string path = dir + "/large.vob";
  const int64_t size = 5LL << 30;
  const int64_t at = (9LL << 29) + 2048 * 3;  // 4.5 GB + 3 sectors
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse
  const char mark[] = "deep inside";
  ASSERT_EQ(::pwrite(fd, mark, sizeof(mark), at), static_cast<ssize_t>(sizeof(mark)));
  ::close(fd);

  _BLOCK_FILE* f = blk_open(path.c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FileSize, size);
  EXPECT_EQ(blk_seek(f, at, 0), at);
  EXPECT_EQ(f->SectorPos, static_cast<int32_t>(at / 2048));
  char buffer[sizeof(mark)] = {};
  EXPECT_EQ(blk_read(f, buffer, sizeof(buffer)), static_cast<int32_t>(sizeof(mark)));
  EXPECT_STREQ(buffer, mark);
  EXPECT_EQ(blk_seek(f, 0, 2), size);
  // The chunk at that position, as the source reader loads it after a seek.
  ASSERT_EQ(blk_seek(f, at, 0), at);
  f->BufferLen = BLK_CHUNK_SIZE;
  EXPECT_EQ(blk_next_chunk(f), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(f->Buffer), mark);
  blk_close(f);
  ::unlink(path.c_str());
}

// A seek inside a list file after its data was used up reads from there again
// instead of moving on to the next file.
TEST(BlockFileSeek, SeekInListFileAfterItsEnd) {
  std::string dir = scratch_dir("blockfile_listseek");
  std::string a = make_file(dir, 0, 2 * 2048);
  std::string b = make_file(dir, 1, 2 * 2048);
  _BLOCK_FILE* f = blk_open(list_text({a, b}).c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  uint8_t* p;
  uint32_t count;
  EXPECT_EQ(blk_get_bytes(&p, 4096, &count, f), 0);
  EXPECT_EQ(count, 4096u);
  ASSERT_EQ(blk_next_chunk(f), 0);  // moves on to the second file
  EXPECT_EQ(f->ListIndex, 2);
  ASSERT_EQ(blk_seek(f, 2048, 0), 2048);
  f->BufferLen = BLK_CHUNK_SIZE;
  ASSERT_EQ(blk_next_chunk(f), 0);
  EXPECT_EQ(f->BufferLen, 2048u);
  EXPECT_EQ(f->Buffer[0], pattern(1, 2048));
  blk_close(f);
}

}  // namespace
