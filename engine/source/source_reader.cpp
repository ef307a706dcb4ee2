// Source reader: opening and measuring the files, seeking by sector, and
// refilling the read buffer cell by cell of the selected title.
#include "engine/source/source_reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/source/blockfile.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "host/hooks.h"

_SRC_STATE src_state;
std::atomic<int32_t> src_cancel{0};

namespace {

// The reader's stripper (its settings; the tables are src_state.strip's).
_STRIP_SETTINGS& stripper() { return src_state.strip.settings; }

// Room a fill leaves in the buffer: one strip step may still flush the pack
// it stands on and the one its longest skip (a 64 KB PES packet) ends in, so
// a fill stops while far more than that is free and the sink never refuses.
constexpr uint32_t FILL_RESERVE = 40 * SRC_SECTOR_SIZE;

// Sectors of a fill between two progress reports, and the fills that report.
constexpr uint32_t PROGRESS_STEP = 1024;
constexpr uint32_t PROGRESS_MIN_SECTORS = 10240;

// The selected title, or null when none is selected or the list changed under
// the reader so that the index no longer names a title with cells.
const _TITLE_INFO* selected_title() {
  if (src_state.title < 0 || src_state.title >= src_titles.Count || src_titles.Items == nullptr) return nullptr;
  const _TITLE_INFO* title = &src_titles.Items[src_state.title];
  if (title->CellCount <= 0 || title->Cells == nullptr) return nullptr;
  return title;
}

// Cells dropped by the angle filter carry cleared ids; they are never read.
bool cell_cleared(const _CELL_INFO& cell) { return cell.VobId == 0 && cell.CellId == 0; }

// Bytes the sink accepts in the current regime.
// Damage is skipped rather than shown: while streaming, or while an open
// looks for its first picture.
bool skipping_damage() { return src_state.streaming || src_state.skips_damage; }

uint64_t fill_limit() { return src_state.streaming ? static_cast<uint64_t>(src_state.buffer_size) : SRC_PREVIEW_LIMIT; }

bool fill_has_room() { return uint64_t{src_state.fill} + FILL_RESERVE <= fill_limit(); }

// Sector address of the next pack the source delivers.
int64_t next_sector() { return stripper().Stream ? stripper().Stream->Sector + 1 : 0; }

// Titles from plain files, raw source mode and reads without a title copy
// the sectors untouched; only titles read from an IFO file are stripped.
bool raw_copy(const _TITLE_INFO* title) {
  return src_state.mode == SRC_MODE_RAW || title == nullptr || title->SourceKind != 0;
}

// The read buffer, in 2 MB pages where the system gives them on request: a
// streaming fill writes the whole buffer, and in 4 KB pages the first fill
// would take a page fault for every 4 KB of it. Freed with std::free.
uint8_t* alloc_buffer(size_t bytes) {
  constexpr size_t HUGE_PAGE = size_t{2} << 20;
  const size_t rounded = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  void* buffer = std::aligned_alloc(HUGE_PAGE, rounded);
  if (buffer != nullptr) madvise(buffer, rounded, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(buffer);
}

void empty_buffer() {
  src_state.fill = 0;
  src_state.read_ptr = src_state.buffer;
}

// An invalid block or read error outside streaming: shown, and the fill
// ends empty.
[[gnu::noinline, gnu::cold]] void report_read_error() {
  empty_buffer();
  EngineErrorBox(EngineErrorText(14));
}

void show_cant_read(const char* name) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s \"%s\"", EngineErrorText(13), name ? name : "");
  EngineErrorBox(text);
}

// Makes the block file's open file the one that holds the sector (opening it
// when needed) and gives the sectors of the list files before it. False when
// no file holds the sector or its file cannot be opened (message 13).
bool open_file_holding(int32_t sector, _BLOCK_FILE* file, int64_t* before) {
  if (sector < 0) return false;
  int32_t index = 0;
  int64_t sum = 0;
  if (file->ListCount < 0) {
    // A single file's partial last sector can be sought as well.
    if (src_state.file_count < 1 || int64_t{sector} * SRC_SECTOR_SIZE >= src_state.single_file_bytes) return false;
  } else {
    // The last file that begins at or before the sector; a sector past its
    // end lies between files (missing) or after them all.
    const int32_t files = std::min(file->ListCount, src_state.file_count);
    while (index + 1 < files && src_state.file_first[index + 1] <= sector) ++index;
    if (index >= files || sector - int64_t{src_state.file_first[index]} >= src_state.file_sectors[index]) return false;
    sum = src_state.file_first[index];
    if (file->ListIndex - 1 != index || (file->Fd < 0 && file->Extent == nullptr)) {
      const std::string& name = file->ListNames[index];
      file->ListIndex = index + 1;
      if (!blk_open_input_file(name.c_str(), file)) {
        show_cant_read(name.c_str());
        return false;
      }
    }
  }
  *before = sum;
  return true;
}

// Sectors of all the source's files (a single file's partial last sector
// counted too, as it can be sought).
int64_t total_sectors() {
  if (src_state.file_count == 1) return (src_state.single_file_bytes + SRC_SECTOR_SIZE - 1) / SRC_SECTOR_SIZE;
  int64_t sum = 0;
  for (int32_t i = 0; i < src_state.file_count && i < SRC_MAX_FILES; ++i) sum += src_state.file_sectors[i];
  return sum;
}

// A sector that lies between two list files: a title set's sector its IFO
// may name that no file holds.
bool missing_sector(int64_t sector) {
  if (!src_state.files_placed || sector < 0) return false;
  for (int32_t i = 1; i < src_state.file_count && i < SRC_MAX_FILES; ++i) {
    if (sector >= src_state.file_first[i]) continue;
    return sector >= int64_t{src_state.file_first[i - 1]} + src_state.file_sectors[i - 1];
  }
  return false;
}

// Sectors of [from, to) that lie between two list files.
int32_t missing_sectors_in(int64_t from, int64_t to) {
  int64_t count = 0;
  for (int32_t i = 1; src_state.files_placed && i < src_state.file_count && i < SRC_MAX_FILES; ++i) {
    const int64_t hole_from = int64_t{src_state.file_first[i - 1]} + src_state.file_sectors[i - 1];
    const int64_t lo = std::max(from, hole_from), hi = std::min<int64_t>(to, src_state.file_first[i]);
    if (hi > lo) count += hi - lo;
  }
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

// --- Where a title set's files lie ---------------------------------------------
//
// A title set's VOB files are pieces of one sector space, each beginning at
// the place its navigation packs give (every navigation pack carries its own
// block number within the title's VOBs). Authoring tools split at different
// sizes, so that place is read, not reckoned: a file that begins after the
// sectors of the files before it leaves a stretch between them that no file
// holds (a copy that broke off, a file that came short), and the files after
// it keep their IFO addresses.

// Sectors searched for a file's first navigation pack: more than a VOBU holds.
constexpr int32_t NAV_SEARCH_SECTORS = 1024;
// Most a file may lie beyond where the files before it end: one whole file.
constexpr int64_t MAX_HOLE_SECTORS = 524288;

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A DVD navigation pack laid out as authored: an MPEG-2 pack header without
// stuffing, the system header, then the presentation data (sub-stream 0)
// and at byte 1024 the search data (sub-stream 1).
bool is_navigation_pack(const uint8_t* p) {
  auto start_code = [p](int at, uint8_t id) { return p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == id; };
  return start_code(0, 0xBA) && (p[4] & 0xC0) == 0x40 && (p[13] & 7) == 0 && start_code(14, 0xBB) &&
         start_code(38, 0xBF) && p[44] == 0x00 && start_code(1024, 0xBF) && p[1030] == 0x01;
}

// The sector of the title's space at which a file begins, from its first
// navigation pack whose presentation and search data give the same block
// number; -1 when none is found in its first sectors or the file cannot be
// read.
int64_t navigation_placed_start(const char* name) {
  _BLOCK_FILE* file = blk_open(name, 0, 0);
  if (file == nullptr) return -1;
  uint8_t sector[SRC_SECTOR_SIZE];
  int64_t start = -1;
  for (int32_t i = 0; i < NAV_SEARCH_SECTORS && start < 0; ++i) {
    if (blk_read(file, sector, static_cast<int32_t>(SRC_SECTOR_SIZE)) != static_cast<int32_t>(SRC_SECTOR_SIZE)) break;
    if (!is_navigation_pack(sector)) continue;
    const uint32_t pci_block = big_endian32(sector + 45), dsi_block = big_endian32(sector + 1035);
    if (pci_block == dsi_block && pci_block >= static_cast<uint32_t>(i)) start = int64_t{pci_block} - i;
  }
  blk_close(file);
  return start;
}

// Sets file_first: each list file where the one before ends, or, for the
// files of a title read from its IFO, where its navigation packs place it
// when that lies further on (within one file's size, and inside the title's
// cells). A file whose navigation packs cannot be read, or place it earlier
// (a menu VOB ahead of the title's, files of another set), follows on.
void place_files(const char* const* names, const _TITLE_INFO* title) {
  src_state.files_placed = 0;
  int64_t last_cell_sector = -1;
  if (title != nullptr && title->SourceKind == 0 && title->Cells != nullptr)
    for (int32_t i = 0; i < title->CellCount; ++i)
      last_cell_sector = std::max<int64_t>(last_cell_sector, title->Cells[i].LastSector);
  int64_t next = 0;
  for (int32_t i = 0; i < src_state.file_count; ++i) {
    int64_t first = next;
    if (i > 0 && last_cell_sector >= 0) {
      const int64_t placed = navigation_placed_start(names[i] ? names[i] : "");
      if (placed > next && placed - next <= MAX_HOLE_SECTORS && placed <= last_cell_sector) {
        first = placed;
        src_state.files_placed = 1;
      }
    }
    src_state.file_first[i] = static_cast<int32_t>(std::min<int64_t>(first, INT32_MAX));
    next = first + src_state.file_sectors[i];
  }
}

// Gives the pack stream's block file the files' places when some file lies
// after a stretch no file holds, so that it never reads on across it.
void place_stream_files() {
  _PACK_STREAM* stream = stripper().Stream;
  if (stream == nullptr || stream->File == nullptr || stream->File->ListCount < 0) return;
  stream->File->ListFirst.clear();
  if (!src_state.files_placed) return;
  try {
    stream->File->ListFirst.assign(src_state.file_first, src_state.file_first + src_state.file_count);
  } catch (const std::bad_alloc&) {
    // (Without the places the stream reads on as before; a seek still finds each file's place.)
  }
}

// --- Damage while streaming -------------------------------------------------------
//
// A sector that cannot be read, or that holds no pack where a title's pack
// must begin, is skipped together with the bad sectors after it, and no
// more: the sectors ahead are probed one by one for a short way, then at
// growing distances with a bisection back to the first good one, so that a
// long damaged stretch costs few reads. Good data never pays for this: the
// probes run only after damage was met.

// Sectors probed one by one after damage before the probes grow apart.
constexpr int64_t NEAR_PROBES = 32;

enum class Probe { Good, Bad, End };

// A pack header (MPEG-2 or MPEG-1 layout) at the start of a sector.
bool begins_with_pack(const uint8_t* p, int32_t n) {
  return n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA &&
         ((p[4] & 0xC0) == 0x40 || (p[4] & 0xF0) == 0x20);
}

// Reads one sector through the pack stream's block file: Good when it can be
// read (and, with need_pack, begins with a pack header), End past the data.
Probe probe_sector(int64_t sector, bool need_pack) {
  _BLOCK_FILE* file = stripper().Stream->File;
  int64_t before = 0;
  // A sector between two files is missing: bad, with the files after it to come.
  if (missing_sector(sector)) return Probe::Bad;
  if (sector > INT32_MAX || !open_file_holding(static_cast<int32_t>(sector), file, &before)) return Probe::End;
  const int64_t offset = (sector - before) * SRC_SECTOR_SIZE;
  if (blk_seek(file, offset, 0) != offset) return Probe::End;
  uint8_t data[SRC_SECTOR_SIZE];
  const int32_t got = blk_read(file, data, static_cast<int32_t>(SRC_SECTOR_SIZE));
  if (got == -2) return Probe::Bad;
  if (got <= 0) return Probe::End;
  return !need_pack || begins_with_pack(data, got) ? Probe::Good : Probe::Bad;
}

// The first good sector in [from, limit), limit when there is none: sector
// by sector first, then at growing distances, bisecting back once a good
// sector (or the end of the data) is found past a bad one.
int64_t find_good_sector(int64_t from, int64_t limit, bool need_pack) {
  int64_t at = from;
  for (; at < limit && at < from + NEAR_PROBES; ++at) {
    const Probe probe = probe_sector(at, need_pack);
    if (probe == Probe::Good) return at;
    if (probe == Probe::End) return std::min(at, limit);
  }
  if (at >= limit) return limit;
  int64_t bad = at - 1;  // [from, at) is bad
  int64_t hi = limit;
  for (int64_t step = NEAR_PROBES; bad + step < limit; step *= 2) {
    if (probe_sector(bad + step, need_pack) != Probe::Bad) {
      hi = bad + step;
      break;
    }
    bad += step;
  }
  // The first good sector lies in (bad, hi].
  while (hi - bad > 1) {
    const int64_t mid = bad + (hi - bad) / 2;
    if (probe_sector(mid, need_pack) == Probe::Bad) bad = mid;
    else hi = mid;
  }
  return hi;
}

// The stripper lets go of its pack stream on damage: a new one on the same
// source, not loaded yet (the caller positions it), with the stripper's cell
// state as it stood. False when the source cannot be opened again.
bool reopen_pack_stream() {
  _STRIP_SETTINGS& settings = stripper();
  if (settings.Stream != nullptr) return true;
  _BLOCK_FILE* file = blk_open(settings.Source, 0, 0);
  if (file == nullptr) return false;
  auto* stream = static_cast<_PACK_STREAM*>(std::calloc(1, sizeof(_PACK_STREAM)));
  if (stream == nullptr) {
    blk_close(file);
    return false;
  }
  stream->File = file;
  stream->PackSize = STRIP_PACK_SIZE;
  stream->Sector = -1;
  stream->State = PACK_STATE_END;
  settings.Stream = stream;
  settings.IsOpen = 1;
  place_stream_files();
  return true;
}

enum class Skip {
  GoOn,  // nothing was buffered or handed on since the last seek or gap: the fill goes on after the damage
  Gap,   // the fill ends here; src_read gives -1 once the data before the damage is handed out
};

// Streaming met damage at sector `bad`: the bad sectors from it up to the
// next good one (at most up to `limit`, the end of the cell or of the data)
// are skipped and counted, and the source is positioned after them.
// `need_pack`: the sectors are a title's packs. `same_cell`: the packs after
// the damage still belong to the cell being read (outside angle blocks);
// otherwise the stripper keeps nothing until the next navigation pack names
// the cell.
// (Out of line: the fills' loops stay as lean as before on good data.)
[[gnu::noinline, gnu::cold]] Skip skip_damage(int64_t bad, int64_t limit, bool need_pack, bool same_cell) {
  const bool had_data = src_state.fill > 0 || src_state.handed_out;
  if (!reopen_pack_stream()) {
    // Nothing more can be read: the source ends after what it holds.
    src_state.gap = had_data ? 1 : 0;
    src_state.gap_between_packs = 0;
    return Skip::Gap;
  }
  _STRIP_SETTINGS& settings = stripper();
  if (!same_cell) {
    settings.KeepCell = 0;
    settings.CurrentVobId = -1;
    settings.CurrentCellId = -1;
  }
  const int64_t good = find_good_sector(bad + 1, std::max(limit, bad + 1), need_pack);
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(good - bad, INT32_MAX));
  const int32_t missing = missing_sectors_in(bad, good);
  src_state.error_lba = static_cast<int32_t>(bad);
  if (good <= INT32_MAX) src_seek_file(static_cast<int32_t>(good));
  // Past the data the seek fails; the read position is after the damage all the same.
  settings.Stream->Sector = good - 1;
  if (!had_data) {
    // The reading stands right here (the fill was asked for by a read).
    src_state.skipped_sectors += count;
    src_state.missing_sectors += missing;
    return Skip::GoOn;
  }
  // Counted once the reading gets there: a fill runs ahead of it.
  src_state.gap_sectors = count;
  src_state.gap_missing = missing;
  src_state.gap_between_packs = need_pack ? 1 : 0;
  src_state.gap = 1;
  return Skip::Gap;
}

// Copies the next piece (up to one sector) of the source raw. 1 copied,
// 0 end of data, -2 read error.
int32_t copy_raw_sector() {
  _PACK_STREAM* stream = stripper().Stream;
  if (stream->State == PACK_STATE_READ_ERROR) return -2;
  if (stream->State != PACK_STATE_OK) return 0;
  uint8_t* data = nullptr;
  uint32_t count = 0;
  int32_t status = blk_get_bytes(&data, SRC_SECTOR_SIZE, &count, stream->File);
  if (status == -2) {
    stream->State = PACK_STATE_READ_ERROR;
    return -2;
  }
  if (count == 0) {
    stream->State = PACK_STATE_END;
    return 0;
  }
  dec_memcpy(src_state.buffer + src_state.fill, data, count);
  src_state.fill += count;
  stream->Sector++;
  stream->PackCount++;
  src_state.cell_packs++;
  // The piece before the end of a file that is no whole number of sectors
  // is its last.
  if (count < SRC_SECTOR_SIZE) stream->State = PACK_STATE_END;
  return 1;
}

// A plain file whose size is no whole number of sectors ends in a piece
// shorter than a sector after its cell's last sector. It belongs to the
// file's data and is delivered after the cell, without counting as a sector.
// False on a read error.
bool copy_cell_tail(const _CELL_INFO& cell) {
  _PACK_STREAM* stream = stripper().Stream;
  if (stream->State != PACK_STATE_OK) return true;
  _BLOCK_FILE* file = stream->File;
  const int64_t whole = file->DataEnd / SRC_SECTOR_SIZE;
  const uint32_t tail = static_cast<uint32_t>(file->DataEnd % SRC_SECTOR_SIZE);
  if (tail == 0) return true;
  // Only right after the cell's last sector, when that is the end of the
  // open file's whole sectors.
  const int64_t end = int64_t{cell.LastSector} + 1;
  if (next_sector() != end || src_sectors_before_file() + whole != end) return true;
  uint8_t* data = nullptr;
  uint32_t count = 0;
  if (blk_get_bytes(&data, tail, &count, file) == -2) {
    stream->State = PACK_STATE_READ_ERROR;
    return false;
  }
  dec_memcpy(src_state.buffer + src_state.fill, data, count);
  src_state.fill += count;
  return true;
}

enum class CellRun { Complete, Quota, Stop, Failed, Gap };

// Outside angle blocks the packs after a damaged spot still belong to the
// cell being read.
bool outside_angle_block(const _CELL_INFO& cell) { return (cell.Angle >> 4) <= 1; }

// Moves the pack stream to the next cell when it is not already there.
// Complete when it is there; Stop when the reposition failed; Failed when a
// read error was shown (preview); Gap when damage at the cell's start ended
// the fill (streaming).
CellRun enter_cell(const _CELL_INFO& cell, bool raw) {
  if (next_sector() == cell.FirstSector) return CellRun::Complete;
  int32_t status = src_seek_file(cell.FirstSector);
  if (status == -2) {
    if (!skipping_damage()) {
      report_read_error();
      return CellRun::Failed;
    }
    const Skip skip = skip_damage(cell.FirstSector, int64_t{cell.LastSector} + 1, !raw, outside_angle_block(cell));
    return skip == Skip::GoOn ? CellRun::Complete : CellRun::Gap;
  }
  return status == 0 ? CellRun::Complete : CellRun::Stop;
}

struct FillProgress {
  bool on = false;
  uint32_t total = 0;
};

// Reports the fill's progress every 1024 sectors; false when the user asked
// to stop.
bool report_progress(const FillProgress& progress, uint32_t written) {
  if (!progress.on || written % PROGRESS_STEP != 0) return true;
  int percent = static_cast<int>(written * 100.0 / progress.total);
  EngineScanProgress("Reading - 0 MB", percent);
  EnginePumpMessages();
  if (src_cancel.load()) {
    empty_buffer();
    EngineScanEnd();
    return false;
  }
  return true;
}

// Reads the current cell until it is complete, the quota of n sectors is
// written, the buffer has no room left, or the data ends.
CellRun fill_one_cell(const _TITLE_INFO* title, uint32_t n, uint32_t fill_start, uint32_t* written,
                      const FillProgress& progress) {
  const _CELL_INFO& cell = title->Cells[src_state.cell];
  const uint32_t cell_sectors = static_cast<uint32_t>(cell.LastSector) - static_cast<uint32_t>(cell.FirstSector) + 1u;
  const bool raw = raw_copy(title);
  for (;;) {
    // (A new pack stream after skipped damage.)
    _PACK_STREAM* stream = stripper().Stream;
    if (!raw && stream->Pos >= stream->Len) {
      // A pack boundary: hand over a finished kept pack now, so that the
      // cell's pack count is exact when its end is tested.
      if (stream->Keep && !blk_stream_flush(stream)) return CellRun::Stop;
      *written = (src_state.fill - fill_start) / SRC_SECTOR_SIZE;
    }
    // The cell ends when it delivered all its sectors or, for interleaved
    // angle cells that deliver fewer, once the read passed its last sector.
    // A cell of a plain file ends with the file's last partial sector.
    if (src_state.cell_packs >= cell_sectors ||
        ((raw || stream->Pos >= stream->Len) && next_sector() > cell.LastSector)) {
      if (raw && title->SourceKind != 0 && !copy_cell_tail(cell)) {
        if (!skipping_damage()) {
          report_read_error();
          return CellRun::Failed;
        }
        // The file's unreadable last piece is skipped: the cell is complete
        // without it, the source goes on after it, and what follows is a gap.
        const int64_t after = next_sector();
        src_state.error_lba = static_cast<int32_t>(after);
        // (A single file ends with its tail; a list goes on with its next file.)
        if (src_state.file_count > 1 && after <= INT32_MAX) src_seek_file(static_cast<int32_t>(after));
        else stripper().Stream->State = PACK_STATE_END;
        stripper().Stream->Sector = after - 1;
        if (src_state.fill > 0 || src_state.handed_out) {
          src_state.gap_sectors = 1;
          src_state.gap_between_packs = 0;
          src_state.gap = 1;
          return CellRun::Gap;
        }
        ++src_state.skipped_sectors;
      }
      return CellRun::Complete;
    }
    if (*written >= n || !fill_has_room()) return CellRun::Quota;

    int64_t bad = -1;
    if (raw) {
      int32_t status = copy_raw_sector();
      if (status == -2) bad = next_sector();
      else if (status == 0) return CellRun::Stop;
    } else {
      int32_t status = strip_step(&stripper(), src_state.strip.streams, src_state.strip.substreams, title->CellCount,
                                  title->Cells, title->SourceKind == 0);
      if (status == STRIP_INVALID) {
        bad = stripper().DamagedSector;
      } else if (status != STRIP_OK) {
        *written = (src_state.fill - fill_start) / SRC_SECTOR_SIZE;
        return CellRun::Stop;
      }
    }
    if (bad >= 0) {
      if (!skipping_damage()) {
        report_read_error();
        return CellRun::Failed;
      }
      const Skip skip = skip_damage(bad, int64_t{cell.LastSector} + 1, !raw, outside_angle_block(cell));
      *written = (src_state.fill - fill_start) / SRC_SECTOR_SIZE;
      if (skip == Skip::Gap) return CellRun::Gap;
      continue;
    }
    *written = (src_state.fill - fill_start) / SRC_SECTOR_SIZE;
    if (!report_progress(progress, *written)) return CellRun::Failed;
  }
}

// Refill without a title: the whole stream, raw, until half a megabyte is
// buffered or the data ends.
void refill_untitled() {
  while (src_state.fill < SRC_UNTITLED_FILL && fill_has_room()) {
    int32_t status = copy_raw_sector();
    if (status == -2) {
      if (!skipping_damage()) {
        report_read_error();
        return;
      }
      if (skip_damage(next_sector(), total_sectors(), false, true) == Skip::Gap) return;
      continue;
    }
    if (status == 0) return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void src_strip_defaults() {
  // A stripper still open would be lost by the reset: close it first.
  strip_close(&stripper());
  strip_reset_state(&src_state.strip, src_state.path);
  empty_buffer();
}

bool src_strip_reopen() {
  strip_close(&stripper());
  src_strip_defaults();
  if (strip_open(&stripper(), src_state.strip.streams, src_state.strip.substreams) != STRIP_OK) return false;
  place_stream_files();
  return true;
}

uint32_t src_write_output(const uint8_t* data, uint32_t length) {
  if (src_state.buffer == nullptr || data == nullptr) return 0;
  if (uint64_t{src_state.fill} + length > fill_limit()) return 0;
  std::memcpy(src_state.buffer + src_state.fill, data, length);
  src_state.fill += length;
  return length;
}

int32_t src_seek_file(int32_t sector) {
  _PACK_STREAM* stream = stripper().Stream;
  if (stream == nullptr) return -1;
  _BLOCK_FILE* file = stream->File;
  // No current pack, and until the reposition succeeds the source reads as
  // ended: a failed seek never delivers data from wherever the stream stood.
  stream->Pack = nullptr;
  stream->Len = 0;
  stream->Pos = 0;
  stream->Keep = 0;
  stream->SystemHeader = 0;
  stream->State = PACK_STATE_END;
  int64_t before = 0;
  if (missing_sector(sector)) {
    // No file holds the sector: it reads as unreadable, so that the reading
    // skips on to the data after it.
    stream->Sector = sector - 1;
    stream->State = PACK_STATE_READ_ERROR;
    return -2;
  }
  if (!open_file_holding(sector, file, &before)) return -1;
  if (blk_seek(file, (sector - before) * int64_t{SRC_SECTOR_SIZE}, 0) < 0) return -1;
  // The next load takes the target sector, once.
  stream->Sector = sector - 1;
  stream->State = PACK_STATE_OK;
  file->BufferLen = BLK_CHUNK_SIZE;
  int32_t status = blk_next_chunk(file);
  if (status == -2) stream->State = PACK_STATE_READ_ERROR;
  if (status == -1) stream->State = PACK_STATE_END;
  return status;
}

int32_t src_seek(int32_t sector) {
  src_state.error_lba = 0;
  src_state.gap = 0;
  src_state.handed_out = 0;
  src_state.skipped_sectors = 0;
  src_state.gap_sectors = 0;
  src_state.missing_sectors = 0;
  src_state.gap_missing = 0;
  src_state.end_sector = -1;
  if (src_state.buffer == nullptr || !src_strip_reopen()) return -1;
  int32_t status = src_seek_file(sector);
  empty_buffer();
  src_state.position = sector;
  const _TITLE_INFO* title = selected_title();
  if (title != nullptr && status == -1) {
    // No such sector: past the last cell, so that the title's reading does
    // not start over at its first cell.
    src_state.cell = title->CellCount;
    src_state.cell_packs = 0;
  } else if (title != nullptr) {
    // The first cell holding the sector that is read at all (a sector inside
    // an angle block lies in every angle's cell).
    int32_t cell = src_find_cell(sector);
    for (int32_t i = cell; i < title->CellCount; ++i) {
      const _CELL_INFO& c = title->Cells[i];
      if (!cell_cleared(c) && c.FirstSector <= sector && sector <= c.LastSector) {
        cell = i;
        break;
      }
    }
    src_state.cell = cell;
    src_state.cell_packs = static_cast<uint32_t>(sector) - static_cast<uint32_t>(title->Cells[cell].FirstSector);
  }
  // A read error at the target is reported by the next refill like any
  // other; a failed seek leaves the source at its end.
  return status;
}

uint32_t src_fill_cells(uint32_t n) {
  const _TITLE_INFO* title = selected_title();
  if (title == nullptr || stripper().Stream == nullptr || src_state.cell < 0 || src_state.cell >= title->CellCount)
    return 0;
  FillProgress progress;
  progress.on = n >= PROGRESS_MIN_SECTORS;
  progress.total = n;

  const uint32_t fill_start = src_state.fill;
  uint32_t written = 0;
  bool entered = true;  // the current cell was positioned by the seek or the step before
  while (src_state.cell < title->CellCount) {
    const _CELL_INFO& cell = title->Cells[src_state.cell];
    if (cell_cleared(cell)) {
      ++src_state.cell;
      src_state.cell_packs = 0;
      entered = false;
      continue;
    }
    if (!entered) {
      const CellRun entry = enter_cell(cell, raw_copy(title));
      if (entry == CellRun::Gap) break;
      if (entry != CellRun::Complete) {
        if (entry == CellRun::Stop) src_state.end_sector = cell.FirstSector;
        written = 0;
        break;
      }
      entered = true;
    }
    CellRun run = fill_one_cell(title, n, fill_start, &written, progress);
    if (run == CellRun::Failed) {
      written = 0;
      break;
    }
    if (run == CellRun::Stop) src_state.end_sector = static_cast<int32_t>(std::min<int64_t>(next_sector(), INT32_MAX));
    if (run != CellRun::Complete) break;
    ++src_state.cell;
    src_state.cell_packs = 0;
    entered = false;
  }
  if (progress.on) EngineScanEnd();
  return written;
}

void src_refill() {
  empty_buffer();
  if (!stripper().IsOpen || stripper().Stream == nullptr || src_state.buffer == nullptr) return;
  const _TITLE_INFO* title = selected_title();
  if (title == nullptr) {
    refill_untitled();
    return;
  }
  src_state.position = src_sectors_before_file() + stripper().Stream->File->SectorPos;
  src_fill_cells(src_state.streaming ? static_cast<uint32_t>(src_state.buffer_size / SRC_SECTOR_SIZE)
                                     : SRC_PREVIEW_SECTORS);
}

int32_t src_read(void* buffer, int32_t n) {
  if (n <= 0 || buffer == nullptr) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t want = static_cast<uint32_t>(n);
  uint32_t got = 0;
  for (;;) {
    const uint32_t left =
        src_state.buffer ? static_cast<uint32_t>(src_state.buffer + src_state.fill - src_state.read_ptr) : 0;
    const uint32_t take = left < want - got ? left : want - got;
    if (take) std::memcpy(out + got, src_state.read_ptr, take);
    src_state.read_ptr += take;
    got += take;
    if (take > 0) src_state.handed_out = 1;
    if (got == want) break;
    if (src_state.gap) {
      // The bytes before skipped damage go out first; then -1 once, and the
      // data after the damage follows.
      if (got > 0) break;
      src_state.gap = 0;
      src_state.handed_out = 0;
      src_state.skipped_sectors += src_state.gap_sectors;
      src_state.missing_sectors += src_state.gap_missing;
      src_state.gap_sectors = 0;
      src_state.gap_missing = 0;
      return -1;
    }
    src_refill();
    // A refill that made nothing is the end of the data: the bytes before it
    // still go out, so that the last partial block of a stream is not lost.
    if (src_state.fill == 0 && !src_state.gap) break;
  }
  src_state.position += static_cast<int32_t>(got / SRC_SECTOR_SIZE);
  return static_cast<int32_t>(got);
}

bool src_open(int32_t count, const char* const* names, int32_t mode, int32_t drive_access, int32_t angle, int32_t title,
              int32_t megabytes, int32_t /*rip*/, int32_t /*reserved*/) {
  src_close();
  if (count < 1 || count > SRC_MAX_FILES || names == nullptr) return false;
  if (title < -1) title = -1;
  if (title >= 0 && (title >= src_titles.Count || src_titles.Items == nullptr ||
                     src_titles.Items[title].CellCount <= 0 || src_titles.Items[title].Cells == nullptr))
    return false;

  std::memset(src_state.path, 0, sizeof src_state.path);
  src_state.skipped_sectors = 0;
  src_state.gap_sectors = 0;
  src_state.missing_sectors = 0;
  src_state.gap_missing = 0;
  src_state.skips_damage = 0;
  src_state.error_lba = 0;
  // Counts of an earlier, longer list must not outlive it.
  std::memset(src_state.file_sectors, 0, sizeof src_state.file_sectors);
  std::memset(src_state.file_first, 0, sizeof src_state.file_first);
  src_state.files_placed = 0;
  src_state.file_count = 0;
  src_state.single_file_bytes = 0;
  src_state.mode = mode;
  blk_set_drive_access(drive_access ? 1 : 0);
  src_state.title = title;
  if (blk_get_drive_access()) {
    src_state.drive_loaded = aspi_load();
    if (!src_state.drive_loaded) blk_set_drive_access(0);
  }

  // Sizes stay within what 32-bit fill counts address.
  if (megabytes <= 0) megabytes = 1;
  if (megabytes > 2047) megabytes = 2047;
  src_state.buffer_size = int64_t{megabytes} * 1048576;
  src_state.streaming = 0;
  src_state.buffer = alloc_buffer(static_cast<size_t>(src_state.buffer_size) + SRC_SECTOR_SIZE);
  if (src_state.buffer == nullptr) {
    EngineErrorBox(EngineErrorText(12));
    src_close();
    return false;
  }
  empty_buffer();
  src_cancel.store(0);

  size_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i] ? names[i] : "";
    _BLOCK_FILE* file = blk_open(name, 0, 0);
    const size_t length = std::strlen(name);
    // One name, or ':' and each name with its zero byte, and the final zero.
    const size_t need = count == 1 ? length + 1 : used + (used == 0 ? 1 : 0) + length + 2;
    if (file == nullptr || length == 0 || need > sizeof src_state.path) {
      blk_close(file);
      show_cant_read(name);
      std::memset(src_state.path, 0, sizeof src_state.path);
      src_close();
      return false;
    }
    src_state.file_sectors[i] = static_cast<int32_t>(file->FileSize / SRC_SECTOR_SIZE);
    src_state.single_file_bytes = count == 1 ? file->FileSize : 0;
    blk_close(file);
    if (count == 1) {
      std::memcpy(src_state.path, name, length);
    } else {
      if (used == 0) src_state.path[used++] = ':';
      std::memcpy(src_state.path + used, name, length);
      used += length + 1;
    }
  }
  src_state.file_count = count;
  place_files(names, title >= 0 ? &src_titles.Items[title] : nullptr);

  if (title >= 0) {
    _TITLE_INFO& t = src_titles.Items[title];
    if (angle > 0) {
      for (int32_t i = 0; i < t.CellCount; ++i) {
        _CELL_INFO& c = t.Cells[i];
        if ((c.Angle >> 4) >= angle && (c.Angle & 15) != angle) {
          c.VobId = 0;
          c.CellId = 0;
          c.Duration = 0;
        }
      }
    }
    double duration = 0;
    for (int32_t i = 0; i < t.CellCount; ++i) duration += t.Cells[i].Duration;
    t.Duration = duration;
  }

  src_seek(title >= 0 ? src_titles.Items[title].Cells[0].FirstSector : 0);
  src_state.is_open = 1;
  return true;
}

int32_t src_close() {
  strip_close(&stripper());
  stripper().Stream = nullptr;
  std::free(src_state.buffer);
  src_state.buffer = nullptr;
  src_state.fill = 0;
  src_state.read_ptr = nullptr;
  // (The count of skipped sectors stays readable after the close; damage
  // the reading never reached is not counted.)
  src_state.gap = 0;
  src_state.gap_sectors = 0;
  src_state.gap_missing = 0;
  if (src_state.drive_loaded) aspi_unload();
  src_state.drive_loaded = false;
  blk_set_drive_access(0);
  return 1;
}

void src_reset_state() {
  src_close();
  src_state = _SRC_STATE{};
  strip_reset_state(&src_state.strip, src_state.path);
  src_cancel.store(0);
}

void src_set_streaming(int32_t streaming) { src_state.streaming = streaming; }
int32_t src_get_streaming() { return src_state.streaming; }
void src_set_damage_skipping(int32_t on) { src_state.skips_damage = on; }
int32_t src_get_title() { return src_state.title; }
int32_t src_get_error_lba() { return src_state.error_lba; }
int32_t src_gap_between_packs() { return src_state.gap_between_packs; }
int32_t src_get_skipped_sectors() { return src_state.skipped_sectors; }
int32_t src_get_missing_sectors() { return src_state.missing_sectors; }

int32_t src_get_end_sector() { return src_state.end_sector; }

int32_t src_reached_title_end() {
  const _TITLE_INFO* title = selected_title();
  return title == nullptr || src_state.cell >= title->CellCount ? 1 : 0;
}
int32_t src_get_position() { return src_state.position; }

int32_t src_get_file_index() {
  if (stripper().Stream == nullptr) return 0;
  const _BLOCK_FILE* file = stripper().Stream->File;
  if (file->ListCount < 0 || file->ListIndex < 1) return 0;
  return file->ListIndex - 1;
}

int32_t src_get_file_sectors(int32_t i) { return (i < 0 || i >= SRC_MAX_FILES) ? 0 : src_state.file_sectors[i]; }

int32_t src_sectors_before_file() {
  if (stripper().Stream == nullptr) return -1;
  const int32_t index = src_get_file_index();
  return index < src_state.file_count && index < SRC_MAX_FILES ? src_state.file_first[index] : 0;
}

int32_t src_get_file_first(int32_t i) {
  return (i < 0 || i >= SRC_MAX_FILES || i >= src_state.file_count) ? 0 : src_state.file_first[i];
}

int32_t src_find_cell(int32_t sector) {
  if (src_state.title < 0 || src_state.title >= src_titles.Count || src_titles.Items == nullptr) return 0;
  const _TITLE_INFO& title = src_titles.Items[src_state.title];
  for (int32_t i = 0; i < title.CellCount && title.Cells; ++i) {
    const _CELL_INFO& c = title.Cells[i];
    if (static_cast<uint32_t>(c.FirstSector) <= static_cast<uint32_t>(sector) &&
        static_cast<uint32_t>(sector) <= static_cast<uint32_t>(c.LastSector))
      return i;
  }
  return 0;
}
