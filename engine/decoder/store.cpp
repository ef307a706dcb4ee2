#include "engine/decoder/store.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/decoder/m2v.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/spu.h"
#include "engine/decoder/x86/cpu.h"
#include "engine/decoder/x86/lanes.h"
#include "ui/host/hooks.h"

_FRAME_INFO store_queue[STORE_QUEUE_SLOTS];
int32_t store_queue_count = 0;
int16_t store_pcm[STORE_PCM_VALUES];
int32_t store_pcm_fill = 0;
int32_t store_pcm_taken = 0;

uint8_t* store_history[3] = {nullptr, nullptr, nullptr};
// Luma samples per picture: the length the luma filter runs over.
static int32_t store_luma_size = 0;



namespace {

// Size of the history planes (they are reallocated when the geometry moves).
int32_t g_history_luma = 0;
int32_t g_history_chroma = 0;

void luma_portable(const uint8_t* source, uint8_t* destination, int32_t count, int16_t gain,
                   int16_t offset) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t product = static_cast<uint16_t>(source[i] * gain + 64);
    destination[i] = lane_packus(lane_adds16(static_cast<int16_t>(product >> 7), offset));
  }
}

void average_rows_portable(uint8_t* destination, const uint8_t* above, const uint8_t* below,
                           int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    destination[i] = static_cast<uint8_t>((above[i] + below[i]) >> 1);
}

const StoreKernels kPortable = {luma_portable, average_rows_portable};

const StoreKernels& select_kernels() {
  const StoreKernels* simd = store_kernels_sse2();
  if (simd && !kernels_force_portable()) return *simd;
  return kPortable;
}

void free_history() {
  for (uint8_t*& plane : store_history) {
    std::free(plane);
    plane = nullptr;
  }
  g_history_luma = g_history_chroma = 0;
}

// Takes fresh history planes for a field-operation session (n = 0).
bool alloc_history(int32_t luma, int32_t chroma) {
  if (store_history[0] && g_history_luma == luma && g_history_chroma == chroma) return true;
  free_history();
  store_history[0] = static_cast<uint8_t*>(std::malloc(luma));
  store_history[1] = static_cast<uint8_t*>(std::malloc(chroma));
  store_history[2] = static_cast<uint8_t*>(std::malloc(chroma));
  if (!store_history[0] || !store_history[1] || !store_history[2]) {
    free_history();
    return false;
  }
  g_history_luma = luma;
  g_history_chroma = chroma;
  return true;
}

// Fits the PCM FIFO to the queued pictures plus the one being stored: pads it
// with silence or cuts it, so a session without audio gets silence of the
// right length and one with drifting audio is pulled back into step.
void retime_pcm() {
  const int32_t pictures = store_queue_count + 1;
  double end_value = 0.0;
  const bool rate_ok = std::isfinite(dec_source_fps) && dec_source_fps > 0.0;
  if (rate_ok) end_value = std::trunc(pictures * (44100.0 / dec_source_fps) * 2.0);
  rs_flush();
  rs_init();
  // Low frame rates would ask for more than the FIFO holds: keep it in its buffer.
  if (!rate_ok) return;
  if (end_value > double{STORE_PCM_VALUES}) end_value = double{STORE_PCM_VALUES};
  const int32_t end = static_cast<int32_t>(end_value);
  int32_t changed;
  if (end > store_pcm_fill) {
    std::memset(store_pcm + store_pcm_fill, 0, sizeof(int16_t) * (end - store_pcm_fill));
    changed = end - store_pcm_fill;
  } else {
    changed = store_pcm_fill - end;
  }
  ps_av_sync.FramesFed += changed;
  store_pcm_fill = end;
}

// Rows of one plane for the field operations.
void fill_plane(uint8_t* out, const uint8_t* in, const uint8_t* history, int32_t width,
                int32_t height, int32_t op) {
  const auto copy_row = [&](const uint8_t* from, int32_t row) {
    std::memcpy(out + static_cast<size_t>(row) * width, from + static_cast<size_t>(row) * width, width);
  };
  if (op == 3 || !history) {
    for (int32_t row = 0; row < height; row += 2) copy_row(in, row);
    store_interpolate_field(out, width, height / 2);
    return;
  }
  for (int32_t row = 0; row < height; ++row) {
    const bool from_picture = (row & 1) == (op == 1 ? 0 : 1);
    copy_row(from_picture ? in : history, row);
  }
}

void drop_picture(uint32_t picture_number, const char* why) {
  std::fprintf(stderr, "store: picture %u dropped (%s, decode status %d)\n", picture_number, why,
               dec_status);
}

}  // namespace

const StoreKernels& store_kernels_portable() { return kPortable; }

const StoreKernels& store_kernels() {
  static const StoreKernels& active = select_kernels();
  return active;
}

void store_picture(uint8_t* const planes[3], uint32_t picture_number) {
  if (dec_status != 0) {
    // A stop status: the session's loop sees it and closes the session; the
    // store must not free the decoder's buffers under its caller's feet.
    if (dec_status >= DEC_STATUS_STOP) {
      drop_picture(picture_number, "decoding stopped");
      return;
    }
    dec_status = 0;
  }
  store_luma_size = m2v_state.coded_width * m2v_state.coded_height;
  store_frame(planes, picture_number);
}

void store_frame(uint8_t* const planes[3], uint32_t picture_number) {
  const int32_t width = m2v_state.coded_width, height = m2v_state.coded_height;
  const int32_t cwidth = m2v_state.chroma_width, cheight = m2v_state.chroma_height;
  if (width <= 0 || height <= 0 || cwidth <= 0 || cheight <= 0 || !planes || !planes[0] ||
      !planes[1] || !planes[2]) {
    drop_picture(picture_number, "no picture geometry");
    return;
  }
  const int32_t luma = width * height, chroma = cwidth * cheight;
  const int32_t op = dec_field_op >= 0 && dec_field_op <= 3 ? dec_field_op : 0;

  if (picture_number == 0) {
    if (op == 0) free_history();
    else alloc_history(luma, chroma);
  }
  if (store_queue_count >= STORE_QUEUE_SLOTS - 1) retime_pcm();
  if (store_queue_count >= STORE_QUEUE_SLOTS) {
    EngineErrorBox(EngineErrorText(1));
    dec_status = DEC_STATUS_NO_PICTURE;
    return;
  }

  uint8_t* out[3] = {static_cast<uint8_t*>(std::malloc(luma)), static_cast<uint8_t*>(std::malloc(chroma)),
                     static_cast<uint8_t*>(std::malloc(chroma))};
  if (!out[0] || !out[1] || !out[2]) {
    for (uint8_t* plane : out) std::free(plane);
    drop_picture(picture_number, "out of memory");
    return;
  }
  const int32_t sizes[3] = {luma, chroma, chroma};
  const int32_t widths[3] = {width, cwidth, cwidth};
  const int32_t heights[3] = {height, cheight, cheight};
  if (op == 0) {
    for (int c = 0; c < 3; ++c) dec_memcpy(out[c], planes[c], sizes[c]);
  } else {
    // The history must match this picture's geometry to be combined with it.
    const bool history_ok = picture_number != 0 && store_history[0] && g_history_luma == luma &&
                            g_history_chroma == chroma;
    for (int c = 0; c < 3; ++c)
      fill_plane(out[c], planes[c], history_ok ? store_history[c] : nullptr, widths[c], heights[c],
                 picture_number == 0 ? 3 : op);
    if (alloc_history(luma, chroma))
      for (int c = 0; c < 3; ++c) dec_memcpy(store_history[c], planes[c], sizes[c]);
  }

  if (dec_luma_filter) {
    uint8_t* filtered = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(luma) + 4));
    if (filtered) {
      store_luma_size = luma;
      store_luma_filter(out[0], filtered);
      std::memset(filtered + luma, 0, 4);
      std::free(out[0]);
      out[0] = filtered;
    }
  }

  store_overlay_subpicture(out[0], out[1], out[2], picture_number);

  _FRAME_INFO& slot = store_queue[store_queue_count++];
  slot = _FRAME_INFO{};
  slot.Y = out[0];
  slot.Cb = out[1];
  slot.Cr = out[2];
  slot.PictureNumber = picture_number;
  slot.Time = picture_number / dec_source_fps;
}

void store_overlay_subpicture(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t picture_number) {
  if (!spu_planes[3] || dec_sub_track < 0) return;
  // Planes of another size would be blended out of the picture's bounds.
  if (spu_plane_width != m2v_state.coded_width || spu_plane_height != m2v_state.coded_height) return;
  const double arm_pts = ps_av_sync.ArmVideoPts;
  const double arm_picture = ps_av_sync.ArmPicture;
  const double t = ps_cell_time_base() + arm_pts * 0.001 +
                   (double(picture_number) - arm_picture + 1.0) / dec_source_fps;
  if (spu_start_time <= t && t <= spu_end_time) spu_blend(y, cb, cr);
}

void store_push_pcm(int32_t byte_count, const int16_t* samples) {
  if (dec_status > DEC_STATUS_STOP || dec_audio_on == 0) return;
  if (byte_count <= 0 || !samples) return;
  const int32_t values = byte_count / 2;
  if (values > STORE_PCM_VALUES - store_pcm_fill) return;
  // Whole values only: an odd trailing byte would leave half a sample in the
  // slot the next block starts at.
  dec_memcpy(store_pcm + store_pcm_fill, samples, sizeof(int16_t) * values);
  store_pcm_fill += values;
}

void store_clear() {
  for (_FRAME_INFO& slot : store_queue)
    if (slot.Y) {
      std::free(slot.Y);
      std::free(slot.Cb);
      std::free(slot.Cr);
    }
  if (spu_planes[0]) spu_free();
  std::memset(store_queue, 0, sizeof store_queue);
  store_queue_count = 0;
  std::memset(store_pcm, 0, sizeof store_pcm);
  store_pcm_fill = 0;
  store_pcm_taken = 0;
  free_history();
}

void store_luma_filter(const uint8_t* source, uint8_t* destination) {
  int16_t gain = static_cast<int16_t>(dec_luma_gain & 0xFFFF);
  const int16_t offset = static_cast<int16_t>(dec_luma_offset & 0xFFFF);
  // Above 256 the 16-bit product of a bright sample would wrap round to dark.
  if (gain < 0) gain = 0;
  if (gain > 256) gain = 256;
  store_kernels().luma(source, destination, store_luma_size, gain, offset);
}

void store_interpolate_field(uint8_t* plane, int32_t width, int32_t row_pairs) {
  if (!plane || width <= 0 || row_pairs <= 0) return;
  const size_t w = static_cast<size_t>(width);
  for (int32_t k = 0; k + 1 < row_pairs; ++k)
    store_kernels().average_rows(plane + (2 * k + 1) * w, plane + 2 * k * w, plane + (2 * k + 2) * w, width);
  std::memcpy(plane + (2 * row_pairs - 1) * w, plane + (2 * row_pairs - 2) * w, w);
}
