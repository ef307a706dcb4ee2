// Source reader: the engine's one open source (a title set's VOB files or
// plain MPEG files). The decoder pulls the program stream through `src_read`
// in blocks of 4096 bytes; the reader refills its buffer cell by cell of the
// selected title, keeping only that title's packs, and seeks by sector.
//
// Two refill regimes: preview (16 sectors at a time, errors shown to the
// user) and streaming (whole-buffer refills during a conversion). Streaming
// goes on over damage: every good sector before an unreadable or invalid one
// is handed on, the bad sectors alone are skipped (found by probing forward),
// and src_read gives -1 once at the gap, so that the decoder starts again
// after it. Titles read from an IFO file go through the stripper; titles
// built from plain files and reads without a title are copied sector by
// sector, untouched.
//
// State: one block, `src_state`, touched by the thread that opens and reads
// the source (the window thread for previews, the conversion worker during a
// conversion, never both at once); `src_open` sets it up, `src_close`
// releases what it holds, `src_reset_state` puts it back to its start values.
// Other engine modules go through the operations and accessors below; the
// reader's tests may read the block. `src_cancel` (engine.h) is written by the
// window thread while the worker reads it.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/engine.h"  // src_cancel, src_set_streaming, src_get_position
#include "engine/source/strip.h"

constexpr int32_t SRC_PATH_SIZE = 8192;
// SRC_MAX_FILES (files of one list) is public: engine.h.
constexpr uint32_t SRC_SECTOR_SIZE = 2048;
// Source mode that copies sectors raw, without stripping.
constexpr int32_t SRC_MODE_RAW = 4;
// Fill limit of the buffer outside streaming, and the amount a refill
// without a title aims for.
constexpr uint32_t SRC_PREVIEW_LIMIT = 1048576;
constexpr uint32_t SRC_UNTITLED_FILL = 524288;
// Sectors of a preview refill.
constexpr uint32_t SRC_PREVIEW_SECTORS = 16;

// --- Reader state --------------------------------------------------------------
struct _SRC_STATE {
  char path[SRC_PATH_SIZE];             // one file name, or ':' name NUL ... name NUL NUL
  int32_t file_sectors[SRC_MAX_FILES];  // sectors (size / 2048, rounded down) per list file
  int32_t file_count;                   // entries of file_sectors measured by the last src_open
  // Sector at which each list file begins: where the one before ends, or for
  // a title set's file placed further on by its own navigation packs, there
  // (the sectors between are missing: a short or lost file before it).
  int32_t file_first[SRC_MAX_FILES];
  int32_t files_placed;                 // some list file begins after a stretch no file holds
  int64_t single_file_bytes;            // size of a single file opened alone (seeks may reach its partial sector)
  int32_t title = -1;                   // selected title in src_titles, -1 none
  int32_t mode = 1;                     // source mode: SRC_MODE_RAW copies raw, anything else strips
  uint8_t* buffer;                      // read buffer, buffer_size + 2048 bytes
  int64_t buffer_size;                  // megabytes x 1048576
  uint32_t fill;                        // valid bytes in the buffer
  uint8_t* read_ptr;                    // next byte to hand out
  int32_t position;                     // sector of the read position (approximate while streaming)
  int32_t cell;                         // title cell being read
  uint32_t cell_packs;                  // packs written for that cell since it began
  int32_t streaming;                    // 1 while a conversion reads sequentially
  int32_t error_lba;                    // first sector of the latest skipped damage
  int32_t gap;                          // the buffered data ends at skipped damage: -1 once it is handed out
  int32_t handed_out;                   // data went out since the last seek or gap
  int32_t skipped_sectors;              // damaged sectors skipped where the reading reached (open or seek on)
  int32_t gap_sectors;                  // sectors of the damage at the gap, counted once the gap is handed out
  int32_t missing_sectors;              // of skipped_sectors: those no list file holds (missing, not unreadable)
  int32_t gap_missing;                  // of gap_sectors: those no list file holds
  int32_t gap_between_packs;            // the gap lies between whole packs (a title's sectors, one pack each)
  int32_t end_sector = -1;              // where the title's data ended before its end (-1: it has not)
  int32_t skips_damage;                 // damage is skipped (and counted) outside streaming too: an open
  int32_t is_open;                      // set by src_open, cleared only by src_reset_state
  bool drive_loaded;                    // src_open loaded the drive layer and still holds it
  _STRIP_STATE strip;                   // the reader's stripper (Source = path once set up)
};
extern _SRC_STATE src_state;

// Closes the source (src_close) and puts every field of the block back to its
// start value, the stripper to its defaults and src_cancel to 0.
void src_reset_state();
// Selected title index in src_titles, -1 none.
int32_t src_get_title();
// Counts one pack of the current cell (the stripper's sink calls it for each
// pack it hands over). Inline: a call here would change how the stripper's
// byte reader is inlined into its step.
inline void src_count_cell_pack() { src_state.cell_packs++; }

// --- Operations -------------------------------------------------------------

// Opens `count` files as one source and positions it at the start of `title`
// (-1: none, the whole stream). `mode` 4 copies raw; `drive_access` reads the
// files through the optical drive; `angle` > 0 drops the other angles of the
// title's angle blocks; `megabytes` sizes the read buffer (0 counts as 1).
// Closes what was open first. False (with a message) when it cannot open.
bool src_open(int32_t count, const char* const* names, int32_t mode, int32_t drive_access, int32_t angle, int32_t title,
              int32_t megabytes, int32_t rip, int32_t reserved);
// Releases the stripper and the buffer, unloads the drive layer when it was
// used and switches drive access off. Safe to call twice; returns 1.
int32_t src_close();
// Positions the reader at a sector: 0 positioned, -1 no stripper, sector
// beyond the last file or a file that cannot be opened, -2 read error.
int32_t src_seek(int32_t sector);
// Copies the next n bytes: n, fewer only for the last bytes of the data or
// the last bytes before skipped damage; 0 at the end of the data; -1 once
// where streaming skipped damage (src_get_error_lba names its first sector),
// the data after it following on the next call. Damage counts as skipped
// (src_get_skipped_sectors) once the reading reaches it: damage met while
// the buffer was filled ahead counts only when its gap is handed out.
int32_t src_read(void* buffer, int32_t n);
// First sector of the latest damage skipped while streaming (0 when none
// since the last open or seek).
int32_t src_get_error_lba();
// 1 when the gap src_read gave -1 for lies between whole packs (the skipped
// sectors were a title's packs, each sector one pack): every packet before
// and after it is whole, only the packets of the skipped sectors are gone.
// 0 for a raw copy, whose sectors need not begin with a pack.
int32_t src_gap_between_packs();
// 1: damage is skipped and counted as while streaming, with preview-sized
// refills (a decode session's open finds its first picture after damage at
// the title's start); 0 (the default, and after src_open): shown.
void src_set_damage_skipping(int32_t on);
// 1 while streaming (src_set_streaming), 0 otherwise.
int32_t src_get_streaming();
// Index of the list file being read; 0 for a single file or when closed.
int32_t src_get_file_index();
// Sector count of list file i; 0 for i outside the list.
int32_t src_get_file_sectors(int32_t i);
// Sector at which the list file being read begins (the sectors of the list
// files before it, unless it was placed further on); 0 for a single file,
// -1 when nothing is open.
int32_t src_sectors_before_file();
// Sector at which list file i begins; 0 for i outside the list.
int32_t src_get_file_first(int32_t i);
// First title cell holding the sector; 0 when none or no title.
int32_t src_find_cell(int32_t sector);
// Resets the stripper settings and statistics and empties the buffer.
void src_strip_defaults();
// Closes the stripper, resets it and opens it again on the source.
bool src_strip_reopen();
// Positions the open pack stream at a sector of the source: 0, -1 (no such
// sector or file), -2 read error.
int32_t src_seek_file(int32_t sector);
// Refills with up to n sectors of the title's cells; the sectors written.
uint32_t src_fill_cells(uint32_t n);
// Empties and refills the buffer.
void src_refill();
// The stripper's sink: appends a pack to the buffer; the length, or 0 when
// it does not fit.
uint32_t src_write_output(const uint8_t* data, uint32_t length);
