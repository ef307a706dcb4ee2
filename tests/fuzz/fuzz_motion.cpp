// Macroblock reconstruction with arbitrary vectors, motion types, picture
// structures, geometry, IDCT modes and coefficients: every read and write
// must stay inside the exactly sized frame-store planes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/decoder/idct.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/m2v_motion.h"
#include "engine/decoder/session.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int16_t Word() { return static_cast<int16_t>(Byte() | Byte() << 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  _M2V_STATE& s = m2v_state;
  const int32_t chroma_format = 1 + in.Byte() % 2;
  s.mb_width = 1 + in.Byte() % 4;
  s.mb_height = 1 + in.Byte() % 4;
  s.coded_width = 16 * s.mb_width;
  s.coded_height = 16 * s.mb_height;
  s.chroma_format = chroma_format;
  s.chroma_width = s.coded_width / 2;
  s.chroma_height = chroma_format == 1 ? s.coded_height / 2 : s.coded_height;
  s.block_count = chroma_format == 1 ? 6 : 8;
  s.picture_structure = 1 + in.Byte() % 3;
  s.picture_coding_type = 1 + in.Byte() % 3;
  s.second_field = in.Byte() & 1;
  s.top_field_first = in.Byte() & 1;
  dec_reset_session();
  dec_idct_mode = in.Byte() % 6;
  m2v_idct_fast_init();
  m2v_idct_reference_init();

  const size_t luma = size_t(s.coded_width) * s.coded_height, chroma = size_t(s.chroma_width) * s.chroma_height;
  std::vector<uint8_t*> planes;
  uint8_t** stores[3] = {s.forward_reference_frame, s.backward_reference_frame, s.auxiliary_frame};
  for (uint8_t** store : stores)
    for (int c = 0; c < 3; ++c) {
      store[c] = static_cast<uint8_t*>(std::malloc(c ? chroma : luma));
      std::memset(store[c], 0x55 + c, c ? chroma : luma);
      planes.push_back(store[c]);
    }
  // A bottom field picture writes from the second line of its store.
  const bool bottom = s.picture_structure == M2V_BOTTOM_FIELD;
  for (int c = 0; c < 3; ++c)
    s.current_frame[c] = s.auxiliary_frame[c] + (bottom ? (c ? s.chroma_width : s.coded_width) : 0);

  for (int mb = 0; mb < 16 && in.n > 0; ++mb) {
    const int32_t address = in.Byte() % 40;
    const int32_t macroblock_type = in.Byte() & 31;
    const int32_t motion_type = in.Byte() % 4;
    const int32_t dct_type = in.Byte() & 1;
    int32_t PMV[2][2][2], sel[2][2], dmv[2];
    for (auto& a : PMV)
      for (auto& b : a)
        for (int32_t& v : b) v = in.Word() % 2048;
    for (auto& a : sel)
      for (int32_t& v : a) v = in.Byte() & 1;
    dmv[0] = in.Byte() % 3 - 1;
    dmv[1] = in.Byte() % 3 - 1;
    m2v_clear_blocks(s.block_count);
    for (int k = in.Byte() % 8; k > 0; --k) s.block[in.Byte() % s.block_count][in.Byte() % 64] = in.Word();
    m2v_reconstruct(address, macroblock_type, motion_type, PMV, sel, dmv, dct_type);
  }

  for (uint8_t* p : planes) std::free(p);
  for (uint8_t** store : stores)
    for (int c = 0; c < 3; ++c) store[c] = nullptr;
  for (int c = 0; c < 3; ++c) s.current_frame[c] = nullptr;
  dec_reset_session();
  return 0;
}
