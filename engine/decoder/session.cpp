/*
 * Defines each session setting and counter with its default, and dec_reset_session assigns most of
 * them the same defaults again, leaving dec_mode and dec_skip_dropped as chosen; two helpers map
 * the user's IDCT setting and repeat a 16-bit luma value across four lanes.
 */
#include "engine/decoder/session.h"

#include <cstring>

int32_t dec_status = 0;
std::atomic<int32_t> dec_abort{0};
int32_t dec_mode = DEC_MODE_AV;

int32_t dec_idct_mode = 1;
int32_t dec_field_op = 0;
int32_t dec_luma_filter = 0;
// The same word dec_lanes4(128) gives: 128 in each 16-bit lane, so the gain leaves luma unchanged.
uint64_t dec_luma_gain = 0x0080008000800080ull;
uint64_t dec_luma_offset = 0;
int32_t dec_audio_on = 0;
int32_t dec_sub_track = -1;
double dec_source_fps = 25.0;
int32_t dec_fps_index = 2;
int32_t dec_angle = 0;

int32_t dec_audio_track = 0;
int32_t dec_audio_format = PS_FORMAT_ANY;
int32_t dec_ac3_handling = DEC_AC3_DECODE;
int32_t dec_mpa_any_track = 1;
int32_t dec_av_sync = 0;
char dec_ac3_path[DEC_AC3_PATH_SIZE] = "none.ac3";
int32_t dec_audio_mode = DEC_AUDIO_MODE_RESAMPLE;
int32_t dec_audio_rate = 48000;
int32_t dec_surround_downmix = 1;
double dec_audio_gain = DEC_AUDIO_GAIN_UNITY;
int32_t dec_title = -1;
int32_t dec_sub_palette = 1;
int32_t dec_sub_offset = 0;

int32_t dec_film = 0;
int32_t dec_seq_found = 0;
uint32_t dec_frames_out = 0;
int32_t dec_skip_dropped = 1;
uint32_t dec_pictures_skipped = 0;
uint32_t dec_pictures_even_rows = 0;
uint32_t dec_read_back_sectors = 0;
int32_t dec_program_stream = 0;

void dec_reset_session() {
  dec_status = 0;
  dec_abort = 0;
  dec_idct_mode = 1;
  dec_field_op = 0;
  dec_luma_filter = 0;
  dec_luma_gain = dec_lanes4(128);
  dec_luma_offset = 0;
  dec_audio_on = 0;
  dec_sub_track = -1;
  dec_source_fps = 25.0;
  dec_fps_index = 2;
  dec_angle = 0;
  dec_audio_track = 0;
  dec_audio_format = PS_FORMAT_ANY;
  dec_ac3_handling = DEC_AC3_DECODE;
  dec_mpa_any_track = 1;
  dec_av_sync = 0;
  // The name with its terminator takes 9 of the 260 bytes.
  std::strcpy(dec_ac3_path, "none.ac3");
  dec_audio_mode = DEC_AUDIO_MODE_RESAMPLE;
  dec_audio_rate = 48000;
  dec_surround_downmix = 1;
  dec_audio_gain = DEC_AUDIO_GAIN_UNITY;
  dec_title = -1;
  dec_sub_palette = 1;
  dec_sub_offset = 0;
  dec_film = 0;
  dec_seq_found = 0;
  dec_frames_out = 0;
  dec_pictures_even_rows = 0;
  dec_read_back_sectors = 0;
  dec_program_stream = 0;
}

// Setting 0 and any unlisted value fall to the default 1; setting 3 yields -1.
int32_t dec_idct_mode_for_setting(int32_t setting) {
  switch (setting) {
    case 1: return 4;
    case 2: return 3;
    case 3: return -1;
    case 4: return 2;
    default: return 1;
  }
}

// Each 1 of the multiplier copies the value into one 16-bit lane, with no carry between lanes
// since the value is below 2^16: 128 gives 0x0080008000800080.
uint64_t dec_lanes4(uint16_t value) { return uint64_t{value} * 0x0001000100010001ull; }
