// The engine's public interface: everything the encoder driver and the
// windows may call or read of the DVD source and the stream decoder. The
// module headers below engine/ hold the rest, which stays inside the engine
// (and its tests).
//
// Threads: one decode session at a time, driven by the thread that opened
// it (the window thread for previews, the conversion worker during a
// conversion, never both at once); the title list belongs to the thread that
// opens sources. src_cancel and dec_abort may be set from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/decoder/frame.h"  // _FRAME_INFO, the output frame record
#include "engine/source/disc_image.h"  // disc image files read as DVDs (src_check_disc_image, ...)
#include "engine/source/title.h"       // _CELL_INFO, _TITLE_INFO, _TITLE_LIST, src_titles,
                                       // src_open_ifo, src_clear_titles, src_free_title_list

// --- DVD source ---------------------------------------------------------------------

// Most files one title's file list may hold (VOB parts or plain files).
constexpr int32_t SRC_MAX_FILES = 512;

// Stop request from the user interface: tested by the plain-file scan and by
// long refills of the source reader.
extern std::atomic<int32_t> src_cancel;
// 1 switches the source reader to whole-buffer refills with errors recorded
// (a conversion), 0 back to preview reads.
void src_set_streaming(int32_t streaming);
// Sectors that streaming skipped as damaged (unreadable, or no program stream
// pack where one must begin) since the last open or seek of the source.
int32_t src_get_skipped_sectors();
// Sector of the read position; approximate while streaming.
int32_t src_get_position();
// Of those, the sectors no file of the source holds: a title set's sectors
// that lie between two of its VOB files (a short or missing file before the
// later one), which its IFO names but the files lack.
int32_t src_get_missing_sectors();
// 1 when the reading went through the end of the selected title's data (its
// last cell, damage skipped on the way included), or of the files without a
// title; 0 while it has not, so that data ending before it is data missing
// (a cut file). Readable after the session closed, until the next open or seek.
int32_t src_reached_title_end();
// The sector at which the title's data ended before the title's end (the
// first one it could not deliver), -1 when it has not since the last open or
// seek.
int32_t src_get_end_sector();
// The plain MPEG file scan: builds src_titles as one title with one cell per
// file. 1 when built; 0 when a file cannot be opened, has no sequence header,
// or the scan was cancelled (src_cancel). dec_mode is left as it was.
int32_t scan_files_to_title(int32_t file_count, const char* const* file_names, int32_t drive_access,
                            int32_t source_mode, int32_t detect_film, int32_t force_film);
// Why the last scan_files_to_title returned 0: a file could not be opened
// (the source reader has said so), a file holds no MPEG video (no sequence
// header; nothing has been said), or the scan was stopped.
enum : int32_t { SCAN_FAILURE_NONE = 0, SCAN_FAILURE_UNREADABLE, SCAN_FAILURE_NO_VIDEO, SCAN_FAILURE_CANCELLED };
int32_t scan_get_failure();

// --- Decode session -------------------------------------------------------------------

// The five output frame rates as exact fractions, by frame-rate index. The
// engine's cadence, the conversion clock and the items' option records all
// take their rates from this one table, so that they agree frame for frame
// over a whole film.
struct _FRAME_RATE {
  int32_t Num;  // frames ...
  int32_t Den;  // ... per this many seconds
};
constexpr int32_t DEC_FRAME_RATE_COUNT = 5;
constexpr int32_t DEC_FRAME_RATE_DEFAULT = 2;  // 25 fps
constexpr _FRAME_RATE DEC_FRAME_RATES[DEC_FRAME_RATE_COUNT] = {
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};
// The fraction of a frame-rate index; an index outside the table gives the
// default's.
constexpr _FRAME_RATE dec_frame_rate_of(int32_t index) {
  return DEC_FRAME_RATES[index >= 0 && index < DEC_FRAME_RATE_COUNT ? index : DEC_FRAME_RATE_DEFAULT];
}
// The same in frames per second.
constexpr double dec_frame_rate(int32_t index) {
  return static_cast<double>(dec_frame_rate_of(index).Num) / dec_frame_rate_of(index).Den;
}
// The index whose rate equals `fps` (within 0.01, as dec_is_frame_rate
// compares), or -1 when the table has none.
int32_t dec_frame_rate_index(double fps);
// The five output frame rates in frames per second, by frame-rate index
// (default 2: 25 fps); from DEC_FRAME_RATES.
extern const double FrameRateTable[5];
// Decoding stops while set; nothing in the program sets it, but any thread may.
extern std::atomic<int32_t> dec_abort;

// What the session produces: 1 pictures and PCM, 2 pictures, 3 PCM, 4 scan.
enum : int32_t { DEC_MODE_AV = 1, DEC_MODE_VIDEO = 2, DEC_MODE_AUDIO = 3, DEC_MODE_SCAN = 4 };
// Chooses the mode of the next open (kept across opens).
void dec_set_mode(int32_t mode);
int32_t dec_get_mode();

// Opens and positions a session. Arguments in the order the user interface
// passes them (its source settings); the last four receive the source frame
// rate, chroma format (1 4:2:0, 2 4:2:2) and coded width and height.
// 1 when open and positioned, 0 otherwise.
int32_t dec_open(int32_t file_count, const char* const* file_names, int32_t source_mode, int32_t audio_track,
                 int32_t audio_format_code, int32_t sub_track, int32_t sub_offset, int32_t sub_palette,
                 int32_t drive_access, int32_t audio_mode_setting, int32_t fps_index, int32_t detect_film,
                 int32_t force_film, double audio_gain, int32_t title, int32_t angle, int32_t idct_choice,
                 int32_t luma_filter, int32_t luma_gain, int32_t luma_offset, int32_t av_sync, int32_t field_op,
                 int32_t reserved, int32_t surround_downmix, int32_t buffer_megabytes, int32_t rip,
                 const char* ac3_path, double* out_fps, int32_t* out_chroma_format, int32_t* out_width,
                 int32_t* out_height);
// The next output frame and its PCM (values: 2 per stereo sample). 1, or 0 at
// the end or after a failure (the session is then closed).
int32_t dec_get_frame(_FRAME_INFO* frame, int32_t* width, int32_t* height, int16_t** pcm, int32_t* pcm_values);
// A copy of the oldest queued picture (not removed); 0 when none.
int32_t dec_get_last_frame(_FRAME_INFO* frame, int32_t* width, int32_t* height);
// Keeps the planes of a frame handed out (named by its Y plane) valid and
// unchanged past the next hand-out, a seek or a close, until
// dec_release_frame, so that an encoder can keep the picture without a copy.
// 1 when held; 0 when those planes cannot be held. Every hold is released
// once, on the thread that drives the session.
int32_t dec_hold_frame(const uint8_t* y);
void dec_release_frame(const uint8_t* y);
// Turns streaming off and seeks with error reports; 1 or 0.
int32_t dec_seek(int32_t sector);
// The seek of a conversion: turns streaming on first, so that damage at or
// after the sector is skipped (and counted) rather than shown; message 6
// when no picture can be reached, unless a stop request (src_cancel) ended
// the read. 1 or 0.
int32_t dec_seek_streaming(int32_t sector);
// Frees the queue, FIFO and decoder, closes the source. Safe to call twice.
void dec_close();
// 1 when the selected audio track was met since the last open in a form
// this engine cannot decode (LPCM of another rate than 48 kHz or of more
// than two channels): its sound is silence. Kept past the close.
int32_t dec_audio_undecodable();
// Pictures the decoder could not get memory for (each lost), counted since
// the program started: a caller compares the count before and after.
int32_t dec_memory_failures();
// Coded picture size of the open session.
int32_t dec_get_width();
int32_t dec_get_height();
// Display aspect ratio (width / height) of the open session's pictures as
// their last sequence header gives it: the MPEG-2 aspect code (square
// samples, 4:3, 16:9, 2.21:1) or the MPEG-1 sample shape applied to the
// picture size; 0 when the header gives none.
double dec_get_display_aspect();

// --- Frame converters (preview) -----------------------------------------------------
// Run on the UI thread while no conversion decodes (they share the chroma
// format of the open session).

// Converts the picture (W x H luma; chroma by the session's chroma format:
// 4:2:0 halved both ways, 4:2:2 halved across, 4:4:4 full) into a new image
// block of 3 x W x H + 20 bytes, stored through image. Rows bottom-up, pixels
// (blue, green, red). The caller frees the block with store_free_image.
void store_frame_to_rgb24(_FRAME_INFO frame, uint8_t** image, int32_t W, int32_t H);
// Same, 4 x W x H + 16 bytes, luma offset 16, fourth byte 0.
void store_frame_to_rgb32(_FRAME_INFO frame, uint8_t** image, int32_t W, int32_t H);
void store_free_image(uint8_t* image);
// The 32-bit pixels of store_frame_to_rgb32 written into the caller's rows
// instead of a new block: picture row r at rows + r x stride (4 x W bytes;
// a negative stride stores them bottom-up), the fourth byte of each pixel
// `fourth` (255 gives opaque 0xFFRRGGBB words). 1 when converted; 0 (rows
// untouched) without a picture or without memory for a few chroma rows.
int32_t store_frame_to_rgb32_rows(_FRAME_INFO frame, int32_t W, int32_t H, uint8_t* rows, ptrdiff_t stride,
                                  uint8_t fourth);
