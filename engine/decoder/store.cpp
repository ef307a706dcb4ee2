#include "engine/decoder/store.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/resample.h"
#include "engine/decoder/session.h"
#include "engine/decoder/spu.h"
#include "engine/decoder/x86/cpu.h"
#include "engine/decoder/x86/lanes.h"
#include "host/hooks.h"

_STORE_STATE store_state = {};

namespace {

_STORE_STATE& S = store_state;

// --- Plane pool ------------------------------------------------------------------
// Idle pictures (three planes each) of the pool's geometry, and the luma
// planes of queued or handed-out pictures that were taken under an earlier
// geometry: those are freed, not pooled, when they come back.
constexpr int32_t POOL_SLOTS = STORE_QUEUE_SLOTS + 1;
struct Planes {
  uint8_t* p[3];
};
struct Pool {
  int32_t luma = 0, chroma = 0;  // plane sizes of pooled pictures
  Planes idle[POOL_SLOTS] = {};
  int32_t idle_count = 0;
  uint8_t* retired[POOL_SLOTS] = {};
  int32_t retired_count = 0;
  int32_t owned = 0;  // pictures allocated and not freed
} g_pool;

void FreePlanes(uint8_t* y, uint8_t* cb, uint8_t* cr) {
  std::free(y);
  std::free(cb);
  std::free(cr);
  if (g_pool.owned > 0) --g_pool.owned;
}

bool TakeRetired(const uint8_t* y) {
  for (int32_t i = 0; i < g_pool.retired_count; ++i)
    if (g_pool.retired[i] == y) {
      g_pool.retired[i] = g_pool.retired[--g_pool.retired_count];
      return true;
    }
  return false;
}

// Gives a picture's planes back: pooled when of the pool's geometry.
void ReleasePicture(_FRAME_INFO& f) {
  if (f.Y) {
    if (!TakeRetired(f.Y) && g_pool.idle_count < POOL_SLOTS)
      g_pool.idle[g_pool.idle_count++] = Planes{{f.Y, f.Cb, f.Cr}};
    else FreePlanes(f.Y, f.Cb, f.Cr);
  }
  f = _FRAME_INFO{};
}

// A new geometry: idle planes are freed, the pictures still out are marked
// so that they are freed when they come back.
void SetPoolGeometry(int32_t luma, int32_t chroma) {
  for (int32_t i = 0; i < g_pool.idle_count; ++i)
    FreePlanes(g_pool.idle[i].p[0], g_pool.idle[i].p[1], g_pool.idle[i].p[2]);
  g_pool.idle_count = 0;
  g_pool.retired_count = 0;
  for (int32_t i = 0; i < STORE_QUEUE_SLOTS; ++i)
    if (S.queue[i].Y && g_pool.retired_count < POOL_SLOTS) g_pool.retired[g_pool.retired_count++] = S.queue[i].Y;
  if (S.current.Y && g_pool.retired_count < POOL_SLOTS) g_pool.retired[g_pool.retired_count++] = S.current.Y;
  g_pool.luma = luma;
  g_pool.chroma = chroma;
}

// Planes for one picture of the given sizes: pooled ones when there are,
// else fresh. The luma plane has 4 spare bytes after the picture, zeroed.
bool AcquirePlanes(int32_t luma, int32_t chroma, uint8_t* out[3]) {
  if (luma != g_pool.luma || chroma != g_pool.chroma) SetPoolGeometry(luma, chroma);
  if (g_pool.idle_count > 0) {
    const Planes& p = g_pool.idle[--g_pool.idle_count];
    for (int c = 0; c < 3; ++c) out[c] = p.p[c];
    return true;
  }
  out[0] = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(luma) + 4));
  out[1] = static_cast<uint8_t*>(std::malloc(chroma));
  out[2] = static_cast<uint8_t*>(std::malloc(chroma));
  if (!out[0] || !out[1] || !out[2]) {
    for (int c = 0; c < 3; ++c) {
      std::free(out[c]);
      out[c] = nullptr;
    }
    return false;
  }
  std::memset(out[0] + luma, 0, 4);
  ++g_pool.owned;
  return true;
}

void FreePool() {
  for (int32_t i = 0; i < g_pool.idle_count; ++i)
    FreePlanes(g_pool.idle[i].p[0], g_pool.idle[i].p[1], g_pool.idle[i].p[2]);
  g_pool = Pool{};
}

void luma_portable(const uint8_t* source, uint8_t* destination, int32_t count, int16_t gain, int16_t offset) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t product = static_cast<uint16_t>(source[i] * gain + 64);
    destination[i] = lane_packus(lane_adds16(static_cast<int16_t>(product >> 7), offset));
  }
}

void average_rows_portable(uint8_t* destination, const uint8_t* above, const uint8_t* below, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] = static_cast<uint8_t>((above[i] + below[i]) >> 1);
}

const StoreKernels PORTABLE_KERNELS = {luma_portable, average_rows_portable};

const StoreKernels& select_kernels() { return choose_kernels(store_kernels_sse2(), PORTABLE_KERNELS); }

void free_history() {
  for (uint8_t*& plane : S.history) {
    std::free(plane);
    plane = nullptr;
  }
  S.history_luma = S.history_chroma = 0;
}

// Takes fresh history planes for a field-operation session (n = 0).
bool alloc_history(int32_t luma, int32_t chroma) {
  if (S.history[0] && S.history_luma == luma && S.history_chroma == chroma) return true;
  free_history();
  S.history[0] = static_cast<uint8_t*>(std::malloc(luma));
  S.history[1] = static_cast<uint8_t*>(std::malloc(chroma));
  S.history[2] = static_cast<uint8_t*>(std::malloc(chroma));
  if (!S.history[0] || !S.history[1] || !S.history[2]) {
    free_history();
    return false;
  }
  S.history_luma = luma;
  S.history_chroma = chroma;
  return true;
}

// Fits the PCM FIFO to the queued pictures plus the one being stored: pads it
// with silence or cuts it, so a session without audio gets silence of the
// right length and one with drifting audio is pulled back into step.
void retime_pcm() {
  const int32_t pictures = S.queue_count + 1;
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
  if (end > S.pcm_fill) {
    std::memset(S.pcm + S.pcm_fill, 0, sizeof(int16_t) * (end - S.pcm_fill));
    changed = end - S.pcm_fill;
  } else {
    changed = S.pcm_fill - end;
  }
  ps_count_fed(changed);
  S.pcm_fill = end;
  if (S.pcm_fill > S.pcm_used) S.pcm_used = S.pcm_fill;
}

// Rows of one plane for the field operations.
void fill_plane(uint8_t* out, const uint8_t* in, const uint8_t* history, int32_t width, int32_t height, int32_t op) {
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
  std::fprintf(stderr, "store: picture %u dropped (%s, decode status %d)\n", picture_number, why, dec_status);
}

}  // namespace

const StoreKernels& store_kernels_portable() { return PORTABLE_KERNELS; }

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
  S.luma_size = m2v_state.coded_width * m2v_state.coded_height;
  store_frame(planes, picture_number);
}

void store_frame(uint8_t* const planes[3], uint32_t picture_number) {
  const int32_t width = m2v_state.coded_width, height = m2v_state.coded_height;
  const int32_t cwidth = m2v_state.chroma_width, cheight = m2v_state.chroma_height;
  if (width <= 0 || height <= 0 || cwidth <= 0 || cheight <= 0 || !planes || !planes[0] || !planes[1] || !planes[2]) {
    drop_picture(picture_number, "no picture geometry");
    return;
  }
  const int32_t luma = width * height, chroma = cwidth * cheight;
  const int32_t op = dec_field_op >= 0 && dec_field_op <= 3 ? dec_field_op : 0;

  if (picture_number == 0) {
    if (op == 0) free_history();
    else alloc_history(luma, chroma);
  }
  if (S.queue_count >= STORE_QUEUE_SLOTS - 1) retime_pcm();
  if (S.queue_count >= STORE_QUEUE_SLOTS) {
    EngineErrorBox(EngineErrorText(1));
    dec_status = DEC_STATUS_NO_PICTURE;
    return;
  }

  uint8_t* out[3];
  if (!AcquirePlanes(luma, chroma, out)) {
    drop_picture(picture_number, "out of memory");
    return;
  }
  const int32_t sizes[3] = {luma, chroma, chroma};
  const int32_t widths[3] = {width, cwidth, cwidth};
  const int32_t heights[3] = {height, cheight, cheight};
  if (op == 0) {
    // With the luma filter on, the filter itself moves the luma plane.
    for (int c = dec_luma_filter ? 1 : 0; c < 3; ++c) dec_memcpy(out[c], planes[c], sizes[c]);
  } else {
    // The history must match this picture's geometry to be combined with it.
    const bool history_ok = picture_number != 0 && S.history[0] && S.history_luma == luma && S.history_chroma == chroma;
    for (int c = 0; c < 3; ++c)
      fill_plane(out[c], planes[c], history_ok ? S.history[c] : nullptr, widths[c], heights[c],
                 picture_number == 0 ? 3 : op);
    if (alloc_history(luma, chroma))
      for (int c = 0; c < 3; ++c) dec_memcpy(S.history[c], planes[c], sizes[c]);
  }

  if (dec_luma_filter) {
    S.luma_size = luma;
    store_luma_filter(op == 0 ? planes[0] : out[0], out[0]);
  }

  store_overlay_subpicture(out[0], out[1], out[2], picture_number);

  _FRAME_INFO& slot = S.queue[S.queue_count++];
  slot = _FRAME_INFO{};
  slot.Y = out[0];
  slot.Cb = out[1];
  slot.Cr = out[2];
  slot.PictureNumber = picture_number;
  slot.Time = picture_number / dec_source_fps;
}

void store_overlay_subpicture(uint8_t* y, uint8_t* cb, uint8_t* cr, uint32_t picture_number) {
  if (dec_sub_track < 0) return;
  spu_overlay(y, cb, cr, m2v_state.coded_width, m2v_state.coded_height, ps_picture_subtitle_time(picture_number));
}

void store_overlay_queued() {
  for (int32_t i = 0; i < S.queue_count && i < STORE_QUEUE_SLOTS; ++i) {
    _FRAME_INFO& picture = S.queue[i];
    if (picture.Y) store_overlay_subpicture(picture.Y, picture.Cb, picture.Cr, picture.PictureNumber);
  }
}

void store_push_pcm(int32_t byte_count, const int16_t* samples) {
  if (dec_status > DEC_STATUS_STOP || dec_audio_on == 0) return;
  if (byte_count <= 0 || !samples) return;
  const int32_t values = byte_count / 2;
  if (values > STORE_PCM_VALUES - S.pcm_fill) return;
  // Whole values only: an odd trailing byte would leave half a sample in the
  // slot the next block starts at.
  dec_memcpy(S.pcm + S.pcm_fill, samples, sizeof(int16_t) * values);
  S.pcm_fill += values;
  if (S.pcm_fill > S.pcm_used) S.pcm_used = S.pcm_fill;
}

int32_t store_take_pcm(int16_t* out, int32_t samples) {
  const int32_t values = 2 * samples;
  // A FIFO short of a frame's samples gives silence for the missing part.
  const int32_t take = values < S.pcm_fill ? values : S.pcm_fill;
  std::memcpy(out, S.pcm, sizeof(int16_t) * static_cast<size_t>(take));
  std::memset(out + take, 0, sizeof(int16_t) * static_cast<size_t>(values - take));
  std::memmove(S.pcm, S.pcm + take, sizeof(int16_t) * static_cast<size_t>(S.pcm_fill - take));
  S.pcm_fill -= take;
  S.pcm_taken += samples;
  return take;
}

void store_pop_frame(_FRAME_INFO* out) {
  ReleasePicture(S.current);
  if (S.queue_count > 0) {
    S.current = S.queue[0];
    std::memmove(&S.queue[0], &S.queue[1], sizeof(_FRAME_INFO) * static_cast<size_t>(STORE_QUEUE_SLOTS - 1));
    --S.queue_count;
    S.queue[STORE_QUEUE_SLOTS - 1] = _FRAME_INFO{};
  }
  if (out) *out = S.current;
}

void store_discard_queue() {
  for (int32_t i = 0; i < S.queue_count && i < STORE_QUEUE_SLOTS; ++i) ReleasePicture(S.queue[i]);
  S.queue_count = 0;
}

int32_t store_pool_pictures() { return g_pool.owned; }

void store_clear() {
  for (_FRAME_INFO& slot : S.queue)
    if (slot.Y) FreePlanes(slot.Y, slot.Cb, slot.Cr);
  if (S.current.Y) FreePlanes(S.current.Y, S.current.Cb, S.current.Cr);
  FreePool();
  spu_free();
  free_history();
  // The FIFO's values past the highest fill are zero already.
  const int32_t used = S.pcm_used > S.pcm_fill ? S.pcm_used : S.pcm_fill;
  std::memset(S.pcm, 0, sizeof(int16_t) * static_cast<size_t>(used < STORE_PCM_VALUES ? used : STORE_PCM_VALUES));
  std::memset(&store_state.queue, 0, sizeof store_state.queue);
  store_state.queue_count = 0;
  std::memset(reinterpret_cast<char*>(&store_state) + offsetof(_STORE_STATE, pcm_fill), 0,
              sizeof store_state - offsetof(_STORE_STATE, pcm_fill));
}

void store_luma_filter(const uint8_t* source, uint8_t* destination) {
  int16_t gain = static_cast<int16_t>(dec_luma_gain & 0xFFFF);
  const int16_t offset = static_cast<int16_t>(dec_luma_offset & 0xFFFF);
  // Above 256 the 16-bit product of a bright sample would wrap round to dark.
  if (gain < 0) gain = 0;
  if (gain > 256) gain = 256;
  store_kernels().luma(source, destination, S.luma_size, gain, offset);
}

void store_interpolate_field(uint8_t* plane, int32_t width, int32_t row_pairs) {
  if (!plane || width <= 0 || row_pairs <= 0) return;
  const size_t w = static_cast<size_t>(width);
  for (int32_t k = 0; k + 1 < row_pairs; ++k)
    store_kernels().average_rows(plane + (2 * k + 1) * w, plane + 2 * k * w, plane + (2 * k + 2) * w, width);
  std::memcpy(plane + (2 * row_pairs - 1) * w, plane + (2 * row_pairs - 2) * w, w);
}
