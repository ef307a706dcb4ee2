// Guarded buffers and random data for the decoder's kernel tests: a buffer
// ends exactly at an inaccessible page (and starts right after one), so a
// kernel that reads or writes one byte beyond what it may touch faults.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>

namespace sylvo_test {

class GuardedBuffer {
 public:
  // size bytes ending at a guard page (or starting at one with at_front).
  explicit GuardedBuffer(std::size_t size, bool at_front = false);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  template <typename T>
  T* as() const {
    return reinterpret_cast<T*>(data_);
  }

 private:
  std::uint8_t* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Deterministic random source for the kernel tests.
class KernelRandom {
 public:
  explicit KernelRandom(std::uint32_t seed = 12345) : engine_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  void Bytes(std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(Int(0, 255));
  }

 private:
  std::mt19937 engine_;
};

}  // namespace sylvo_test
