#include "engine/decoder/scan.h"

#include <cstdio>

#include "engine/decoder/bitreader.h"
#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/session.h"
#include "engine/source/plain_scan.h"
#include "engine/source/source_reader.h"
#include "engine/start_codes.h"
#include "host/hooks.h"

namespace {

// The audio track no stream has: the demultiplexer names streams but
// decodes none.
constexpr int32_t NO_AUDIO_TRACK = 255;

void ResetDecoderForScan() {
  dec_reset_session();
  m2v_state.pictures_decoded = 0;
  m2v_state.mpeg2 = 0;
  ps_demux_reset();
  dec_audio_track = NO_AUDIO_TRACK;
}

// Why the last scan failed.
int32_t g_failure = SCAN_FAILURE_NONE;

// Ends a scan that did not finish: the reader closed, the list dropped.
int32_t GiveUp(int32_t failure) {
  g_failure = failure;
  src_close();
  scan_drop_title();
  EngineScanEnd();
  return 0;
}

}  // namespace

int32_t scan_files_to_title(int32_t file_count, const char* const* file_names, int32_t drive_access,
                            int32_t source_mode, int32_t detect_film, int32_t force_film) {
  g_failure = SCAN_FAILURE_UNREADABLE;
  if (file_count <= 0 || !file_names) return 0;
  // A session left open (the preview of another source) is closed first: the
  // scan takes over the reader and the decoder state.
  dec_close();
  if (!scan_make_title(file_count)) return 0;
  const int32_t saved_mode = dec_mode;
  dec_mode = DEC_MODE_SCAN;
  struct RestoreMode {
    int32_t mode;
    ~RestoreMode() { dec_mode = mode; }
  } restore{saved_mode};

  int64_t sectors_before = 0;
  double total_seconds = 0;
  for (int32_t i = 0; i < file_count; ++i) {
    ResetDecoderForScan();
    const char* name = file_names[i];
    if (!src_open(1, &name, source_mode, drive_access, 0, -1, 0, 0, 0)) return 0;
    EngineScanBegin(EngineErrorText(7));
    ps_set_source_input();
    ps_next_packet_fn = ps_next_packet;
    ps_init_reader();

    const int32_t file_sectors = src_get_file_sectors(0);
    double rate = 0.0;
    int32_t pictures = 0;
    // The picture headers film detection reads are pictures of the file too
    // (kept apart so that progress comes at the same counts).
    int32_t film_pictures = 0;
    bool sequence_seen = false;
    while (dec_status < DEC_STATUS_STOP) {
      const uint32_t code = dec_next_stream_code();
      if (dec_status >= DEC_STATUS_STOP) break;
      if (code == PICTURE_START_CODE) {
        if (pictures % 50 == 0) {
          char progress[512];
          const int32_t percent =
              file_sectors > 0 ? static_cast<int32_t>(static_cast<int64_t>(src_get_position()) * 100 / file_sectors)
                               : 0;
          std::snprintf(progress, sizeof progress, "%s %d/%d %s [%d]", EngineErrorText(8), i + 1, file_count, name,
                        pictures);
          EngineScanProgress(progress, percent);
          EnginePumpMessages();
          if (src_cancel) return GiveUp(SCAN_FAILURE_CANCELLED);
        }
        ++pictures;
      } else if (code == SEQUENCE_HEADER_CODE && !sequence_seen) {
        // A header with a reserved frame rate gives no length: it does not
        // count as the file's sequence header.
        if (!m2v_sequence_header() || !(m2v_state.frame_rate > 0)) continue;
        sequence_seen = true;
        rate = m2v_state.frame_rate;
        dec_source_fps = rate;
        if (dec_detect_film(detect_film, force_film, &film_pictures)) rate = 24000.0 / 1001.0;
      }
    }
    if (!sequence_seen) return GiveUp(SCAN_FAILURE_NO_VIDEO);
    // The cell lasts as long as its pictures, to the fraction of a second:
    // the whole seconds shown come from it, and a conversion to the end of
    // the file knows how many frames to expect.
    const double seconds = (pictures + film_pictures) / rate;
    scan_set_cell(i, sectors_before, file_sectors, seconds);
    total_seconds += seconds;
    sectors_before += file_sectors;
    src_close();
  }
  scan_finish_title(total_seconds);
  EngineScanEnd();
  g_failure = SCAN_FAILURE_NONE;
  return 1;
}

int32_t scan_get_failure() { return g_failure; }
