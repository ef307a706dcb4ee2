// UDF reader (ECMA-167 part 3 volume structure, part 4 file structure, as
// restricted by OSTA UDF 1.02 on DVD-Video discs).
#include "engine/source/udf.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "engine/bytes.h"
#include "engine/source/drive.h"

namespace {

constexpr uint32_t SECTOR = 2048;
// Sector of the first anchor volume descriptor pointer (ECMA-167 3/8.4.2.1).
constexpr uint32_t ANCHOR_SECTOR = 256;
// A descriptor sequence longer than this is damaged: real ones take 16-32.
constexpr uint32_t MAX_SEQUENCE_SECTORS = 64;
// A directory longer than this (some 10000 entries) is damaged: a DVD's
// hold a few dozen.
constexpr uint32_t MAX_DIR_SECTORS = 256;

enum : uint16_t {
  TAG_ANCHOR = 2,
  TAG_PARTITION = 5,
  TAG_LOGICAL_VOLUME = 6,
  TAG_TERMINATOR = 8,
  TAG_FILE_SET = 256,
  TAG_FILE_IDENTIFIER = 257,
  TAG_FILE_ENTRY = 261,
};

constexpr uint8_t FILE_TYPE_DIRECTORY = 4;
// File characteristics of an identifier (ECMA-167 4/14.4.3).
constexpr uint8_t FID_DIRECTORY = 0x02;
constexpr uint8_t FID_DELETED = 0x04;
constexpr uint8_t FID_PARENT = 0x08;
constexpr size_t FILE_ENTRY_FIXED = 176;  // bytes before the extended attributes
constexpr size_t FID_FIXED = 38;          // bytes before the implementation use

// Little-endian reads inside a buffer of known length (the engine's bounded
// byte reader); a field that does not lie wholly inside reads as 0 and
// clears ok.
struct Bytes {
  const uint8_t* data;
  size_t length;
  bool ok = true;

  uint32_t u8(size_t at) { return read(at, 1); }
  uint32_t u16(size_t at) { return read(at, 2); }
  uint32_t u32(size_t at) { return read(at, 4); }
  uint64_t u64(size_t at) { return u32(at) | static_cast<uint64_t>(u32(at + 4)) << 32; }
  bool inside(size_t at, size_t n) {
    if (!ByteView{data, length}.has(at, n)) {
      ok = false;
      return false;
    }
    return true;
  }
  uint32_t read(size_t at, size_t n) { return inside(at, n) ? ByteView{data, length}.le(at, n) : 0; }
};

struct Sector {
  uint8_t data[SECTOR];
  Bytes bytes() const { return Bytes{data, SECTOR}; }
  uint16_t tag() const { return static_cast<uint16_t>(data[0] | data[1] << 8); }
};

// Reads one absolute sector (base + block, which must fit 32 bits).
bool read_sector(uint32_t address, uint64_t base, uint64_t block, Sector* out) {
  uint64_t lba = base + block;
  if (lba > 0xFFFFFFFFull) return false;
  return aspi_read_sectors(address, static_cast<uint32_t>(lba), 1, SECTOR, out->data, nullptr) == SS_COMP;
}

// What the volume descriptor sequences give.
struct Volume {
  bool have_partition = false;
  bool have_volume = false;
  uint32_t partition_start = 0;
  uint32_t file_set_block = 0;
  char name[256] = {};
};

// Walks one volume descriptor sequence (ECMA-167 3/8.4.2): `length` bytes
// from sector `location`, at most MAX_SEQUENCE_SECTORS.
void walk_sequence(uint32_t address, uint32_t length, uint32_t location, uint32_t partition, Volume* v) {
  if (length == 0) return;
  uint32_t sectors = (length - 1) / SECTOR + 1;
  if (sectors > MAX_SEQUENCE_SECTORS) sectors = MAX_SEQUENCE_SECTORS;
  Sector s;
  for (uint32_t i = 0; i < sectors && !(v->have_partition && v->have_volume); ++i) {
    uint16_t tag = read_sector(address, location, i, &s) ? s.tag() : 0;
    Bytes b = s.bytes();
    if (tag == TAG_TERMINATOR) break;
    if (tag == TAG_PARTITION && !v->have_partition && b.u16(22) == partition) {
      v->partition_start = b.u32(188);
      v->have_partition = true;
    } else if (tag == TAG_LOGICAL_VOLUME && !v->have_volume && b.u32(212) == SECTOR && b.u16(256) == partition) {
      udf_decode_name(s.data + 84, 128, v->name);
      v->file_set_block = b.u32(252);
      v->have_volume = true;
    }
  }
}

// Reads the file entry an ICB block names; false unless it is one.
bool read_file_entry(uint32_t address, uint32_t partition_start, uint32_t block, Sector* s) {
  return read_sector(address, partition_start, block, s) && s->tag() == TAG_FILE_ENTRY;
}

int32_t clamp_length(uint64_t length) { return length > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(length); }

_UDF_FILE* new_record() {
  auto* r = static_cast<_UDF_FILE*>(std::calloc(1, sizeof(_UDF_FILE)));
  if (r != nullptr) r->SectorSize = SECTOR;
  return r;
}

// Fills a directory record's extent and length from its file entry.
bool set_directory(_UDF_FILE* r, const Sector& entry) {
  Bytes b = entry.bytes();
  if (b.u8(27) != FILE_TYPE_DIRECTORY) return false;
  uint32_t first = 0, last = 0;
  if (!udf_file_extent(entry.data, SECTOR, SECTOR, r->LengthMask, &first, &last)) return false;
  r->FirstSector = first;
  r->LastSector = last;
  r->BytesLeft = clamp_length(b.u64(56));
  r->IsDir = 1;
  r->IsParent = 0;
  return true;
}

// Splits off the first component of a '/' or '\' separated path.
const char* next_component(const char* path, size_t* length) {
  while (*path == '/' || *path == '\\') ++path;
  size_t n = 0;
  while (path[n] != '\0' && path[n] != '/' && path[n] != '\\') ++n;
  *length = n;
  return path;
}

// Bytes of the current file identifier descriptor, padded to 4.
size_t fid_length(const uint8_t* fid) {
  Bytes b{fid, FID_FIXED};
  return (FID_FIXED + b.u16(36) + b.u8(19) + 3) & ~static_cast<size_t>(3);
}

}  // namespace

const char* udf_decode_name(const uint8_t* s, size_t length, char* out) {
  size_t n = 0;
  if (s != nullptr && length > 1) {
    if (s[0] == 16) {
      for (size_t i = 1; i + 1 < length && n < 255; i += 2) out[n++] = static_cast<char>(s[i + 1]);
    } else {
      for (size_t i = 1; i < length && n < 255; ++i) out[n++] = static_cast<char>(s[i]);
    }
  }
  out[n] = '\0';
  return out;
}

bool udf_file_extent(const uint8_t* entry, size_t entry_length, uint32_t sector_size, uint32_t mask, uint32_t* first,
                     uint32_t* last) {
  if (entry == nullptr || sector_size == 0) return false;
  Bytes b{entry, entry_length};
  uint32_t ea_length = b.u32(168);
  uint32_t ad_length = b.u32(172);
  uint32_t type = b.u16(34) & 7;
  if (!b.ok || ad_length == 0) return false;
  size_t at = FILE_ENTRY_FIXED + static_cast<size_t>(ea_length);
  size_t descriptor_size;
  size_t location_at;
  switch (type) {
    case 0:
      descriptor_size = 8;
      location_at = 4;
      break;  // short_ad (4/14.14.1)
    case 1:
      descriptor_size = 16;
      location_at = 4;
      break;  // long_ad (4/14.14.2)
    case 2:
      descriptor_size = 20;
      location_at = 12;
      break;                // ext_ad (4/14.14.3)
    default: return false;  // embedded data, or damage
  }
  // The whole descriptor area, and the first descriptor, lie inside the entry.
  if (!b.inside(at, ad_length) || ad_length < descriptor_size) return false;
  uint32_t length = b.u32(at) & mask;
  uint32_t location = b.u32(at + location_at);
  if (length == 0) {
    // An empty extent is an empty file: no sector at all.
    *first = location;
    *last = location - 1;
    return true;
  }
  uint64_t end = static_cast<uint64_t>(location) + (length - 1) / sector_size;
  if (end > 0xFFFFFFFFull) return false;
  *first = location;
  *last = static_cast<uint32_t>(end);
  return true;
}

_UDF_FILE* udf_open_volume(uint32_t address, uint32_t partition, int mask_flag) {
  uint32_t last_lba = 0, block_length = 0;
  if (!aspi_read_capacity(address, &last_lba, &block_length)) return nullptr;
  if (block_length != SECTOR || last_lba < ANCHOR_SECTOR) return nullptr;

  // ECMA-167 3/8.4.2.1: an anchor at 256, else one at the last sector.
  Sector s;
  if (!read_sector(address, ANCHOR_SECTOR, 0, &s) || s.tag() != TAG_ANCHOR) {
    if (!read_sector(address, last_lba, 0, &s) || s.tag() != TAG_ANCHOR) return nullptr;
  }
  Bytes anchor = s.bytes();
  const uint32_t main_length = anchor.u32(16), main_location = anchor.u32(20);
  const uint32_t reserve_length = anchor.u32(24), reserve_location = anchor.u32(28);

  Volume v;
  walk_sequence(address, main_length, main_location, partition, &v);
  if (!(v.have_partition && v.have_volume)) walk_sequence(address, reserve_length, reserve_location, partition, &v);
  if (!(v.have_partition && v.have_volume)) return nullptr;

  // File set descriptor (4/14.1) and the root directory's file entry.
  if (!read_sector(address, v.partition_start, v.file_set_block, &s) || s.tag() != TAG_FILE_SET) return nullptr;
  Bytes fsd = s.bytes();
  if (fsd.u16(408) != partition) return nullptr;
  const uint32_t root_block = fsd.u32(404);
  if (!read_file_entry(address, v.partition_start, root_block, &s)) return nullptr;

  _UDF_FILE* root = new_record();
  if (root == nullptr) return nullptr;
  std::memcpy(root->Name, v.name, sizeof(root->Name));
  root->PartitionStart = v.partition_start;
  // ECMA-167 4/14.14.1.1: the top two bits of an extent length are its type.
  root->LengthMask = mask_flag ? 0x3FFFFFFF : 0x7FFFFFFF;
  if (!set_directory(root, s)) {
    udf_free(root);
    return nullptr;
  }
  return root;
}

_UDF_FILE* udf_next_entry(uint32_t address, _UDF_FILE* dir) {
  if (dir == nullptr) return nullptr;
  if (dir->BytesLeft <= 0) {
    dir->Fid = nullptr;
    return nullptr;
  }
  size_t at;
  if (dir->Fid != nullptr) {
    at = static_cast<size_t>(dir->Fid - dir->DirBuffer) + fid_length(dir->Fid);
  } else {
    if (dir->DirBuffer == nullptr) {
      uint32_t sectors = dir->LastSector - dir->FirstSector + 1;
      if (sectors == 0 || sectors > MAX_DIR_SECTORS) return nullptr;
      auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(sectors) * SECTOR));
      if (buffer == nullptr) return nullptr;
      uint64_t lba = static_cast<uint64_t>(dir->PartitionStart) + dir->FirstSector;
      if (lba > 0xFFFFFFFFull ||
          aspi_read_sectors(address, static_cast<uint32_t>(lba), sectors, SECTOR, buffer, nullptr) != SS_COMP) {
        std::free(buffer);
        return nullptr;
      }
      dir->DirBuffer = buffer;
      dir->DirLength = sectors * SECTOR;
      if (static_cast<uint32_t>(dir->BytesLeft) > dir->DirLength) dir->BytesLeft = static_cast<int32_t>(dir->DirLength);
    }
    at = 0;
  }
  // The entry, with its identifier, lies inside the directory's data bytes
  // not yet walked (which never reach past the buffer).
  const size_t left = dir->DirLength >= at ? dir->DirLength - at : 0;
  const size_t data_left = static_cast<size_t>(dir->BytesLeft) < left ? dir->BytesLeft : left;
  if (data_left < FID_FIXED) return nullptr;
  const uint8_t* fid = dir->DirBuffer + at;
  Bytes b{fid, data_left};
  if (b.u16(0) != TAG_FILE_IDENTIFIER) return nullptr;
  const uint32_t characteristics = b.u8(18);
  const uint32_t id_length = b.u8(19);
  const uint32_t iu_length = b.u16(36);
  if (!b.inside(FID_FIXED + iu_length, id_length)) return nullptr;
  dir->Fid = fid;
  dir->BytesLeft -= static_cast<int32_t>(fid_length(fid));
  dir->IsDir = (characteristics & FID_DIRECTORY) != 0;
  dir->IsParent = (characteristics & FID_PARENT) != 0;
  udf_decode_name(fid + FID_FIXED + iu_length, id_length, dir->Name);
  return dir;
}

_UDF_FILE* udf_open_dir(uint32_t address, _UDF_FILE* record) {
  if (record == nullptr || !record->IsDir || record->IsParent || record->Fid == nullptr) return nullptr;
  Bytes fid{record->Fid, FID_FIXED};
  Sector s;
  if (!read_file_entry(address, record->PartitionStart, fid.u32(24), &s)) return nullptr;
  _UDF_FILE* dir = new_record();
  if (dir == nullptr) return nullptr;
  std::memcpy(dir->Name, record->Name, sizeof(dir->Name));
  dir->SectorSize = record->SectorSize;
  dir->LengthMask = record->LengthMask;
  dir->PartitionStart = record->PartitionStart;
  if (!set_directory(dir, s)) {
    udf_free(dir);
    return nullptr;
  }
  return dir;
}

_UDF_FILE* udf_find_path(uint32_t address, _UDF_FILE* dir, const char* path) {
  if (dir == nullptr) return nullptr;
  size_t length = 0;
  const char* component = next_component(path != nullptr ? path : "", &length);
  size_t rest_length = 0;
  const char* rest = next_component(component + length, &rest_length);
  if (length == 0) {
    udf_free(dir);
    return nullptr;
  }
  while (udf_next_entry(address, dir) != nullptr) {
    // A deleted identifier may still carry a live file's name, and its file
    // entry may since hold another file.
    const bool deleted = (dir->Fid[18] & FID_DELETED) != 0;
    if (dir->IsParent || deleted || std::strlen(dir->Name) != length || strncasecmp(dir->Name, component, length) != 0)
      continue;
    if (rest_length == 0) return dir;
    // A file of the same name as a directory on the path is passed over.
    if (!dir->IsDir) continue;
    _UDF_FILE* sub = udf_open_dir(address, dir);
    udf_free(dir);
    return sub != nullptr ? udf_find_path(address, sub, rest) : nullptr;
  }
  udf_free(dir);
  return nullptr;
}

_UDF_FILE* udf_lookup(uint32_t address, uint32_t partition, int mask_flag, const char* path) {
  _UDF_FILE* root = udf_open_volume(address, partition, mask_flag);
  if (root == nullptr) return nullptr;
  return udf_find_path(address, root, path);
}

bool udf_file_sectors(uint32_t address, _UDF_FILE* record, uint32_t* first, uint32_t* last) {
  if (record == nullptr || record->Fid == nullptr) return false;
  Bytes fid{record->Fid, FID_FIXED};
  Sector s;
  if (!read_file_entry(address, record->PartitionStart, fid.u32(24), &s)) return false;
  Bytes b = s.bytes();
  const uint64_t info_length = b.u64(56);
  uint32_t f = 0, l = 0;
  if (info_length == 0 && b.u32(172) == 0 && (b.u16(34) & 7) <= 2) {
    // An empty file recorded without any extent.
    *first = record->PartitionStart;
    *last = record->PartitionStart - 1;
    return true;
  }
  if (!udf_file_extent(s.data, SECTOR, SECTOR, record->LengthMask, &f, &l)) return false;
  // Only a file recorded in one extent is read from the drive: the first
  // allocation descriptor must be a recorded extent (type 0, 4/14.14.1.1)
  // that holds the whole information length.
  const uint32_t raw_length = b.u32(FILE_ENTRY_FIXED + b.u32(168));
  const uint32_t extent_length = raw_length & 0x3FFFFFFF;
  if (info_length > extent_length) return false;
  if (info_length == 0) {
    l = f - 1;
  } else {
    if ((raw_length >> 30) != 0) return false;
    l = f + static_cast<uint32_t>((info_length - 1) / SECTOR);
  }
  const uint64_t start = static_cast<uint64_t>(record->PartitionStart) + f;
  const uint64_t end = static_cast<uint64_t>(record->PartitionStart) + l;
  if (info_length != 0 && end > 0xFFFFFFFFull) return false;
  if (start > 0xFFFFFFFFull) return false;
  *first = static_cast<uint32_t>(start);
  *last = static_cast<uint32_t>(end);
  return true;
}

void udf_free(_UDF_FILE* record) {
  if (record == nullptr) return;
  std::free(record->DirBuffer);
  std::free(record);
}
