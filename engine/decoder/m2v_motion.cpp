#include "engine/decoder/m2v_motion.h"

#include <cstring>

#include "engine/decoder/idct.h"
#include "engine/decoder/session.h"
#include "engine/decoder/x86/cpu.h"
#include "engine/decoder/x86/lanes.h"

namespace {

// ---------------------------------------------------------------------------
// Portable kernels. Neighbours are read only when the case needs them, so a
// kernel never touches a sample outside what its vector covers.
template <int Width, int Case, bool RoundUp>
void predict_portable(uint8_t* d, const uint8_t* s, int32_t lx, int32_t lx2, int32_t h) {
  constexpr bool hx = (Case & 2) != 0, vy = (Case & 1) != 0, avg = (Case & 4) != 0;
  for (int32_t line = 0; line < h; ++line, d += lx2, s += lx2)
    for (int i = 0; i < Width; ++i) {
      const unsigned a = s[i];
      const unsigned b = hx ? s[i + 1] : 0;
      const unsigned c = vy ? s[i + lx] : 0;
      const unsigned e = hx && vy ? s[i + lx + 1] : 0;
      unsigned p;
      if (RoundUp) {
        if (hx && vy) p = lane_avg8(lane_avg8(a, b), lane_avg8(c, e));
        else if (hx) p = lane_avg8(a, b);
        else if (vy) p = lane_avg8(a, c);
        else p = a;
        if (avg) p = lane_avg8(d[i], p);
      } else {
        const unsigned dd = d[i];
        if (!avg) {
          if (hx && vy) p = (a + b + c + e + 2) >> 2;
          else if (hx) p = (a + b + 1) >> 1;
          else if (vy) p = (a + c + 1) >> 1;
          else p = a;
        } else {
          if (hx && vy) p = (4 * dd + a + b + c + e + 6) >> 3;
          else if (hx) p = (2 * dd + a + b + 3) >> 2;
          else if (vy) p = (2 * dd + a + c + 3) >> 2;
          else p = (dd + a + 1) >> 1;
        }
      }
      d[i] = static_cast<uint8_t>(p);
    }
}

void add_block_portable(uint8_t* d, int32_t stride, const int16_t* block) {
  for (int line = 0; line < 8; ++line, d += stride, block += 8)
    for (int i = 0; i < 8; ++i) d[i] = lane_packus(lane_adds16(static_cast<int16_t>(d[i]), block[i]));
}

void put_block_portable(uint8_t* d, int32_t stride, const int16_t* block) {
  for (int line = 0; line < 8; ++line, d += stride, block += 8)
    for (int i = 0; i < 8; ++i) d[i] = lane_packus(lane_adds16(128, block[i]));
}

template <int Width, bool RoundUp>
constexpr void fill_set(M2vPredictKernel* row) {
  row[0] = predict_portable<Width, 0, RoundUp>;
  row[1] = predict_portable<Width, 1, RoundUp>;
  row[2] = predict_portable<Width, 2, RoundUp>;
  row[3] = predict_portable<Width, 3, RoundUp>;
  row[4] = predict_portable<Width, 4, RoundUp>;
  row[5] = predict_portable<Width, 5, RoundUp>;
  row[6] = predict_portable<Width, 6, RoundUp>;
  row[7] = predict_portable<Width, 7, RoundUp>;
}

constexpr M2vMotionKernels build_portable() {
  M2vMotionKernels k{};
  fill_set<16, true>(k.round_up[0]);
  fill_set<8, true>(k.round_up[1]);
  fill_set<16, false>(k.exact[0]);
  fill_set<8, false>(k.exact[1]);
  k.add_block = add_block_portable;
  k.put_block = put_block_portable;
  return k;
}

constexpr M2vMotionKernels kPortable = build_portable();

const M2vMotionKernels& select_kernels() { return choose_kernels(m2v_motion_kernels_sse2(), kPortable); }

// ---------------------------------------------------------------------------
// Geometry helpers.

// Divisions with the common divisors 1 and 2 (frame and field addressing)
// done without a divide instruction; the results are those of the division.
inline int32_t floor_div(int32_t a, int32_t b) {
  if (b == 1) return a;
  if (b == 2) return a >> 1;  // arithmetic shift: rounds toward minus infinity
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
inline int32_t ceil_div(int32_t a, int32_t b) { return -floor_div(-a, b); }
// a / b rounded toward zero, as the / operator.
inline int32_t trunc_div(int32_t a, int32_t b) {
  if (b == 1) return a;
  if (b == 2) return (a + (a < 0 ? 1 : 0)) >> 1;
  return a / b;
}
// a / w for positive w.
inline int32_t lines_of(int32_t a, int32_t w) {
  if (a == w) return 1;
  if (int64_t{a} == 2 * int64_t{w}) return 2;
  return a / w;
}

// The kernels of one set and width.
inline const M2vPredictKernel* kernel_set(const M2vMotionKernels& kernels, bool round_up, int32_t block_width) {
  return round_up ? kernels.round_up[block_width == 16 ? 0 : 1] : kernels.exact[block_width == 16 ? 0 : 1];
}

// A request's chroma geometry: halved horizontally unless 4:4:4, vertically
// only for 4:2:0 (4:2:2 keeps the vertical vector, ISO/IEC 13818-2 7.6.3.7).
struct ChromaRequest {
  int32_t lx, lx2, h, x, y, dx, dy, block_width;
};
inline ChromaRequest chroma_request(const _M2V_STATE& s, int32_t lx, int32_t lx2, int32_t h, int32_t x, int32_t y,
                                    int32_t dx, int32_t dy) {
  const int32_t hdiv = s.chroma_format == 3 ? 1 : 2;
  const int32_t vdiv = s.chroma_format == 1 ? 2 : 1;
  return {trunc_div(lx, hdiv), trunc_div(lx2, hdiv), trunc_div(h, vdiv), x >> (hdiv - 1),
          y >> (vdiv - 1),     trunc_div(dx, hdiv),  trunc_div(dy, vdiv), 16 / hdiv};
}

// One component of a request, confined to the planes: the source block
// (with the extra sample and line its half flags read) must lie inside the
// source plane, the destination block inside the destination plane.
void predict_component(const M2vMotionKernels& kernels, bool round_up, uint8_t* source_plane,
                       uint8_t* destination_plane, int32_t destination_shift, int32_t plane_width, int32_t plane_height,
                       int32_t block_width, int32_t source_field, int32_t destination_field, int32_t lx, int32_t lx2,
                       int32_t h, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
  if (!source_plane || !destination_plane || plane_width <= 0 || h <= 0) return;
  const int32_t hx = dx & 1, vy = dy & 1;
  const int32_t lines_per_unit = lines_of(lx, plane_width);  // 1 (frame lines) or 2 (field lines)
  const int32_t line_step = lines_of(lx2, plane_width);
  const int32_t field_line = source_field ? line_step / 2 : 0;
  if (lines_per_unit <= 0 || line_step <= 0) return;

  int32_t sx = x + (dx >> 1);
  const int32_t sx_max = plane_width - block_width - hx;
  if (sx_max < 0) return;
  sx = sx < 0 ? 0 : sx > sx_max ? sx_max : sx;
  int32_t sy = y + (dy >> 1);
  const int32_t sy_min = ceil_div(-field_line, lines_per_unit);
  const int32_t sy_max =
      floor_div(plane_height - 1 - field_line - line_step * (h - 1) - lines_per_unit * vy, lines_per_unit);
  if (sy_min > sy_max) return;
  sy = sy < sy_min ? sy_min : sy > sy_max ? sy_max : sy;

  // Destination: current_frame may start one line into its store (bottom field).
  const int64_t first = int64_t{destination_shift} + (destination_field ? lx2 / 2 : 0) + int64_t{lx} * y + x;
  const int64_t last = first + int64_t{lx2} * (h - 1) + block_width - 1;
  if (x < 0 || y < 0 || first < 0 || last >= int64_t{plane_width} * plane_height) return;

  const uint8_t* src = source_plane + (field_line * plane_width) + int64_t{lx} * sy + sx;
  uint8_t* dst = destination_plane + (first - destination_shift);
  kernel_set(kernels, round_up, block_width)[2 * hx + vy + (average ? 4 : 0)](dst, src, lx, lx2, h);
}

template <bool RoundUp>
void form_prediction(const _M2V_PREDICTION& r) {
  const _M2V_STATE& s = m2v_state;
  const M2vMotionKernels& kernels = m2v_motion_kernels();
  const int32_t W = s.coded_width, CW = s.chroma_width;
  if (W <= 0 || CW <= 0 || !r.source || !r.destination) return;
  // current_frame starts one line into its store for a bottom field picture.
  const bool bottom = s.picture_structure == M2V_BOTTOM_FIELD;
  predict_component(kernels, RoundUp, r.source[0], r.destination[0], bottom ? W : 0, W, s.coded_height, 16,
                    r.source_field, r.destination_field, r.lx, r.lx2, r.h, r.x, r.y, r.dx, r.dy, r.average);
  const ChromaRequest c = chroma_request(s, r.lx, r.lx2, r.h, r.x, r.y, r.dx, r.dy);
  for (int k = 1; k <= 2; ++k)
    predict_component(kernels, RoundUp, r.source[k], r.destination[k], bottom ? CW : 0, CW, s.chroma_height,
                      c.block_width, r.source_field, r.destination_field, c.lx, c.lx2, c.h, c.x, c.y, c.dx, c.dy,
                      r.average);
}

// Where a request (or one component of it) reads its source block, with
// the extra sample and line its half flags read, inside the source plane as
// given, and writes its destination block inside the destination store,
// nothing needs confining: the kernel runs directly on exactly what the
// careful path (predict_component) would hand it. Lines are counted in
// units of `unit` plane lines (1: frame lines, 2: field lines of one parity)
// lying lx = lx2 = unit * plane_width apart. source_field and
// destination_field (0 or 1) start one plane line down; destination_shift is
// the distance (0 or plane_width) current_frame starts into its store.
// Planes of the same geometry (Cb and Cr) share one answer.
struct Inside {
  int64_t destination;  // offset from current_frame
  int64_t source;       // offset from the source plane
  int32_t stride;
  int32_t kase;  // 2 x horizontal half + vertical half + 4 x average
};
[[gnu::always_inline]] inline bool inside(Inside* at, int32_t destination_shift, int32_t plane_width,
                                          int32_t plane_height, int32_t block_width, int32_t unit, int32_t source_field,
                                          int32_t destination_field, int32_t h, int32_t x, int32_t y, int32_t dx,
                                          int32_t dy, int32_t average) {
  if (plane_width <= 0 || h <= 0 || x < 0 || y < 0) return false;
  const int32_t hx = dx & 1, vy = dy & 1;
  const int32_t sx = x + (dx >> 1), sy = y + (dy >> 1);
  if (sx < 0 || sx > plane_width - block_width - hx) return false;
  const int64_t top = source_field + int64_t{unit} * sy;  // plane lines
  if (top < 0 || top + int64_t{unit} * (h - 1 + vy) >= plane_height) return false;
  const int64_t stride = int64_t{unit} * plane_width;
  const int64_t first = destination_shift + int64_t{destination_field} * plane_width + stride * y + x;
  if (first + stride * (h - 1) + block_width - 1 >= int64_t{plane_width} * plane_height) return false;
  at->destination = first - destination_shift;
  at->source = top * plane_width + sx;
  at->stride = int32_t(stride);
  at->kase = 2 * hx + vy + (average ? 4 : 0);
  return true;
}

// Runs the kernel where `inside` said so and both planes are there, on
// every line of the block (step 1) or on every other one (step 2).
[[gnu::always_inline]] inline bool run_inside(bool is_inside, const Inside& at, const M2vPredictKernel* set,
                                              const uint8_t* source_plane, uint8_t* destination_plane, int32_t h,
                                              int32_t step = 1) {
  if (!is_inside || !source_plane || !destination_plane) return false;
  set[at.kase](destination_plane + at.destination, source_plane + at.source, at.stride, step * at.stride, h);
  return true;
}

// Whether the B frame picture being decoded needs its even rows alone.
bool g_even_rows_only = false;

// The field requests of frame prediction in a frame picture (source and
// destination field 0, then 1) one at a time, as the careful path runs them;
// the first alone when `fields` is 1.
[[gnu::noinline]] void predict_component_fields(const M2vMotionKernels& kernels, bool round_up, uint8_t* source_plane,
                                                uint8_t* destination_plane, int32_t plane_width, int32_t plane_height,
                                                int32_t block_width, int32_t lx, int32_t lx2, int32_t h, int32_t x,
                                                int32_t y, int32_t dx, int32_t dy, int32_t average, int32_t fields) {
  for (int32_t field = 0; field < fields; ++field)
    predict_component(kernels, round_up, source_plane, destination_plane, 0, plane_width, plane_height, block_width,
                      field, field, lx, lx2, h, x, y, dx, dy, average);
}

// Frame prediction in a frame picture: the same vector for the top-field
// lines (source and destination field 0) and the bottom-field lines (field
// 1). Where neither request is confined (both read inside the plane as
// given, both write inside it), the two interleaved requests read and write
// exactly the consecutive lines of one request twice as high with the
// vertical neighbour one line down: one kernel call does both. Otherwise
// the two requests run as they are. Where the even rows alone are needed,
// only the top-field request runs (the same lines the two would write there).
template <bool RoundUp>
void form_frame_prediction(uint8_t* const* source, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
  const _M2V_STATE& s = m2v_state;
  const int32_t W = s.coded_width, CW = s.chroma_width;
  if (W <= 0 || CW <= 0 || !source) return;
  const M2vMotionKernels& kernels = m2v_motion_kernels();
  const int32_t fields = g_even_rows_only ? 1 : 2;
  const int32_t step = 3 - fields;  // line step of the merged request
  Inside at{};
  bool is_inside = inside(&at, 0, W, s.coded_height, 16, 1, 0, 0, 16, x, y, dx, dy, average);
  if (!run_inside(is_inside, at, kernel_set(kernels, RoundUp, 16), source[0], s.current_frame[0], 8 * fields, step))
    predict_component_fields(kernels, RoundUp, source[0], s.current_frame[0], W, s.coded_height, 16, W, 2 * W, 8, x, y,
                             dx, dy, average, fields);
  const ChromaRequest c = chroma_request(s, W, 2 * W, 8, x, y, dx, dy);
  is_inside = c.lx == CW && int64_t{c.lx2} == 2 * int64_t{CW} &&
              inside(&at, 0, CW, s.chroma_height, c.block_width, 1, 0, 0, 2 * c.h, c.x, c.y, c.dx, c.dy, average);
  const M2vPredictKernel* set = kernel_set(kernels, RoundUp, c.block_width);
  for (int k = 1; k <= 2; ++k)
    if (!run_inside(is_inside, at, set, source[k], s.current_frame[k], c.h * fields, step))
      predict_component_fields(kernels, RoundUp, source[k], s.current_frame[k], CW, s.chroma_height, c.block_width,
                               c.lx, c.lx2, c.h, c.x, c.y, c.dx, c.dy, average, fields);
}

// One request of field lines (lx = lx2 = 2W) into current_frame, as
// form_prediction runs it: each component runs its kernel directly where
// it is inside the planes, and takes the careful path otherwise.
template <bool RoundUp>
void run_request(uint8_t* const* source, int32_t source_field, int32_t destination_field, int32_t lx, int32_t lx2,
                 int32_t h, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t average) {
  const _M2V_STATE& s = m2v_state;
  const _M2V_PREDICTION r{source, source_field, s.current_frame, destination_field, lx, lx2, h, x, y, dx, dy, average};
  const int32_t W = s.coded_width, CW = s.chroma_width;
  if (W <= 0 || CW <= 0 || !source || lx != 2 * W || lx2 != 2 * W) {
    form_prediction<RoundUp>(r);
    return;
  }
  const M2vMotionKernels& kernels = m2v_motion_kernels();
  const bool bottom = s.picture_structure == M2V_BOTTOM_FIELD;
  const int32_t sf = source_field ? 1 : 0, df = destination_field ? 1 : 0;
  Inside at{};
  bool is_inside = inside(&at, bottom ? W : 0, W, s.coded_height, 16, 2, sf, df, h, x, y, dx, dy, average);
  if (!run_inside(is_inside, at, kernel_set(kernels, RoundUp, 16), source[0], s.current_frame[0], h))
    predict_component(kernels, RoundUp, source[0], s.current_frame[0], bottom ? W : 0, W, s.coded_height, 16, sf, df,
                      lx, lx2, h, x, y, dx, dy, average);
  const ChromaRequest c = chroma_request(s, lx, lx2, h, x, y, dx, dy);
  is_inside = c.lx == 2 * CW && c.lx2 == 2 * CW &&
              inside(&at, bottom ? CW : 0, CW, s.chroma_height, c.block_width, 2, sf, df, c.h, c.x, c.y, c.dx, c.dy,
                     average);
  const M2vPredictKernel* set = kernel_set(kernels, RoundUp, c.block_width);
  for (int k = 1; k <= 2; ++k)
    if (!run_inside(is_inside, at, set, source[k], s.current_frame[k], c.h))
      predict_component(kernels, RoundUp, source[k], s.current_frame[k], bottom ? CW : 0, CW, s.chroma_height,
                        c.block_width, sf, df, c.lx, c.lx2, c.h, c.x, c.y, c.dx, c.dy, average);
}

template <bool RoundUp>
int32_t form_predictions(int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type, int32_t PMV[2][2][2],
                         int32_t sel[2][2], int32_t dmvector[2]) {
  _M2V_STATE& s = m2v_state;
  const int32_t W = s.coded_width;
  uint8_t* const* F = s.forward_reference_frame;
  uint8_t* const* B = s.backward_reference_frame;
  const bool frame_picture = s.picture_structure == M2V_FRAME_PICTURE;
  bool forward = false;

  if ((macroblock_type & M2V_MB_FORWARD) || s.picture_coding_type == M2V_P_TYPE) {
    forward = true;
    const bool no_motion = (macroblock_type & M2V_MB_FORWARD) == 0;
    if (frame_picture) {
      if (no_motion || motion_type == M2V_MC_FRAME) {
        form_frame_prediction<RoundUp>(F, x, y, PMV[0][0][0], PMV[0][0][1], 0);
      } else if (motion_type == M2V_MC_FIELD) {
        run_request<RoundUp>(F, sel[0][0], 0, 2 * W, 2 * W, 8, x, y >> 1, PMV[0][0][0], PMV[0][0][1] >> 1, 0);
        if (!g_even_rows_only)
          run_request<RoundUp>(F, sel[1][0], 1, 2 * W, 2 * W, 8, x, y >> 1, PMV[1][0][0], PMV[1][0][1] >> 1, 0);
      } else if (motion_type == M2V_MC_DMV) {
        const int32_t mvx = PMV[0][0][0], mvy = PMV[0][0][1] >> 1;
        int32_t DMV[2][2];
        m2v_dual_prime_vectors(DMV, dmvector, mvx, mvy);
        run_request<RoundUp>(F, 0, 0, 2 * W, 2 * W, 8, x, y >> 1, mvx, mvy, 0);
        run_request<RoundUp>(F, 1, 0, 2 * W, 2 * W, 8, x, y >> 1, DMV[0][0], DMV[0][1], 1);
        run_request<RoundUp>(F, 1, 1, 2 * W, 2 * W, 8, x, y >> 1, mvx, mvy, 0);
        run_request<RoundUp>(F, 0, 1, 2 * W, 2 * W, 8, x, y >> 1, DMV[1][0], DMV[1][1], 1);
      } else {
        dec_status = DEC_DAMAGE_MOTION_TYPE;
      }
    } else {
      const int32_t current = s.picture_structure == M2V_BOTTOM_FIELD ? 1 : 0;
      // In the second field of a P picture the opposite field is the first
      // field of the same frame, which lives in the backward store.
      const auto ref = [&](int32_t field) {
        return s.picture_coding_type == M2V_P_TYPE && s.second_field && field != current ? B : F;
      };
      if (no_motion || motion_type == M2V_MC_FIELD) {
        run_request<RoundUp>(ref(sel[0][0]), sel[0][0], 0, 2 * W, 2 * W, 16, x, y, PMV[0][0][0], PMV[0][0][1], 0);
      } else if (motion_type == M2V_MC_16X8) {
        run_request<RoundUp>(ref(sel[0][0]), sel[0][0], 0, 2 * W, 2 * W, 8, x, y, PMV[0][0][0], PMV[0][0][1], 0);
        run_request<RoundUp>(ref(sel[1][0]), sel[1][0], 0, 2 * W, 2 * W, 8, x, y + 8, PMV[1][0][0], PMV[1][0][1], 0);
      } else if (motion_type == M2V_MC_DMV) {
        int32_t DMV[2][2];
        m2v_dual_prime_vectors(DMV, dmvector, PMV[0][0][0], PMV[0][0][1]);
        run_request<RoundUp>(F, current, 0, 2 * W, 2 * W, 16, x, y, PMV[0][0][0], PMV[0][0][1], 0);
        run_request<RoundUp>(s.second_field ? B : F, !current, 0, 2 * W, 2 * W, 16, x, y, DMV[0][0], DMV[0][1], 1);
      } else {
        dec_status = DEC_DAMAGE_MOTION_TYPE;
      }
    }
  }

  if (macroblock_type & M2V_MB_BACKWARD) {
    const int32_t average = forward ? 1 : 0;
    if (frame_picture) {
      if (motion_type == M2V_MC_FRAME) {
        form_frame_prediction<RoundUp>(B, x, y, PMV[0][1][0], PMV[0][1][1], average);
      } else {
        run_request<RoundUp>(B, sel[0][1], 0, 2 * W, 2 * W, 8, x, y >> 1, PMV[0][1][0], PMV[0][1][1] >> 1, average);
        if (!g_even_rows_only)
          run_request<RoundUp>(B, sel[1][1], 1, 2 * W, 2 * W, 8, x, y >> 1, PMV[1][1][0], PMV[1][1][1] >> 1, average);
      }
    } else if (motion_type == M2V_MC_FIELD) {
      run_request<RoundUp>(B, sel[0][1], 0, 2 * W, 2 * W, 16, x, y, PMV[0][1][0], PMV[0][1][1], average);
    } else if (motion_type == M2V_MC_16X8) {
      run_request<RoundUp>(B, sel[0][1], 0, 2 * W, 2 * W, 8, x, y, PMV[0][1][0], PMV[0][1][1], average);
      run_request<RoundUp>(B, sel[1][1], 0, 2 * W, 2 * W, 8, x, y + 8, PMV[1][1][0], PMV[1][1][1], average);
    } else {
      dec_status = DEC_DAMAGE_MOTION_TYPE;
    }
  }
  return 0;
}

}  // namespace

const M2vMotionKernels& m2v_motion_kernels_portable() { return kPortable; }

const M2vMotionKernels& m2v_motion_kernels() {
  static const M2vMotionKernels& active = select_kernels();
  return active;
}

void m2v_form_prediction(const _M2V_PREDICTION& request) { form_prediction<true>(request); }
void m2v_form_prediction_mmx(const _M2V_PREDICTION& request) { form_prediction<false>(request); }

int32_t m2v_form_predictions(int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type, int32_t PMV[2][2][2],
                             int32_t motion_vertical_field_select[2][2], int32_t dmvector[2]) {
  return form_predictions<true>(x, y, macroblock_type, motion_type, PMV, motion_vertical_field_select, dmvector);
}

int32_t m2v_form_predictions_mmx(int32_t x, int32_t y, int32_t macroblock_type, int32_t motion_type,
                                 int32_t PMV[2][2][2], int32_t motion_vertical_field_select[2][2],
                                 int32_t dmvector[2]) {
  return form_predictions<false>(x, y, macroblock_type, motion_type, PMV, motion_vertical_field_select, dmvector);
}

void m2v_dual_prime_vectors(int32_t DMV[2][2], const int32_t dmvector[2], int32_t mvx, int32_t mvy) {
  // Scaled by 1/2 or 3/2, rounding halves away from zero (ISO/IEC 13818-2 7.6.3.6).
  const auto half = [](int32_t v) { return (v + (v > 0 ? 1 : 0)) >> 1; };
  const auto three = [](int32_t v) { return (3 * v + (v > 0 ? 1 : 0)) >> 1; };
  const _M2V_STATE& s = m2v_state;
  if (s.picture_structure == M2V_FRAME_PICTURE) {
    if (s.top_field_first) {
      DMV[0][0] = half(mvx) + dmvector[0];
      DMV[0][1] = half(mvy) + dmvector[1] - 1;
      DMV[1][0] = three(mvx) + dmvector[0];
      DMV[1][1] = three(mvy) + dmvector[1] + 1;
    } else {
      DMV[0][0] = three(mvx) + dmvector[0];
      DMV[0][1] = three(mvy) + dmvector[1] - 1;
      DMV[1][0] = half(mvx) + dmvector[0];
      DMV[1][1] = half(mvy) + dmvector[1] + 1;
    }
  } else {
    DMV[0][0] = half(mvx) + dmvector[0];
    DMV[0][1] = half(mvy) + dmvector[1] + (s.picture_structure == M2V_TOP_FIELD ? -1 : 1);
    DMV[1][0] = DMV[0][0];
    DMV[1][1] = DMV[0][1];
  }
}

namespace {

// Where block b of the macroblock at (x, y) goes: its first sample and line
// step, or a null start when its plane is missing.
struct BlockTarget {
  uint8_t* start;
  int32_t stride;
};
inline BlockTarget block_target(const _M2V_STATE& s, int32_t b, int32_t x, int32_t y, int32_t dct_type) {
  const bool frame_picture = s.picture_structure == M2V_FRAME_PICTURE;
  if (b < 4) {
    uint8_t* plane = s.current_frame[0];
    if (!plane) return {nullptr, 0};
    const int32_t W = s.coded_width;
    const int32_t column = x + 8 * (b & 1);
    if (!frame_picture) return {plane + column + int64_t{2 * W} * (y + 4 * (b & 2)), 2 * W};
    if (dct_type) return {plane + column + int64_t{W} * (y + (b & 2) / 2), 2 * W};
    return {plane + column + int64_t{W} * (y + 4 * (b & 2)), W};
  }
  uint8_t* plane = s.current_frame[1 + (b & 1)];
  if (!plane) return {nullptr, 0};
  const int32_t CW = s.chroma_width;
  const int32_t cx = s.chroma_format == 3 ? x : x >> 1;
  const int32_t cy = s.chroma_format == 1 ? y >> 1 : y;
  const int32_t column = cx + (b & 8);
  if (!frame_picture) return {plane + column + int64_t{2 * CW} * (cy + 4 * (b & 2)), 2 * CW};
  if (dct_type && s.chroma_format != 1) return {plane + column + int64_t{CW} * (cy + (b & 2) / 2), 2 * CW};
  return {plane + column + int64_t{CW} * (cy + 4 * (b & 2)), CW};
}

// The targets of all blocks of one macroblock, worked out once: block b
// starts 8 samples right of its plane's corner for an odd luma block (b & 1)
// or a right chroma block (b & 8, 4:4:4), and `down` further for a lower
// block (b & 2). Gives what block_target gives for every block.
struct MacroblockTargets {
  uint8_t* corner[3];  // null where the plane is missing
  int32_t stride[2];   // luma, chroma
  int64_t down[2];
  // In arithmetic rather than tests of b: the blocks of a macroblock come in
  // no order a branch predictor could learn.
  BlockTarget of(int32_t b) const {
    const int k = b >= 4;  // 0 luma, 1 chroma
    uint8_t* corner_b = corner[k + (k & b)];
    if (!corner_b) return {nullptr, 0};
    const int32_t right = ((8 * (b & 1)) & (k - 1)) | (b & 8);  // b & 8 is 0 for luma
    return {corner_b + right + (down[k] & -int64_t((b >> 1) & 1)), stride[k]};
  }
};
inline MacroblockTargets macroblock_targets(const _M2V_STATE& s, int32_t x, int32_t y, int32_t dct_type) {
  MacroblockTargets m{};
  const bool frame_picture = s.picture_structure == M2V_FRAME_PICTURE;
  const int64_t W = s.coded_width;
  const int64_t line = frame_picture ? W : 2 * W;  // between macroblock lines
  if (!frame_picture) m.stride[0] = int32_t(2 * W), m.down[0] = 2 * W * 8;
  else if (dct_type) m.stride[0] = int32_t(2 * W), m.down[0] = W;
  else m.stride[0] = int32_t(W), m.down[0] = W * 8;
  m.corner[0] = s.current_frame[0] ? s.current_frame[0] + x + line * y : nullptr;
  const int64_t CW = s.chroma_width;
  const int32_t cx = s.chroma_format == 3 ? x : x >> 1;
  const int32_t cy = s.chroma_format == 1 ? y >> 1 : y;
  const int64_t chroma_line = frame_picture ? CW : 2 * CW;
  if (!frame_picture) m.stride[1] = int32_t(2 * CW), m.down[1] = 2 * CW * 8;
  else if (dct_type && s.chroma_format != 1) m.stride[1] = int32_t(2 * CW), m.down[1] = CW;
  else m.stride[1] = int32_t(CW), m.down[1] = CW * 8;
  for (int c = 1; c <= 2; ++c)
    m.corner[c] = s.current_frame[c] ? s.current_frame[c] + cx + chroma_line * cy : nullptr;
  return m;
}

// Writes the blocks of `mask` (bit b for block b) among the first count.
void write_blocks(uint32_t mask, int32_t count, int32_t x, int32_t y, int32_t dct_type, int32_t add) {
  const _M2V_STATE& s = m2v_state;
  const M2vMotionKernels& kernels = m2v_motion_kernels();
  const M2vBlockKernel write = add ? kernels.add_block : kernels.put_block;
  if (count > M2V_MAX_BLOCKS) count = M2V_MAX_BLOCKS;
  for (int32_t b = 0; b < count; ++b) {
    if (!(mask & (1u << b))) continue;
    const BlockTarget t = block_target(s, b, x, y, dct_type);
    if (t.start) write(t.start, t.stride, s.block[b]);
  }
}

// What a block of coefficients holds: the number of rows up to the last
// one with a non-zero coefficient (0 for an all-zero block), and whether
// coefficient 0 is the only one that may be non-zero. Uncoded blocks of a
// predicted macroblock hold zeros, most intra blocks of flat areas hold only
// coefficient 0, and most coded blocks end in zero rows.
struct BlockShape {
  int rows;
  bool dc_only;
};
BlockShape block_shape(const int16_t* block) {
  uint64_t words[16];
  std::memcpy(words, block, sizeof(words));
  uint32_t mask = 0;
  for (int r = 0; r < 8; ++r) mask |= uint32_t((words[2 * r] | words[2 * r + 1]) != 0) << r;
  const int rows = mask ? 32 - __builtin_clz(mask) : 0;
  const bool dc_only = rows <= 1 && (words[0] & ~uint64_t{0xFFFF}) == 0 && words[1] == 0;
  return {rows, dc_only};
}

// The same shape from what the block decoders recorded: an unwritten block
// is zero; the coefficients are read only where the decoder could not tell.
BlockShape recorded_shape(const _M2V_STATE& s, int32_t b) {
  if (!(s.blocks_written & (1u << b))) return {0, true};
  const int rows = s.block_rows[b];
  if (rows > 8) return block_shape(s.block[b]);
  return {rows, s.block_dc[b] != 0};
}

}  // namespace

void m2v_set_even_rows_only(int32_t on) { g_even_rows_only = on != 0; }

void m2v_add_blocks(int32_t count, int32_t x, int32_t y, int32_t dct_type, int32_t add) {
  write_blocks(~0u, count, x, y, dct_type, add);
}

void m2v_clear_blocks(int32_t count) {
  if (count > M2V_MAX_BLOCKS) count = M2V_MAX_BLOCKS;
  if (count > 0) std::memset(m2v_state.block, 0, sizeof(m2v_state.block[0]) * count);
  // Blocks may now be filled by hand: every one counts as written, and the
  // shapes are read from the coefficients.
  m2v_state.blocks_written = ~0u;
  m2v_state.block_shapes_known = 0;
}

void m2v_reconstruct(int32_t macroblock_address, int32_t macroblock_type, int32_t motion_type, int32_t PMV[2][2][2],
                     int32_t motion_vertical_field_select[2][2], int32_t dmvector[2], int32_t dct_type) {
  const _M2V_STATE& s = m2v_state;
  // A macroblock outside the picture would be written outside the frame store.
  // A field holds whole macroblock rows only: mb_height / 2 of them (an odd
  // mb_height comes only from a damaged or progressive-sequence header).
  const int32_t rows = s.picture_structure == M2V_FRAME_PICTURE ? s.mb_height : s.mb_height / 2;
  const int32_t macroblocks = s.mb_width * rows;
  if (s.mb_width <= 0 || macroblock_address < 0 || macroblock_address >= macroblocks) return;
  const int32_t x = 16 * (macroblock_address % s.mb_width);
  const int32_t y = 16 * (macroblock_address / s.mb_width);
  // Modes outside 2..4 run the default fixed-point transform.
  const int32_t mode = dec_idct_mode >= 2 && dec_idct_mode <= 4 ? dec_idct_mode : 1;
  if (!(macroblock_type & M2V_MB_INTRA)) {
    if (mode == 2)
      m2v_form_predictions(x, y, macroblock_type, motion_type, PMV, motion_vertical_field_select, dmvector);
    else m2v_form_predictions_mmx(x, y, macroblock_type, motion_type, PMV, motion_vertical_field_select, dmvector);
  }
  const int32_t count = s.block_count < M2V_MAX_BLOCKS ? s.block_count : M2V_MAX_BLOCKS;
  void (*const transform)(int16_t*) = mode == 2   ? m2v_idct_sse
                                      : mode == 3 ? m2v_idct_fast
                                      : mode == 4 ? m2v_idct_reference
                                                  : m2v_idct_mmx;
  // The fixed-point transform has short forms, with identical results, for
  // blocks holding only coefficient 0 and for blocks ending in zero rows.
  const bool fixed = mode == 1 || mode == 2;
  const bool intra = (macroblock_type & M2V_MB_INTRA) != 0;
  // Every transform gives 64 zeros for 64 zero coefficients, and adding zeros
  // leaves the prediction as it is: zero blocks of a predicted macroblock are
  // neither transformed nor written, and blocks the decoders did not write
  // (while their shapes are known) are zero.
  // The fixed-point transform writes its results straight into the picture;
  // the floating-point ones transform in place for write_blocks.
  const uint32_t all = count > 0 ? ~0u >> (32 - count) : 0;
  const bool known = s.block_shapes_known != 0;
  uint32_t todo = intra || !known ? all : all & s.blocks_written;
  // Under field DCT the blocks of the bottom field (b & 2; luma only for
  // 4:2:0) hold odd rows alone: not needed when the even rows alone are.
  if (g_even_rows_only && dct_type) todo &= ~(s.chroma_format == 1 ? 0xCu : 0xCCCu);
  uint32_t mask = 0;
  if (!fixed) {
    for (; todo; todo &= todo - 1) {
      const int32_t b = __builtin_ctz(todo);
      int16_t* block = m2v_state.block[b];
      if (!intra && (known ? recorded_shape(s, b) : block_shape(block)).rows == 0) continue;
      transform(block);
      mask |= 1u << b;
    }
  } else {
    const M2vIdctKernels& kernels = m2v_idct_kernels();
    const auto write_dc = intra ? kernels.put_dc : kernels.add_dc;
    const auto write_rows = intra ? kernels.put_rows : kernels.add_rows;
    const MacroblockTargets targets = macroblock_targets(s, x, y, dct_type);
    for (; todo; todo &= todo - 1) {
      const int32_t b = __builtin_ctz(todo);
      int16_t* block = m2v_state.block[b];
      const BlockShape shape = known ? recorded_shape(s, b) : block_shape(block);
      if (shape.rows == 0 && !intra) continue;
      const BlockTarget t = targets.of(b);
      if (!t.start) continue;
      if (shape.dc_only) write_dc(block[0], t.start, t.stride);
      else write_rows(block, shape.rows, t.start, t.stride);
    }
  }
  // The floating-point transforms leave their output in the blocks (the
  // fixed-point write forms leave the coefficients as they were).
  m2v_state.blocks_written |= mask;
  if (mask) write_blocks(mask, count, x, y, dct_type, intra ? 0 : 1);
}
