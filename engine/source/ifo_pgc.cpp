// Program chain information table: the PGC accessors and the cells of a PGC.
// Every offset and count comes from the file and is checked against the
// bytes actually read before anything depends on it.
#include <cstdlib>
#include <cstring>

#include "engine/source/ifo.h"

namespace {

// PGC fields.
constexpr uint32_t PGC_PROGRAMS = 2;
constexpr uint32_t PGC_CELLS = 3;
constexpr uint32_t PGC_TIME = 4;
constexpr uint32_t PGC_PROGRAM_MAP = 0xE6;
constexpr uint32_t PGC_CELL_PLAYBACK = 0xE8;
constexpr uint32_t PGC_CELL_POSITION = 0xEA;
// Entry sizes of the PGC's tables.
constexpr uint32_t CELL_PLAYBACK_SIZE = 24;
constexpr uint32_t CELL_POSITION_SIZE = 4;
// Program chain table: the table header, then one 8-byte search entry per PGC.
constexpr uint32_t SEARCH_ENTRY_SIZE = 8;

}  // namespace

_IFO_BYTES ifo_header(const _IFO_FILE* ifo) {
  if (ifo == nullptr || ifo->Header == nullptr) return {nullptr, 0};
  return {ifo->Header, IFO_HEADER_SIZE};
}

_IFO_BYTES ifo_program_chains(const _IFO_FILE* ifo) {
  if (ifo == nullptr || ifo->ProgramChains == nullptr) return {nullptr, 0};
  return {ifo->ProgramChains, ifo->ProgramChainsSize};
}

bool ifo_check_vts(const _IFO_FILE* ifo) {
  const _IFO_BYTES header = ifo_header(ifo);
  return ifo_bytes_have(header, 0, 12) && std::memcmp(header.Data, "DVDVIDEO-VTS", 12) == 0;
}

int32_t ifo_pgc_count(const _IFO_FILE* ifo) {
  const _IFO_BYTES table = ifo_program_chains(ifo);
  if (!ifo_bytes_have(table, 0, IFO_TABLE_HEADER_SIZE)) return 0;
  // A count larger than the search entries read is cut to those entries.
  const uint32_t stored = ifo_rb16(table, 0);
  const uint32_t fit = (table.Size - IFO_TABLE_HEADER_SIZE) / SEARCH_ENTRY_SIZE;
  return static_cast<int32_t>(stored < fit ? stored : fit);
}

_IFO_BYTES ifo_get_pgc(const _IFO_FILE* ifo, int32_t n) {
  if (n < 0 || n >= ifo_pgc_count(ifo)) return {nullptr, 0};
  const _IFO_BYTES table = ifo_program_chains(ifo);
  const uint32_t offset = ifo_rb32(table, IFO_TABLE_HEADER_SIZE + SEARCH_ENTRY_SIZE * n + 4);
  if (!ifo_bytes_have(table, offset, IFO_PGC_HEADER_SIZE)) return {nullptr, 0};
  return {table.Data + offset, table.Size - offset};
}

int32_t ifo_pgc_cell_count(const _IFO_BYTES& pgc) { return ifo_rb8(pgc, PGC_CELLS); }

int32_t ifo_pgc_time(const _IFO_FILE* ifo, int32_t n, uint8_t* time) {
  const _IFO_BYTES pgc = ifo_get_pgc(ifo, n);
  if (pgc.Data == nullptr) return 0;
  if (time != nullptr) {
    time[0] = static_cast<uint8_t>(ifo_bcd(ifo_rb8(pgc, PGC_TIME)));
    time[1] = static_cast<uint8_t>(ifo_bcd(ifo_rb8(pgc, PGC_TIME + 1)));
    time[2] = static_cast<uint8_t>(ifo_bcd(ifo_rb8(pgc, PGC_TIME + 2)));
    time[3] = static_cast<uint8_t>(ifo_bcd(ifo_rb8(pgc, PGC_TIME + 3) & 0x3F));
  }
  return ifo_pgc_cell_count(pgc);
}

namespace {

// A table of a PGC at the 16-bit offset stored at field, holding n entries
// of the given size. An offset of 0 marks a table the PGC does not have.
_IFO_BYTES pgc_table(const _IFO_BYTES& pgc, uint32_t field, uint32_t n, uint32_t entry_size) {
  const uint32_t offset = ifo_rb16(pgc, field);
  if (offset == 0) return {nullptr, 0};
  return ifo_bytes_sub(pgc, offset, n * entry_size);
}

}  // namespace

_IFO_BYTES ifo_pgc_program_map(const _IFO_BYTES& pgc) {
  return pgc_table(pgc, PGC_PROGRAM_MAP, ifo_rb8(pgc, PGC_PROGRAMS), 1);
}

_IFO_BYTES ifo_pgc_cell_playback(const _IFO_BYTES& pgc) {
  return pgc_table(pgc, PGC_CELL_PLAYBACK, ifo_rb8(pgc, PGC_CELLS), CELL_PLAYBACK_SIZE);
}

_IFO_BYTES ifo_pgc_cell_position(const _IFO_BYTES& pgc) {
  return pgc_table(pgc, PGC_CELL_POSITION, ifo_rb8(pgc, PGC_CELLS), CELL_POSITION_SIZE);
}

namespace {

// Playback time of 4 BCD bytes: hours, minutes, seconds, and a frame byte
// whose bits 7-6 give the frame rate (01 = 25 fps, anything else 30 fps).
double playback_seconds(const _IFO_BYTES& b, uint32_t at) {
  const uint8_t frame_byte = ifo_rb8(b, at + 3);
  const double rate = (frame_byte >> 6) == 1 ? 25.0 : 30.0;
  return ifo_bcd(ifo_rb8(b, at)) * 3600.0 + ifo_bcd(ifo_rb8(b, at + 1)) * 60.0 + ifo_bcd(ifo_rb8(b, at + 2)) +
         ifo_bcd(frame_byte & 0x3F) / rate;
}

// Angle byte of each cell from the block mode (bits 7-6 of the playback
// entry's first byte): cells of an angle block end as (angles, angle) and
// cells outside blocks as (1, 1).
void cell_angles(const _IFO_BYTES& playback, int32_t count, _CELL_INFO* cells) {
  int32_t counter = 0;
  int32_t block_start = 0;
  for (int32_t c = 0; c < count; ++c) {
    const uint32_t mode = ifo_rb8(playback, CELL_PLAYBACK_SIZE * c) >> 6;
    if (mode == 0) {
      cells[c].Angle = 0x11;
      block_start = c;
    } else if (mode == 1) {
      cells[c].Angle = 0xF1;
      block_start = c;
      counter = 1;
    } else {
      ++counter;
      cells[c].Angle = static_cast<uint8_t>(0xF0 | (counter & 15));
      if (mode == 3) {
        for (int32_t b = block_start; b <= c; ++b) {
          if ((cells[b].Angle & 0xF0) == 0xF0)
            cells[b].Angle = static_cast<uint8_t>(((counter & 15) << 4) | (cells[b].Angle & 15));
        }
      }
    }
  }
}

// Chapter of each cell from the program map: program p covers the cells from
// its entry cell up to the next program's entry cell. Entry cells are
// counted from 1; an entry cell of 0 is read as the first cell.
void cell_chapters(const _IFO_BYTES& map, int32_t count, _CELL_INFO* cells) {
  const int32_t programs = static_cast<int32_t>(map.Size);
  if (programs <= 0) return;
  auto entry_index = [&](int32_t p) {  // 0-based first cell of program p (1-based)
    const int32_t entry = ifo_rb8(map, static_cast<uint32_t>(p - 1));
    return entry > 0 ? entry - 1 : 0;
  };
  for (int32_t p = 1; p < programs; ++p) {
    const int32_t next = entry_index(p + 1);
    const int32_t end = next < count ? next : count;
    for (int32_t c = entry_index(p); c < end; ++c) cells[c].Chapter = p - 1;
  }
  for (int32_t c = entry_index(programs); c < count; ++c) cells[c].Chapter = programs - 1;
}

}  // namespace

bool ifo_read_cells(const _IFO_FILE* ifo, int32_t n, _CELL_INFO* cells) {
  const _IFO_BYTES pgc = ifo_get_pgc(ifo, n);
  if (pgc.Data == nullptr || cells == nullptr) return false;
  const _IFO_BYTES position = ifo_pgc_cell_position(pgc);
  const _IFO_BYTES playback = ifo_pgc_cell_playback(pgc);
  if (position.Data == nullptr || playback.Data == nullptr) return false;

  const int32_t count = ifo_pgc_cell_count(pgc);
  for (int32_t c = 0; c < count; ++c) {
    const uint32_t at = CELL_PLAYBACK_SIZE * c;
    cells[c].FirstSector = static_cast<int32_t>(ifo_rb32(playback, at + 8));
    cells[c].LastSector = static_cast<int32_t>(ifo_rb32(playback, at + 20));
    cells[c].VobId = ifo_rb16(position, CELL_POSITION_SIZE * c);
    cells[c].CellId = ifo_rb8(position, CELL_POSITION_SIZE * c + 3);
    cells[c].Duration = playback_seconds(playback, at + 4);
  }
  cell_angles(playback, count, cells);
  const _IFO_BYTES map = ifo_pgc_program_map(pgc);
  if (map.Data != nullptr) cell_chapters(map, count, cells);
  return true;
}

void ifo_close(_IFO_FILE* ifo) {
  if (ifo == nullptr) return;
  std::free(ifo->Header);
  std::free(ifo->ProgramChains);
  std::free(ifo);
}
