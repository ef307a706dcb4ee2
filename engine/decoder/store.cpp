#include "engine/decoder/store.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/decoder/decode.h"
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

// --- Picture buffers -----------------------------------------------------------
// Every picture lives in a buffer of three planes (the luma plane with 4
// spare bytes after it, zeroed) that counts its users: a queue slot, the
// picture handed out last, a frame store of the video decoder, a hold from
// outside the engine (an encoder still reading a picture handed out). A
// picture decoded into a frame store is queued by taking one more user of
// that buffer, not by copying it, wherever the store leaves it as it is;
// the decoder writes into a frame store only while it is the buffer's one
// user, and takes fresh planes otherwise (m2v_select_frame_stores). A buffer
// nobody uses waits idle for the next picture of its sizes, or is freed
// once the sizes in use have changed (or the store was cleared).
struct Buffer {
  uint8_t* p[3];
  int32_t luma, chroma;  // plane sizes
  int32_t users;         // 0: idle
  // 1 when the picture last decoded into the planes was coded progressive
  // (store_mark_picture): both its fields are of one instant.
  int32_t progressive;
};
struct Pool {
  Buffer* items = nullptr;
  int32_t count = 0, capacity = 0;
  int32_t luma = 0, chroma = 0;  // sizes of the pictures in the making; 0 after a clear
  // A frame picture being decoded into fresh planes in place of a frame
  // store still in use elsewhere: the macroblocks it writes are marked, and
  // those it leaves out are copied from the planes it replaces afterwards,
  // as if it had been decoded over them.
  uint8_t* replaced[3] = {};
  uint8_t* fresh[3] = {};
  uint8_t* written = nullptr;  // one bit per macroblock address
  int32_t written_bytes = 0;
} g_pool;

Buffer* FindBuffer(const uint8_t* y) {
  if (y == nullptr) return nullptr;
  for (int32_t i = 0; i < g_pool.count; ++i)
    if (g_pool.items[i].p[0] == y) return &g_pool.items[i];
  return nullptr;
}

void FreeBuffer(Buffer* b) {
  for (uint8_t* plane : b->p) std::free(plane);
  *b = g_pool.items[--g_pool.count];
}

// Frees every idle buffer of other sizes than the pool's (all of them when
// the pool has none).
void FreeIdle(bool all) {
  for (int32_t i = g_pool.count - 1; i >= 0; --i) {
    Buffer& b = g_pool.items[i];
    if (b.users == 0 && (all || b.luma != g_pool.luma || b.chroma != g_pool.chroma)) FreeBuffer(&b);
  }
}

// Requests for planes that failed for want of memory (never reset), and
// the request a test makes fail on purpose (0: none).
std::atomic<int32_t> g_memory_failures{0};
int32_t g_fail_request = 0;

// A buffer of the given sizes with one user: an idle one when there is,
// else fresh. Null when memory runs out (counted).
Buffer* NewBuffer(int32_t luma, int32_t chroma) {
  if (g_fail_request > 0 && --g_fail_request == 0) {
    g_memory_failures.fetch_add(1);
    return nullptr;
  }
  if (luma != g_pool.luma || chroma != g_pool.chroma) {
    g_pool.luma = luma;
    g_pool.chroma = chroma;
    FreeIdle(false);
  }
  for (int32_t i = 0; i < g_pool.count; ++i) {
    Buffer& b = g_pool.items[i];
    if (b.users == 0) {
      b.users = 1;
      b.progressive = 0;  // nothing decoded into it yet
      return &b;
    }
  }
  if (g_pool.count == g_pool.capacity) {
    const int32_t capacity = g_pool.capacity ? 2 * g_pool.capacity : 64;
    auto* items = static_cast<Buffer*>(std::realloc(g_pool.items, sizeof(Buffer) * static_cast<size_t>(capacity)));
    if (items == nullptr) {
      g_memory_failures.fetch_add(1);
      return nullptr;
    }
    g_pool.items = items;
    g_pool.capacity = capacity;
  }
  Buffer b{};
  b.p[0] = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(luma) + 4));
  b.p[1] = static_cast<uint8_t*>(std::malloc(chroma));
  b.p[2] = static_cast<uint8_t*>(std::malloc(chroma));
  if (!b.p[0] || !b.p[1] || !b.p[2]) {
    for (uint8_t* plane : b.p) std::free(plane);
    g_memory_failures.fetch_add(1);
    return nullptr;
  }
  std::memset(b.p[0] + luma, 0, 4);
  b.luma = luma;
  b.chroma = chroma;
  b.users = 1;
  g_pool.items[g_pool.count] = b;
  return &g_pool.items[g_pool.count++];
}

void DropUser(Buffer* b) {
  if (--b->users > 0) return;
  b->users = 0;
  if (b->luma != g_pool.luma || b->chroma != g_pool.chroma) FreeBuffer(b);
}

bool GrowWritten(int32_t bytes) {
  auto* map = static_cast<uint8_t*>(std::realloc(g_pool.written, static_cast<size_t>(bytes)));
  if (map == nullptr) return false;
  g_pool.written = map;
  g_pool.written_bytes = bytes;
  return true;
}

// Gives up a picture's planes (a queue slot or the picture handed out).
void ReleasePicture(_FRAME_INFO& f) {
  if (Buffer* b = FindBuffer(f.Y)) DropUser(b);
  f = _FRAME_INFO{};
}

void FreePool() {
  FreeIdle(true);
  if (g_pool.count == 0) {
    std::free(g_pool.items);
    std::free(g_pool.written);
    g_pool = Pool{};
  }
}

// The plane sizes and macroblock geometry of the decoder's pictures.
struct FrameGeometry {
  int32_t width, height, cwidth, cheight, luma, chroma;
};
FrameGeometry DecoderGeometry() {
  const _M2V_STATE& s = m2v_state;
  return {s.coded_width,  s.coded_height, s.chroma_width, s.chroma_height, s.coded_width * s.coded_height,
          s.chroma_width * s.chroma_height};
}

// Copies the rows of one macroblock of a frame picture, every plane.
void CopyMacroblock(uint8_t* const to[3], uint8_t* const from[3], const FrameGeometry& g, int32_t mx, int32_t my) {
  const int32_t widths[3] = {g.width, g.cwidth, g.cwidth};
  const int32_t heights[3] = {g.height, g.cheight, g.cheight};
  for (int c = 0; c < 3; ++c) {
    // Chroma blocks by the format's subsampling: 8 or 16 rows, 8 columns.
    const int32_t bw = c ? 16 * g.cwidth / g.width : 16, bh = c ? 16 * g.cheight / g.height : 16;
    const size_t at = static_cast<size_t>(my) * bh * widths[c] + static_cast<size_t>(mx) * bw;
    for (int32_t r = 0; r < bh && my * bh + r < heights[c]; ++r)
      std::memcpy(to[c] + at + static_cast<size_t>(r) * widths[c], from[c] + at + static_cast<size_t>(r) * widths[c],
                  static_cast<size_t>(bw));
  }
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

void interpolate_rows_portable(uint8_t* even, uint8_t* odd, const uint8_t* above, const uint8_t* below,
                               int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    even[i] = above[i];
    odd[i] = static_cast<uint8_t>((above[i] + below[i]) >> 1);
  }
}

const StoreKernels PORTABLE_KERNELS = {luma_portable, average_rows_portable, interpolate_rows_portable};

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
    // One pass: each even row of the picture, and below it the average of
    // that row and the next even one (the last odd row repeats the row
    // above), as copying the even rows and interpolating the plane gives;
    // every row of the picture is read once.
    const size_t w = static_cast<size_t>(width);
    const int32_t pairs = height / 2;
    const StoreKernels& kernels = store_kernels();
    for (int32_t pair = 0; pair < pairs; ++pair) {
      uint8_t* const even = out + 2 * pair * w;
      const uint8_t* const above = in + 2 * pair * w;
      if (pair + 1 < pairs) {
        kernels.interpolate_rows(even, even + w, above, above + 2 * w, width);
      } else {
        std::memcpy(even, above, w);
        std::memcpy(even + w, above, w);
      }
    }
    return;
  }
  for (int32_t row = 0; row < height; ++row) {
    const bool from_picture = (row & 1) == (op == 1 ? 0 : 1);
    copy_row(from_picture ? in : history, row);
  }
}

// Whether dec_get_frame's rate conversion drops picture n when it reaches
// the head of the queue with `outputs` frames handed out before it: the
// same test in the same arithmetic (slower output only).
bool DroppedByRate(uint32_t n, int32_t outputs) {
  const double target = dec_frame_rate(dec_fps_index);
  if (dec_is_frame_rate(target) || target > dec_source_fps) return false;
  return int64_t{n} < dec_picture_for_frame(static_cast<uint32_t>(outputs));
}

// Follows the queued pictures (numbered 0, 1, 2 ... after a clear) through
// the rate conversion ahead of the hand-out, so that a picture it will drop
// is known before it is decoded; a gap in the numbers ends the foresight
// until the next clear.
void Foresee(uint32_t n) {
  if (S.foresight_lost) return;
  if (n != S.foreseen_pictures) {
    S.foresight_lost = 1;
    return;
  }
  ++S.foreseen_pictures;
  if (!DroppedByRate(n, S.foreseen_outputs)) ++S.foreseen_outputs;
}

// A picture queued without being decoded (store_picture_undecoded).
bool g_undecoded = false;
// A picture whose planes the store may change (store_picture_in_place).
bool g_in_place = false;

// Whether the picture in these planes was coded progressive.
bool coded_progressive(const uint8_t* y) {
  const Buffer* b = FindBuffer(y);
  return b && b->progressive;
}

// Appends a picture of the given planes (one user of them taken already).
void QueuePicture(uint8_t* const planes[3], uint32_t picture_number, bool odd_rows_interpolated) {
  Foresee(picture_number);
  _FRAME_INFO& slot = S.queue[S.queue_count++];
  slot = _FRAME_INFO{};
  slot.Y = planes[0];
  slot.Cb = planes[1];
  slot.Cr = planes[2];
  slot.OddRowsInterpolated = odd_rows_interpolated ? 1 : 0;
  slot.PictureNumber = picture_number;
  slot.Time = picture_number / dec_source_fps;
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
  const int32_t session_op = dec_field_op >= 0 && dec_field_op <= 3 ? dec_field_op : 0;
  // The field operations undo interlacing: a picture coded progressive has
  // no fields of different instants, and keeps every row.
  const int32_t op = coded_progressive(planes[0]) ? 0 : session_op;
  const int32_t sizes[3] = {luma, chroma, chroma};

  // Only the odd and even field operations weave a picture with the one
  // before; interpolation reads the picture alone.
  const bool weaves = session_op == 1 || session_op == 2;
  // The history is the previous picture as decoded, progressive or not.
  const auto keep_history = [&] {
    if (weaves && alloc_history(luma, chroma))
      for (int c = 0; c < 3; ++c) dec_memcpy(S.history[c], planes[c], sizes[c]);
  };
  if (picture_number == 0) {
    if (weaves)
      alloc_history(luma, chroma);
    else
      free_history();
  }
  if (S.queue_count >= STORE_QUEUE_SLOTS - 1) retime_pcm();
  if (S.queue_count >= STORE_QUEUE_SLOTS) {
    EngineErrorBox(EngineErrorText(1));
    dec_status = DEC_STATUS_NO_PICTURE;
    return;
  }

  // A picture the store leaves as it is goes on in the decoder's own planes.
  const bool as_decoded = g_undecoded || (op == 0 && !dec_luma_filter && dec_sub_track < 0);
  if (Buffer* b = as_decoded ? FindBuffer(planes[0]) : nullptr;
      b && b->p[1] == planes[1] && b->p[2] == planes[2] && b->luma == luma && b->chroma == chroma) {
    if (!g_undecoded) keep_history();
    ++b->users;
    QueuePicture(b->p, picture_number, false);
    return;
  }
  const int32_t widths[3] = {width, cwidth, cwidth};
  const int32_t heights[3] = {height, cheight, cheight};
  if (g_in_place && store_rebuilds_odd_rows(planes)) {
    // Interpolation keeps the even rows: the odd ones are rebuilt where
    // they stand, and the decoder takes fresh planes for its next picture.
    Buffer* b = FindBuffer(planes[0]);
    for (int c = 0; c < 3; ++c) store_interpolate_field(b->p[c], widths[c], heights[c] / 2);
    ++b->users;
    QueuePicture(b->p, picture_number, true);
    return;
  }
  Buffer* b = NewBuffer(luma, chroma);
  if (b == nullptr) {
    drop_picture(picture_number, "out of memory");
    return;
  }
  uint8_t* const out[3] = {b->p[0], b->p[1], b->p[2]};
  bool interpolated = false;
  if (op == 0) {
    // With the luma filter on, the filter itself moves the luma plane.
    for (int c = dec_luma_filter ? 1 : 0; c < 3; ++c) dec_memcpy(out[c], planes[c], sizes[c]);
  } else {
    // The history must match this picture's geometry to be combined with it.
    const bool history_ok = picture_number != 0 && S.history[0] && S.history_luma == luma && S.history_chroma == chroma;
    for (int c = 0; c < 3; ++c)
      fill_plane(out[c], planes[c], history_ok ? S.history[c] : nullptr, widths[c], heights[c],
                 picture_number == 0 ? 3 : op);
    interpolated = op == 3 || !history_ok;
  }
  keep_history();

  if (dec_luma_filter) {
    S.luma_size = luma;
    store_luma_filter(op == 0 ? planes[0] : out[0], out[0]);
  }

  store_overlay_subpicture(out[0], out[1], out[2], picture_number);
  // A subpicture may be drawn over a queued picture later still
  // (store_overlay_queued), so with a track on no picture is promised.
  QueuePicture(out, picture_number, interpolated && !dec_luma_filter && dec_sub_track < 0);
}

int32_t store_will_drop(uint32_t picture_number) {
  return !S.foresight_lost && picture_number == S.foreseen_pictures &&
                 DroppedByRate(picture_number, S.foreseen_outputs)
             ? 1
             : 0;
}

void store_picture_undecoded(uint8_t* const planes[3], uint32_t picture_number) {
  g_undecoded = true;
  store_picture(planes, picture_number);
  g_undecoded = false;
}

void store_picture_in_place(uint8_t* const planes[3], uint32_t picture_number) {
  g_in_place = true;
  store_picture(planes, picture_number);
  g_in_place = false;
}

// The one decision for both the decoder (even rows alone) and the store
// (odd rows rebuilt in place). It is safe to leave the odd rows of such a
// picture unformed because nothing reads them before the store rebuilds
// them: interpolation alone (no luma filter or subpicture, which read whole
// planes) reads the even rows only; a B frame picture is no reference for
// any other picture; and with the decoder as the planes' only user no
// queued, handed-out or held picture shares them. A later picture decoded
// while they are queued gets fresh planes (store_write_frame_store) and
// copies in from them only rows already rebuilt.
int32_t store_rebuilds_odd_rows(uint8_t* const planes[3]) {
  if (dec_field_op != 3 || dec_luma_filter || dec_sub_track >= 0 || planes == nullptr) return 0;
  const FrameGeometry g = DecoderGeometry();
  const Buffer* b = FindBuffer(planes[0]);
  return b && !b->progressive && b->users == 1 && b->p[1] == planes[1] && b->p[2] == planes[2] && b->luma == g.luma &&
                 b->chroma == g.chroma
             ? 1
             : 0;
}

void store_mark_picture(uint8_t* const planes[3], int32_t progressive) {
  if (Buffer* b = planes ? FindBuffer(planes[0]) : nullptr) b->progressive = progressive ? 1 : 0;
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

int32_t store_pool_pictures() { return g_pool.count; }

int32_t dec_memory_failures() { return g_memory_failures.load(); }

void store_fail_picture_request(int32_t n) { g_fail_request = n > 0 ? n : 0; }

int32_t store_hold_picture(const uint8_t* y) {
  Buffer* b = FindBuffer(y);
  if (b == nullptr || b->users <= 0) return 0;
  ++b->users;
  return 1;
}

void store_release_picture(const uint8_t* y) {
  if (Buffer* b = FindBuffer(y); b && b->users > 0) DropUser(b);
}

int32_t store_new_frame_store(uint8_t* planes[3]) {
  const FrameGeometry g = DecoderGeometry();
  Buffer* b = NewBuffer(g.luma, g.chroma);
  for (int c = 0; c < 3; ++c) planes[c] = b ? b->p[c] : nullptr;
  return b ? 1 : 0;
}

void store_free_frame_store(uint8_t* planes[3]) {
  if (Buffer* b = FindBuffer(planes[0])) {
    DropUser(b);
  } else {
    for (int c = 0; c < 3; ++c) std::free(planes[c]);
  }
  for (int c = 0; c < 3; ++c) planes[c] = nullptr;
}

void store_write_frame_store(uint8_t* planes[3], int32_t frame_picture) {
  store_finish_frame_store();
  const Buffer* shared = FindBuffer(planes[0]);
  if (shared == nullptr || shared->users <= 1) return;
  const int32_t luma = shared->luma, chroma = shared->chroma;
  Buffer* fresh = NewBuffer(luma, chroma);
  // Without memory for fresh planes the decoder writes over the shared
  // ones: the picture queued in them then shows the newer picture.
  if (fresh == nullptr) return;
  uint8_t* old[3] = {planes[0], planes[1], planes[2]};
  for (int c = 0; c < 3; ++c) planes[c] = fresh->p[c];
  const FrameGeometry g = DecoderGeometry();
  const int32_t mb_count = m2v_state.mb_width * m2v_state.mb_height;
  const int32_t bytes = (mb_count + 7) / 8;
  if (!frame_picture || g.luma != luma || g.chroma != chroma || mb_count <= 0 ||
      (bytes > g_pool.written_bytes && !GrowWritten(bytes))) {
    // A field writes every other row: the rows of the other field must
    // already be what the frame store held.
    const int32_t sizes[3] = {luma, chroma, chroma};
    for (int c = 0; c < 3; ++c) std::memcpy(planes[c], old[c], static_cast<size_t>(sizes[c]));
    DropUser(FindBuffer(old[0]));
    return;
  }
  std::memset(g_pool.written, 0, static_cast<size_t>(bytes));
  for (int c = 0; c < 3; ++c) {
    g_pool.replaced[c] = old[c];
    g_pool.fresh[c] = planes[c];
  }
  store_state.written_map = g_pool.written;
}

void store_finish_frame_store() {
  if (g_pool.replaced[0] == nullptr) return;
  const FrameGeometry g = DecoderGeometry();
  const int32_t mb_width = m2v_state.mb_width, mb_count = mb_width * m2v_state.mb_height;
  for (int32_t a = 0; a < mb_count; ++a)
    if (!(g_pool.written[a >> 3] & (1u << (a & 7)))) CopyMacroblock(g_pool.fresh, g_pool.replaced, g, a % mb_width, a / mb_width);
  if (Buffer* b = FindBuffer(g_pool.replaced[0])) DropUser(b);
  for (int c = 0; c < 3; ++c) g_pool.replaced[c] = g_pool.fresh[c] = nullptr;
  store_state.written_map = nullptr;
}

void store_clear() {
  store_finish_frame_store();
  for (_FRAME_INFO& slot : S.queue)
    if (slot.Y) ReleasePicture(slot);
  if (S.current.Y) ReleasePicture(S.current);
  // Buffers still in use (the decoder's frame stores, holds) are freed when
  // their last user lets them go.
  g_pool.luma = g_pool.chroma = 0;
  FreePool();
  // The subpicture block stays (its read log serves the next seek); only
  // the record of the pictures its units were burnt into goes with them.
  spu_forget_pictures();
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
