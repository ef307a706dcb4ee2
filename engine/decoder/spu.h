// DVD subpicture units (run-length coded subtitles, private stream 1
// substreams 0x20-0x3F): gathered from packets, decoded into picture-sized
// luma, Cb, Cr and alpha planes with a display window, and burnt into stored
// pictures by the store.
// Globals: touched by the thread that drives the decode session; reset by
// spu_reset (at every open and seek).
#pragma once
#include <cstdint>

#include "engine/decoder/session.h"

enum : int32_t { SPU_UNIT_BYTES = 65536 };

// Planes of the coded picture size: 0 luma, 1 Cb, 2 Cr, 3 alpha (contrast
// nibble x 16; 0 = transparent).
extern uint8_t* spu_planes[4];
extern int32_t spu_plane_width, spu_plane_height;
extern uint8_t spu_unit[SPU_UNIT_BYTES];
extern int32_t spu_fill;
extern const uint8_t* spu_ptr;  // read position inside spu_unit
extern double spu_start_time, spu_end_time;
extern int32_t spu_top_line, spu_bottom_line;

// The session settings the subpicture path reads (dec_title,
// dec_sub_palette, dec_sub_offset) are defined with the session (session.h).

// Allocates the planes for the current coded picture size (luma 0, chroma
// 128, alpha 0) and empties the unit buffer.
void spu_reset();
// Frees the planes (the store's clear does this on seek and close).
void spu_free();
// Sets the plane geometry used by the next spu_reset.
void spu_set_geometry(int32_t width, int32_t height, int32_t chroma_format);
// Appends a payload; each unit is decoded when its last byte arrives.
void spu_gather_packet(const uint8_t* data, int32_t length);
// Decodes the gathered unit.
void spu_parse_unit();
// Sets up a unit's drawing: area, contrast and colour words.
void spu_set_colors(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t contrast, uint16_t color);
// Overlays the subpicture planes onto a stored picture of the coded size.
void spu_blend(uint8_t* y, uint8_t* cb, uint8_t* cr);

// Unit reader: nibbles high first; a byte read restarts at the current byte.
uint8_t spu_get_nibble();
uint8_t spu_get_byte();
uint16_t spu_get_word16();
void spu_align();
// Drawing steps.
void spu_next_line();
void spu_draw_run(int32_t code);
