// Opening decode sessions on the test material and collecting their frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/decoder/session.h"
#include "support/damage_material.h"
#include "support/video_streams.h"

namespace sylvo_test {

// Settings of one decode session (the defaults of the program's source settings).
struct SessionSettings {
  int32_t audio_track = 0;
  int32_t audio_format_code = 0;  // DVD format code (0 AC-3, 2 MPEG-1, 4 LPCM)
  int32_t sub_track = -1;
  int32_t audio_mode_setting = 0;  // 0: resample 48 kHz to 44.1 kHz
  int32_t fps_index = 2;
  int32_t detect_film = 0;
  int32_t force_film = 0;
  int32_t title = 0;
  int32_t angle = 0;
  int32_t idct_choice = 0;
  int32_t field_op = 0;
  int32_t mode = 1;                          // DEC_MODE_AV
  double audio_gain = DEC_AUDIO_GAIN_UNITY;  // AC-3 at the source's level
};

// The VOB files of a title set folder (VTS_01_1.VOB, ...), in order.
std::vector<std::string> TitleSetVobs(const std::string& video_ts);

// One handed-out frame, as a test needs it.
struct OutFrame {
  uint32_t picture_number;
  double time;
  double mean_luma;
  int32_t pcm_values;
  uint64_t luma_hash;  // FNV-1a of the luma plane
};

struct SessionRun {
  bool opened = false;
  double fps = 0;
  int32_t width = 0, height = 0, chroma_format = 0;
  std::vector<OutFrame> frames;
  std::vector<int16_t> pcm;  // all PCM handed out, interleaved stereo
};

using FrameFn = void (*)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h, void* user);

// A FrameFn keeping each handed-out 4:2:0 picture (coded size = display
// size) in the std::vector<VideoPicture> that user points to.
void KeepPicture(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h, void* user);

// Every plane of each handed-out 4:2:0 picture (coded size = display size),
// Y, Cb and Cr in one vector a picture.
struct PicturePlanes {
  std::vector<std::vector<uint8_t>> planes;
};
// A FrameFn adding each handed-out picture to the PicturePlanes user points to.
void KeepPlanes(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h, void* user);

// A video-only session at 29.97 frames a second on title `title` with the
// subtitle track sub_track (-1: none) burnt in.
SessionSettings VideoWithSubtitleTrack(int32_t sub_track, int32_t title = 0);

// FNV-1a of n bytes.
uint64_t HashBytes(const uint8_t* data, size_t n);

// Opens a session on the files (title s.title of src_titles, -1 for none)
// with the given drive access; fills run's open results.
bool OpenFiles(const std::vector<std::string>& names, const SessionSettings& s, int32_t drive_access, SessionRun& run);
// Takes frames into run until the session ends or max_frames were taken.
// Returns true when the session ended by itself (dec_get_frame gave 0).
bool TakeFrames(SessionRun& run, const SessionSettings& s, FrameFn on_frame = nullptr, void* user = nullptr,
                size_t max_frames = SIZE_MAX);

// A longer NTSC title set made at test time (cached in the build tree): one
// title of 300 pictures (10 s, closed GOPs of 15) at about 7 Mb/s, no audio,
// some 4200 sectors; folder/VIDEO_TS and folder/long.iso (UDF image). Returns
// the folder, or "" (with a test failure) when a tool failed.
std::string LongTitleSet();

// Reads the IFO (src_open_ifo), opens the title and takes every frame.
// keep_luma: called with each frame's luma plane (may be null).
SessionRun RunTitle(const std::string& video_ts, const SessionSettings& s,
                    void (*on_frame)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h,
                                     void* user) = nullptr,
                    void* user = nullptr);

// The settings a conversion's item opens a title with by default at the
// output rate (film detected, the odd rows interpolated from the even ones,
// the first angle).
SessionSettings ConversionSessionSettings(int32_t fps_index);

// The number of the source picture of every frame the session hands out for
// the whole numbered title with these settings, read from each handed-out
// luma plane (-1 where the bar code cannot be read); empty with a test
// failure when the title does not open.
std::vector<int> SessionPictureNumbers(const NumberedTitleFacts& title, const SessionSettings& s);

}  // namespace sylvo_test
