// AC-3 frame loop: frame synchronisation and CRC (A/52 section 5.3.1, 7.10),
// bit-stream information and audio block parsing (A/52 section 5.3.2-5.3.3).
#include <algorithm>
#include <cstring>

#include "engine/decoder/ac3.h"
#include "engine/decoder/demux.h"

_AC3_STATE ac3_state;

namespace {

// CRC-16 tables, polynomial 0x8005, MSB first: v[0][x] is the remainder
// change of byte x, v[k][x] that of byte x followed by k zero bytes, so that
// four bytes combine from four independent look-ups.
struct CrcTable {
  uint16_t v[4][256];
};
constexpr CrcTable BuildCrcTable() {
  CrcTable t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    t.v[0][i] = c;
  }
  for (int k = 1; k < 4; ++k)
    for (int i = 0; i < 256; ++i) {
      const uint16_t c = t.v[k - 1][i];
      t.v[k][i] = uint16_t((c << 8) ^ t.v[0][c >> 8]);
    }
  return t;
}
constexpr CrcTable CRC = BuildCrcTable();

// Input cursor: the replay bytes first, then the payload.
struct Input {
  const uint8_t* p;
  const uint8_t* end;
};

bool NextByte(Input& in, uint8_t& b) {
  if (ac3_state.replay_pos < ac3_state.replay_len) {
    b = ac3_state.replay_buf[ac3_state.replay_pos++];
    return true;
  }
  if (in.p < in.end) {
    b = *in.p++;
    return true;
  }
  return false;
}

// Appends up to n bytes to the frame buffer; returns the bytes taken.
int32_t Take(Input& in, int32_t n) {
  int32_t taken = 0;
  if (ac3_state.replay_pos < ac3_state.replay_len) {
    int32_t k = std::min(n, ac3_state.replay_len - ac3_state.replay_pos);
    std::memcpy(ac3_state.frame_buf + ac3_state.gathered, ac3_state.replay_buf + ac3_state.replay_pos, size_t(k));
    ac3_state.replay_pos += k;
    ac3_state.gathered += k;
    taken += k;
  }
  int32_t k = int32_t(std::min<std::ptrdiff_t>(n - taken, in.end - in.p));
  if (k > 0) {
    std::memcpy(ac3_state.frame_buf + ac3_state.gathered, in.p, size_t(k));
    in.p += k;
    ac3_state.gathered += k;
    taken += k;
  }
  return taken;
}

// Drops the ac3_state.gathered frame and queues its bytes for a new sync search in
// front of whatever replay bytes are still unread.
void RejectFrame(_AC3_SYNCINFO* si) {
  uint8_t rest[AC3_FRAME_BUF];
  int32_t rest_len = ac3_state.replay_len - ac3_state.replay_pos;
  std::memcpy(rest, ac3_state.replay_buf + ac3_state.replay_pos, size_t(rest_len));
  int32_t keep = std::min(ac3_state.gathered, int32_t(AC3_FRAME_BUF));
  int32_t total = std::min(keep + rest_len, int32_t(AC3_FRAME_BUF));
  std::memcpy(ac3_state.replay_buf, ac3_state.frame_buf, size_t(keep));
  std::memcpy(ac3_state.replay_buf + keep, rest, size_t(total - keep));
  ac3_state.replay_pos = 0;
  ac3_state.replay_len = total;
  ac3_state.gathered = 0;
  ac3_state.frame_len = 0;
  si->shift = 0xFFFF;
}

}  // namespace

uint16_t ac3_crc16(const uint8_t* data, int32_t count) {
  uint16_t crc = 0;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    crc = uint16_t(CRC.v[3][(crc >> 8) ^ data[i]] ^ CRC.v[2][(crc & 0xFF) ^ data[i + 1]] ^ CRC.v[1][data[i + 2]] ^
                   CRC.v[0][data[i + 3]]);
  }
  for (; i < count; ++i) crc = uint16_t((crc << 8) ^ CRC.v[0][(crc >> 8) ^ data[i]]);
  return crc;
}

int32_t ac3_parse_syncinfo(_AC3_SYNCINFO* si, const uint8_t* header) {
  uint16_t fscod = header[2] >> 6;
  uint16_t frmsizecod = header[2] & 0x3F;
  // A reserved rate or a code past the table cannot give a frame length;
  // such a header is a false sync or damage, never a frame to wait on.
  if (fscod == 3 || frmsizecod >= 38) return 0;
  static const int32_t rates[3] = {48000, 44100, 32000};
  si->fscod = fscod;
  si->frmsizecod = frmsizecod;
  si->frame_words = ac3_frame_size_table[frmsizecod][fscod];
  si->bit_rate = ac3_frame_size_table[frmsizecod][3];
  si->sample_rate = rates[fscod];
  return 1;
}

int32_t ac3_sync_frame(_AC3_SYNCINFO* si, const uint8_t** data, const uint8_t* end, int32_t* first) {
  Input in{*data, end};
  int32_t result = 0;
  for (;;) {
    if (ac3_state.gathered == 0) {
      uint8_t b;
      bool found = si->shift == 0x0B77;
      while (!found && NextByte(in, b)) {
        si->shift = uint16_t((si->shift << 8) | b);
        found = si->shift == 0x0B77;
      }
      if (!found) break;
      // The delay measurement refers to the first frame that begins in
      // this payload.
      if (first && *first) {
        ps_audio_delay(48000, ac3_state.pcm_count / 4);
        *first = 0;
      }
    }
    if (ac3_state.gathered < 3) {
      Take(in, 3 - ac3_state.gathered);
      if (ac3_state.gathered < 3) break;
      if (!ac3_parse_syncinfo(si, ac3_state.frame_buf)) {
        RejectFrame(si);
        continue;
      }
      ac3_state.frame_len = si->frame_words * 2 - 2;
    }
    Take(in, ac3_state.frame_len - ac3_state.gathered);
    if (ac3_state.gathered < ac3_state.frame_len) break;
    // crc1 covers the first 5/8 of the frame, crc2 the rest; with a zero
    // start value both remainders are zero exactly when each part is.
    int32_t words58 = (si->frame_words >> 1) + (si->frame_words >> 3);
    // Once the first part's remainder is zero the whole frame's remainder is
    // that of the rest alone.
    const int32_t part1 = words58 * 2 - 2;
    if (ac3_crc16(ac3_state.frame_buf, part1) != 0 ||
        ac3_crc16(ac3_state.frame_buf + part1, ac3_state.frame_len - part1) != 0) {
      RejectFrame(si);
      continue;
    }
    std::memset(ac3_state.frame_buf + ac3_state.frame_len, 0, 4);
    ac3_state.bit_pos = 24;
    ac3_state.bit_limit = ac3_state.frame_len * 8;
    si->shift = 0xFFFF;
    ac3_state.gathered = 0;
    ac3_state.frame_len = 0;
    result = 1;
    break;
  }
  *data = in.p;
  return result;
}

void ac3_parse_bsi(_AC3_BSI* bsi) {
  bsi->bsid = uint16_t(ac3_bits(5));
  bsi->bsmod = uint16_t(ac3_bits(3));
  bsi->acmod = uint16_t(ac3_bits(3));
  bsi->nfchans = ac3_nfchans_table[bsi->acmod];
  if ((bsi->acmod & 1) && bsi->acmod != 1) bsi->cmixlev = uint16_t(ac3_bits(2));
  if (bsi->acmod & 4) bsi->surmixlev = uint16_t(ac3_bits(2));
  if (bsi->acmod == 2) bsi->dsurmod = uint16_t(ac3_bits(2));
  bsi->lfeon = uint16_t(ac3_bits(1));
  bsi->dialnorm = uint16_t(ac3_bits(5));
  if ((bsi->compre = uint16_t(ac3_bits(1)))) bsi->compr = uint16_t(ac3_bits(8));
  if ((bsi->langcode = uint16_t(ac3_bits(1)))) bsi->langcod = uint16_t(ac3_bits(8));
  if ((bsi->audprodie = uint16_t(ac3_bits(1)))) {
    bsi->mixlevel = uint16_t(ac3_bits(5));
    bsi->roomtyp = uint16_t(ac3_bits(2));
  }
  if (bsi->acmod == 0) {
    bsi->dialnorm2 = uint16_t(ac3_bits(5));
    if ((bsi->compr2e = uint16_t(ac3_bits(1)))) bsi->compr2 = uint16_t(ac3_bits(8));
    if ((bsi->langcod2e = uint16_t(ac3_bits(1)))) bsi->langcod2 = uint16_t(ac3_bits(8));
    if ((bsi->audprodi2e = uint16_t(ac3_bits(1)))) {
      bsi->mixlevel2 = uint16_t(ac3_bits(5));
      bsi->roomtyp2 = uint16_t(ac3_bits(2));
    }
  }
  bsi->copyrightb = uint16_t(ac3_bits(1));
  bsi->origbs = uint16_t(ac3_bits(1));
  if ((bsi->timecod1e = uint16_t(ac3_bits(1)))) bsi->timecod1 = uint16_t(ac3_bits(14));
  if ((bsi->timecod2e = uint16_t(ac3_bits(1)))) bsi->timecod2 = uint16_t(ac3_bits(14));
  if ((bsi->addbsie = uint16_t(ac3_bits(1)))) {
    bsi->addbsil = uint16_t(ac3_bits(6));
    for (int i = 0; i <= bsi->addbsil; ++i) bsi->addbsi[i] = uint8_t(ac3_bits(8));
  }
}

namespace {

// Coupling strategy and coordinates (A/52 section 5.4.3.7 - 5.4.3.16).
void ParseCoupling(const _AC3_BSI* bsi, _AC3_AUDBLK* blk, int nch) {
  if ((blk->cplstre = uint16_t(ac3_bits(1)))) {
    blk->cplinu = uint16_t(ac3_bits(1));
    if (blk->cplinu) {
      for (int ch = 0; ch < nch; ++ch) blk->chincpl[ch] = uint16_t(ac3_bits(1));
      blk->phsflginu = bsi->acmod == 2 ? uint16_t(ac3_bits(1)) : 0;
      uint16_t begf = uint16_t(ac3_bits(4));
      uint16_t endf = uint16_t(ac3_bits(4));
      // At least one sub-band; the end may not precede the start.
      if (begf > endf + 2) {
        ac3_state.error = 1;
        return;
      }
      blk->cplbegf = begf;
      blk->cplendf = endf;
      blk->ncplsubnd = uint16_t(3 + endf - begf);
      blk->ncplbnd = blk->ncplsubnd;
      blk->cplbndstrc[0] = 0;
      for (int sb = 1; sb < blk->ncplsubnd; ++sb) {
        blk->cplbndstrc[sb] = uint16_t(ac3_bits(1));
        blk->ncplbnd = uint16_t(blk->ncplbnd - blk->cplbndstrc[sb]);
      }
      blk->cplstrtmant = uint16_t(12 * begf + 37);
      blk->cplendmant = uint16_t(12 * endf + 73);
    } else {
      for (int ch = 0; ch < nch; ++ch) blk->chincpl[ch] = 0;
    }
  }
  if (!blk->cplinu) return;
  bool any_new = false;
  for (int ch = 0; ch < nch; ++ch) {
    if (!blk->chincpl[ch]) continue;
    if ((blk->cplcoe[ch] = uint16_t(ac3_bits(1)))) {
      any_new = true;
      blk->mstrcplco[ch] = uint16_t(ac3_bits(2));
      for (int bnd = 0; bnd < blk->ncplbnd; ++bnd) {
        blk->cplcoexp[ch][bnd] = uint16_t(ac3_bits(4));
        blk->cplcomant[ch][bnd] = uint16_t(ac3_bits(4));
      }
    }
  }
  if (bsi->acmod == 2 && blk->phsflginu && any_new)
    for (int bnd = 0; bnd < blk->ncplbnd; ++bnd) blk->phsflg[bnd] = uint16_t(ac3_bits(1));
}

// Delta bit allocation segments of one channel; the bands they touch must lie
// below 50.
void ParseDelta(uint16_t* nseg, uint16_t* offst, uint16_t* len, uint16_t* ba) {
  *nseg = uint16_t(ac3_bits(3));
  int band = 0;
  for (int seg = 0; seg <= *nseg; ++seg) {
    offst[seg] = uint16_t(ac3_bits(5));
    len[seg] = uint16_t(ac3_bits(4));
    ba[seg] = uint16_t(ac3_bits(3));
    band += offst[seg];
    if (band + len[seg] > 50) ac3_state.error = 1;
    band += len[seg];
  }
}

// Exponent strategies, bandwidths and exponent groups (A/52 5.4.3.21-5.4.3.29).
void ParseExponents(const _AC3_BSI* bsi, _AC3_AUDBLK* blk, int nch) {
  if (blk->cplinu) blk->cplexpstr = uint16_t(ac3_bits(2));
  for (int ch = 0; ch < nch; ++ch) blk->chexpstr[ch] = uint16_t(ac3_bits(2));
  if (bsi->lfeon) blk->lfeexpstr = uint16_t(ac3_bits(1));
  for (int ch = 0; ch < nch; ++ch) {
    if (blk->chexpstr[ch] == 0) continue;
    if (blk->cplinu && blk->chincpl[ch]) {
      blk->endmant[ch] = blk->cplstrtmant;
    } else {
      uint16_t chbwcod = uint16_t(ac3_bits(6));
      if (chbwcod > 60) {  // would place the channel's end past bin 253
        ac3_state.error = 1;
        return;
      }
      blk->chbwcod[ch] = chbwcod;
      blk->endmant[ch] = uint16_t(3 * blk->chbwcod[ch] + 73);
    }
    int g = 3 << (blk->chexpstr[ch] - 1);
    blk->nchgrps[ch] = uint16_t((blk->endmant[ch] + g - 4) / g);
  }
  if (blk->cplinu && blk->cplexpstr != 0) {
    int g = 3 << (blk->cplexpstr - 1);
    blk->ncplgrps = uint16_t((blk->cplendmant - blk->cplstrtmant) / g);
    blk->cplabsexp = uint16_t(ac3_bits(4));
    for (int grp = 0; grp < blk->ncplgrps; ++grp) blk->cplexps[grp] = uint16_t(ac3_bits(7));
  }
  for (int ch = 0; ch < nch; ++ch) {
    if (blk->chexpstr[ch] == 0) continue;
    blk->exps[ch][0] = uint16_t(ac3_bits(4));
    for (int grp = 1; grp <= blk->nchgrps[ch]; ++grp) blk->exps[ch][grp] = uint16_t(ac3_bits(7));
    blk->gainrng[ch] = uint16_t(ac3_bits(2));
  }
  if (bsi->lfeon && blk->lfeexpstr) {
    blk->lfeexps[0] = uint16_t(ac3_bits(4));
    blk->lfeexps[1] = uint16_t(ac3_bits(7));
    blk->lfeexps[2] = uint16_t(ac3_bits(7));
  }
}

// Bit-allocation parameters, SNR offsets, leaks and delta allocation
// (A/52 5.4.3.30-5.4.3.57).
void ParseAllocation(const _AC3_BSI* bsi, _AC3_AUDBLK* blk, int nch) {
  if ((blk->baie = uint16_t(ac3_bits(1)))) {
    blk->sdcycod = uint16_t(ac3_bits(2));
    blk->fdcycod = uint16_t(ac3_bits(2));
    blk->sgaincod = uint16_t(ac3_bits(2));
    blk->dbpbcod = uint16_t(ac3_bits(2));
    blk->floorcod = uint16_t(ac3_bits(3));
  }
  if ((blk->snroffste = uint16_t(ac3_bits(1)))) {
    blk->csnroffst = uint16_t(ac3_bits(6));
    if (blk->cplinu) {
      blk->cplfsnroffst = uint16_t(ac3_bits(4));
      blk->cplfgaincod = uint16_t(ac3_bits(3));
    }
    for (int ch = 0; ch < nch; ++ch) {
      blk->fsnroffst[ch] = uint16_t(ac3_bits(4));
      blk->fgaincod[ch] = uint16_t(ac3_bits(3));
    }
    if (bsi->lfeon) {
      blk->lfefsnroffst = uint16_t(ac3_bits(4));
      blk->lfefgaincod = uint16_t(ac3_bits(3));
    }
  }
  blk->cplleake = 0;
  if (blk->cplinu && (blk->cplleake = uint16_t(ac3_bits(1)))) {
    blk->cplfleak = uint16_t(ac3_bits(3));
    blk->cplsleak = uint16_t(ac3_bits(3));
  }
  // Without new delta information every channel keeps what it had.
  blk->cpldeltbae = 0;
  for (int ch = 0; ch < nch; ++ch) blk->deltbae[ch] = 0;
  if ((blk->deltbaie = uint16_t(ac3_bits(1)))) {
    if (blk->cplinu) blk->cpldeltbae = uint16_t(ac3_bits(2));
    for (int ch = 0; ch < nch; ++ch) blk->deltbae[ch] = uint16_t(ac3_bits(2));
    if (blk->cplinu) {
      if (blk->cpldeltbae == 1) {
        ParseDelta(&blk->cpldeltnseg, blk->cpldeltoffst, blk->cpldeltlen, blk->cpldeltba);
        blk->delta_segments[5] = uint16_t(blk->cpldeltnseg + 1);
      } else if (blk->cpldeltbae >= 2) {
        blk->delta_segments[5] = 0;
      }
    }
    for (int ch = 0; ch < nch; ++ch) {
      if (blk->deltbae[ch] == 1) {
        ParseDelta(&blk->deltnseg[ch], blk->deltoffst[ch], blk->deltlen[ch], blk->deltba[ch]);
        blk->delta_segments[ch] = uint16_t(blk->deltnseg[ch] + 1);
      } else if (blk->deltbae[ch] >= 2) {
        blk->delta_segments[ch] = 0;
      }
    }
  }
}

}  // namespace

void ac3_parse_audio_block(const _AC3_BSI* bsi, _AC3_AUDBLK* blk) {
  const int nch = bsi->nfchans;
  for (int ch = 0; ch < nch; ++ch) blk->blksw[ch] = uint16_t(ac3_bits(1));
  for (int ch = 0; ch < nch; ++ch) blk->dithflag[ch] = uint16_t(ac3_bits(1));
  if ((blk->dynrnge = uint16_t(ac3_bits(1)))) blk->dynrng = uint16_t(ac3_bits(8));
  if (bsi->acmod == 0 && (blk->dynrng2e = uint16_t(ac3_bits(1)))) blk->dynrng2 = uint16_t(ac3_bits(8));
  ParseCoupling(bsi, blk, nch);
  if (ac3_state.error) return;
  if (bsi->acmod == 2) {
    if ((blk->rematstr = uint16_t(ac3_bits(1)))) {
      int bands = 4;
      if (blk->cplinu && blk->cplbegf <= 2) bands = blk->cplbegf == 0 ? 2 : 3;
      blk->rematbands = uint16_t(bands);
      for (int rb = 0; rb < bands; ++rb) blk->rematflg[rb] = uint16_t(ac3_bits(1));
    }
  }
  ParseExponents(bsi, blk, nch);
  if (ac3_state.error) return;
  ParseAllocation(bsi, blk, nch);
  if (ac3_state.error) return;
  if ((blk->skiple = uint16_t(ac3_bits(1)))) {
    blk->skipl = uint16_t(ac3_bits(9));
    for (int i = 0; i < blk->skipl && !ac3_state.error; ++i) ac3_bits(8);
  }
}

void ac3_reset() {
  // Plain data only: zero is the starting value of every field (an empty
  // sync register, no frame gathered, dither seed 0, silent overlap).
  std::memset(&ac3_state, 0, sizeof ac3_state);
}

namespace {

// Decodes the six blocks of the frame in the frame buffer into ac3_state.block_out;
// false when the frame had to be abandoned.
bool DecodeFrame() {
  ac3_parse_bsi(&ac3_state.bsi);
  if (ac3_state.error) return false;
  const int nch = ac3_state.bsi.nfchans;
  // Delta bit allocation may not be reused in block 0 (A/52 5.4.3.47): each
  // frame starts without one, so a damaged frame's segments cannot leak on.
  std::memset(ac3_state.blk.delta_segments, 0, sizeof ac3_state.blk.delta_segments);
  for (int blk = 0; blk < 6; ++blk) {
    for (int ch = 0; ch < nch; ++ch) std::memset(ac3_state.coeffs[ch], 0, sizeof ac3_state.coeffs[ch]);
    std::memset(ac3_state.coeffs[5], 0, sizeof ac3_state.coeffs[5]);
    ac3_parse_audio_block(&ac3_state.bsi, &ac3_state.blk);
    if (ac3_state.error) return false;
    ac3_unpack_exponents(&ac3_state.bsi, &ac3_state.blk);
    if (ac3_state.error) return false;
    ac3_bit_allocate(&ac3_state.bsi, &ac3_state.blk, ac3_state.sync.fscod);
    ac3_unpack_mantissas(&ac3_state.bsi, &ac3_state.blk, ac3_state.coeffs);
    if (ac3_state.error) return false;
    if (ac3_state.bsi.acmod == 2) ac3_rematrix(&ac3_state.bsi, &ac3_state.blk, ac3_state.coeffs);
    ac3_synthesize(&ac3_state.bsi, &ac3_state.blk, ac3_state.coeffs, ac3_state.block_out + blk * 512);
    ac3_sanity_check(&ac3_state.bsi, &ac3_state.blk);
    if (ac3_state.error) return false;
  }
  return true;
}

}  // namespace

int32_t ac3_decode(const uint8_t* data, int32_t length, int32_t* first) {
  ac3_state.pcm_count = 0;
  const uint8_t* p = data;
  const uint8_t* end = data + (length > 0 ? length : 0);
  while (ac3_state.pcm_count + AC3_FRAME_BYTES <= int32_t(sizeof ac3_state.pcm_out) &&
         ac3_sync_frame(&ac3_state.sync, &p, end, first)) {
    ac3_state.error = 0;
    if (!DecodeFrame()) {
      // An abandoned frame still takes its 32 ms, as silence; the transform
      // restarts from silence so the next frame fades in cleanly.
      ac3_state.error = 0;
      std::memset(ac3_state.block_out, 0, sizeof ac3_state.block_out);
      // Its exponents may be half decoded: no allocation may be reused.
      std::memset(ac3_state.blk.bap_valid, 0, sizeof ac3_state.blk.bap_valid);
      ac3_imdct_clear_overlap();
    }
    std::memcpy(ac3_state.pcm_out + ac3_state.pcm_count, ac3_state.block_out, AC3_FRAME_BYTES);
    ac3_state.pcm_count += AC3_FRAME_BYTES;
  }
  ac3_state.input_left = int32_t(end - p);
  return ac3_state.pcm_count;
}
