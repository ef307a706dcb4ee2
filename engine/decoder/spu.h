// DVD subpicture units (run-length coded subtitles, private stream 1
// substreams 0x20-0x3F): gathered from packets, decoded into picture-sized
// luma, Cb, Cr and alpha planes with a display window, and burnt into stored
// pictures by the store.
// State: the block spu_state, touched by the thread that drives the decode
// session; reset by spu_reset (at every open), spu_new_position (at every
// seek) and freed by spu_free (at every close).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/decoder/session.h"
#include "engine/decoder/store.h"

enum : int32_t { SPU_UNIT_BYTES = 65536, SPU_KEPT_UNITS = 4 };
// A picture leaves the store's queue long before this many later pictures
// are burnt, so a slot is reused only once its picture was handed out. (A
// record of a picture handed out is dropped when its buffer comes back with
// a new picture.)
enum : int32_t { SPU_BURNT_SLOTS = 2 * STORE_QUEUE_SLOTS + 4 };

// A disc shows one subpicture of a track at a time: a unit that starts
// display ends the one before, also during that one's hold. A unit reaches
// the store after pictures of its window are queued, some of which may
// already carry the unit before it; the pixels under each burnt unit are
// kept so that a later unit can take its place on them.
struct SpuBurnt {
  const uint8_t* y;  // the picture (null: slot free)
  uint32_t unit;     // serial of the unit burnt into it
  int32_t luma_first, luma_rows, chroma_first, chroma_rows, chroma_width;
  uint8_t* saved;  // luma rows, then Cb rows, then Cr rows, as they were
  size_t capacity;
};

// Units are multiplexed ahead of their display, some before the last
// pictures of the unit before them are stored: the recent units are kept,
// each with the time base it arrived with, so that every picture gets the
// unit whose window covers its time, decoded into the planes again when
// another one is there.
struct SpuKept {
  uint8_t* bytes;  // the unit's bytes (capacity bytes allocated)
  size_t capacity;
  int32_t size, ctrl_offset;
  double base, start_time, end_time;
  uint32_t serial;
};

// One entry of the read log, in the order the demultiplexer met them: a
// payload of the chosen track (followed by its length bytes, the entry
// padded to SPU_LOG_ALIGN), an audio time stamp (value: ms) or the VOB id
// of a navigation pack (value), with the sector it was read in.
enum : int32_t { SPU_LOGGED_PACKET = 0, SPU_LOGGED_PTS = 1, SPU_LOGGED_NAV = 2 };
struct SpuLogged {
  int32_t sector;
  int32_t kind;
  int32_t value;
  int32_t length;
};
enum : int32_t {
  SPU_LOG_ALIGN = 8,
  // The log drops its oldest packets beyond this many bytes (8 s of the
  // densest subtitle track stay well inside).
  SPU_LOG_BYTES = 4 << 20,
};

// --- The subpicture block (reset by spu_reset, spu_new_position; freed by spu_free)
struct _SPU_STATE {
  // Planes of the coded picture size: 0 luma, 1 Cb, 2 Cr, 3 alpha (contrast
  // nibble x 16; 0 = transparent).
  uint8_t* planes[4];
  int32_t plane_width, plane_height;
  int32_t chroma_format;  // of the planes (1 4:2:0, 2 4:2:2, 3 4:4:4)
  // Geometry the next spu_reset gives the planes (spu_set_geometry).
  int32_t next_width, next_height, next_chroma;
  // The unit being gathered: bytes, size and control offset from its header.
  uint8_t unit[SPU_UNIT_BYTES];
  int32_t fill;
  int32_t unit_size;
  int32_t ctrl_offset;
  bool header_read;  // the unit's header words have been read
  // A unit cut by a seek's target, its rest read after the target
  // (spu_drop_partial_unit): the time base its start was read at, for its
  // completion when no audio time stamp came since.
  bool resume_pending;
  double resume_base;
  // Unit reader over the unit being decoded (data, data_size bytes): read
  // offset, and 1 after the high nibble of data[pos] was read; reads beyond
  // the unit set overrun.
  const uint8_t* data;
  int32_t data_size;
  int32_t pos;
  uint8_t half;
  bool overrun;
  // Drawing: contrast and colour of the four pixel values, the palette
  // (Y, Cr, Cb), the display window and the lines drawn.
  uint8_t contrast[4];
  uint8_t color[4];
  uint8_t palette[16][3];
  double start_time, end_time;
  int32_t top_line, bottom_line;
  // The area of the unit and the drawing position inside it.
  int32_t area_x, area_y, area_width, area_height;
  int32_t area_column, area_line;
  bool area_done;
  // Pictures with a unit burnt in (reused round robin from burnt_next), the
  // serial of the unit in the planes (0: none) and the last serial given out.
  SpuBurnt burnt[SPU_BURNT_SLOTS];
  int32_t burnt_next;
  uint32_t unit_serial;
  uint32_t units_seen;
  // The recent units, oldest first (kept_count of them).
  SpuKept kept[SPU_KEPT_UNITS];
  int32_t kept_count;
  // The read log: the chosen track's packets of one stretch of the title
  // read without a break since it began (by a read-back or by decoding on),
  // so that a seek inside it gathers the units on screen at its target from
  // memory instead of reading the title back. Packs are counted from
  // log_first, one per sector, while they stay in the run of the title's
  // cells that follow one another on the disc outside angle blocks (up to
  // log_run_end). Kept over seeks; emptied by spu_reset and spu_free.
  uint8_t* log;
  size_t log_size, log_capacity;
  int32_t log_first;    // every packet of the sectors from here on is in the log (-1: no log)
  int32_t log_sector;   // sector of the pack being read
  int32_t log_run_end;  // last sector of the run of cells the log lies in
  bool log_on;          // packs are counted and logged
  int32_t log_skipped;  // the source's skipped damage at its last seek (src_get_skipped_sectors)
  // Once the log ended (log_on false): the first sector it does not hold,
  // and whether it ended there at damage the source skipped (a read-back
  // reaching that sector ends there as well).
  int32_t log_end;
  bool log_ends_at_damage;
};
extern _SPU_STATE spu_state;

// The session settings the subpicture path reads (dec_title,
// dec_sub_palette, dec_sub_offset) are defined with the session (session.h).

// The block's reset: spu_new_position, and the read log emptied.
void spu_reset();
// What a new position starts with: allocates the planes for the geometry of
// spu_set_geometry (luma 0, chroma 128, alpha 0), empties the unit buffer,
// forgets the kept units, the burnt pictures and the serials, and clears
// the reader, the window and the drawing state. The read log stays.
void spu_new_position();
// Frees the planes, the kept units, the saved pixels of burnt pictures and
// the read log (the session's close).
void spu_free();
// Forgets which pictures carry a unit (the store's clear frees them).
void spu_forget_pictures();

// --- The read log (the demultiplexer writes it, a seek's read-back reads it) ---
// Starts an empty log at `sector` (the next pack read is that sector's,
// the source positioned there) when the chosen track is gathered from a
// title's cells there; otherwise none is kept.
void spu_log_start(int32_t sector);
// The source was positioned at the sector the log reads next: damage it
// skips from here on ends the log.
void spu_log_at_seek();
// The demultiplexer met a pack header, an audio time stamp (ms), the VOB id
// of a navigation pack, a payload of the chosen track.
void spu_log_pack();
void spu_log_pts(int32_t pts_ms);
void spu_log_nav(int32_t vob_id);
void spu_log_packet(const uint8_t* data, int32_t length);
// The reading broke off (damage skipped, a read error): the log ends at the
// pack being read; at `damage_sector` (the first sector skipped, -1 unknown)
// when that is the sector after it.
void spu_log_break(int32_t damage_sector);
// How a read-back from `first` to `target` can be had from the log: 0 not,
// 1 every packet up to the target is logged, 2 the log ends at damage
// before the target, where a read-back would end too.
int32_t spu_log_covers(int32_t first, int32_t target);
// After the log's packets up to `target` were gathered again: the log goes
// on from there (later packets dropped, decoding logs them again).
void spu_log_continue_at(int32_t target);
// Sets the plane geometry used by the next spu_reset.
void spu_set_geometry(int32_t width, int32_t height, int32_t chroma_format);
// Appends a payload; each unit is decoded when its last byte arrives.
void spu_gather_packet(const uint8_t* data, int32_t length);
// A unit not yet complete where a seek's read-back ends. With rest_follows
// the payloads that come next continue it (reading goes on where its start
// was read): it is kept and completed by them, timed as decoding from its
// start would time it. Otherwise its bytes are dropped.
void spu_drop_partial_unit(int32_t rest_follows);
// Decodes the gathered unit into the planes and keeps it with its window:
// the last SPU_KEPT_UNITS units stay, so that every picture gets the one
// whose window covers its own time, also when later units have arrived.
void spu_parse_unit();
// Sets up a unit's drawing: area, contrast and colour words.
void spu_set_colors(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t contrast, uint16_t color);
// Overlays the subpicture planes onto a stored picture of the coded size.
void spu_blend(uint8_t* y, uint8_t* cb, uint8_t* cr);
// Overlays them onto a picture of width x height when planes of that size
// exist and subtitle time t lies in the window (both ends included) of the
// unit it shows: the last kept unit whose display has started by t (without
// kept units, the one in the planes). One unit shows at a time: on a
// picture in the store's queue that carries an earlier unit, a unit whose
// display has started by t takes the earlier one's place; a picture before
// the start of every kept unit keeps what it carries.
void spu_overlay(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height, double t);

// Unit reader: nibbles high first; a byte read restarts at the current byte.
uint8_t spu_get_nibble();
uint8_t spu_get_byte();
uint16_t spu_get_word16();
void spu_align();
// Drawing steps. spu_next_line goes to the field's next line and byte-aligns
// the reader. spu_draw_run draws code >> 2 pixels of value code & 3; a run
// that reaches the line's end is cut there and ends the line (the next
// line's codes start on a byte boundary).
void spu_next_line();
void spu_draw_run(int32_t code);
