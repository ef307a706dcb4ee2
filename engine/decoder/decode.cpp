#include "engine/decoder/decode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/decoder/ac3.h"
#include "engine/decoder/bitreader.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/spu.h"
#include "engine/decoder/startcode.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "engine/start_codes.h"
#include "host/hooks.h"

const double FrameRateTable[5] = {dec_frame_rate(0), dec_frame_rate(1), dec_frame_rate(2), dec_frame_rate(3),
                                  dec_frame_rate(4)};

int32_t dec_frame_rate_index(double fps) {
  for (int32_t i = 0; i < DEC_FRAME_RATE_COUNT; ++i)
    if (std::fabs(dec_frame_rate(i) - fps) < 0.01) return i;
  return -1;
}

namespace {

// One output frame of interleaved 16-bit stereo PCM (what dec_get_frame
// hands out).
int16_t g_pcm_out[DEC_PCM_OUT_VALUES];

constexpr unsigned WARNING_ICON = 0x30;
// Pictures queued ahead of the hand-out while subtitles are on (of the
// queue's 50 slots).
constexpr int32_t SUBPICTURE_LOOKAHEAD = 36;
// A subpicture unit is multiplexed near the start of its display and stays
// on screen for seconds: a seek reads this much of the title before its
// target for the unit on screen there (the sectors of that many seconds at
// each cell's own rate, at most that many sectors).
constexpr double SUBPICTURE_READ_BACK_SECONDS = 8.0;
constexpr int32_t SUBPICTURE_READ_BACK_SECTORS = 4096;

bool Failed() { return dec_status > DEC_STATUS_STOP || dec_abort; }

void ShowMessage(int number) { EngineErrorBox(EngineErrorText(number)); }

// Finds the next picture header of the given coding type (any when 0).
bool NextPictureOfType(int32_t type) {
  while (m2v_next_picture_header()) {
    if (type == 0 || m2v_state.picture_coding_type == type) return true;
  }
  return false;
}

// The end of the data has been handled (last picture and held audio).
bool g_end_handled = false;

// Where unreadable data met the decoder: inside a picture's data (which then
// stays undecoded) or between pictures; and whether the picture held back
// before it was handed on.
bool g_picture_cut = false;
int32_t g_cut_type = 0;
bool g_held_handed_on = false;

// A gap where the source skipped damage is read across inside a picture's
// data: damage that held no video data (only audio, subpictures, padding or
// a navigation pack) costs no picture; where video data was lost the picture
// decoder finds the picture broken and it ends there as at a read error.
void DecodePicture() {
  ps_reader_state.cross_gaps = 1;
  m2v_decode_picture();
  ps_reader_state.cross_gaps = 0;
  g_picture_cut = dec_status == DEC_STATUS_READ_ERROR;
  g_cut_type = m2v_state.picture_coding_type;
}

// At the end of the data the last I or P picture still waits in its frame
// store for a successor that never comes, and the audio converters still
// hold the last PCM: both are handed on once, so that the title's last
// picture and the sound of its last frames are not lost.
void FinishAtEnd() {
  if (g_end_handled || dec_status != DEC_STATUS_END) return;
  g_end_handled = true;
  // The store takes nothing while a stop status stands.
  dec_status = 0;
  ps_flush_audio();
  const _M2V_STATE& s = m2v_state;
  if (dec_mode != DEC_MODE_AUDIO && s.pictures_decoded > 0 && !s.second_field && s.backward_reference_frame[0])
    store_picture(s.backward_reference_frame, static_cast<uint32_t>(s.pictures_decoded - 1));
  if (dec_status < DEC_STATUS_STOP) dec_status = DEC_STATUS_END;
}

bool HasQueued();
void HandOnHeldPicture();

// From the reader's position: the next I picture is decoded, the B pictures
// after it (which may lean on the previous group) are skipped, and the next
// picture is decoded, so that the I picture is the oldest one queued.
bool DecodeStartPictures() {
  if (!NextPictureOfType(M2V_I_TYPE)) return false;
  ps_arm_av_sync(m2v_state.pictures_decoded);
  dec_audio_on = (dec_mode == DEC_MODE_VIDEO && dec_audio_mode != DEC_AUDIO_MODE_AC3_COPY) ? 0 : 1;
  DecodePicture();
  if (dec_status != DEC_STATUS_END) {
    if (Failed()) return false;
    while (m2v_next_picture_header()) {
      if (m2v_state.picture_coding_type == M2V_B_TYPE) continue;
      if (m2v_state.picture_coding_type == M2V_I_TYPE) ps_arm_av_sync(m2v_state.pictures_decoded);
      DecodePicture();
      if (dec_status != DEC_STATUS_END && dec_status != DEC_STATUS_READ_ERROR) return !Failed();
      break;
    }
  }
  // Damage after the whole I picture ends these pictures as the end of the
  // data would: the I picture is handed on, and decoding goes on after the
  // damage once it has been shown.
  if (dec_status == DEC_STATUS_READ_ERROR && !dec_abort) {
    HandOnHeldPicture();
    return HasQueued();
  }
  // The data ended within these pictures (a title of one or two pictures):
  // what was decoded is queued.
  FinishAtEnd();
  return dec_status == DEC_STATUS_END && !dec_abort && (store_state.queue_count > 0 || dec_mode == DEC_MODE_AUDIO);
}

void ClearSessionCounters() {
  g_end_handled = false;
  g_picture_cut = false;
  g_held_handed_on = false;
  dec_audio_on = 0;
  dec_status = 0;
  dec_abort = 0;
  m2v_state.pictures_decoded = 0;
  m2v_state.second_field = 0;
  dec_frames_out = 0;
  dec_pictures_skipped = 0;
  dec_pictures_even_rows = 0;
}

// The IFO audio codes without a decoder of their own here (1 and 5 are not
// assigned to a format the engine knows).
constexpr int32_t AUDIO_CODE_UNKNOWN_1 = 1;
constexpr int32_t AUDIO_CODE_UNKNOWN_5 = 5;

const char* AudioWarning(int32_t code) {
  switch (code) {
    case AUDIO_CODE_UNKNOWN_1:
    case AUDIO_CODE_UNKNOWN_5: return "Unknow DVD Audio. Do you want to Continue?";
    case IFO_AUDIO_MPEG2X: return "Detect DVD Audio format is MPEG2 extension. Do you want to Continue?";
    case IFO_AUDIO_DTS: return "Detect DVD Audio format is DTS. Do you want to Continue?";
    default: return nullptr;
  }
}

// While the PCM FIFO is short of the next frame's samples, the resampler
// hands on what its input already makes computable: true when it gave some.
bool ReleaseResampledPcm() {
  if (dec_mode == DEC_MODE_VIDEO || !dec_audio_on || !dec_audio_mode_resamples()) return false;
  if (store_state.pcm_fill >= 2 * dec_samples_per_frame()) return false;
  return rs_release();
}

// Decodes until a frame can be handed out; false when decoding stopped.
bool DecodeWhileNeeded() {
  bool ok = true;
  while (dec_need_data() && ok) {
    if (ReleaseResampledPcm()) continue;
    ok = dec_decode_picture() != 0;
  }
  return ok;
}

bool HasQueued() { return dec_mode == DEC_MODE_AUDIO ? store_state.pcm_fill > 0 : store_state.queue_count > 0; }

// A B picture that the conversion to a lower output rate is sure to drop is
// not decoded: it is counted, and queued in the planes of the B picture
// decoded before it, to be dropped unseen as it would have been. Only B
// frame pictures (no later picture is predicted from them), and only where
// nothing else reads the pictures: no odd or even field operation (which
// weaves each picture with the one before; interpolation reads a picture
// alone) and no subpicture track (whose units are burnt into queued
// pictures). The B picture after it, should it leave
// macroblocks out, shows there the last B picture decoded.
bool SkipDroppedPicture() {
  _M2V_STATE& s = m2v_state;
  if (!dec_skip_dropped || dec_mode == DEC_MODE_AUDIO || dec_field_op == 1 || dec_field_op == 2 ||
      dec_sub_track >= 0 ||
      dec_status >= DEC_STATUS_STOP)
    return false;
  if (s.picture_coding_type != M2V_B_TYPE || s.picture_structure != M2V_FRAME_PICTURE) return false;
  if (s.pictures_decoded == 0 || s.backward_reference_frame[0] == nullptr || s.auxiliary_frame[0] == nullptr)
    return false;
  const uint32_t number = static_cast<uint32_t>(s.pictures_decoded - 1);
  if (!store_will_drop(number)) return false;
  if (dec_status > 0) dec_status = 0;
  s.second_field = 0;
  store_picture_undecoded(s.auxiliary_frame, number);
  ++s.pictures_decoded;
  ++dec_pictures_skipped;
  // Its slices are passed over, up to the start code that ends them (left
  // unread for the next header search).
  for (;;) {
    m2v_next_start_code();
    if (dec_status >= DEC_STATUS_STOP) break;
    if (m2v_bitbuf < SLICE_START_CODE_FIRST || m2v_bitbuf > SLICE_START_CODE_LAST) break;
    m2v_get_bits32();
  }
  return true;
}

// The end of the data still hands out what is queued.
bool CanDrainQueue() {
  if (dec_status != DEC_STATUS_END) return false;
  FinishAtEnd();
  return HasQueued();
}

// The decoder state of a new position (a seek, or the data after skipped
// damage): counters, demultiplexer, queue and FIFO, subpictures, resampler.
void ResetForNewPosition() {
  ClearSessionCounters();
  ps_demux_reset();
  store_clear();
  spu_new_position();
  rs_init();
}

// The chosen subpicture track is gathered from the packets (and a seek
// reads back for it).
bool gathers_subpictures() { return dec_sub_track >= 0 && dec_mode != DEC_MODE_AUDIO && dec_program_stream; }

// Bytes the read-back before a seek's target may still take.
int32_t g_read_back_left = 0;

// The read-back's block input: the source up to the seek's target, where
// its data ends.
int32_t ReadBackBlock(void* buffer, int32_t n) {
  if (g_read_back_left <= 0) return 0;
  if (n > g_read_back_left) n = g_read_back_left;
  const int32_t got = src_read(buffer, n);
  if (got > 0) {
    g_read_back_left -= got;
    dec_read_back_sectors += static_cast<uint32_t>(got) / SRC_SECTOR_SIZE;
  }
  return got;
}

// Where the read-back before a seek to `sector` starts: inside the run of
// the title's cells that follow one another on the disc up to the target,
// outside angle blocks (whose sectors between are other angles'), so that
// the source hands out one pack per sector up to the target; the target
// itself when there is nothing before it to read.
int32_t ReadBackStart(int32_t sector) {
  const int32_t selected = src_get_title();
  if (selected < 0 || selected >= src_titles.Count || !src_titles.Items)
    return sector > SUBPICTURE_READ_BACK_SECTORS ? sector - SUBPICTURE_READ_BACK_SECTORS : 0;
  const _TITLE_INFO& title = src_titles.Items[selected];
  if (!title.Cells) return sector;
  int32_t i = 0;
  while (i < title.CellCount && !(title.Cells[i].FirstSector <= sector && sector <= title.Cells[i].LastSector)) ++i;
  if (i >= title.CellCount) return sector;
  int32_t first = sector;
  double seconds = SUBPICTURE_READ_BACK_SECONDS;
  for (;;) {
    const _CELL_INFO& cell = title.Cells[i];
    if ((cell.Angle >> 4) > 1 || (cell.VobId == 0 && cell.CellId == 0)) break;
    const int32_t before = first - cell.FirstSector;
    const double per_second = cell.Duration > 0 ? (cell.LastSector - cell.FirstSector + 1.0) / cell.Duration : 0.0;
    const double wanted = std::ceil(seconds * per_second);
    if (wanted <= before) {
      first -= static_cast<int32_t>(wanted);
      break;
    }
    first = cell.FirstSector;
    seconds -= before / per_second;
    if (i == 0 || title.Cells[i - 1].LastSector + 1 != cell.FirstSector) break;
    --i;
  }
  return first > sector - SUBPICTURE_READ_BACK_SECTORS ? first : sector - SUBPICTURE_READ_BACK_SECTORS;
}

// Before a seek decodes from its target: the title before it is read back
// for the subpicture units of the chosen track, which are kept with the
// times decoding would give them, so that the pictures after the target
// show the unit on screen there. Nothing else is decoded; damage on the way
// ends the read-back without a message. Where the engine read that stretch
// of the title already (the read log holds its packets, read back or
// decoded since), the units are gathered from the log: on an optical drive
// a read-back costs seconds at every slider move and every retry of a seek.
void ReadBackSubpictures(int32_t sector) {
  if (!gathers_subpictures()) return;
  const int32_t first = ReadBackStart(sector);
  if (first >= sector) {
    spu_log_start(sector);
    return;
  }
  const int32_t logged = spu_log_covers(first, sector);
  if (logged != 0) {
    ps_replay_subpictures(first, sector);
    // A read-back ends at damage before the target as it would here.
    spu_drop_partial_unit(logged == 1 ? 1 : 0);
    if (logged == 1) spu_log_continue_at(sector);
    ps_demux_reset();
    return;
  }
  // The log is begun again where the read-back reads (no sector: none yet).
  spu_log_start(-1);
  const int32_t streaming = src_get_streaming();
  src_set_streaming(0);
  src_set_damage_skipping(1);
  bool to_target = false;
  if (src_seek(first) >= 0) {
    spu_log_start(first);
    g_read_back_left = (sector - first) * static_cast<int32_t>(SRC_SECTOR_SIZE);
    ps_gather_subpictures(ReadBackBlock);
    to_target = dec_status == DEC_STATUS_END && g_read_back_left == 0;
  }
  // A unit cut by the target goes on in the packets after it.
  spu_drop_partial_unit(to_target ? 1 : 0);
  src_set_damage_skipping(0);
  src_set_streaming(streaming);
  dec_status = 0;
  ps_demux_reset();
  // What the log holds up to damage still serves a later seek past it.
  if (!to_target && !spu_state.log_ends_at_damage) spu_log_start(sector);
}

// Unreadable data ends the pictures before it as the end of the data does:
// the last whole reference picture, still held back for the one that would
// follow it, is handed on. (A reference picture cut by the damage had already
// moved it to the forward store.)
void HandOnHeldPicture() {
  if (g_held_handed_on || dec_mode == DEC_MODE_AUDIO) return;
  g_held_handed_on = true;
  const _M2V_STATE& s = m2v_state;
  if (s.pictures_decoded <= 0) return;
  // (A header of no known picture type that the damage left decodes nothing
  // and moves no reference.)
  const bool cut_reference = g_cut_type == M2V_I_TYPE || g_cut_type == M2V_P_TYPE || g_cut_type == M2V_D_TYPE;
  const bool in_next_reference =
      g_picture_cut ? cut_reference : (s.second_field && s.picture_coding_type != M2V_B_TYPE);
  uint8_t* const* held = in_next_reference ? s.forward_reference_frame : s.backward_reference_frame;
  if (!held[0]) return;
  // The store takes nothing while a stop status stands.
  const int32_t status = dec_status;
  dec_status = 0;
  store_picture(held, static_cast<uint32_t>(s.pictures_decoded - 1));
  if (dec_status < DEC_STATUS_STOP) dec_status = status;
}

// The source skipped damage while streaming and reads on after it: decoding
// starts again there as after a seek, at the next I picture. Further damage
// before that picture is passed the same way, as long as the source moves on
// past it. True when pictures are decoded again.
bool ResumeAfterSkip() {
  int32_t skipped = src_get_skipped_sectors();
  for (;;) {
    ResetForNewPosition();
    // (A gap read across leaves the reader after it, holding what follows.)
    if (!ps_reader_state.past_gap) ps_init_reader();
    ps_reader_state.past_gap = 0;
    if (DecodeStartPictures()) return true;
    const int32_t now = src_get_skipped_sectors();
    if (dec_status != DEC_STATUS_READ_ERROR || now == skipped) return false;
    skipped = now;
  }
}

// Decodes until a frame can be handed out. After damage the source skipped,
// the pictures decoded before it go out first, then decoding goes on after
// it. False when no frame can be had; *damaged then tells that damage ended
// the data.
bool DecodeForFrame(bool* damaged) {
  if (DecodeWhileNeeded()) return true;
  if (dec_status == DEC_STATUS_READ_ERROR) {
    HandOnHeldPicture();
    if (HasQueued() || ResumeAfterSkip()) return true;
    *damaged = true;
    return false;
  }
  return CanDrainQueue();
}

}  // namespace

void dec_set_mode(int32_t mode) { dec_mode = mode; }
int32_t dec_get_mode() { return dec_mode; }
int32_t dec_get_width() { return m2v_state.coded_width; }
int32_t dec_get_height() { return m2v_state.coded_height; }

double dec_get_display_aspect() {
  const _M2V_STATE& s = m2v_state;
  const int32_t code = s.aspect_ratio_information;
  if (s.horizontal_size <= 0 || s.vertical_size <= 0) return 0.0;
  const double picture = double(s.horizontal_size) / double(s.vertical_size);
  if (s.mpeg2) {
    switch (code) {
      case 1: return picture;
      case 2: return 4.0 / 3.0;
      case 3: return 16.0 / 9.0;
      case 4: return 2.21;
      default: return 0.0;
    }
  }
  // MPEG-1 codes the height / width of one sample.
  static constexpr double kSampleShape[15] = {0.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                              0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
  if (code < 1 || code > 14) return 0.0;
  return picture / kSampleShape[code];
}
bool dec_is_frame_rate(double rate) { return std::fabs(dec_source_fps - rate) < 0.01; }

uint32_t dec_next_stream_code() {
  dec_next_start_code();
  const uint32_t code = m2v_get_bits32();
  if (dec_status >= DEC_STATUS_STOP) return 0;
  if (code == PACK_START_CODE) dec_program_stream = 1;
  return code;
}

int32_t dec_detect_film(int32_t detect_film, int32_t force_film, int32_t* pictures_read) {
  if (!dec_is_frame_rate(30000.0 / 1001.0) || !detect_film) return 0;
  int32_t film = force_film;
  for (int i = 0; i < 10 && !film && m2v_next_picture_header(); ++i) {
    film = m2v_state.repeat_first_field;
    if (pictures_read) ++*pictures_read;
  }
  return film;
}

void dec_close() {
  store_clear();
  spu_free();
  src_close();
  if (dec_seq_found) m2v_free_buffers();
  dec_seq_found = 0;
}

int32_t dec_open(int32_t file_count, const char* const* file_names, int32_t source_mode, int32_t audio_track,
                 int32_t audio_format_code, int32_t sub_track, int32_t sub_offset, int32_t sub_palette,
                 int32_t drive_access, int32_t audio_mode_setting, int32_t fps_index, int32_t detect_film,
                 int32_t force_film, double audio_gain, int32_t title, int32_t angle, int32_t idct_choice,
                 int32_t luma_filter, int32_t luma_gain, int32_t luma_offset, int32_t av_sync, int32_t field_op,
                 int32_t reserved, int32_t surround_downmix, int32_t buffer_megabytes, int32_t rip,
                 const char* ac3_path, double* out_fps, int32_t* out_chroma_format, int32_t* out_width,
                 int32_t* out_height) {
  // A session left open by the caller is closed first.
  dec_close();
  dec_reset_session();
  ps_forget_undecodable();
  ClearSessionCounters();
  ps_demux_reset();
  std::snprintf(dec_ac3_path, sizeof dec_ac3_path, "%s", ac3_path ? ac3_path : "none.ac3");
  const int32_t idct = dec_idct_mode_for_setting(idct_choice);
  if (idct < 0) {
    dec_close();
    return 0;
  }
  dec_idct_mode = idct;

  dec_audio_track = audio_track;
  dec_audio_format = audio_format_code + 1;
  dec_sub_track = sub_track;
  dec_sub_offset = sub_offset;
  dec_sub_palette = sub_palette;
  dec_audio_mode = audio_mode_setting + 1;
  dec_fps_index = fps_index >= 0 && fps_index < 5 ? fps_index : 2;
  dec_audio_gain = audio_gain;
  dec_title = title;
  dec_angle = angle;
  dec_luma_filter = luma_filter;
  dec_luma_gain = dec_lanes4(static_cast<uint16_t>(luma_gain));
  dec_luma_offset = dec_lanes4(static_cast<uint16_t>(luma_offset));
  dec_av_sync = av_sync;
  dec_field_op = field_op;
  dec_surround_downmix = surround_downmix;
  m2v_state.mpeg2 = 0;

  if (dec_audio_mode == DEC_AUDIO_MODE_AC3_COPY) {
    if (audio_format_code != 0) {
      ShowMessage(2);
      dec_close();
      return 0;
    }
    dec_ac3_handling = DEC_AC3_COPY;
  }
  if (dec_mode != DEC_MODE_VIDEO) {
    if (const char* warning = AudioWarning(audio_format_code)) {
      dec_audio_format = 0;
      void* owner = EngineGetHost() && EngineGetHost()->active_window ? EngineGetHost()->active_window() : nullptr;
      if (EngineQuestionBox(owner, warning, "Warning", MB_YESNO | WARNING_ICON) == IDNO) return 0;
    }
  }
  store_clear();

  if (!src_open(file_count, file_names, source_mode, drive_access, angle, title, buffer_megabytes, rip, reserved))
    return 0;
  ps_demux_reset();

  // The sequence header; a pack header on the way makes this a program stream.
  // Damage at the title's start is skipped (and said once, below), so that
  // the session starts at the first whole picture after it.
  src_set_damage_skipping(1);
  bool damaged = false;
  ps_set_source_input();
  ps_next_packet_fn = ps_next_packet;
  ps_init_reader();
  bool supported = true;
  while (!dec_seq_found && dec_status < DEC_STATUS_STOP) {
    const uint32_t code = dec_next_stream_code();
    if (dec_status == DEC_STATUS_READ_ERROR) {
      // The data after the damage follows.
      damaged = true;
      dec_status = 0;
      ps_init_reader();
      continue;
    }
    if (dec_status >= DEC_STATUS_STOP) break;
    if (code == SEQUENCE_HEADER_CODE) {
      supported = m2v_sequence_header() && dec_alloc_buffers();
      if (!supported) break;
      dec_seq_found = 1;
    }
  }
  if (!dec_seq_found) {
    src_set_damage_skipping(0);
    if (damaged) ShowMessage(14);
    ShowMessage(4);
    dec_close();
    return 0;
  }
  dec_status = 0;
  dec_source_fps = m2v_state.frame_rate;
  spu_set_geometry(m2v_state.coded_width, m2v_state.coded_height, m2v_state.chroma_format);
  rs_init();
  spu_reset();

  dec_film = dec_detect_film(detect_film, force_film);
  if (dec_film) dec_source_fps = 24000.0 / 1001.0;
  dec_status = 0;

  int32_t first_sector = 0;
  if (title >= 0 && title < src_titles.Count && src_titles.Items && src_titles.Items[title].CellCount > 0)
    first_sector = src_titles.Items[title].Cells[0].FirstSector;
  if (src_seek(first_sector) < 0) {
    src_set_damage_skipping(0);
    if (damaged) ShowMessage(14);
    ShowMessage(4);
    return 0;
  }
  ps_demux_reset();
  ps_init_reader();
  // The title read from its start serves a seek a little into it.
  if (gathers_subpictures()) spu_log_start(first_sector);
  m2v_state.pictures_decoded = 0;
  m2v_state.second_field = 0;
  bool started = DecodeStartPictures();
  if (!started && dec_status == DEC_STATUS_READ_ERROR) started = ResumeAfterSkip();
  // Reads from here on (previews, seeks) show damage again.
  src_set_damage_skipping(0);
  if (damaged || src_get_skipped_sectors() > 0) ShowMessage(14);
  if (!started) {
    ShowMessage(4);
    return 0;
  }
  if (out_fps) *out_fps = dec_source_fps;
  if (out_chroma_format) *out_chroma_format = m2v_state.chroma_format;
  if (out_width) *out_width = m2v_state.coded_width;
  if (out_height) *out_height = m2v_state.coded_height;
  return 1;
}

int32_t dec_seek_sector(int32_t sector, int32_t report) {
  ResetForNewPosition();
  ReadBackSubpictures(sector);
  bool ok = src_seek(sector) >= 0;
  spu_log_at_seek();
  // The bit reader starts over after a failed seek too: it then meets the
  // end of the data at once, where its old window would hand out the zeros
  // past the previous end forever to a frame request.
  ps_init_reader();
  if (ok) ok = DecodeStartPictures();
  // Damage skipped while streaming, before the first pictures were whole.
  if (!ok && dec_status == DEC_STATUS_READ_ERROR) ok = ResumeAfterSkip();
  if (!ok && report) ShowMessage(6);
  return ok ? 1 : 0;
}

int32_t dec_audio_undecodable() { return ps_lpcm_undecodable_met(); }

int32_t dec_seek(int32_t sector) {
  src_set_streaming(0);
  const int32_t ok = dec_seek_sector(sector, 1);
  // The picture shown after the seek carries the subtitle on screen at its
  // time: the units that follow its video in the multiplex are read as the
  // first frame of a conversion reads them.
  if (ok && dec_sub_track >= 0 && dec_mode != DEC_MODE_AUDIO) DecodeWhileNeeded();
  return ok;
}

int32_t dec_seek_streaming(int32_t sector) {
  src_set_streaming(1);
  const int32_t ok = dec_seek_sector(sector, 0);
  // A stop request ends a long streaming fill early: that is no error.
  if (!ok && !src_cancel.load()) ShowMessage(6);
  return ok;
}

int32_t dec_decode_picture() {
  if (!m2v_next_picture_header()) return 0;
  if (m2v_state.picture_coding_type == M2V_I_TYPE) ps_arm_av_sync(m2v_state.pictures_decoded);
  if (SkipDroppedPicture()) {
    // A skipped picture cut by damage counts as a cut B picture.
    g_picture_cut = dec_status == DEC_STATUS_READ_ERROR;
    g_cut_type = m2v_state.picture_coding_type;
  } else {
    DecodePicture();
  }
  if (dec_frames_out % 5 == 0) EnginePumpMessages();
  return Failed() ? 0 : 1;
}

int64_t dec_picture_for_frame(uint32_t frame) {
  // Both rates in frames per 1001 seconds: whole numbers for every rate of
  // the table and of the sequence header, so the spacing of repeats and drops
  // is exact and the same over the whole title.
  if (!std::isfinite(dec_source_fps) || dec_source_fps <= 0.0 || dec_source_fps > 1000.0) return frame;
  const int64_t source = std::llround(dec_source_fps * 1001.0);
  const _FRAME_RATE index_rate = dec_frame_rate_of(dec_fps_index);
  const int64_t target = int64_t{index_rate.Num} * 1001 / index_rate.Den;
  // (A rate below a frame per 1001 s would show its first picture forever.)
  if (source < 1) return frame;
  return int64_t{frame} * source / target;
}

int32_t dec_samples_per_frame() {
  const int32_t rate = dec_audio_mode_outputs_44k() ? 44100 : 48000;
  if (dec_fps_index == 2) return rate / 25;
  const double target = dec_frame_rate(dec_fps_index);
  const double total = std::ceil((dec_frames_out + 1.0) * rate / target - 0.5);
  int64_t n = static_cast<int64_t>(total) - store_state.pcm_taken;
  if (n < 0) n = 0;
  if (n > DEC_PCM_OUT_VALUES / 2) n = DEC_PCM_OUT_VALUES / 2;
  return static_cast<int32_t>(n);
}

bool dec_need_data() {
  const int32_t values = 2 * dec_samples_per_frame();
  // With a subpicture track, pictures are decoded about a second ahead of the
  // hand-out: a subpicture unit follows the video of its first pictures in
  // the multiplex, and those must still be queued when it arrives.
  const bool behind =
      store_state.queue_count == 0 || (dec_sub_track >= 0 && store_state.queue_count < SUBPICTURE_LOOKAHEAD);
  switch (dec_mode) {
    case DEC_MODE_VIDEO: return behind;
    case DEC_MODE_AUDIO: return store_state.pcm_fill < values;
    default:
      if (dec_audio_mode == DEC_AUDIO_MODE_AC3_COPY) return behind;
      return behind || store_state.pcm_fill < values;
  }
}

int32_t dec_get_last_frame(_FRAME_INFO* frame, int32_t* width, int32_t* height) {
  if (store_state.queue_count <= 0) return 0;
  if (frame) *frame = store_state.queue[0];
  if (width) *width = m2v_state.coded_width;
  if (height) *height = m2v_state.coded_height;
  return 1;
}

int32_t dec_hold_frame(const uint8_t* y) { return store_hold_picture(y); }

void dec_release_frame(const uint8_t* y) { store_release_picture(y); }

int32_t dec_get_frame(_FRAME_INFO* frame, int32_t* width, int32_t* height, int16_t** pcm, int32_t* pcm_values) {
  if (!dec_seq_found) return 0;
  bool damaged = false;
  if (!DecodeForFrame(&damaged)) {
    // Damage to the end of the data is a read error; the end itself is not.
    if (damaged || dec_status != DEC_STATUS_END) ShowMessage(5);
    dec_close();
    return 0;
  }
  if (width) *width = m2v_state.coded_width;
  if (height) *height = m2v_state.coded_height;

  if (dec_mode != DEC_MODE_AUDIO) {
    if (dec_is_frame_rate(dec_frame_rate(dec_fps_index)) || store_state.queue_count == 0) {
      store_pop_frame(frame);
    } else {
      // The picture on screen when this frame begins: a faster output shows
      // it again until the next one is due, a slower one drops those already
      // past. (The count restarts when decoding goes on after skipped damage.)
      const int64_t due = dec_picture_for_frame(dec_frames_out);
      if (int64_t{store_state.queue[0].PictureNumber} > due && store_state.current.Y) {
        if (frame) *frame = store_state.current;
      } else {
        while (store_state.queue_count > 0 && int64_t{store_state.queue[0].PictureNumber} < due) {
          _FRAME_INFO scratch;
          store_pop_frame(&scratch);
          if (!DecodeForFrame(&damaged)) {
            if (damaged || (dec_status != DEC_STATUS_END && dec_status > DEC_STATUS_STOP)) ShowMessage(5);
            dec_close();
            return 0;
          }
        }
        if (store_state.queue_count == 0) {
          dec_close();
          return 0;
        }
        store_pop_frame(frame);
      }
    }
  }

  if (dec_mode != DEC_MODE_VIDEO) {
    const int32_t n = dec_samples_per_frame();
    store_take_pcm(g_pcm_out, n);
    if (pcm) *pcm = g_pcm_out;
    if (pcm_values) *pcm_values = 2 * n;
  }
  ++dec_frames_out;
  return 1;
}
