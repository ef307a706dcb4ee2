// Reading a VTS information file through the block file layer: the header
// and the program chain information table, then the title list built from
// them. The file is always read as an ordinary file.
#include <cstdlib>
#include <cstring>

#include "engine/source/blockfile.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "host/hooks.h"

namespace {

// Header field holding the sector (within the IFO file) of the program chain
// information table.
constexpr uint32_t PROGRAM_CHAIN_TABLE_SECTOR = 0xCC;

}  // namespace

int32_t ifo_read_at(_BLOCK_FILE* file, int64_t offset, int32_t n, void* buffer) {
  if (blk_seek(file, offset, 0) < 0) return -1;
  return blk_read(file, buffer, n);
}

bool ifo_read_table(_BLOCK_FILE* file, uint32_t sector, uint8_t** out, uint32_t* size) {
  *out = nullptr;
  *size = 0;
  if (sector == 0 || file == nullptr) return false;
  const int64_t at = int64_t{sector} * IFO_HEADER_SIZE;
  auto* table = static_cast<uint8_t*>(std::malloc(IFO_HEADER_SIZE));
  if (table == nullptr) return false;
  int32_t got = ifo_read_at(file, at, IFO_HEADER_SIZE, table);
  // Required: the table header must be there to know the table's length.
  if (got < static_cast<int32_t>(IFO_TABLE_HEADER_SIZE)) {
    std::free(table);
    return false;
  }
  // Table length = end address + 1. A larger table is read whole, but never
  // more than the file holds past the table's start nor the table limit.
  const uint64_t length = uint64_t{ifo_rb32({table, IFO_TABLE_HEADER_SIZE}, 4)} + 1;
  uint64_t want = length;
  if (want > IFO_TABLE_LIMIT) want = IFO_TABLE_LIMIT;
  // Whole sectors: a file inside a disc image is read a sector at a time,
  // and a read of part of one would leave out the table's last bytes.
  want = (want + IFO_HEADER_SIZE - 1) / IFO_HEADER_SIZE * IFO_HEADER_SIZE;
  if (file->FileSize > at && want > static_cast<uint64_t>(file->FileSize - at))
    want = static_cast<uint64_t>(file->FileSize - at);
  if (want > IFO_HEADER_SIZE) {
    auto* grown = static_cast<uint8_t*>(std::realloc(table, want));
    if (grown == nullptr) {
      std::free(table);
      return false;
    }
    table = grown;
    got = ifo_read_at(file, at, static_cast<int32_t>(want), table);
    if (got < static_cast<int32_t>(IFO_TABLE_HEADER_SIZE)) {
      std::free(table);
      return false;
    }
  }
  // Only the bytes read that belong to the table count; whatever follows
  // the end address is another table.
  uint64_t kept = static_cast<uint64_t>(got);
  if (kept > length) kept = length;
  *out = table;
  *size = static_cast<uint32_t>(kept);
  return true;
}

namespace {

_IFO_FILE* read_file(_BLOCK_FILE* file) {
  auto* ifo = static_cast<_IFO_FILE*>(std::calloc(1, sizeof(_IFO_FILE)));
  if (ifo == nullptr) return nullptr;
  ifo->Header = static_cast<uint8_t*>(std::calloc(1, IFO_HEADER_SIZE));
  if (ifo->Header == nullptr || ifo_read_at(file, 0, IFO_HEADER_SIZE, ifo->Header) < 0 || !ifo_check_vts(ifo)) {
    ifo_close(ifo);
    return nullptr;
  }
  const uint32_t sector = ifo_rb32(ifo_header(ifo), PROGRAM_CHAIN_TABLE_SECTOR);
  if (!ifo_read_table(file, sector, &ifo->ProgramChains, &ifo->ProgramChainsSize)) {
    ifo_close(ifo);
    return nullptr;
  }
  return ifo;
}

}  // namespace

_IFO_FILE* ifo_open(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  // An IFO file is small and read through ordinary file calls, also on a
  // drive; one inside a disc image file can only be read through the image.
  const bool on_image = aspi_path_on_image(path);
  const bool loaded = on_image && aspi_load();
  const int32_t drive_access = blk_get_drive_access();
  blk_set_drive_access(loaded ? 1 : 0);
  _IFO_FILE* ifo = nullptr;
  if (_BLOCK_FILE* file = blk_open(path, 0, 0)) {
    ifo = read_file(file);
    blk_close(file);
  }
  blk_set_drive_access(drive_access);
  if (loaded) aspi_unload();
  return ifo;
}

bool ifo_total_length(const char* path, int32_t* seconds, int32_t* cells, int32_t* pgcs) {
  _IFO_FILE* ifo = ifo_open(path);
  if (ifo == nullptr) return false;
  int32_t longest = 0;
  int32_t total_cells = 0;
  const int32_t count = ifo_pgc_count(ifo);
  for (int32_t n = 0; n < count; ++n) {
    uint8_t time[4] = {};
    total_cells += ifo_pgc_time(ifo, n, time);
    const int32_t s = time[0] * 3600 + time[1] * 60 + time[2];
    if (s > longest) longest = s;
  }
  ifo_close(ifo);
  if (seconds) *seconds = longest;
  if (cells) *cells = total_cells;
  if (pgcs) *pgcs = count;
  return true;
}

bool ifo_build_titles(const char* path) {
  if (path == nullptr || path[0] == '\0') return true;
  _IFO_FILE* ifo = ifo_open(path);
  if (ifo == nullptr) return false;
  ifo_fill_titles(ifo);
  ifo_close(ifo);
  return true;
}

_TITLE_LIST* src_open_ifo(const char* path) {
  src_clear_titles();
  src_strip_defaults();
  if (!ifo_build_titles(path)) {
    EngineErrorBox(EngineErrorText(15));
    return nullptr;
  }
  return &src_titles;
}
