// Processor features and the switch that forces the portable kernels.
// Read once; any thread.
#pragma once

// True when the processor runs SSE2 (always on x86-64).
bool x86_has_sse2();
// True when the environment variable SYLVO_PORTABLE is set to a non-zero
// value: every kernel family then keeps its portable versions.
bool kernels_force_portable();

// The kernel family a module runs: the SIMD family when the processor has
// one and the portable family is not forced, else the portable family.
template <typename Kernels>
const Kernels& choose_kernels(const Kernels* simd, const Kernels& portable) {
  return simd && !kernels_force_portable() ? *simd : portable;
}
