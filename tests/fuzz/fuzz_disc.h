// Shared by the fuzz targets that read files through the disc-image drive: a
// minimal UDF image (anchor at 256, the volume descriptor sequence at 32-34,
// one partition) holding VIDEO_TS with the given files, each stored whole in
// consecutive sectors. The image is registered without a copy, so it must
// stay alive and unchanged until aspi_clear_images.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_disc {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kPartitionStart = 260;  // partition block 0
constexpr const char* kMount = "/fuzz-drive";

struct DiscFile {
  std::string name;  // name inside VIDEO_TS
  const uint8_t* data;
  size_t size;
  uint32_t first_sector = 0;  // set by Build: the file's first sector on the disc
};

inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// A file entry at `at` of the given type (4 directory, 5 file) with one short
// allocation descriptor for `length` bytes at partition block `block`.
inline void FileEntry(uint8_t* at, uint8_t type, uint32_t length, uint32_t block) {
  Put16(at, 261);
  at[27] = type;
  Put16(at + 34, 0);  // short allocation descriptors
  Put32(at + 56, length);
  Put32(at + 168, 0);
  Put32(at + 172, 8);
  Put32(at + 176, length);
  Put32(at + 180, block);
}

// A file identifier at `at` naming `name` with its entry at partition block
// `entry`; returns its padded length.
inline size_t FileId(uint8_t* at, const std::string& name, uint8_t characteristics, uint32_t entry) {
  Put16(at, 257);
  at[18] = characteristics;
  const size_t id_length = name.empty() ? 0 : name.size() + 1;
  at[19] = static_cast<uint8_t>(id_length);
  Put32(at + 20, kSector);
  Put32(at + 24, entry);
  Put16(at + 36, 0);
  if (!name.empty()) {
    at[38] = 8;
    std::memcpy(at + 39, name.data(), name.size());
  }
  return (38 + id_length + 3) & ~size_t{3};
}

// Lays out the image: partition blocks 0 file set, 1 root entry, 2 root
// directory, 3 VIDEO_TS entry, 4 VIDEO_TS directory, 5.. the files' entries,
// then the files' data.
inline std::vector<uint8_t> Build(std::vector<DiscFile>& files) {
  const uint32_t entries = 5;
  uint32_t block = entries + static_cast<uint32_t>(files.size());
  for (DiscFile& f : files) {
    f.first_sector = kPartitionStart + block;
    block += static_cast<uint32_t>((f.size + kSector - 1) / kSector);
  }
  std::vector<uint8_t> image(static_cast<size_t>(kPartitionStart + block + 1) * kSector, 0);
  auto sector = [&image](uint32_t n) { return image.data() + static_cast<size_t>(n) * kSector; };
  // Anchor: main sequence at 32 (3 sectors), reserve the same.
  uint8_t* anchor = sector(256);
  Put16(anchor, 2);
  Put32(anchor + 16, 3 * kSector);
  Put32(anchor + 20, 32);
  Put32(anchor + 24, 3 * kSector);
  Put32(anchor + 28, 32);
  uint8_t* partition = sector(32);
  Put16(partition, 5);
  Put16(partition + 22, 0);
  Put32(partition + 188, kPartitionStart);
  uint8_t* volume = sector(33);
  Put16(volume, 6);
  volume[84] = 8;
  std::memcpy(volume + 85, "FUZZ", 4);
  Put32(volume + 212, kSector);
  Put32(volume + 252, 0);
  Put16(volume + 256, 0);
  Put16(sector(34), 8);
  uint8_t* file_set = sector(kPartitionStart);
  Put16(file_set, 256);
  Put32(file_set + 404, 1);
  Put16(file_set + 408, 0);
  // Root: the parent entry and VIDEO_TS.
  uint8_t* root = sector(kPartitionStart + 2);
  size_t length = FileId(root, "", 0x0A, 1);
  length += FileId(root + length, "VIDEO_TS", 0x02, 3);
  FileEntry(sector(kPartitionStart + 1), 4, static_cast<uint32_t>(length), 2);
  uint8_t* dir = sector(kPartitionStart + 4);
  length = FileId(dir, "", 0x0A, 1);
  for (size_t i = 0; i < files.size(); ++i) {
    const uint32_t entry = entries + static_cast<uint32_t>(i);
    length += FileId(dir + length, files[i].name, 0, entry);
    FileEntry(sector(kPartitionStart + entry), 5, static_cast<uint32_t>(files[i].size),
              files[i].first_sector - kPartitionStart);
    if (files[i].size > 0) std::memcpy(sector(files[i].first_sector), files[i].data, files[i].size);
  }
  FileEntry(sector(kPartitionStart + 3), 4, static_cast<uint32_t>(length), 4);
  return image;
}

inline std::string PathOf(const std::string& name) { return std::string(kMount) + "/VIDEO_TS/" + name; }

}  // namespace fuzz_disc
