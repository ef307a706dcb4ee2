// Motion-compensation speed: 16x16 luma predictions per second of every case
// of both kernel sets, and 8x8 block writes per second, portable and SSE2.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/decoder/m2v_motion.h"

namespace {

// Each buffer is 720x576 bytes. The offsets below reach at most column 34*16 = 544 and row 33*16 =
// 528, so a 16x16 block plus one extra half-pel row and column (561 by 545) stays inside it.
constexpr int kStride = 720, kLines = 576;

// Calls `run` in batches of 1024 with i = 0..1023 until at least 0.2 s have passed, and returns
// calls per second. The clock is read only between batches, so its cost barely counts.
template <typename F>
double PerSecond(F&& run) {
  long done = 0;
  double seconds = 0;
  const auto start = std::chrono::steady_clock::now();
  while (seconds < 0.2) {
    for (int i = 0; i < 1024; ++i) run(i);
    done += 1024;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return done / seconds;
}

}  // namespace

int main() {
  // Fixed seed: every run predicts from the same picture and writes the same coefficients.
  std::mt19937 rnd(1);
  std::vector<uint8_t> ref(kStride * kLines), cur(kStride * kLines);
  for (uint8_t& v : ref) v = static_cast<uint8_t>(rnd());
  std::vector<int16_t> block(64);
  // Residual coefficients lie in -32..31.
  for (int16_t& c : block) c = static_cast<int16_t>(static_cast<int>(rnd() % 64) - 32);
  const M2vMotionKernels& portable = m2v_motion_kernels_portable();
  const M2vMotionKernels* simd = m2v_motion_kernels_sse2();
  // Macroblock positions spread over the picture.
  const auto offset = [](int i) { return (i * 37 % 35) * 16 + (i * 11 % 34) * 16 * kStride; };

  std::printf("%-28s %14s %14s %14s %14s\n", "16x16 prediction case", "exact port.", "exact SSE2", "round-up port.",
              "round-up SSE2");
  const char* names[8] = {"0 copy",          "1 vertical half",     "2 horizontal half",     "3 both halves",
                          "4 copy, average", "5 vertical, average", "6 horizontal, average", "7 both, average"};
  // Only the [0] row of each kernel table is measured. A null kernel (no SSE2 set) leaves its
  // figure at 0 in the table.
  for (int k = 0; k < 8; ++k) {
    double figures[4] = {};
    const M2vPredictKernel kernels[4] = {portable.exact[0][k], simd ? simd->exact[0][k] : nullptr,
                                         portable.round_up[0][k], simd ? simd->round_up[0][k] : nullptr};
    for (int j = 0; j < 4; ++j)
      if (kernels[j])
        figures[j] = PerSecond([&](int i) { kernels[j](&cur[offset(i)], &ref[offset(i)], kStride, kStride, 16); });
    std::printf("%-28s %14.0f %14.0f %14.0f %14.0f\n", names[k], figures[0], figures[1], figures[2], figures[3]);
  }
  std::printf("\n%-28s %14s %14s\n", "8x8 block writer", "portable", "SSE2");
  // The SSE2 writer is timed only when the set exists, and prints 0 otherwise. The portable one is
  // called without a check.
  for (bool add : {true, false}) {
    const M2vBlockKernel p = add ? portable.add_block : portable.put_block;
    const M2vBlockKernel s = simd ? (add ? simd->add_block : simd->put_block) : nullptr;
    const double a = PerSecond([&](int i) { p(&cur[offset(i)], kStride, block.data()); });
    const double b = s ? PerSecond([&](int i) { s(&cur[offset(i)], kStride, block.data()); }) : 0;
    std::printf("%-28s %14.0f %14.0f\n", add ? "add to prediction" : "intra (128 + c)", a, b);
  }
  return 0;
}
