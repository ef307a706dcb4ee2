// Layer I and Layer II frame decoding (ISO/IEC 11172-3 clauses 2.4.3.2 and
// 2.4.3.3; half sampling rates of ISO/IEC 13818-3): allocation, scale
// factors and requantisation, then the synthesis filter bank.
#include <cstring>

#include "engine/decoder/mpa.h"

namespace {

// Joint stereo codes the subbands from the bound up once for both channels.
int32_t joint_bound(const MpaHeader* h, int32_t limit) {
  int32_t bound = h->mode == 1 ? 4 * h->mode_ext + 4 : limit;
  return bound > limit ? limit : bound;
}

// Where the sample of a channel, step and subband goes (four steps side by
// side for the filter bank).
inline float& sample_at(int32_t ch, int32_t step, int32_t sb) { return mpa_state.samples[ch][step >> 2][sb][step & 3]; }

void clear_samples(int32_t channels) {
  std::memset(mpa_state.samples, 0, sizeof mpa_state.samples[0] * static_cast<size_t>(channels));
}

}  // namespace

void mpa_decode_layer1(MpaBits* bits, const MpaHeader* h, int16_t* out, int32_t* count) {
  const int32_t channels = h->channels;
  const int32_t bound = channels == 2 ? joint_bound(h, 32) : 32;
  int32_t alloc[2][32] = {};
  float factor[2][32] = {};

  for (int32_t sb = 0; sb < 32; ++sb) {
    if (sb < bound) {
      for (int32_t ch = 0; ch < channels; ++ch) alloc[ch][sb] = static_cast<int32_t>(mpa_get_bits(bits, 4));
    } else {
      alloc[0][sb] = alloc[1][sb] = static_cast<int32_t>(mpa_get_bits(bits, 4));
    }
  }
  // Requantisation and scale factor folded into one factor: a code of a + 1
  // bits maps to (code - (2^a - 1)) * 2 / (2^(a+1) - 1) of full scale.
  for (int32_t sb = 0; sb < 32; ++sb)
    for (int32_t ch = 0; ch < channels; ++ch)
      if (alloc[ch][sb]) {
        const uint32_t sf = mpa_get_bits(bits, 6);
        const double levels = static_cast<double>((1 << (alloc[ch][sb] + 1)) - 1);
        factor[ch][sb] = static_cast<float>(32767.0 * 2.0 / levels * mpa_state.scale[sf]);
      }

  clear_samples(channels);
  for (int32_t s = 0; s < 12; ++s) {
    for (int32_t sb = 0; sb < 32; ++sb) {
      const int32_t a = alloc[0][sb];
      if (sb < bound) {
        for (int32_t ch = 0; ch < channels; ++ch) {
          const int32_t ac = alloc[ch][sb];
          if (ac) {
            const int32_t code = static_cast<int32_t>(mpa_get_bits(bits, ac + 1));
            sample_at(ch, s, sb) = static_cast<float>(code - ((1 << ac) - 1)) * factor[ch][sb];
          }
        }
      } else if (a) {
        const float v = static_cast<float>(static_cast<int32_t>(mpa_get_bits(bits, a + 1)) - ((1 << a) - 1));
        sample_at(0, s, sb) = v * factor[0][sb];
        sample_at(1, s, sb) = v * factor[1][sb];
      }
    }
  }
  mpa_synthesize_frame(channels, 12, out);
  *count = 768;
}

void mpa_decode_layer2(MpaBits* bits, const MpaHeader* h, int16_t* out, int32_t* count) {
  const MpaAllocTable* table = mpa_alloc_table(h);
  *count = 0;
  if (!table) return;  // the frame search never delivers such a frame
  const int32_t channels = h->channels;
  const int32_t limit = table->sblimit;
  const int32_t bound = channels == 2 ? joint_bound(h, limit) : limit;

  int32_t cls[2][32];  // quantisation class per channel and subband, -1 for none
  for (int32_t sb = 0; sb < 32; ++sb) cls[0][sb] = cls[1][sb] = -1;
  for (int32_t sb = 0; sb < limit; ++sb) {
    const int32_t nbal = table->nbal[sb];
    if (sb < bound) {
      for (int32_t ch = 0; ch < channels; ++ch) cls[ch][sb] = table->cls[sb][mpa_get_bits(bits, nbal)];
    } else {
      cls[0][sb] = cls[1][sb] = table->cls[sb][mpa_get_bits(bits, nbal)];
    }
  }

  uint32_t scfsi[2][32] = {};
  for (int32_t sb = 0; sb < limit; ++sb)
    for (int32_t ch = 0; ch < channels; ++ch)
      if (cls[ch][sb] >= 0) scfsi[ch][sb] = mpa_get_bits(bits, 2);

  // One factor per channel, subband and part of the frame (granules 0-3,
  // 4-7, 8-11): 2 / levels of full scale times the part's scale factor.
  float factor[2][32][3] = {};
  for (int32_t sb = 0; sb < limit; ++sb)
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (cls[ch][sb] < 0) continue;
      uint32_t sf[3];
      switch (scfsi[ch][sb]) {
        case 0:
          sf[0] = mpa_get_bits(bits, 6);
          sf[1] = mpa_get_bits(bits, 6);
          sf[2] = mpa_get_bits(bits, 6);
          break;
        case 1:
          sf[0] = sf[1] = mpa_get_bits(bits, 6);
          sf[2] = mpa_get_bits(bits, 6);
          break;
        case 2: sf[0] = sf[1] = sf[2] = mpa_get_bits(bits, 6); break;
        default:
          sf[0] = mpa_get_bits(bits, 6);
          sf[1] = sf[2] = mpa_get_bits(bits, 6);
          break;
      }
      const double step = 32767.0 * 2.0 / mpa_quant_classes[cls[ch][sb]].levels;
      for (int32_t part = 0; part < 3; ++part)
        factor[ch][sb][part] = static_cast<float>(step * mpa_state.scale[sf[part]]);
    }

  clear_samples(channels);
  for (int32_t gr = 0; gr < 12; ++gr) {
    const int32_t part = gr >> 2;
    for (int32_t sb = 0; sb < limit; ++sb) {
      const int32_t shared = sb >= bound;
      for (int32_t ch = 0; ch < (shared ? 1 : channels); ++ch) {
        const int32_t c = cls[ch][sb];
        if (c < 0) continue;  // the samples stay zero
        int32_t v[3];
        const MpaQuantClass& q = mpa_quant_classes[c];
        if (q.grouped) {
          const uint32_t code = mpa_get_bits(bits, q.bits);
          const int8_t* digits = q.levels == 3   ? mpa_state.group3[code]
                                 : q.levels == 5 ? mpa_state.group5[code]
                                                 : mpa_state.group9[code];
          v[0] = digits[0];
          v[1] = digits[1];
          v[2] = digits[2];
        } else {
          const int32_t centre = (1 << (q.bits - 1)) - 1;
          for (int32_t i = 0; i < 3; ++i) v[i] = static_cast<int32_t>(mpa_get_bits(bits, q.bits)) - centre;
        }
        const int32_t last = shared ? channels : ch + 1;
        for (int32_t out_ch = ch; out_ch < last; ++out_ch)
          for (int32_t i = 0; i < 3; ++i)
            sample_at(out_ch, gr * 3 + i, sb) = static_cast<float>(v[i]) * factor[out_ch][sb][part];
      }
    }
  }
  mpa_synthesize_frame(channels, MPA_STEPS, out);
  *count = 2304;
}
