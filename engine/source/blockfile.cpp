// Block file layer: ordinary files through pread, drive files as raw sectors
// through the UDF reader and drive access.
#include "engine/source/blockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "engine/source/drive.h"
#include "engine/source/udf.h"

_BLK_STATE blk_state = {0, ::pread};

void blk_reset_state() { blk_state = _BLK_STATE{0, ::pread}; }
int32_t blk_get_drive_access() { return blk_state.drive_access; }
void blk_set_drive_access(int32_t on) { blk_state.drive_access = on; }

namespace {

// Reads until `n` bytes came or the file ended: a short read in the middle of
// a file (a slow device, a network file system, a signal) is not its end.
// Bytes read, or -1 on an error.
int64_t read_full(int fd, uint8_t* buffer, int64_t n, int64_t offset) {
  int64_t got = 0;
  while (got < n) {
    ssize_t r = blk_state.system_read(fd, buffer + got, static_cast<size_t>(n - got), static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Sectors of a drive extent; Last = First - 1 (an empty file) gives 0.
uint32_t extent_sectors(const _DRIVE_EXTENT* e) { return e->Last - e->First + 1; }

// Closes whatever file the record has open.
void close_current(_BLOCK_FILE* file) {
  if (file->Fd >= 0) ::close(file->Fd);
  file->Fd = -1;
  delete file->Extent;
  file->Extent = nullptr;
}

// Rounds a division toward minus infinity (sector of a byte offset).
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_list(const _BLOCK_FILE* file) { return file->ListCount >= 0; }

constexpr uint32_t CHUNK_SECTORS = BLK_CHUNK_SIZE / BLK_SECTOR_SIZE;

// A chunk whose read failed, read again one sector at a time from `start`
// (its byte offset in the file): a damaged spot costs only the sectors that
// cannot be read. Those are zero-filled and marked in DamagedSectors. The
// chunk's length in bytes, as a whole read would have given it; -2 when not
// one sector could be read. The file stands after the chunk either way.
[[gnu::noinline, gnu::cold]] int32_t read_chunk_by_sectors(_BLOCK_FILE* file, int64_t start) {
  // Drive sectors of another size do not map onto the chunk's sectors.
  if (file->Extent != nullptr && file->Extent->SectorSize != BLK_SECTOR_SIZE) return -2;
  uint32_t length = 0, damaged = 0;
  bool any_read = false;
  for (uint32_t i = 0; i < CHUNK_SECTORS; ++i) {
    const int64_t at = start + int64_t{i} * BLK_SECTOR_SIZE;
    if (blk_seek(file, at, 0) != at) break;
    uint8_t* out = file->Buffer + i * BLK_SECTOR_SIZE;
    const int32_t r = blk_read(file, out, static_cast<int32_t>(BLK_SECTOR_SIZE));
    if (r == 0 || r == -1) break;  // the end of the file's data (or nothing open)
    if (r > 0) {
      any_read = true;
      length = i * BLK_SECTOR_SIZE + static_cast<uint32_t>(r);
      if (static_cast<uint32_t>(r) < BLK_SECTOR_SIZE) break;
      continue;
    }
    // Unreadable, and inside the file's data (a read past it gives 0).
    const int64_t left = file->Fd >= 0 ? file->DataEnd - at : int64_t{BLK_SECTOR_SIZE};
    std::memset(out, 0, BLK_SECTOR_SIZE);
    damaged |= 1u << i;
    length = i * BLK_SECTOR_SIZE + static_cast<uint32_t>(left < BLK_SECTOR_SIZE ? left : BLK_SECTOR_SIZE);
  }
  blk_seek(file, start + length, 0);
  if (!any_read) return -2;
  file->DamagedSectors = damaged;
  return static_cast<int32_t>(length);
}

// A chunk with unreadable sectors: -2 when the read position stands in one,
// else the request cut short before the next one (*n).
[[gnu::noinline, gnu::cold]] int32_t refuse_damaged(const _BLOCK_FILE* file, uint32_t* n) {
  const uint32_t first = file->BufferPos / BLK_SECTOR_SIZE;
  if ((file->DamagedSectors >> first) & 1u) return -2;
  for (uint32_t s = first + 1; s < CHUNK_SECTORS && s * BLK_SECTOR_SIZE < file->BufferPos + *n; ++s) {
    if ((file->DamagedSectors >> s) & 1u) {
      *n = s * BLK_SECTOR_SIZE - file->BufferPos;
      break;
    }
  }
  return 0;
}

// Whether the list file after the open one begins where the open one's
// whole sectors end (always so without a placement).
bool follows_without_gap(const _BLOCK_FILE* file) {
  const int32_t next = file->ListIndex;
  if (next < 1 || static_cast<size_t>(next) >= file->ListFirst.size()) return true;
  // (No file open: the one before could not be opened, its size is unknown.)
  if (file->Fd < 0 && file->Extent == nullptr) return true;
  return file->ListFirst[size_t(next) - 1] + file->DataEnd / BLK_SECTOR_SIZE >= file->ListFirst[size_t(next)];
}

}  // namespace

_BLOCK_FILE* blk_open(const char* text, int32_t flags, int64_t /*limit*/) {
  if (text == nullptr || flags != 0) return nullptr;  // no write mode
  _BLOCK_FILE* file = new (std::nothrow) _BLOCK_FILE();
  if (file == nullptr) return nullptr;
  std::strncpy(file->Path, text, sizeof(file->Path) - 1);
  file->Extent = nullptr;
  file->Fd = -1;
  file->AtEnd = 0;
  file->BufferPos = 0;
  file->BufferLen = BLK_CHUNK_SIZE;
  file->ListCount = -1;
  file->ListIndex = 0;

  if (text[0] == ':') {
    std::vector<std::string> names;
    for (const char* p = text + 1; *p != '\0'; p += std::strlen(p) + 1) {
      if (static_cast<int32_t>(names.size()) == BLK_MAX_LIST_FILES) {
        delete file;
        return nullptr;
      }
      try {
        names.emplace_back(p);
      } catch (const std::bad_alloc&) {
        delete file;
        return nullptr;
      }
    }
    if (!names.empty()) {
      file->ListCount = static_cast<int32_t>(names.size());
      file->ListNames = std::move(names);
    }
  } else {
    blk_open_input_file(text, file);
  }

  if (file->Fd < 0 && file->Extent == nullptr && file->ListIndex >= file->ListCount) {
    delete file;
    return nullptr;
  }
  file->BufferPos = file->BufferLen;
  return file;
}

void blk_close(_BLOCK_FILE* file) {
  if (file == nullptr) return;
  close_current(file);
  delete file;
}

bool blk_open_input_file(const char* name, _BLOCK_FILE* file) {
  // The file open before is closed first, also when its data was not used up
  // (a read error, or a caller that moves on early).
  close_current(file);
  file->SectorPos = 0;
  file->FilePos = 0;
  file->FileSize = 0;
  file->DataEnd = 0;

  bool opened = blk_state.drive_access != 0 && blk_open_drive_file(name, file);
  if (!opened) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      off_t end = -1;
      if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) end = ::lseek(fd, 0, SEEK_END);
      if (end < 0) {
        ::close(fd);
      } else {
        file->Fd = fd;
        file->FileSize = end;
        opened = true;
      }
    }
  }
  if (!opened) return false;
  // A list is a sequence of whole sectors: a file whose size is not a
  // multiple of the sector size contributes its whole sectors only, so that
  // sector addresses stay those counted by the source reader.
  file->DataEnd = is_list(file) ? file->FileSize / BLK_SECTOR_SIZE * BLK_SECTOR_SIZE : file->FileSize;
  file->AtEnd = 0;
  return true;
}

bool blk_open_drive_file(const char* name, _BLOCK_FILE* file) {
  if (blk_state.drive_access == 0 || name == nullptr) return false;
  uint32_t address = 0;
  size_t rest = 0;
  if (!aspi_drive_address(name, &address, &rest)) return false;
  _UDF_FILE* entry = udf_lookup(address, 0, 1, name + rest);
  if (entry == nullptr) return false;
  uint32_t first = 0, last = 0;
  // A directory's name is no file to read.
  bool found = !entry->IsDir && udf_file_sectors(address, entry, &first, &last);
  uint32_t sector_size = entry->SectorSize;
  udf_free(entry);
  if (!found || sector_size == 0) return false;
  _DRIVE_EXTENT* extent = new (std::nothrow) _DRIVE_EXTENT{address, first, last, sector_size, first};
  if (extent == nullptr) return false;
  file->Extent = extent;
  file->FileSize = static_cast<int64_t>(extent_sectors(extent)) * sector_size;
  return true;
}

int64_t blk_seek(_BLOCK_FILE* file, int64_t offset, int32_t origin) {
  if (file == nullptr) return -1;
  if (file->Fd >= 0) {
    int64_t base;
    switch (origin) {
      case 0: base = 0; break;
      case 1: base = file->FilePos; break;
      case 2: base = file->DataEnd; break;
      default: return -1;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    file->FilePos = base + offset;
    file->SectorPos = static_cast<int32_t>(file->FilePos / BLK_SECTOR_SIZE);
    file->AtEnd = 0;
    return file->FilePos;
  }
  _DRIVE_EXTENT* e = file->Extent;
  if (e == nullptr || blk_state.drive_access == 0) return -1;
  // Whole sectors, in signed arithmetic, kept inside the file: a position
  // before its start is refused, one past its end is its end.
  const int64_t size = e->SectorSize;
  const int64_t sectors = extent_sectors(e);
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<uint32_t>(e->Current - e->First); break;
    case 2: base = sectors; break;
    default: return -1;
  }
  int64_t target = base + floor_div(offset, size);
  if (target < 0) return -1;
  if (target > sectors) target = sectors;
  e->Current = e->First + static_cast<uint32_t>(target);
  file->FilePos = target * size;
  file->SectorPos = static_cast<int32_t>(file->FilePos / BLK_SECTOR_SIZE);
  file->AtEnd = 0;
  return file->FilePos;
}

int32_t blk_read(_BLOCK_FILE* file, void* buffer, int32_t n) {
  if (file == nullptr) return -1;
  if (n < 0) n = 0;
  if (file->Fd >= 0) {
    int64_t avail = file->DataEnd - file->FilePos;
    if (avail <= 0 || n == 0) return 0;
    int64_t want = n < avail ? n : avail;
    int64_t got = read_full(file->Fd, static_cast<uint8_t*>(buffer), want, file->FilePos);
    if (got < 0) return -2;
    file->FilePos += got;
    file->SectorPos = static_cast<int32_t>(file->FilePos / BLK_SECTOR_SIZE);
    return static_cast<int32_t>(got);
  }
  _DRIVE_EXTENT* e = file->Extent;
  if (e == nullptr || blk_state.drive_access == 0) return -1;
  uint32_t done = e->Current - e->First;
  uint32_t sectors = extent_sectors(e);
  if (done >= sectors) return 0;
  uint32_t count = static_cast<uint32_t>(n) / e->SectorSize;
  if (count > sectors - done) count = sectors - done;
  if (count == 0) return 0;
  uint8_t status = aspi_read_sectors(e->Address, e->Current, count, e->SectorSize, buffer, nullptr);
  // The position moves on also after a failed read: the caller skips the
  // damaged sectors rather than retrying them forever.
  e->Current += count;
  file->FilePos = static_cast<int64_t>(e->Current - e->First) * e->SectorSize;
  if (status != SS_COMP) return -2;
  file->SectorPos = static_cast<int32_t>(file->FilePos / BLK_SECTOR_SIZE);
  return static_cast<int32_t>(count * e->SectorSize);
}

int32_t blk_next_chunk(_BLOCK_FILE* file) {
  if (file == nullptr || file->WriteMode) return -1;
  for (;;) {
    file->DamagedSectors = 0;
    if (file->AtEnd && file->ListIndex < file->ListCount) {
      if (!follows_without_gap(file)) {
        file->BufferLen = 0;
        file->BufferPos = 0;
        return -2;
      }
      close_current(file);
      while (file->ListIndex < file->ListCount) {
        const std::string& name = file->ListNames[file->ListIndex++];
        if (blk_open_input_file(name.c_str(), file)) {
          file->BufferLen = BLK_CHUNK_SIZE;
          break;
        }
      }
    }
    if (file->Fd < 0 && file->Extent == nullptr) {
      file->AtEnd = 1;
    } else if (file->BufferLen != BLK_CHUNK_SIZE) {
      file->AtEnd = 1;  // the last chunk of this file was short
    } else {
      const int64_t start = file->FilePos;
      int32_t r = blk_read(file, file->Buffer, BLK_CHUNK_SIZE);
      if (r == -2) r = read_chunk_by_sectors(file, start);
      if (r < 0) {
        file->BufferLen = 0;
        file->BufferPos = 0;
        file->AtEnd = 1;
        return r;
      }
      file->BufferLen = static_cast<uint32_t>(r);
      file->BufferPos = 0;
      file->AtEnd = r == 0;
    }
    if (file->AtEnd && file->ListIndex < file->ListCount) {
      if (!follows_without_gap(file)) {
        file->BufferLen = 0;
        file->BufferPos = 0;
        return -2;
      }
      close_current(file);
      continue;
    }
    return file->AtEnd ? -1 : 0;
  }
}

int32_t blk_get_bytes(uint8_t** out, uint32_t n, uint32_t* count, _BLOCK_FILE* file) {
  if (file == nullptr) {
    *out = nullptr;
    *count = 0;
    return -1;
  }
  int32_t status = 0;
  if (file->BufferPos >= file->BufferLen) status = blk_next_chunk(file);
  uint32_t remaining = file->BufferPos < file->BufferLen ? file->BufferLen - file->BufferPos : 0;
  *out = file->Buffer + (file->BufferPos < file->BufferLen ? file->BufferPos : file->BufferLen);
  if (file->DamagedSectors != 0 && remaining > 0 && refuse_damaged(file, &n) != 0) {
    *count = 0;
    return -2;
  }
  if (remaining >= n) {
    file->BufferPos += n;
    *count = n;
  } else {
    file->BufferPos = file->BufferLen;
    *count = remaining;
    file->AtEnd = 1;
  }
  return status;
}
