// The title model: the engine's list of convertible titles (cells, chapters,
// angles, audio and subpicture streams, palette), as the windows and the
// encoder driver see it, and the calls that build and free it. The IFO
// reader that fills it from a title set is ifo.h.
//
// Globals: `src_titles` is touched only by the thread that opens sources
// (the window thread or the conversion worker, never both at once); it is
// rebuilt by `src_open_ifo` and the plain-file scans and emptied by
// `src_clear_titles`.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------
// Records of the title model

// One cell of a title: a run of sectors of the program stream.
struct _CELL_INFO {
  int32_t FirstSector;  // first sector, counted across the title set's VOB files
  int32_t LastSector;   // last sector, inclusive
  uint16_t VobId;       // VOB id the navigation packs of the cell carry
  uint8_t CellId;       // cell id the navigation packs of the cell carry
  uint8_t Angle;        // high nibble: angles of its block; low nibble: its angle (0x11 outside blocks)
  int32_t Chapter;      // 0-based chapter (program) index
  double Duration;      // playback time in seconds
};

// One title. Zero-filled before any field is written.
struct _TITLE_INFO {
  char* Caption;                 // heap text, e.g. "[03] Length:01:52:07"
  int32_t CellCount;             // cells in Cells
  _CELL_INFO* Cells;             // heap array, null when CellCount is 0
  int32_t SourceKind;            // 0 read from an IFO file, 1 built from plain files
  double Duration;               // seconds; written by the source reader when it opens the title
  uint8_t Palette[16][3];        // subpicture colours as (Y, Cr, Cb)
  int32_t AudioCount;            // audio slots in use, at most 8
  char* AudioCaption[32];        // heap caption per audio slot
  int32_t AudioFormat[32];       // DVD audio format code per slot (0 AC-3, 2 MPEG-1, 3 MPEG-2x, 4 LPCM, 6 DTS)
  int32_t AudioStream[32];       // audio stream number 0-7 per slot
  int32_t SubpictureCount;       // subpicture slots in use, at most 32
  char* SubpictureCaption[32];   // heap caption per subpicture slot
  int32_t SubpictureStream[32];  // subpicture stream number 0-31 (stream id 0x20 + number)
  double DisplayAspect;          // display width / height the title set's video attributes give (4:3, 16:9); 0 none
};

// A title list; owns every title's caption, cells and the used stream captions.
struct _TITLE_LIST {
  int32_t Count;       // titles in Items
  _TITLE_INFO* Items;  // heap array, null when Count is 0
};

// The engine's one current title list.
extern _TITLE_LIST src_titles;

// Frees `src_titles`, resets the stripper and builds the list from an IFO
// file. Returns &src_titles (empty for a null or empty path), or null after
// showing "Failed to open IFO" when the build fails.
_TITLE_LIST* src_open_ifo(const char* path);
// Frees everything `src_titles` owns and empties it.
void src_clear_titles();
// Frees everything a title list owns and empties it (accepts null).
void src_free_title_list(_TITLE_LIST* list);
