// Program-stream demultiplexer: walks the packets between video payloads
// and routes the selected audio track to its decoder (AC-3, MPEG audio, or
// LPCM handled here), the selected subpicture track to the subpicture
// decoder, and the navigation ids to the session; measures and corrects the
// offset between audio and video. In scan mode it lists the streams it meets
// into the first title of src_titles.
// State: the block ps_state, touched by the thread that drives the decode
// session; reset by ps_demux_reset (every open and seek).
#pragma once
#include <cstdint>

#include "engine/decoder/bitreader.h"
#include "engine/decoder/session.h"

// The session settings the demultiplexer reads (dec_audio_track,
// dec_audio_format, dec_ac3_handling, dec_av_sync, dec_ac3_path, dec_mode,
// dec_audio_rate) are defined with the session (session.h).

// The A/V-sync measurement.
struct _AV_SYNC {
  int32_t Armed;        // measure at the next decoded audio frame
  int32_t ArmPicture;   // pictures decoded when armed
  int32_t ArmVideoPts;  // video PTS / 90 when armed
  int32_t Pad;          // correction in bytes: + silence to insert, - PCM to drop
  int32_t BestDrift;    // smallest drift (stereo frames) of the current group
  int32_t Measures;     // measurements in the current group, 0-3
  int32_t FramesFed;    // stereo frames of decoded audio (and its silence) handed on
};

// --- The demultiplexer's block (reset by ps_demux_reset) ----------------------
constexpr int32_t PS_AUDIO_TRACKS = 8;
struct _PS_DEMUX_STATE {
  uint16_t vob_id, cell_id;  // ids of the latest data search information packet
  int32_t nav_count;         // private stream 2 packets since the last pack header
  // PTS / 90 (milliseconds, top bit of the 33 lost) of the latest audio and
  // video packets that carried one, and of the video at the open or seek.
  int32_t audio_pts, video_pts, start_video_pts;
  // The same as full 33-bit values, with flags saying whether one was seen
  // since the open or seek (sync arithmetic uses these).
  int64_t audio_pts90, video_pts90, start_video_pts90;
  bool audio_pts_seen, video_pts_seen, start_video_pts_seen;
  // Per audio track: PS_FORMAT_* met (0 none), and whether the AC-3 / MPEG
  // audio decoder has started on it.
  int32_t track_format[PS_AUDIO_TRACKS];
  int32_t ac3_started[PS_AUDIO_TRACKS];
  int32_t mpa_started[PS_AUDIO_TRACKS];
  int32_t lpcm_started;  // LPCM output has begun
  int32_t lpcm_pad;      // LPCM start correction in bytes (+ silence, - drop)
  // LPCM bytes of an incomplete sample group carried to the next packet.
  uint8_t lpcm_carry[64];
  int32_t lpcm_carry_len;
  // The selected LPCM track is of a kind not decoded here (a rate other than
  // 48 kHz, more than two channels, a reserved sample size): it gives
  // silence, which the session says.
  bool lpcm_undecodable;
  _AV_SYNC av_sync;
  // 33-bit video PTS and seen flag at arming time.
  int64_t arm_video_pts90;
  bool arm_video_pts_seen;
  // The armed I picture's place in display order since the open or seek
  // (its time stamp is the time it is shown, after the B pictures that come
  // after it in the data but before it on screen).
  int32_t arm_display;
  // The time stamp and display place of the I picture armed before, and the
  // ids of the cell it lay in: a cell join whose time stamps restart or jump
  // shows as a difference from the time the pictures between predict.
  int64_t prev_arm_pts90;
  int32_t prev_arm_display;
  bool prev_arm_seen;
  // A video time stamp was met since the last picture header, and the
  // latest picture header had one of its own: only such a stamp is the
  // picture's (a stream may stamp only some of its pictures).
  bool video_pts_fresh, picture_pts_fresh;
  // A cell join whose time stamps restart or jump was met since the last
  // measurement: the next one makes each cell's sound start with its
  // pictures (A/V-sync option on or off).
  bool join_crossed;
  // A gap where the source skipped damage was read across since the last
  // measurement: the audio it held is missing, and the next measurement
  // makes up for it at once (A/V-sync option on or off).
  bool gap_crossed;
};
extern _PS_DEMUX_STATE ps_state;

// What other parts of the decoder read of the block.
// Audio PTS / 90 of the latest audio packet (the subpictures' time base).
int32_t ps_audio_pts_ms();
// Whether an audio packet carried a time stamp since the open or seek.
bool ps_get_audio_pts_seen();
// Subtitle time of a picture: the time it is shown, that is cell time base +
// ArmVideoPts / 1000 + (picture_number - the armed I picture's place in
// display order) / dec_source_fps.
double ps_picture_subtitle_time(uint32_t picture_number);
// 1 once the selected LPCM track was met in a form not decoded here since
// ps_forget_undecodable (each open): unlike the block, kept over seeks.
int32_t ps_lpcm_undecodable_met();
void ps_forget_undecodable();
// Counts PCM the store's re-timing added (or cut) as handed on.
void ps_count_fed(int32_t amount);

// Largest start offset between audio and video that is corrected (90 kHz).
constexpr int64_t PS_MAX_SYNC_OFFSET90 = 10 * 90000;

// --- Operations ----------------------------------------------------------------------
// The block's reset: clears the per-track audio state, the LPCM state, the
// track formats, the ids, the PTS values and the A/V-sync record, and frees
// the rate converter.
void ps_demux_reset();
// Demultiplexes until a video payload is positioned or dec_status >= 50.
void ps_next_packet();
// Demultiplexes `input` from its start to its end (or another stop status)
// passing every video payload over: nothing is decoded but the selected
// subpicture track, whose units are gathered and timed as in decoding (by
// the navigation ids and time stamps on the way). No audio starts while
// dec_audio_on is 0. The reader reads the input it had before again
// afterwards (its block is then empty: ps_init_reader before reading on).
void ps_gather_subpictures(PsReadBlockFn input);
// The same gathering from the subtitle read log (spu.h) instead of the
// source: the logged packets of the sectors from `first` up to `end`, with
// the audio time stamps and VOB ids logged among them, as a freshly reset
// demultiplexer reading from `first` would meet them.
void ps_replay_subpictures(int32_t first, int32_t end);
// At every picture header: whether a video time stamp came since the one
// before (then it is this picture's).
void ps_note_picture_header();
// Arms the A/V-sync measurement for the picture being decoded.
void ps_arm_av_sync(int32_t pictures_decoded);
// A gap where the source skipped damage was read across (sets gap_crossed).
void ps_note_gap_crossed();
// A/V-sync measurement, called by an audio decoder at the first frame it
// decodes in a call, with the stream's rate and the stereo frames it already
// produced in that call.
void ps_audio_delay(int32_t rate, int32_t extra);
// Seconds of the title's cells before the current position.
double ps_cell_time_base();
// Feeds a whole payload to the AC-3 / MPEG audio decoder and routes its PCM.
void ps_decode_ac3_packet(const uint8_t* data, int32_t length);
void ps_decode_mpa_packet(const uint8_t* data, int32_t length);
// At the end of the data: hands on the PCM the rate converters still hold
// (the 48 kHz resampler's open half, the converter of other rates).
void ps_flush_audio();
// Hands decoded PCM on: the resampler for 48 kHz when resampling is on, other
// rates converted to 44.1 kHz in the resampling modes, else the FIFO.
void ps_route_pcm(const int16_t* samples, int32_t bytes);
