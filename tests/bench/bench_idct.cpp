// Inverse DCT speed: blocks per second of every mode, the fixed-point
// transform both portable and SSE2, on sparse (typical decoded) and dense
// coefficient blocks; and the fixed-point transform with its write into a
// picture (added to a prediction), as the transform followed by the block
// writer and as the single write form.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/decoder/idct.h"
#include "engine/decoder/m2v_motion.h"

namespace {

constexpr int kBlocks = 4096;  // a working set that stays in the cache

std::vector<int16_t> MakeBlocks(bool dense) {
  std::mt19937 rnd(1);
  std::vector<int16_t> blocks(64 * kBlocks, 0);
  for (int b = 0; b < kBlocks; ++b) {
    int16_t* x = &blocks[64 * b];
    if (dense) {
      for (int i = 0; i < 64; ++i) x[i] = static_cast<int16_t>(std::uniform_int_distribution<int>(-256, 255)(rnd));
    } else {
      // A DC and a few low-frequency coefficients, as in most coded blocks.
      x[0] = static_cast<int16_t>(std::uniform_int_distribution<int>(-800, 800)(rnd));
      const int count = std::uniform_int_distribution<int>(0, 6)(rnd);
      for (int k = 0; k < count; ++k)
        x[std::uniform_int_distribution<int>(1, 20)(rnd)] =
            static_cast<int16_t>(std::uniform_int_distribution<int>(-60, 60)(rnd));
    }
  }
  return blocks;
}

double BlocksPerSecond(void (*transform)(int16_t*), const std::vector<int16_t>& material) {
  std::vector<int16_t> work(material.size());
  long done = 0;
  double seconds = 0;
  const auto start = std::chrono::steady_clock::now();
  while (seconds < 0.5) {
    std::memcpy(work.data(), material.data(), work.size() * sizeof(int16_t));
    for (int b = 0; b < kBlocks; ++b) transform(&work[64 * b]);
    done += kBlocks;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Keep the results alive.
  volatile int16_t sink = work[64 * (kBlocks - 1) + 7];
  (void)sink;
  return done / seconds;
}

// Coded blocks of predicted macroblocks as a noisy 8 Mbit/s stream has them:
// the number of leading rows holding coefficients (1..8) drawn with the
// frequencies counted there, each row sparse; the row count goes with the
// block to the write form.
constexpr int kRowWeights[8] = {11, 14, 15, 17, 20, 25, 34, 65};
std::vector<int16_t> MakeCodedBlocks(std::vector<int>& rows) {
  std::mt19937 rnd(2);
  std::discrete_distribution<int> pick(std::begin(kRowWeights), std::end(kRowWeights));
  std::vector<int16_t> blocks(64 * kBlocks, 0);
  rows.assign(kBlocks, 8);
  for (int b = 0; b < kBlocks; ++b) {
    int16_t* x = &blocks[64 * b];
    rows[b] = 1 + pick(rnd);
    for (int i = 0; i < 8 * rows[b]; ++i)
      if (std::uniform_int_distribution<int>(0, 3)(rnd) == 0)
        x[i] = static_cast<int16_t>(std::uniform_int_distribution<int>(-80, 80)(rnd));
    x[8 * (rows[b] - 1)] = 9;  // the last row holds a coefficient
  }
  return blocks;
}

// The blocks written over a 720 x 576 picture, 8 x 8 each, left to right
// and top to bottom, added to what it holds.
constexpr int kWidth = 720, kHeight = 576;
uint8_t* Destination(std::vector<uint8_t>& picture, int b) {
  const int per_line = kWidth / 8, blocks = per_line * (kHeight / 8);
  const int at = b % blocks;
  return picture.data() + (at / per_line) * 8 * kWidth + (at % per_line) * 8;
}

// `base`, when given, receives the start of the working copy (a block's
// index is its distance from there).
template <typename Write>
double WrittenBlocksPerSecond(const std::vector<int16_t>& material, Write write, const int16_t** base = nullptr) {
  std::vector<int16_t> work(material.size());
  if (base) *base = work.data();
  std::vector<uint8_t> picture(kWidth * kHeight, 128);
  long done = 0;
  double seconds = 0;
  const auto start = std::chrono::steady_clock::now();
  while (seconds < 0.5) {
    std::memcpy(work.data(), material.data(), work.size() * sizeof(int16_t));
    for (int b = 0; b < kBlocks; ++b) write(&work[64 * b], Destination(picture, b));
    done += kBlocks;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  volatile uint8_t sink = picture[kWidth * 9 + 3];
  (void)sink;
  return done / seconds;
}

}  // namespace

int main() {
  m2v_idct_fast_init();
  m2v_idct_reference_init();
  const M2vIdctKernels& portable = m2v_idct_kernels_portable();
  const M2vIdctKernels* simd = m2v_idct_kernels_sse2();
  struct Row {
    const char* name;
    void (*run)(int16_t*);
  } rows[] = {
      {"modes 1/2 fixed point, portable", portable.fixed},
      {"modes 1/2 fixed point, SSE2", simd ? simd->fixed : nullptr},
      {"mode 3 fast floating point", m2v_idct_fast},
      {"mode 4 reference", m2v_idct_reference},
  };
  std::printf("%-36s %16s %16s\n", "inverse DCT", "sparse blocks/s", "dense blocks/s");
  const std::vector<int16_t> sparse = MakeBlocks(false), dense = MakeBlocks(true);
  for (const Row& row : rows) {
    if (!row.run) {
      std::printf("%-36s %16s %16s\n", row.name, "n/a", "n/a");
      continue;
    }
    std::printf("%-36s %16.0f %16.0f\n", row.name, BlocksPerSecond(row.run, sparse), BlocksPerSecond(row.run, dense));
  }
  std::printf("\n%-36s %16s %16s\n", "inverse DCT added to a picture", "sparse blocks/s", "dense blocks/s");
  const M2vMotionKernels& writers = m2v_motion_kernels();
  const M2vIdctKernels* families[2] = {&portable, simd};
  const char* family_names[2] = {"portable", "SSE2"};
  for (int f = 0; f < 2; ++f) {
    const M2vIdctKernels* k = families[f];
    if (!k) continue;
    const auto separate = [&](int16_t* block, uint8_t* d) {
      k->fixed(block);
      writers.add_block(d, kWidth, block);
    };
    const auto fused = [&](int16_t* block, uint8_t* d) { k->add_rows(block, 8, d, kWidth); };
    std::string name = std::string("transform, then add (") + family_names[f] + ")";
    std::printf("%-36s %16.0f %16.0f\n", name.c_str(), WrittenBlocksPerSecond(sparse, separate),
                WrittenBlocksPerSecond(dense, separate));
    name = std::string("transform and add in one (") + family_names[f] + ")";
    std::printf("%-36s %16.0f %16.0f\n", name.c_str(), WrittenBlocksPerSecond(sparse, fused),
                WrittenBlocksPerSecond(dense, fused));
  }
  std::vector<int> coded_rows;
  const std::vector<int16_t> coded = MakeCodedBlocks(coded_rows);
  std::printf("\n%-36s %16s\n", "decoded-like blocks added (rows known)", "blocks/s");
  for (int f = 0; f < 2; ++f) {
    const M2vIdctKernels* k = families[f];
    if (!k) continue;
    const int16_t* base = nullptr;
    const auto separate = [&](int16_t* block, uint8_t* d) {
      k->fixed_rows(block, coded_rows[(block - base) / 64]);
      writers.add_block(d, kWidth, block);
    };
    const auto fused = [&](int16_t* block, uint8_t* d) {
      k->add_rows(block, coded_rows[(block - base) / 64], d, kWidth);
    };
    std::string name = std::string("transform, then add (") + family_names[f] + ")";
    base = nullptr;
    std::printf("%-36s %16.0f\n", name.c_str(), WrittenBlocksPerSecond(coded, separate, &base));
    name = std::string("transform and add in one (") + family_names[f] + ")";
    std::printf("%-36s %16.0f\n", name.c_str(), WrittenBlocksPerSecond(coded, fused, &base));
  }
  return 0;
}
