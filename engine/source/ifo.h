// Title model and IFO reader: the engine's list of convertible titles (cells,
// chapters, angles, audio and subpicture streams, palette) and the reader
// that builds it from a DVD-Video title set information file (VTS_xx_0.IFO),
// one title per program chain (PGC).
//
// Globals: `src_titles` is touched only by the thread that opens sources
// (the window thread or the conversion worker, never both at once); it is
// rebuilt by `src_open_ifo` and the plain-file scans and emptied by
// `src_clear_titles`.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/bytes.h"
#include "engine/source/title.h"

// Audio format codes as stored in the IFO file (3-bit coding mode).
enum : int32_t {
  IFO_AUDIO_AC3 = 0,
  IFO_AUDIO_MPEG1 = 2,
  IFO_AUDIO_MPEG2X = 3,
  IFO_AUDIO_LPCM = 4,
  IFO_AUDIO_DTS = 6,
};

// ---------------------------------------------------------------------------
// Caption lookup tables

struct _IFO_LANGUAGE {
  char Code[2];      // two bytes as stored in the IFO file
  const char* Name;  // display name
};

// 144 rows: "  " first, the code of two zero bytes last.
extern const _IFO_LANGUAGE LanguageTable[144];
// Format name per coding mode (8 entries; 7 is the empty text).
extern const char* const AudioFormatNames[8];
// Stream id (high byte) and substream id (low byte, 0 = none) per coding mode 0-6.
extern const uint16_t AudioStreamIds[7];

// Name of the first row whose code matches the two bytes at code; "" when none.
const char* ifo_language_name(const uint8_t* code);
// Format name of a coding mode (only its low 3 bits count). Static buffer.
const char* ifo_audio_format_name(int32_t mode);
// "0x%02X" stream id text of audio stream n under a coding mode. Static buffer.
const char* ifo_audio_stream_id_text(int32_t mode, int32_t n);

// ---------------------------------------------------------------------------
// Bounded byte views: every field of an IFO file is read through these, so a
// count or offset that points past the bytes actually read reads as 0 and the
// callers' required checks (`ifo_bytes_have`) decide what is missing.

struct _IFO_BYTES {
  const uint8_t* Data;  // null when the range is missing
  uint32_t Size;        // bytes readable from Data
};

// The view as the engine's bounded byte reader (big-endian fields).
inline ByteView ifo_view(const _IFO_BYTES& b) { return ByteView{b.Data, b.Size}; }
inline bool ifo_bytes_have(const _IFO_BYTES& b, uint32_t offset, uint32_t n) { return ifo_view(b).has(offset, n); }
inline uint8_t ifo_rb8(const _IFO_BYTES& b, uint32_t offset) { return static_cast<uint8_t>(ifo_view(b).be(offset, 1)); }
inline uint16_t ifo_rb16(const _IFO_BYTES& b, uint32_t offset) {
  return static_cast<uint16_t>(ifo_view(b).be(offset, 2));
}
inline uint32_t ifo_rb32(const _IFO_BYTES& b, uint32_t offset) { return ifo_view(b).be(offset, 4); }
// The n bytes at offset as a view of their own; a missing view when they do
// not all lie inside b.
inline _IFO_BYTES ifo_bytes_sub(const _IFO_BYTES& b, uint32_t offset, uint32_t n) {
  if (!ifo_bytes_have(b, offset, n)) return {nullptr, 0};
  return {b.Data + offset, n};
}
// BCD byte: (b >> 4) x 10 + (b & 15).
inline uint32_t ifo_bcd(uint8_t b) { return (b >> 4) * 10u + (b & 15u); }

// ---------------------------------------------------------------------------
// The IFO file in memory

// Size of the header block kept from the start of the file.
constexpr uint32_t IFO_HEADER_SIZE = 2048;
// Largest program chain table that is read. A title set holds at most 999
// PGCs of a few KB each; a larger end address is a damaged file.
constexpr uint32_t IFO_TABLE_LIMIT = 16u << 20;
// Header of a table such as the program chain table: entry count (2 bytes),
// reserved (2), end address (4).
constexpr uint32_t IFO_TABLE_HEADER_SIZE = 8;
// Fixed part of a PGC: every field the reader uses lies below this.
constexpr uint32_t IFO_PGC_HEADER_SIZE = 0xEC;
// Stream counts of a title set.
constexpr int32_t IFO_MAX_AUDIO = 8;
constexpr int32_t IFO_MAX_SUBPICTURE = 32;

// An open IFO file: the header and the program chain information table.
struct _IFO_FILE {
  uint8_t* Header;             // first 2048 bytes of the file (zero-filled past its end)
  uint8_t* ProgramChains;      // the program chain information table as read
  uint32_t ProgramChainsSize;  // bytes of ProgramChains actually read
};

struct _BLOCK_FILE;

// Opens an IFO file through the block file layer (drive access off while it
// reads); null when the file cannot be opened, is not a VTS IFO file or has
// no readable program chain table.
_IFO_FILE* ifo_open(const char* path);
// Frees an IFO record (accepts null).
void ifo_close(_IFO_FILE* ifo);
// Seeks to a byte offset and reads n bytes; -1 when the seek fails, else the
// read's result.
int32_t ifo_read_at(_BLOCK_FILE* file, int64_t offset, int32_t n, void* buffer);
// Reads the table starting at a sector into *out (heap, caller frees) and its
// size in bytes read into *size; false for sector 0 or an unreadable table.
bool ifo_read_table(_BLOCK_FILE* file, uint32_t sector, uint8_t** out, uint32_t* size);

// The header as a view (2048 bytes).
_IFO_BYTES ifo_header(const _IFO_FILE* ifo);
// The program chain table as a view (missing without a table).
_IFO_BYTES ifo_program_chains(const _IFO_FILE* ifo);
// True when the header begins with "DVDVIDEO-VTS".
bool ifo_check_vts(const _IFO_FILE* ifo);
// Number of PGCs: the stored count, limited to the search entries read.
int32_t ifo_pgc_count(const _IFO_FILE* ifo);
// PGC n from its start to the table's end; missing when there is no such PGC
// or its fixed part does not lie inside the table.
_IFO_BYTES ifo_get_pgc(const _IFO_FILE* ifo, int32_t n);
// Cell count of PGC n (0 when missing); with time given, its playback time
// BCD-decoded as hours, minutes, seconds, frames (frame-rate bits dropped).
int32_t ifo_pgc_time(const _IFO_FILE* ifo, int32_t n, uint8_t* time);
// The program map (one entry cell per program); missing when its offset is 0
// or it does not lie whole inside the table.
_IFO_BYTES ifo_pgc_program_map(const _IFO_BYTES& pgc);
// The cell playback table (24 bytes per cell), missing like the program map.
_IFO_BYTES ifo_pgc_cell_playback(const _IFO_BYTES& pgc);
// The cell position table (4 bytes per cell), missing like the program map.
_IFO_BYTES ifo_pgc_cell_position(const _IFO_BYTES& pgc);
// Byte 3 of a PGC: its cell count.
int32_t ifo_pgc_cell_count(const _IFO_BYTES& pgc);
// Fills cells[0 .. cell count of PGC n - 1]; false when the PGC or one of its
// cell tables is missing (the cells are then left as they were).
bool ifo_read_cells(const _IFO_FILE* ifo, int32_t n, _CELL_INFO* cells);
// Longest PGC time in whole seconds, total cells and PGC count of a file.
bool ifo_total_length(const char* path, int32_t* seconds, int32_t* cells, int32_t* pgcs);

// ---------------------------------------------------------------------------
// Building the title list

// Rebuilds `src_titles` from an open IFO file, one title per PGC.
void ifo_fill_titles(const _IFO_FILE* ifo);
// Builds `src_titles` from an IFO file; true for a null or empty path
// without doing anything; false when the file cannot be opened.
bool ifo_build_titles(const char* path);
// A heap copy of text (freed with free, as every caption of the title model
// is); null when memory runs out.
char* src_strdup(const char* text);
