// Fuzzes the decode session from end to end: settings, an optional title
// set information file, damaged sectors, a run of seeks and reads, and the
// program stream itself all come from the input.
//
// Input layout:
//   8 bytes   settings (see Settings below)
//   2 bytes   length L of the IFO file (big-endian), then L bytes of it; with
//             L > 0 the titles are built from it and the title the settings
//             pick is opened (-1 when none could be built)
//   1 byte    n (low 2 bits), then n x 3 bytes: unreadable sector runs of the
//             stream (sector, 16 bits; count, 8 bits) on the disc-image drive
//   1 byte    m (low 3 bits), then m x 3 bytes: operations after the open
//             (kind; sector or frame count, 16 bits)
//   the rest  the stream: one VOB file, read from an in-memory file or, with
//             the drive setting, from a UDF disc image in memory
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/session.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "fuzz_disc.h"
#include "fuzz_input.h"
#include "host/hooks.h"

namespace {

using fuzz_input::Check;
constexpr const char* kName = "fuzz_session";
constexpr const char* kIfoName = "fuzz_session_ifo";

// Boxes answer at once, without output; every third question is answered No.
int QuietBox(void*, const char*, const char*, unsigned type) {
  static unsigned questions = 0;
  if ((type & MB_YESNO) != 0 && ++questions % 3 == 0) return IDNO;
  return IDOK;
}

constexpr int kMaxFrames = 40;
constexpr int kMaxFramesPerOp = 24;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t be16() {
    const uint32_t high = byte();
    return high << 8 | byte();
  }
  const uint8_t* take(size_t n, size_t* got) {
    const size_t left = size - at;
    *got = n < left ? n : left;
    const uint8_t* p = data + at;
    at += *got;
    return p;
  }
};

// Session settings as the user interface would pass them.
struct Settings {
  int32_t audio_track, audio_format, sub_track, sub_offset, sub_palette;
  int32_t mode, idct_choice, field_op, luma_filter, luma_gain, luma_offset;
  int32_t audio_mode_setting, fps_index, detect_film, force_film;
  int32_t title_pick, angle, drive, streaming, av_sync, surround_downmix;
  double audio_gain;
};

Settings ReadSettings(Reader& in) {
  static const int32_t kFormats[8] = {0, 2, 4, 5, 2, 4, 3, 6};
  static const int32_t kModes[4] = {DEC_MODE_AV, DEC_MODE_AV, DEC_MODE_VIDEO, DEC_MODE_AUDIO};
  static const int32_t kIdct[8] = {0, 1, 2, 4, 0, 1, 3, 4};  // 3: refused
  static const int32_t kSubTracks[4] = {-1, 0, 1, 0};
  Settings s{};
  const uint8_t b0 = in.byte(), b1 = in.byte(), b2 = in.byte(), b3 = in.byte();
  const uint8_t b4 = in.byte(), b5 = in.byte(), b6 = in.byte(), b7 = in.byte();
  s.audio_track = b0 & 7;
  s.audio_format = kFormats[(b0 >> 3) & 7];
  s.sub_track = kSubTracks[b0 >> 6];
  s.mode = kModes[b1 & 3];
  s.idct_choice = kIdct[(b1 >> 2) & 7];
  s.field_op = (b1 >> 5) & 3;
  s.luma_filter = b1 >> 7;
  s.audio_mode_setting = (b2 & 7) % 5 - ((b2 & 7) == 7 ? 1 : 0);  // -1 now and then
  s.fps_index = ((b2 >> 3) & 7) % 6;                              // 5: out of range
  s.detect_film = (b2 >> 6) & 1;
  s.force_film = b2 >> 7;
  s.title_pick = b3 & 15;  // 15: no title
  s.angle = (b3 >> 4) & 3;
  s.drive = (b3 >> 6) & 1;
  s.streaming = b3 >> 7;
  s.luma_gain = 128 + static_cast<int8_t>(b4);
  s.luma_offset = static_cast<int8_t>(b5) / 4;
  s.sub_offset = static_cast<int8_t>(b6) / 8;
  s.sub_palette = b6 & 1;
  s.av_sync = b7 & 1;
  s.surround_downmix = (b7 >> 1) & 1;
  s.audio_gain = ((b7 >> 2) & 3) == 3 ? 2.5 : 1.0;
  return s;
}

// Takes up to `count` frames; false when the session ended.
bool TakeFrames(int count, int32_t mode) {
  _FRAME_INFO frame;
  int32_t w = 0, h = 0, values = 0;
  int16_t* pcm = nullptr;
  for (int i = 0; i < count; ++i) {
    if (!dec_get_frame(&frame, &w, &h, &pcm, &values)) return false;
    if (mode != DEC_MODE_AUDIO) Check(frame.Y != nullptr);
    if (mode != DEC_MODE_VIDEO) Check(values >= 0 && values <= DEC_PCM_OUT_VALUES && pcm != nullptr);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EngineHost host;
  host.message_box = QuietBox;
  EngineSetHost(&host);
  Reader in{data, size};
  if (size < 12) return 0;
  const Settings s = ReadSettings(in);
  size_t ifo_size = 0;
  const uint8_t* ifo = in.take(in.be16(), &ifo_size);
  struct Fault {
    uint32_t sector, count;
  };
  std::vector<Fault> faults(in.byte() & 3);
  for (Fault& f : faults) {
    f.sector = in.be16();
    f.count = in.byte();
  }
  struct Op {
    uint8_t kind;
    uint32_t value;
  };
  std::vector<Op> ops(in.byte() & 7);
  for (Op& op : ops) {
    op.kind = in.byte();
    op.value = in.be16();
  }
  size_t stream_size = 0;
  const uint8_t* stream = in.take(size, &stream_size);
  if (stream_size == 0) return 0;

  // Global state a previous input may have left.
  LastEngineError[0] = 0;
  src_reset_state();
  src_clear_titles();
  aspi_reset_state();
  // Every session setting and counter at its default (the previous input's
  // session was closed at its end).
  dec_reset_session();

  int32_t title = -1;
  if (ifo_size > 0 && fuzz_input::WriteInput(kIfoName, ifo, ifo_size) &&
      ifo_build_titles(fuzz_input::InputPath(kIfoName).c_str()) && src_titles.Count > 0 && s.title_pick != 15)
    title = s.title_pick % src_titles.Count;

  std::string path;
  std::vector<uint8_t> image;
  if (s.drive) {
    std::vector<fuzz_disc::DiscFile> files = {{"VTS_01_1.VOB", stream, stream_size}};
    image = fuzz_disc::Build(files);
    if (!aspi_register_image_view(fuzz_disc::kMount, image.data(), image.size())) return 0;
    for (const Fault& f : faults)
      aspi_image_set_unreadable(fuzz_disc::kMount, files[0].first_sector + f.sector, f.count);
    path = fuzz_disc::PathOf(files[0].name);
  } else {
    if (!fuzz_input::WriteInput(kName, stream, stream_size)) return 0;
    path = fuzz_input::InputPath(kName);
  }

  dec_set_mode(s.mode);
  const char* names[1] = {path.c_str()};
  double fps = 0;
  int32_t chroma = 0, width = 0, height = 0;
  const int32_t opened = dec_open(1, names, 1, s.audio_track, s.audio_format, s.sub_track, s.sub_offset, s.sub_palette,
                                  s.drive, s.audio_mode_setting, s.fps_index, s.detect_film, s.force_film, s.audio_gain,
                                  title, s.angle, s.idct_choice, s.luma_filter, s.luma_gain, s.luma_offset, s.av_sync,
                                  s.field_op, 0, s.surround_downmix, 1, 0, "/dev/null", &fps, &chroma, &width, &height);
  if (opened) {
    Check(width > 0 && height > 0 && width % 16 == 0 && height % 16 == 0);
    src_set_streaming(s.streaming);
    // The session stays usable until a frame request closes it; a failed
    // seek leaves it open, as the preview then seeks or plays again.
    int frames = 4;
    TakeFrames(frames, s.mode);
    for (const Op& op : ops) {
      if (!dec_seq_found) break;
      switch (op.kind % 4) {
        case 0:  // a seek as the preview's slider makes it
          dec_seek(static_cast<int32_t>(op.value));
          break;
        case 1:  // a seek without reports, as the skip-ahead makes it
          dec_seek_sector(static_cast<int32_t>(op.value) - 16, 0);
          break;
        case 2:  // streaming on or off
          src_set_streaming(op.value & 1);
          break;
        default: {  // frames
          const int n = static_cast<int>(op.value % kMaxFramesPerOp);
          if (frames + n > kMaxFrames) break;
          TakeFrames(n, s.mode);
          frames += n;
          break;
        }
      }
      _FRAME_INFO last;
      if (dec_seq_found) dec_get_last_frame(&last, &width, &height);
    }
    if (dec_seq_found && frames < kMaxFrames) TakeFrames(kMaxFrames - frames, s.mode);
  }
  dec_close();
  dec_close();
  src_clear_titles();
  aspi_reset_state();
  dec_set_mode(DEC_MODE_AV);
  return 0;
}
