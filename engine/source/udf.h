// UDF reader: finds which sectors of an optical disc hold a file, by reading
// the disc's UDF file system (ECMA-167 / OSTA UDF as recorded on DVD-Video
// discs) through raw drive access. Every descriptor is read as 2048-byte
// sectors and parsed with bounds-checked byte reads; nothing here trusts a
// count, offset or length taken from the disc.
#pragma once
#include <cstddef>
#include <cstdint>

// An open directory with a cursor over its entries.
struct _UDF_FILE {
  char Name[256];           // volume identifier after opening; then the current entry's name
  uint8_t IsDir;            // the record is a directory; after a step: the entry is one
  uint8_t IsParent;         // the current entry is the parent-directory entry
  uint32_t LengthMask;      // mask applied to allocation extent lengths
  uint8_t* DirBuffer;       // the directory's data, read whole on first use; owned
  const uint8_t* Fid;       // current file identifier descriptor in DirBuffer, null before the first step
  uint32_t PartitionStart;  // first sector of the partition
  uint32_t FirstSector;     // directory data extent, partition-relative
  uint32_t LastSector;      // inclusive; FirstSector - 1 for an empty extent
  uint32_t SectorSize;      // 2048
  int32_t BytesLeft;        // directory bytes not yet walked
  uint32_t DirLength;       // bytes of DirBuffer holding directory data
};

// Looks `path` up ('/' or '\' separated, compared without regard to case).
// Returns the directory record positioned at the file's entry, or null; the
// caller frees it with udf_free. A nonzero mask flag applies the ECMA-167
// 30-bit extent length mask (0x3FFFFFFF), 0 the 31-bit one.
_UDF_FILE* udf_lookup(uint32_t address, uint32_t partition, int mask_flag, const char* path);

// Absolute first and last sector of the current entry's file. False when the
// entry cannot be read or its data is not one contiguous recorded extent
// covering the whole file. An empty file gives last = first - 1.
bool udf_file_sectors(uint32_t address, _UDF_FILE* record, uint32_t* first, uint32_t* last);

// Opens the volume: the root directory record of `partition`, or null.
_UDF_FILE* udf_open_volume(uint32_t address, uint32_t partition, int mask_flag);

// Searches `path` (its first component in `dir`, the rest below) and returns
// the record positioned at the last component, or null; parent and deleted
// entries never match. `dir` is consumed:
// it is either returned or freed.
_UDF_FILE* udf_find_path(uint32_t address, _UDF_FILE* dir, const char* path);

// Steps `dir` to its next entry; null at the end or on damage.
_UDF_FILE* udf_next_entry(uint32_t address, _UDF_FILE* dir);

// A new record for the directory of the current entry, or null.
_UDF_FILE* udf_open_dir(uint32_t address, _UDF_FILE* record);

// Partition-relative extent of the first allocation descriptor of a file
// entry of `entry_length` bytes. False when there is none, its type is not
// short/long/extended, or it does not lie inside the entry.
bool udf_file_extent(const uint8_t* entry, size_t entry_length, uint32_t sector_size, uint32_t mask, uint32_t* first,
                     uint32_t* last);

// Decodes a d-string of `length` bytes (compression id 8 or 16) into `out`,
// which holds 256 characters; always zero-terminated.
const char* udf_decode_name(const uint8_t* s, size_t length, char* out);

// Frees the directory buffer and the record; accepts null.
void udf_free(_UDF_FILE* record);
