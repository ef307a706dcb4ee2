// Fuzzes the UDF reader, the check and folder listing of disc images and
// drive files of the block file layer through the image drive held in
// memory.
//
// Input: a flag byte, then the disc from sector 256 on (sectors 0-255 are
// zero). With flag bit 1 set the input first fills sectors 16-47, where the
// volume recognition and the descriptor sequences lie on discs genisoimage
// writes, and then goes on at sector 256. With flag bit 0 clear
// each 512 input bytes become the first 512 bytes of one sector (the rest
// zero), which keeps the seeds small: every descriptor field the reader uses
// lies in a sector's first 512 bytes. With bit 0 set the input holds whole
// 2048-byte sectors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/source/blockfile.h"
#include "engine/source/disc_image.h"
#include "engine/source/drive.h"
#include "engine/source/udf.h"

namespace {

constexpr uint32_t kSector = 2048;
constexpr size_t kMaxSectors = 4096;
const char* const kMount = "/fuzz-disc";

// The image, allocated once: an input writes its sectors and clears them
// again afterwards, so that a run costs what its input holds.
std::vector<uint8_t>& image_buffer() {
  static std::vector<uint8_t> image((256 + kMaxSectors) * kSector, 0);
  return image;
}

constexpr size_t kLowFirst = 16, kLowCount = 32;

// Lays the input out as sectors (16-47 and) 256...; returns the image size
// in bytes.
size_t build_image(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t>& image = image_buffer();
  const size_t piece = (data[0] & 1) != 0 ? kSector : 512;
  const bool low = (data[0] & 2) != 0;
  ++data;
  --size;
  size_t sectors = (size + piece - 1) / piece;
  const size_t low_sectors = low ? std::min(sectors, kLowCount) : 0;
  if (sectors - low_sectors > kMaxSectors) sectors = low_sectors + kMaxSectors;
  for (size_t i = 0; i < sectors; ++i) {
    size_t at = i * piece;
    size_t n = size - at < piece ? size - at : piece;
    const size_t sector = i < low_sectors ? kLowFirst + i : 256 + i - low_sectors;
    std::copy(data + at, data + at + n, image.begin() + static_cast<std::ptrdiff_t>(sector * kSector));
  }
  return (256 + sectors - low_sectors) * kSector;
}

void clear_image(size_t bytes) {
  std::vector<uint8_t>& image = image_buffer();
  std::fill(image.begin() + kLowFirst * kSector, image.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
}

// Walks a directory and the folders directly below it.
void walk(uint32_t address, _UDF_FILE* dir, int depth) {
  int entries = 0;
  while (udf_next_entry(address, dir) != nullptr && ++entries < 256) {
    uint32_t first = 0, last = 0;
    if (!dir->IsDir) {
      udf_file_sectors(address, dir, &first, &last);
    } else if (!dir->IsParent && depth < 2) {
      _UDF_FILE* sub = udf_open_dir(address, dir);
      if (sub != nullptr) walk(address, sub, depth + 1);
      udf_free(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t bytes = build_image(data, size);
  if (bytes == 0) return 0;
  aspi_reset_state();
  if (!aspi_register_image_view(kMount, image_buffer().data(), bytes) || !aspi_load()) {
    aspi_reset_state();
    clear_image(bytes);
    return 0;
  }
  uint32_t address = 0;
  size_t rest = 0;
  if (aspi_drive_address("/fuzz-disc/x", &address, &rest)) {
    for (int mask : {0, 1}) {
      _UDF_FILE* root = udf_open_volume(address, 0, mask);
      if (root != nullptr) walk(address, root, 0);
      udf_free(root);
    }
    for (const char* path : {"/VIDEO_TS/VTS_01_1.VOB", "/video_ts\\video_ts.ifo", "A/B/C/D"}) {
      _UDF_FILE* r = udf_lookup(address, 0, 1, path);
      uint32_t first = 0, last = 0;
      if (r != nullptr) udf_file_sectors(address, r, &first, &last);
      udf_free(r);
    }
    // The check of a disc image opened as a DVD, and its folders listed.
    src_check_registered_image(kMount);
    std::vector<_DISC_ENTRY> entries;
    for (const char* folder : {"/fuzz-disc", "/fuzz-disc/VIDEO_TS", "/fuzz-disc/A/B"})
      src_list_disc_folder(folder, &entries);
    // The block file layer reading the file through the drive.
    blk_set_drive_access(1);
    _BLOCK_FILE* f = blk_open("/fuzz-disc/VIDEO_TS/VTS_01_1.VOB", 0, 0);
    if (f != nullptr) {
      for (int i = 0; i < 64 && blk_next_chunk(f) != -1; ++i) {
      }
      blk_seek(f, -4096, 2);
      uint8_t* p = nullptr;
      uint32_t count = 0;
      f->BufferLen = BLK_CHUNK_SIZE;
      blk_get_bytes(&p, 2048, &count, f);
      blk_close(f);
    }
    blk_set_drive_access(0);
  }
  aspi_reset_state();
  clear_image(bytes);
  return 0;
}
