// The decode session: opens a title (or plain MPEG files) through
// the source reader, positions it at the first picture, and hands out output
// frames at the chosen output rate, each with its stereo PCM; seeks by
// sector; closes. One session at a time, on the caller's thread.
#pragma once
#include <cstdint>

#include "engine/decoder/session.h"
#include "engine/decoder/store.h"
#include "engine/engine.h"

// The calls the windows and the encoder driver make (dec_open, dec_get_frame,
// dec_seek, dec_close, ...) are in engine.h; the session's settings and
// counters in session.h. Here: what the engine itself uses of the session.
// Values of the largest PCM block dec_get_frame hands out with a frame.
constexpr int32_t DEC_PCM_OUT_VALUES = 2 * 4096;

// 1 positioned at the first I picture at or after the sector; 0 failed
// (message 6 when reporting).
int32_t dec_seek_sector(int32_t sector, int32_t report);
// True when the source rate is within 0.01 of rate.
bool dec_is_frame_rate(double rate);
// The next start code of the input, read whole (0 once a stop status is
// set); a pack header on the way makes the input a program stream. The
// search of dec_open and of the plain-file scan.
uint32_t dec_next_stream_code();
// Film detection of dec_open and the plain-file scan, for a source read up
// to its sequence header: with detect_film and a 30000/1001 source, force_film,
// or else a repeated first field in one of the next 10 picture headers, makes
// it film (1); 0 otherwise. The picture headers it reads are counted into
// *pictures_read when given (the scan counts every picture of a file).
int32_t dec_detect_film(int32_t detect_film, int32_t force_film, int32_t* pictures_read = nullptr);
// The number of the source picture that output frame `frame` (counted from
// the open or seek) shows: the one on screen when the frame begins, so the
// first frame is the first picture at every rate, and a film source at
// 30000/1001 shows every fourth picture twice, as the first fields of its
// 3:2 pulldown do.
int64_t dec_picture_for_frame(uint32_t frame);
// Stereo samples that belong to the next output frame.
int32_t dec_samples_per_frame();
// True while more must be decoded before a frame can be handed out.
bool dec_need_data();
// Decodes the next picture; 0 when none could be.
int32_t dec_decode_picture();
