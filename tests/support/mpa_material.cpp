#include "mpa_material.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/decoder/mpa.h"
#include "testsupport.h"

namespace sylvo_test {

std::string mpa_cache_dir() {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/mpa";
  run_command("mkdir -p " + shell_quote(dir));
  return dir;
}

std::string mpa_make_stream(const std::string& name, const std::string& codec, int rate, int channels, int kbps,
                            double seconds) {
  const std::string path = mpa_cache_dir() + "/" + name;
  // Two tones per channel, well inside full scale, different on each side.
  char source[512];
  std::snprintf(source, sizeof source,
                "aevalsrc=0.35*sin(2*PI*440*t)+0.15*sin(2*PI*3100*t)|"
                "0.3*sin(2*PI*1000*t)+0.1*sin(2*PI*6500*t):s=%d:d=%g",
                rate, seconds);
  const std::string tmp = path + ".tmp";
  const std::string cmd = SYLVO_FFMPEG " -f lavfi -i " + shell_quote(source) + " -ac " + std::to_string(channels) +
                          " -c:a " + codec + " -b:a " + std::to_string(kbps) + "k" SYLVO_FFMPEG_OUT " -f " +
                          (codec == "mp2" ? "mp2" : "mp3") + " " + shell_quote(tmp) + " && mv " + shell_quote(tmp) +
                          " " + shell_quote(path);
  if (cache_fresh(path, cmd)) return path;
  if (run_command(cmd) != 0 || !cache_remember(path, cmd)) return "";
  return path;
}

std::vector<int16_t> mpa_reference_decode(const std::string& path, int* channels) {
  int status = 0;
  const std::string probe = capture_command(
      "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " + shell_quote(path), &status);
  if (status != 0) return {};
  *channels = std::atoi(probe.c_str());
  const std::string pcm = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(path) + " -f s16le -", &status);
  if (status != 0) return {};
  std::vector<int16_t> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
  return out;
}

namespace {

struct BitWriter {
  std::vector<uint8_t> bytes;
  int used = 8;
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used);
      ++used;
    }
  }
};

const int kLayer1Rates[2][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                 {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
const int kRates[3] = {44100, 48000, 32000};

}  // namespace

int MpaLayer1Writer::frame_bytes() const {
  const int rate = kRates[rate_index] >> (half_rate ? 1 : 0);
  return (12000 * kLayer1Rates[half_rate ? 1 : 0][bitrate_index] / rate) * 4;
}

std::vector<uint8_t> MpaLayer1Writer::frame(const float (*samples)[12][32], const int* alloc) const {
  const int channels = mode == 3 ? 1 : 2;
  const int bound = mode == 1 ? 4 * mode_ext + 4 : 32;
  BitWriter w;
  w.put(0xFFF, 12);
  w.put(half_rate ? 0 : 1, 1);
  w.put(3, 2);  // Layer I
  w.put(crc ? 0 : 1, 1);
  w.put(static_cast<uint32_t>(bitrate_index), 4);
  w.put(static_cast<uint32_t>(rate_index), 2);
  w.put(0, 1);  // padding
  w.put(0, 1);  // private
  w.put(static_cast<uint32_t>(mode), 2);
  w.put(static_cast<uint32_t>(mode_ext), 2);
  w.put(0, 4);  // copyright, original, emphasis
  if (crc) w.put(0, 16);

  for (int sb = 0; sb < 32; ++sb) {
    const int a = alloc[sb] ? alloc[sb] - 1 : 0;
    w.put(static_cast<uint32_t>(a), 4);
    if (sb < bound && channels == 2) w.put(static_cast<uint32_t>(a), 4);
  }
  // Scale factor: the smallest 2 * 2^(-i/3) not below the peak; joint
  // subbands share codes, so the shared value is the mean of both sides.
  int sf[2][32] = {};
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      float peak = 0.0f;
      for (int s = 0; s < 12; ++s) {
        const float v =
            sb >= bound && channels == 2 ? 0.5f * (samples[0][s][sb] + samples[1][s][sb]) : samples[ch][s][sb];
        peak = std::max(peak, std::fabs(v));
      }
      int i = 0;
      while (i < 62 && 2.0 * std::pow(2.0, -(i + 1) / 3.0) >= peak) ++i;
      sf[ch][sb] = i;
    }
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (alloc[sb]) w.put(static_cast<uint32_t>(sf[ch][sb]), 6);
  for (int s = 0; s < 12; ++s)
    for (int sb = 0; sb < 32; ++sb) {
      const int nb = alloc[sb];
      if (!nb) continue;
      const int coded = sb >= bound ? 1 : channels;
      for (int ch = 0; ch < coded; ++ch) {
        const float v =
            sb >= bound && channels == 2 ? 0.5f * (samples[0][s][sb] + samples[1][s][sb]) : samples[ch][s][sb];
        const double scale = 2.0 * std::pow(2.0, -sf[ch][sb] / 3.0);
        const int max_code = (1 << nb) - 2;
        int code = static_cast<int>(std::lround(v / scale * ((1 << nb) - 1) / 2.0)) + ((1 << (nb - 1)) - 1);
        code = std::clamp(code, 0, max_code);
        w.put(static_cast<uint32_t>(code), nb);
      }
    }
  std::vector<uint8_t> out = w.bytes;
  out.resize(static_cast<size_t>(frame_bytes()), 0);
  return out;
}

std::vector<int16_t> mpa_decode_all(const std::vector<uint8_t>& stream, const std::vector<int>& payload_sizes,
                                    int32_t* rate) {
  mpa_init();
  std::vector<int16_t> pcm;
  size_t pos = 0, turn = 0;
  while (pos < stream.size()) {
    int32_t length = static_cast<int32_t>(
        std::min<size_t>(static_cast<size_t>(payload_sizes[turn++ % payload_sizes.size()]), stream.size() - pos));
    const uint8_t* data = stream.data() + pos;
    int32_t first = 1;
    for (;;) {
      const int32_t bytes = mpa_decode(data, length, rate, &first);
      pcm.insert(pcm.end(), mpa_pcm_out, mpa_pcm_out + bytes / 2);
      data += mpa_consumed;
      length -= mpa_consumed;
      if (length == 0) break;
    }
    pos = static_cast<size_t>(data - stream.data());
  }
  return pcm;
}

}  // namespace sylvo_test
