// Frame output: hands each decoded frame's picture and PCM to the output
// streams. Video follows the presentation clock (pictures dropped or
// repeated), is converted, cropped, scaled and padded to the encoder's
// picture and encoded; audio is aligned to the clock at the start, kept in
// step by stretching the resampler, resampled to the encoder's format and
// encoded in whole encoder frames through a FIFO. At the end the encoders
// are drained. Conversion worker only.
#pragma once
#include <cstdint>

#include "encoder/output_setup.h"

struct AVFormatContext;
struct AVFrame;

// Gives a picture of the decode session's planes (the frame handed out
// last) references to them, held in the engine for as long as an encoder
// keeps the picture, so that the codec library takes it without a copy of
// its own (an encoder that wants its rows laid out otherwise still copies
// it). False when the planes cannot be held: the picture stays a plain
// view, which the library copies.
bool enc_reference_decoded_picture(AVFrame* picture);

// Deinterlaces the picture in place of its planes when the record asks for
// it: the lines of the bottom field are rebuilt by the vertical low-pass
// filter (-1 4 2 4 -1)/8 over the lines around them, the top field is
// kept. Returns the buffer now holding the planes (free with av_free after
// the frame), or null when nothing was done.
uint8_t* enc_preprocess_picture(const _ENC_OPTIONS* opt, AVFrame* picture);

// Paints the pad bands of a planar YUV picture of width x height (chroma
// bands by the format's subsampling) in the colour (y, u, v).
void enc_fill_padding(AVFrame* picture, int32_t y, int32_t u, int32_t v, int32_t right, int32_t left, int32_t bottom,
                      int32_t top, int32_t width, int32_t height);

// Writes 0 or more pictures for one decoded picture presented at clock_us.
// *frame_size: size of the last packet written (0 when none). Returns 0, or
// a negative error when the output cannot be written (AVERROR(ENOMEM) when
// memory for the picture the encoder takes ran out).
// For tests only: the n-th picture from now that enc_video_out makes for
// the encoder fails as if memory had run out; 0 makes none fail.
void enc_fail_picture(int32_t n);
int32_t enc_video_out(_ENC_OPTIONS* opt, AVFormatContext* oc, int32_t* frame_size, AVFrame* picture, _OUT_STREAM* os,
                      int64_t clock_us);

// Writes the PCM of one frame (byte_count bytes of 16-bit stereo at
// 44.1 kHz) presented at clock_us. *audio_start_pending is the clip
// window's flag: 1 until the first audio has been aligned to the clock.
// Returns 0, or a negative error when the output cannot be written.
int32_t enc_audio_out(_ENC_OPTIONS* opt, AVFormatContext* oc, int32_t byte_count, const int16_t* samples,
                      _OUT_STREAM* os, int64_t clock_us, int32_t* audio_start_pending);

// Empties the audio FIFO (samples left from the previous range are dropped).
void enc_reset_audio(_OUT_STREAM* os);

// Drains a stream: the resampler's and FIFO's remainder (as a short last
// frame where the encoder takes one, else padded with silence) and every
// picture or frame the encoder still holds. Returns 0 or a negative error.
int32_t enc_flush_stream(_ENC_OPTIONS* opt, AVFormatContext* oc, _OUT_STREAM* os);
// For tests only: while on, draining a sound stream fails as if memory had
// run out.
void enc_fail_flush(int32_t on);
