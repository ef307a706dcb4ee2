// The decode session interface: opens a title (or plain MPEG files) through
// the source reader, positions it at the first picture, and hands out output
// frames at the chosen output rate, each with its stereo PCM; seeks by
// sector; closes. One session at a time, on the caller's thread.
#pragma once
#include <cstdint>

#include "engine/decoder/session.h"
#include "engine/decoder/store.h"

// The five output frame rates, by frame-rate index (default 2: 25 fps).
extern const double FrameRateTable[5];

// The session's settings and counters (dec_abort, dec_fps_index, dec_film,
// dec_seq_found, dec_angle, dec_frames_out, ...) are defined with the
// session; see session.h.
extern _FRAME_INFO dec_current_frame;  // the frame handed out last (planes owned here)
extern int16_t dec_pcm_out[];     // one output frame of interleaved 16-bit stereo PCM
constexpr int32_t DEC_PCM_OUT_VALUES = 2 * 4096;

// Opens and positions a session. Arguments in the order the user interface
// passes them (its source settings); the last four receive the source frame
// rate, chroma format (1 4:2:0, 2 4:2:2) and coded width and height.
// 1 when open and positioned, 0 otherwise.
int32_t dec_open(int32_t file_count, const char* const* file_names, int32_t source_mode,
                 int32_t audio_track, int32_t audio_format_code, int32_t sub_track, int32_t sub_offset,
                 int32_t sub_palette, int32_t drive_access, int32_t audio_mode_setting, int32_t fps_index,
                 int32_t detect_film, int32_t force_film, double audio_gain, int32_t title, int32_t angle,
                 int32_t idct_choice, int32_t luma_filter, int32_t luma_gain, int32_t luma_offset,
                 int32_t av_sync, int32_t field_op, int32_t reserved, int32_t surround_downmix,
                 int32_t buffer_megabytes, int32_t rip, const char* ac3_path, double* out_fps,
                 int32_t* out_chroma_format, int32_t* out_width, int32_t* out_height);
// The next output frame and its PCM (values: 2 per stereo sample). 1, or 0 at
// the end or after a failure (the session is then closed).
int32_t dec_get_frame(_FRAME_INFO* frame, int32_t* width, int32_t* height, int16_t** pcm, int32_t* pcm_values);
// A copy of the oldest queued picture (not removed); 0 when none.
int32_t dec_get_last_frame(_FRAME_INFO* frame, int32_t* width, int32_t* height);
// Turns streaming off and seeks with error reports; 1 or 0.
int32_t dec_seek(int32_t sector);
// 1 positioned at the first I picture at or after the sector; 0 failed
// (message 6 when reporting).
int32_t dec_seek_sector(int32_t sector, int32_t report);
// Frees the queue, FIFO and decoder, closes the source. Safe to call twice.
void dec_close();
void dec_set_mode(int32_t mode);
int32_t dec_get_mode();
int32_t dec_get_width();
int32_t dec_get_height();
// True when the source rate is within 0.01 of rate.
bool dec_is_frame_rate(double rate);
// The next start code of the input, read whole (0 once a stop status is
// set); a pack header on the way makes the input a program stream. The
// search of dec_open and of the plain-file scan.
uint32_t dec_next_stream_code();
// Film detection of dec_open and the plain-file scan, for a source read up
// to its sequence header: with detect_film and a 30000/1001 source, force_film,
// or else a repeated first field in one of the next 10 picture headers, makes
// it film (1); 0 otherwise.
int32_t dec_detect_film(int32_t detect_film, int32_t force_film);
// Stereo samples that belong to the next output frame.
int32_t dec_samples_per_frame();
// True while more must be decoded before a frame can be handed out.
bool dec_need_data();
// Decodes the next picture; 0 when none could be.
int32_t dec_decode_picture();
// Moves the oldest queued picture into dec_current_frame and out.
void store_pop_frame(_FRAME_INFO* out);
