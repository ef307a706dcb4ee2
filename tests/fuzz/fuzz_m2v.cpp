// Arbitrary bytes through the video decoder's elementary-stream path (memory
// input): sequence header search, buffers, then every picture header and
// picture until the data ends, the pictures going through the picture store.
// The first byte picks the inverse transform; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"

namespace {

// Larger pictures only make each run slow; the decoder takes up to 4096.
constexpr int32_t kMaxLuma = 1024 * 1024;
constexpr int kMaxPictures = 200;

void drain_queue() { store_discard_queue(); }

void reset() {
  store_clear();
  m2v_free_buffers();
  m2v_state = _M2V_STATE{};
  dec_reset_session();
  dec_mode = DEC_MODE_VIDEO;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  reset();
  dec_idct_mode = 1 + data[0] % 4;
  ps_set_memory_input(data + 1, size - 1);
  ps_init_reader();

  bool opened = false;
  while (dec_status < DEC_STATUS_STOP) {
    m2v_next_start_code();
    if (m2v_get_bits32() != 0x000001B3) continue;
    if (m2v_sequence_header() && int64_t(m2v_state.horizontal_size) * m2v_state.vertical_size <= kMaxLuma)
      opened = dec_alloc_buffers();
    break;
  }
  if (opened) {
    dec_source_fps = m2v_state.frame_rate;
    for (int n = 0; n < kMaxPictures && m2v_next_picture_header(); ++n) {
      m2v_decode_picture();
      drain_queue();
      if (dec_status >= DEC_STATUS_STOP) break;
    }
  }
  drain_queue();
  reset();
  ps_set_source_input();
  return 0;
}
