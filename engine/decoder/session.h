// Decode session state shared by every decoding loop: the status, every
// setting that dec_open stores and the session's counters. All of them are
// defined once (session.cpp) and reset together by dec_reset_session, which
// dec_open and the plain-file scan call, as do tests and benchmarks that
// drive a decoder directly.
// Touched by the thread that drives the session; dec_abort may also be set
// by another thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/engine.h"

// Decode status: 0 running; 1..49 damage inside the current picture or slice
// (cleared again by the picture decoder and the store); 50 and above stop
// every loop: 100 no picture header / queue overflow, 101 end of data,
// 102 read error, 103 a new picture format.
extern int32_t dec_status;

enum : int32_t {
  DEC_STATUS_STOP = 50,
  DEC_STATUS_NO_PICTURE = 100,
  DEC_STATUS_END = 101,
  DEC_STATUS_READ_ERROR = 102,
  // A later sequence header changes the picture geometry or the chroma
  // format: the frame stores no longer fit, the session ends.
  DEC_STATUS_NEW_FORMAT = 103,
};

// Damage codes of a slice or picture (dec_status below DEC_STATUS_STOP).
enum : int32_t {
  DEC_DAMAGE_COEFFICIENT = 1,   // invalid coefficient code
  DEC_DAMAGE_MB_TYPE = 2,       // invalid macroblock type
  DEC_DAMAGE_CBP = 3,           // invalid coded block pattern
  DEC_DAMAGE_MB_ADDRESS = 4,    // invalid macroblock address increment
  DEC_DAMAGE_MOTION_TYPE = 5,   // motion type not allowed for the picture structure
  DEC_DAMAGE_MOTION_CODE = 10,  // invalid motion code, or no slice where one was expected
};

// dec_abort (the stop flag) and the DEC_MODE_* values are public: engine.h.

// What the session produces (DEC_MODE_*). Chosen with dec_set_mode before
// the open; kept by dec_reset_session.
extern int32_t dec_mode;

// --- Settings stored by dec_open -------------------------------------------------

// Inverse DCT in use: 1 fixed point (the default), 2 fixed point with the
// rounding-up prediction kernels, 3 fast floating point, 4 reference.
extern int32_t dec_idct_mode;
// dec_idct_mode for the user's IDCT setting: 0 -> 1, 1 -> 4, 2 -> 3, 4 -> 2;
// -1 for setting 3 (the open fails); any other setting -> 1.
int32_t dec_idct_mode_for_setting(int32_t setting);

// Field operation of the store: 0 none, 1 keep even rows (odd rows from the
// previous picture), 2 keep odd rows, 3 interpolate the odd rows.
extern int32_t dec_field_op;
// Luma filter on (1) or off (0).
extern int32_t dec_luma_filter;
// Luma gain (1/128 units, 128 unchanged) and offset: one 16-bit value
// repeated in the four 16-bit lanes of the word.
extern uint64_t dec_luma_gain;
extern uint64_t dec_luma_offset;
// The 16-bit value repeated in four lanes, as dec_luma_gain / dec_luma_offset hold it.
uint64_t dec_lanes4(uint16_t value);
// PCM is accepted by the store only while this is 1.
extern int32_t dec_audio_on;
// Selected subpicture track 0-31, negative for none.
extern int32_t dec_sub_track;
// Source frame rate in frames per second.
extern double dec_source_fps;
// Output frame rate, index into FrameRateTable (decode.h).
extern int32_t dec_fps_index;
// Angle of the session.
extern int32_t dec_angle;

// Stream formats of the demultiplexer: dec_audio_format and ps_track_format
// (the IFO_AUDIO_* code + 1 where one exists).
enum : int32_t {
  PS_FORMAT_ANY = 0,  // dec_audio_format: any; ps_track_format: none seen
  PS_FORMAT_AC3 = 1,
  PS_FORMAT_MPA = 3,
  PS_FORMAT_LPCM = 5,
  PS_FORMAT_DTS = 6,
};

extern int32_t dec_audio_track;   // selected audio track 0-7
extern int32_t dec_audio_format;  // PS_FORMAT_* of the selected track (DVD code + 1), 0 any
// AC-3 handling: decode the selected track, or copy it to dec_ac3_path.
enum : int32_t { DEC_AC3_COPY = 1, DEC_AC3_DECODE = 2 };
extern int32_t dec_ac3_handling;
extern int32_t dec_mpa_any_track;  // kept for the record; only the selected MPEG audio track is decoded
extern int32_t dec_av_sync;        // continuous A/V-sync correction (MPEG-2 streams)
constexpr int32_t DEC_AC3_PATH_SIZE = 260;
extern char dec_ac3_path[DEC_AC3_PATH_SIZE];  // AC-3 copy file

// Audio mode of the session (the open setting + 1): 0 and 5 keep PCM at its
// own rate; 1, 2 and 4 resample 48 kHz to 44.1 kHz with the resampler
// quality of that number; 3 copies the selected AC-3 track to a file.
enum : int32_t {
  DEC_AUDIO_MODE_KEEP_RATE = 0,
  DEC_AUDIO_MODE_RESAMPLE = 1,       // resampler quality 1 (the default)
  DEC_AUDIO_MODE_RESAMPLE_FINE = 2,  // resampler quality 2
  DEC_AUDIO_MODE_AC3_COPY = 3,
  DEC_AUDIO_MODE_RESAMPLE_BEST = 4,  // resampler quality 4
  DEC_AUDIO_MODE_KEEP_RATE_5 = 5,
};
extern int32_t dec_audio_mode;
// True when dec_audio_mode resamples 48 kHz PCM (every mode but 0 and 5).
inline bool dec_audio_mode_resamples() {
  return dec_audio_mode != DEC_AUDIO_MODE_KEEP_RATE && dec_audio_mode != DEC_AUDIO_MODE_KEEP_RATE_5;
}
// True when the session's output frames carry 44.1 kHz PCM (the resampling
// modes); 48 kHz otherwise.
inline bool dec_audio_mode_outputs_44k() {
  return dec_audio_mode == DEC_AUDIO_MODE_RESAMPLE || dec_audio_mode == DEC_AUDIO_MODE_RESAMPLE_FINE ||
         dec_audio_mode == DEC_AUDIO_MODE_RESAMPLE_BEST;
}
// Sample rate of the PCM block being routed (48000 for AC-3 and LPCM, from
// the header for MPEG audio).
extern int32_t dec_audio_rate;

// AC-3 matrix-surround downmix switch ("Dolby surround" in the source
// settings): 1 mixes surround channels in opposite phase into left and right.
extern int32_t dec_surround_downmix;
// AC-3 output gain (source-settings volume); default DEC_AUDIO_GAIN_UNITY,
// the gain at which AC-3 plays at the source's level (mono and stereo
// exactly; multichannel mixes as loud as they can be without leaving full
// scale). The output level follows gain / DEC_AUDIO_GAIN_UNITY: 1.0 is a
// third of it (-9.5 dB), 6.0 twice (+6 dB, which may clip).
constexpr double DEC_AUDIO_GAIN_UNITY = 3.0;
extern double dec_audio_gain;

extern int32_t dec_title;        // index of the open title in src_titles (its palette)
extern int32_t dec_sub_palette;  // 1: subpicture colours from the title's palette
extern int32_t dec_sub_offset;   // lines to move subtitles down

// --- Session counters -------------------------------------------------------------
extern int32_t dec_film;            // progressive 24 Hz source detected or forced
extern int32_t dec_seq_found;       // a sequence header was found and the buffers exist
extern uint32_t dec_frames_out;     // output frames handed out since the open or seek
// 1 (the default, kept across opens): B pictures that the conversion to a
// lower output rate drops are not decoded; 0 decodes every picture.
extern int32_t dec_skip_dropped;
extern uint32_t dec_pictures_skipped;  // pictures not decoded since the open or seek
// B pictures formed on their even rows alone since the open or seek (their
// odd rows rebuilt by the field interpolation, store_rebuilds_odd_rows).
extern uint32_t dec_pictures_even_rows;
extern int32_t dec_program_stream;  // 1: packets are demultiplexed; 0: video elementary stream
// Sectors the subtitle read-back before a seek's target read from the
// source since the open (a read-back the read log could give reads none).
extern uint32_t dec_read_back_sectors;

// Puts every setting and counter above back to its default (dec_mode stays
// as chosen). Frees nothing: dec_close does.
void dec_reset_session();
