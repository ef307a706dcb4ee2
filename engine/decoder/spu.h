// DVD subpicture units (run-length coded subtitles, private stream 1
// substreams 0x20-0x3F): gathered from packets, decoded into picture-sized
// luma, Cb, Cr and alpha planes with a display window, and burnt into stored
// pictures by the store.
// State: the block spu_state, touched by the thread that drives the decode
// session; reset by spu_reset (at every open and seek).
#pragma once
#include <cstdint>

#include "engine/decoder/session.h"

enum : int32_t { SPU_UNIT_BYTES = 65536, SPU_KEPT_UNITS = 4 };

// --- The subpicture block (reset by spu_reset, planes freed by spu_free) ----------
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
  // Payload bytes still to pass over: the rest of a unit whose start was
  // dropped (spu_drop_partial_unit).
  int32_t skip;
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
};
extern _SPU_STATE spu_state;

// The session settings the subpicture path reads (dec_title,
// dec_sub_palette, dec_sub_offset) are defined with the session (session.h).

// The block's reset: allocates the planes for the geometry of
// spu_set_geometry (luma 0, chroma 128, alpha 0), empties the unit buffer and
// clears the reader, the window and the drawing state.
void spu_reset();
// Frees the planes (the store's clear does this on seek and close).
void spu_free();
// Sets the plane geometry used by the next spu_reset.
void spu_set_geometry(int32_t width, int32_t height, int32_t chroma_format);
// Appends a payload; each unit is decoded when its last byte arrives.
void spu_gather_packet(const uint8_t* data, int32_t length);
// Drops the bytes of a unit not yet complete. With rest_follows the payloads
// that come next continue it (reading goes on where its start was read):
// they are passed over up to the unit's end, so that its rest is not taken
// for a unit of its own.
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
