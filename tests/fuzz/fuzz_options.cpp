// Fuzzes the option parsers with arbitrary text: the first byte picks the
// parser (and the video encoder whose limits apply), the rest is the text.
// After each parse the record must still describe a picture, rate and
// bands a conversion can use, and its error text must stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "encoder/options.h"
#include "encoder/parsers.h"
#include "encoder/profiles.h"
#include "encoder/translate.h"
#include "fuzz_input.h"

namespace {

using fuzz_input::Check;

const int32_t kCodecs[] = {0, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4};

bool EvenNotNegative(int32_t v) { return v >= 0 && (v & 1) == 0; }

void CheckRecord(const _ENC_OPTIONS& opt) {
  Check(opt.error_flag == 0 || opt.error_flag == 1);
  Check(std::memchr(opt.error_text, 0, sizeof opt.error_text) != nullptr);
  Check(opt.error_flag == 1 || opt.error_text[0] == '\0');
  Check(opt.frame_width > 0 && opt.frame_height > 0);
  Check(opt.frame_width % 2 == 0 && opt.frame_height % 2 == 0);
  Check(opt.frame_width <= 16384 && opt.frame_height <= 16384);
  Check(opt.frame_rate > 0 && opt.frame_rate_base > 0);
  Check(opt.frame_aspect >= 0.0f && opt.frame_aspect == opt.frame_aspect);
  Check(EvenNotNegative(opt.pad_left) && EvenNotNegative(opt.pad_right));
  Check(EvenNotNegative(opt.pad_top) && EvenNotNegative(opt.pad_bottom));
  Check(EvenNotNegative(opt.crop_left) && EvenNotNegative(opt.crop_right));
  Check(EvenNotNegative(opt.crop_top) && EvenNotNegative(opt.crop_bottom));
  Check(opt.start_time >= 0 && opt.duration >= 0 && opt.timestamp >= 0);
  Check(std::memchr(opt.output_file, 0, sizeof opt.output_file) != nullptr);
  for (int32_t i = 0; i < opt.codec_options.count; ++i) {
    Check(std::memchr(opt.codec_options.items[i].name, 0, OPT_BLOCK_TEXT_SIZE) != nullptr);
    Check(std::memchr(opt.codec_options.items[i].value, 0, OPT_BLOCK_TEXT_SIZE) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size < 1 || size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* t = text.c_str();

  _ENC_OPTIONS opt;
  opt.frame_width = 720;
  opt.frame_height = 480;
  opt.video_codec_id = kCodecs[(data[0] >> 4) % 4];
  switch (data[0] % 16) {
    case 0: opt_set_frame_size(&opt, t); break;
    case 1: opt_set_frame_rate(&opt, t); break;
    case 2: opt_set_aspect(&opt, t); break;
    case 3:
      opt_set_start_time(&opt, t);
      opt_set_duration(&opt, t);
      break;
    case 4: opt_set_timestamp(&opt, t); break;
    case 5: {
      uint16_t matrix[64] = {};
      if (opt_parse_matrix(&opt, matrix, t) == 0)
        for (uint16_t v : matrix) Check(v >= 1 && v <= 255);
      break;
    }
    case 6: opt_set_pad(&opt, t); break;
    case 7: opt_set_crop(&opt, t, 720, 576); break;
    case 8: opt_set_target(&opt, t); break;
    case 9: opt_set_gop_size(&opt, t); break;
    case 10:
      opt_set_video_codec(&opt, t);
      opt_set_audio_codec(&opt, t);
      break;
    case 11: opt_set_format(&opt, t); break;
    case 12: {
      // A frame rate first, then a target without a norm prefix.
      const size_t cut = text.find(' ');
      opt_set_frame_rate(&opt, text.substr(0, cut).c_str());
      opt_set_target(&opt, cut == std::string::npos ? "" : t + cut + 1);
      break;
    }
    case 13: {
      // Named options "name=value;..." through the list into a dictionary.
      size_t at = 0;
      while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        opt_apply_codec_option(&opt, name.c_str(), value.c_str());
        opt_add_codec_option(&opt, name.c_str(), value.c_str());
        at = end + 1;
      }
      AVDictionary* dict = nullptr;
      Check(opt_translate_video(&opt, avcodec_find_encoder_by_name("mpeg4"), nullptr, &dict) == 0);
      for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX));)
        Check(std::strcmp(e->key, "ac") != 0);
      av_dict_free(&dict);
      break;
    }
    case 14: {
      // Output names from any source path and output folder.
      const size_t cut = text.find('\n');
      opt_set_output_folder(text.substr(0, cut).c_str());
      std::strncpy(opt.source_path, cut == std::string::npos ? "" : t + cut + 1, sizeof opt.source_path - 1);
      const _OUTPUT_PROFILE* profile = &opt_output_profiles[(data[0] >> 4) % OUTPUT_PROFILE_COUNT];
      opt_apply_profile(profile, &opt);
      opt_make_output_name(&opt, profile);
      opt_set_output_folder("");
      break;
    }
    default: {
      int32_t a = 0, b = 0, c = 0, d = 0;
      opt_parse_four_ints(t, &a, &b, &c, &d);
      break;
    }
  }
  CheckRecord(opt);
  // Copies of whatever the parsers left stand on their own.
  _ENC_OPTIONS copy;
  opt_copy(&copy, &opt);
  opt_free(&opt);
  CheckRecord(copy);
  return 0;
}
