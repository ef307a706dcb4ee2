// The translation table and the per-stream option dictionaries.
#include "encoder/translate.h"

#include <cstdio>
#include <cstring>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

std::string Int(int64_t v) { return std::to_string(v); }

// Nine significant digits are enough to reproduce any single-precision value exactly, so a float
// field keeps its value as text; 0.5 gives "0.5" and very small values switch to exponent form.
std::string Float(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Zero becomes the empty string, which AddFields reads as "leave the codec's own value". So
// b_frames or packet_size of 0 never reach the dictionary, while Int fields such as qmin pass 0
// through.
std::string IfSet(int64_t v) { return v != 0 ? Int(v) : std::string(); }

// Both the global_quality row and the "+qscale" row ask this, so the quality value and its flag
// are always set or left out together.
bool ConstantQuantiser(const _ENC_OPTIONS& o) { return o.video_qscale != 0.0f || o.same_quality != 0; }

// Only values above OPT_AUDIO_QSCALE_NONE select constant quality; at or below it both audio
// quality rows yield "" and the bitrate row alone applies.
bool AudioConstantQuality(const _ENC_OPTIONS& o) { return o.audio_qscale > OPT_AUDIO_QSCALE_NONE; }

// The wizard numbers motion search methods 1 zero, 2 full, 3 log, 4 phods,
// 5 epzs, 6 x1; full, log and phods are gone and keep the codec's own (epzs).
std::string MotionEstimation(const _ENC_OPTIONS& o) {
  // Any number not listed, including 0 and the dropped methods, gives "", so the motion_est option
  // keeps the encoder's default.
  switch (o.me_method) {
    case 1: return "zero";
    case 5: return "epzs";
    case 6: return "xone";
    default: return "";
  }
}

// Any other pass value, including 0, adds no flag bit.
std::string PassFlag(const _ENC_OPTIONS& o) {
  if (o.pass == 1) return "+pass1";
  if (o.pass == 2) return "+pass2";
  return "";
}

// The lambda captures nothing, so it converts to the plain function pointer field_value; expr sees
// the record as o.
#define FIELD(expr) [](const _ENC_OPTIONS& o) -> std::string { return expr; }
// These bodies never run: AddFields skips any row whose new_name is null.
#define GONE [](const _ENC_OPTIONS&) -> std::string { return std::string(); }

}  // namespace

// Rows are processed in table order. Several video rows share the new name "flags", and Settings
// joins their bits, for example "+qscale" then "+psnr" then "+pass1" into "+qscale+psnr+pass1".
// Worked values: qscale 2.5 gives global_quality 295; rc_buffer_size 1000000 gives
// rc_init_occupancy 750000; intra_dc_precision 9 gives dc 1; intra_only forces g to 0. The final
// row has a null old_name and ends every scan.
const _OPT_TRANSLATION opt_translations[] = {
    // Video fields: generic codec options.
    {"video_bitrate", OPT_FROM_VIDEO_FIELD, "b", nullptr, FIELD(Int(o.video_bitrate))},
    {"video_bitrate_tolerance", OPT_FROM_VIDEO_FIELD, "bt", nullptr, FIELD(Int(o.video_bitrate_tolerance))},
    {"qmin", OPT_FROM_VIDEO_FIELD, "qmin", nullptr, FIELD(Int(o.qmin))},
    {"qmax", OPT_FROM_VIDEO_FIELD, "qmax", nullptr, FIELD(Int(o.qmax))},
    {"mb_lmin", OPT_FROM_VIDEO_FIELD, "mblmin", nullptr, FIELD(Int(o.mb_lmin))},
    {"mb_lmax", OPT_FROM_VIDEO_FIELD, "mblmax", nullptr, FIELD(Int(o.mb_lmax))},
    {"max_qdiff", OPT_FROM_VIDEO_FIELD, "qdiff", nullptr, FIELD(Int(o.max_qdiff))},
    {"qblur", OPT_FROM_VIDEO_FIELD, "qblur", nullptr, FIELD(Float(o.qblur))},
    {"qcompress", OPT_FROM_VIDEO_FIELD, "qcomp", nullptr, FIELD(Float(o.qcompress))},
    {"rc_max_rate", OPT_FROM_VIDEO_FIELD, "maxrate", nullptr, FIELD(Int(o.rc_max_rate))},
    {"rc_min_rate", OPT_FROM_VIDEO_FIELD, "minrate", nullptr, FIELD(Int(o.rc_min_rate))},
    {"rc_buffer_size", OPT_FROM_VIDEO_FIELD, "bufsize", nullptr, FIELD(Int(o.rc_buffer_size))},
    // The decoder buffer starts three quarters full.
    {"rc_initial_buffer_occupancy", OPT_FROM_VIDEO_FIELD, "rc_init_occupancy", nullptr,
     FIELD(Int(int64_t{o.rc_buffer_size} * 3 / 4))},
    {"b_qfactor", OPT_FROM_VIDEO_FIELD, "b_qfactor", nullptr, FIELD(Float(o.b_qfactor))},
    {"b_qoffset", OPT_FROM_VIDEO_FIELD, "b_qoffset", nullptr, FIELD(Float(o.b_qoffset))},
    {"i_qfactor", OPT_FROM_VIDEO_FIELD, "i_qfactor", nullptr, FIELD(Float(o.i_qfactor))},
    {"i_qoffset", OPT_FROM_VIDEO_FIELD, "i_qoffset", nullptr, FIELD(Float(o.i_qoffset))},
    {"b_frames", OPT_FROM_VIDEO_FIELD, "bf", nullptr, FIELD(IfSet(o.b_frames))},
    {"strict", OPT_FROM_VIDEO_FIELD, "strict", nullptr, FIELD(Int(o.strict))},
    {"intra_dc_precision", OPT_FROM_VIDEO_FIELD, "dc", nullptr, FIELD(Int(o.intra_dc_precision - 8))},
    {"me_range", OPT_FROM_VIDEO_FIELD, "me_range", nullptr, FIELD(Int(o.me_range))},
    {"gop_size", OPT_FROM_VIDEO_FIELD, "g", nullptr, FIELD(Int(o.intra_only != 0 ? 0 : o.gop_size))},
    {"thread_count", OPT_FROM_VIDEO_FIELD, "threads", nullptr, FIELD(Int(o.thread_count))},
    {"video_qscale", OPT_FROM_VIDEO_FIELD, "global_quality", nullptr,
     FIELD(ConstantQuantiser(o) ? Int(static_cast<int64_t>(o.video_qscale * 118.0f)) : std::string())},
    {"same_quality", OPT_FROM_VIDEO_FIELD, "flags", nullptr, FIELD(ConstantQuantiser(o) ? "+qscale" : std::string())},
    {"calc_psnr", OPT_FROM_VIDEO_FIELD, "flags", nullptr, FIELD(o.calc_psnr != 0 ? "+psnr" : std::string())},
    {"pass", OPT_FROM_VIDEO_FIELD, "flags", nullptr, FIELD(PassFlag(o))},
    // Video fields: private options of the MPEG video encoder family.
    {"lmin", OPT_FROM_VIDEO_FIELD, "lmin", nullptr, FIELD(Int(o.lmin))},
    {"lmax", OPT_FROM_VIDEO_FIELD, "lmax", nullptr, FIELD(Int(o.lmax))},
    {"qsquish", OPT_FROM_VIDEO_FIELD, "qsquish", nullptr, FIELD(Float(o.qsquish))},
    {"rc_eq", OPT_FROM_VIDEO_FIELD, "rc_eq", nullptr, FIELD(o.rc_eq)},
    {"rc_buffer_aggressivity", OPT_FROM_VIDEO_FIELD, "rc_buf_aggressivity", nullptr,
     FIELD(Float(o.rc_buffer_aggressivity))},
    {"rc_initial_cplx", OPT_FROM_VIDEO_FIELD, "rc_init_cplx", nullptr, FIELD(Float(o.rc_initial_cplx))},
    {"me_method", OPT_FROM_VIDEO_FIELD, "motion_est", nullptr, FIELD(MotionEstimation(o))},
    {"b_frame_strategy", OPT_FROM_VIDEO_FIELD, "b_strategy", nullptr,
     FIELD(o.b_frames != 0 ? Int(o.b_frame_strategy) : std::string())},
    {"pre_me", OPT_FROM_VIDEO_FIELD, "mepre", nullptr, FIELD(Int(o.pre_me))},
    {"packet_size", OPT_FROM_VIDEO_FIELD, "ps", nullptr, FIELD(IfSet(o.packet_size))},
    {"error_rate", OPT_FROM_VIDEO_FIELD, "error_rate", nullptr, FIELD(Int(o.error_rate))},
    {"sc_threshold", OPT_FROM_VIDEO_FIELD, "sc_threshold", nullptr, FIELD(Int(o.sc_threshold))},
    {"me_penalty_compensation", OPT_FROM_VIDEO_FIELD, "mepc", nullptr, FIELD(Int(o.me_penalty_compensation))},
    {"frame_skip_threshold", OPT_FROM_VIDEO_FIELD, "skip_threshold", nullptr, FIELD(Int(o.frame_skip_threshold))},
    {"frame_skip_factor", OPT_FROM_VIDEO_FIELD, "skip_factor", nullptr, FIELD(Int(o.frame_skip_factor))},
    {"frame_skip_exp", OPT_FROM_VIDEO_FIELD, "skip_exp", nullptr, FIELD(Int(o.frame_skip_exp))},
    // Video fields the library no longer has.
    {"intra_quant_bias", OPT_FROM_VIDEO_FIELD, nullptr, nullptr, GONE},
    {"inter_quant_bias", OPT_FROM_VIDEO_FIELD, nullptr, nullptr, GONE},
    {"me_threshold", OPT_FROM_VIDEO_FIELD, nullptr, nullptr, GONE},
    {"mb_threshold", OPT_FROM_VIDEO_FIELD, nullptr, nullptr, GONE},
    {"workaround_bugs", OPT_FROM_VIDEO_FIELD, nullptr, nullptr, GONE},

    // Audio fields. The channel count and sample rate become the encoder's
    // channel layout and rate, set by the stream set-up ("ac" is never used).
    {"audio_bitrate", OPT_FROM_AUDIO_FIELD, "b", nullptr, FIELD(Int(o.audio_bitrate))},
    {"audio_qscale", OPT_FROM_AUDIO_FIELD, "global_quality", nullptr,
     FIELD(AudioConstantQuality(o) ? Int(static_cast<int64_t>(o.audio_qscale * 118.0f)) : std::string())},
    {"audio_qscale", OPT_FROM_AUDIO_FIELD, "flags", nullptr,
     FIELD(AudioConstantQuality(o) ? "+qscale" : std::string())},
    {"strict", OPT_FROM_AUDIO_FIELD, "strict", nullptr, FIELD(Int(o.strict))},
    {"thread_count", OPT_FROM_AUDIO_FIELD, "threads", nullptr, FIELD(Int(o.thread_count))},

    // Named options of the wizard, by their 2006 names.
    {"aic", OPT_FROM_NAMED, "flags", "+aic", nullptr},
    {"mv4", OPT_FROM_NAMED, "flags", "+mv4", nullptr},
    {"qpel", OPT_FROM_NAMED, "flags", "+qpel", nullptr},
    {"loop", OPT_FROM_NAMED, "flags", "+loop", nullptr},
    {"ilme", OPT_FROM_NAMED, "flags", "+ilme", nullptr},
    {"cgop", OPT_FROM_NAMED, "flags", "+cgop", nullptr},
    {"cbp", OPT_FROM_NAMED, "mpv_flags", "+cbp_rd", nullptr},
    {"qprd", OPT_FROM_NAMED, "mpv_flags", "+qp_rd", nullptr},
    {"mv0", OPT_FROM_NAMED, "mpv_flags", "+mv0", nullptr},
    {"umv", OPT_FROM_NAMED, "umv", "1", nullptr},
    {"aiv", OPT_FROM_NAMED, "aiv", "1", nullptr},
    {"slice", OPT_FROM_NAMED, "structured_slices", "1", nullptr},
    {"obmc", OPT_FROM_NAMED, "obmc", "1", nullptr},
    {"part", OPT_FROM_NAMED, "data_partitioning", "1", nullptr},
    {"alt", OPT_FROM_NAMED, "alternate_scan", "1", nullptr},
    {"scan_offset", OPT_FROM_NAMED, "scan_offset", "1", nullptr},
    {"trell", OPT_FROM_NAMED, "trellis", "1", nullptr},
    {"vlc", OPT_FROM_NAMED, "coder", "rice", nullptr},
    // Today "ac" is the audio channel count: the coder switch goes by its new name.
    {"ac", OPT_FROM_NAMED, "coder", "ac", nullptr},
    {"cmp", OPT_FROM_NAMED, "cmp", nullptr, nullptr},
    {"subcmp", OPT_FROM_NAMED, "subcmp", nullptr, nullptr},
    {"mbcmp", OPT_FROM_NAMED, "mbcmp", nullptr, nullptr},
    {"ildctcmp", OPT_FROM_NAMED, "ildctcmp", nullptr, nullptr},
    {"precmp", OPT_FROM_NAMED, "precmp", nullptr, nullptr},
    {"nssew", OPT_FROM_NAMED, "nssew", nullptr, nullptr},
    {"lumi_mask", OPT_FROM_NAMED, "lumi_mask", nullptr, nullptr},
    {"tcplx_mask", OPT_FROM_NAMED, "tcplx_mask", nullptr, nullptr},
    {"scplx_mask", OPT_FROM_NAMED, "scplx_mask", nullptr, nullptr},
    {"p_mask", OPT_FROM_NAMED, "p_mask", nullptr, nullptr},
    {"dark_mask", OPT_FROM_NAMED, "dark_mask", nullptr, nullptr},
    {"dct", OPT_FROM_NAMED, "dct", nullptr, nullptr},
    {"idct", OPT_FROM_NAMED, "idct", nullptr, nullptr},
    {"qns", OPT_FROM_NAMED, "quantizer_noise_shaping", nullptr, nullptr},
    {"error_rate", OPT_FROM_NAMED, "error_rate", nullptr, nullptr},
    // Gone: global motion compensation, error resilience; concealment is
    // a decoder setting.
    {"gmc", OPT_FROM_NAMED, nullptr, nullptr, nullptr},
    {"er", OPT_FROM_NAMED, nullptr, nullptr, nullptr},
    {"ec", OPT_FROM_NAMED, nullptr, nullptr, nullptr},
    {nullptr, OPT_FROM_NAMED, nullptr, nullptr, nullptr},
};

#undef FIELD
#undef GONE

// A null entry ends the list. opt_codec_option_known looks each encoder up by name and skips any
// this build of the library does not provide.
const char* const opt_profile_encoders[] = {
    "mpeg1video", "mpeg2video", "mpeg4", "msmpeg4", "mp2", "libmp3lame", "ac3", "aac", "libvorbis", nullptr,
};

// The scan is linear and checks only OPT_FROM_NAMED rows, so field names such as "video_bitrate"
// are not found. The first matching row wins, and a null name gives null.
const _OPT_TRANSLATION* opt_find_translation(const char* name) {
  if (name == nullptr) return nullptr;
  for (const _OPT_TRANSLATION* t = opt_translations; t->old_name != nullptr; ++t)
    if (t->source == OPT_FROM_NAMED && std::strcmp(t->old_name, name) == 0) return t;
  return nullptr;
}

namespace {

constexpr int kEncoding = AV_OPT_FLAG_ENCODING_PARAM;

// The option of that name in the class (no named constants), or null.
const AVOption* FindOption(const AVClass* cls, const char* name) {
  // A null class, for example an encoder without private options, finds nothing.
  if (cls == nullptr) return nullptr;
  // AV_OPT_SEARCH_FAKE_OBJ searches the class itself, so no context is needed. Search flags 0 keep
  // the lookup to this class and not its children.
  return av_opt_find2(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr);
}

// The option of that name that the encoder has for the stream kind
// (kind_flag: AV_OPT_FLAG_VIDEO_PARAM or AV_OPT_FLAG_AUDIO_PARAM): its
// generic codec options first, then its private ones.
const AVOption* EncoderOption(const AVCodec* codec, const char* name, int kind_flag) {
  // An option in the generic table that lacks the encoding or kind flag does not end the search:
  // the encoder's private table is still tried.
  const AVOption* generic = FindOption(avcodec_get_class(), name);
  if (generic != nullptr && (generic->flags & kEncoding) && (generic->flags & kind_flag)) return generic;
  const AVOption* priv = codec != nullptr ? FindOption(codec->priv_class, name) : nullptr;
  if (priv != nullptr && (priv->flags & kEncoding) && (priv->flags & kind_flag)) return priv;
  return nullptr;
}

// True when every "+name" of a flag value is a constant of the option's unit
// meant for this kind of stream (constants without kind flags fit both).
bool FlagsFit(const AVCodec* codec, const AVOption* option, const std::string& value, int kind_flag) {
  // An option without a unit has no named constants, so a "+name" value cannot be checked and is
  // refused.
  if (option->unit == nullptr) return false;
  // The value is cut at each '+', so "+mv4+aic" checks "mv4" then "aic". A value that does not
  // start with '+' is refused. An empty value passes, but Set is never given one.
  size_t at = 0;
  while (at < value.size()) {
    if (value[at] != '+') return false;
    size_t end = value.find('+', at + 1);
    if (end == std::string::npos) end = value.size();
    const std::string name = value.substr(at + 1, end - at - 1);
    // A constant may be defined in either the generic table or the encoder's private one, and one
    // match is enough.
    const AVClass* classes[] = {avcodec_get_class(), codec != nullptr ? codec->priv_class : nullptr};
    bool found = false;
    for (const AVClass* cls : classes) {
      if (cls == nullptr) continue;
      const AVOption* c = av_opt_find2(&cls, name.c_str(), option->unit, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr);
      const int kinds = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM;
      // Constants carrying neither kind flag count as fitting both video and audio streams.
      if (c != nullptr && ((c->flags & kinds) == 0 || (c->flags & kind_flag))) found = true;
    }
    if (!found) return false;
    at = end;
  }
  return true;
}

// The option settings of one stream, collected before they go into the
// dictionary; flag values add up, other values replace.
class Settings {
 public:
  Settings(const AVCodec* codec, int kind_flag) : codec_(codec), kind_flag_(kind_flag) {}

  // Only flag values are checked against the option's constants here. Other values are stored as
  // given once the option exists for this encoder and stream kind.
  void Set(const char* old_name, const char* name, const std::string& value) {
    const AVOption* option = EncoderOption(codec_, name, kind_flag_);
    const bool flags = option != nullptr && option->type == AV_OPT_TYPE_FLAGS;
    // Refused settings are logged at verbose level and dropped, so a named option meant for
    // another encoder does no harm.
    if (option == nullptr || (flags && !FlagsFit(codec_, option, value, kind_flag_))) {
      av_log(nullptr, AV_LOG_VERBOSE, "Option %s (%s=%s) is not used by encoder %s\n", old_name, name, value.c_str(),
             codec_ != nullptr ? codec_->name : "(none)");
      return;
    }
    // The map key is the new name, so old names that map to the same option meet here. For a flags
    // option the first value stands alone and later values append to it. For any other option the
    // last value wins, which is why fields, added after named options, override them.
    std::string& slot = values_[name];
    slot = flags ? slot + value : value;
  }

  // The map hands out names in sorted order. av_dict_set with flags 0 replaces an existing key in
  // dict. On the first error the loop returns, and the entries already written stay in the
  // caller's dictionary.
  int Put(AVDictionary** dict) const {
    for (const auto& [name, value] : values_) {
      const int err = av_dict_set(dict, name.c_str(), value.c_str(), 0);
      if (err < 0) return err;
    }
    return 0;
  }

 private:
  const AVCodec* codec_;
  int kind_flag_;
  // Holds one value per new option name, with flag bits already joined.
  std::map<std::string, std::string> values_;
};

// Options are taken in the order the record stores them. A name without a table row passes through
// unchanged, so modern option names work directly. A row whose new_name is null is logged and
// skipped.
void AddNamed(const _ENC_OPTIONS* opt, Settings* settings) {
  for (int32_t i = 0; i < opt->codec_options.count; ++i) {
    const _OPT_BLOCK& block = opt->codec_options.items[i];
    const _OPT_TRANSLATION* row = opt_find_translation(block.name);
    if (row != nullptr && row->new_name == nullptr) {
      av_log(nullptr, AV_LOG_VERBOSE, "Option %s is gone from the codec library\n", block.name);
      continue;
    }
    const char* name = row != nullptr ? row->new_name : block.name;
    // A row's constant replaces the stored value, so "aic" becomes flags "+aic". Rows with a null
    // constant pass the stored value on, so "cmp" stored as "2" becomes cmp=2.
    const char* value = row != nullptr && row->new_value != nullptr ? row->new_value : block.value;
    // A switch stored without a value means "on".
    settings->Set(block.name, name, value[0] != '\0' ? value : "1");
  }
}

// Each row runs its field_value on the record. Rows of the other stream kind, rows whose option is
// gone, and results of "" are all skipped.
void AddFields(const _ENC_OPTIONS* opt, _OPT_SOURCE source, Settings* settings) {
  for (const _OPT_TRANSLATION* t = opt_translations; t->old_name != nullptr; ++t) {
    if (t->source != source || t->new_name == nullptr || t->field_value == nullptr) continue;
    const std::string value = t->field_value(*opt);
    if (!value.empty()) settings->Set(t->old_name, t->new_name, value);
  }
}

// An absent matrix leaves the target pointer untouched. Otherwise any earlier buffer is freed
// first, so repeated calls do not pile up copies. If allocation fails, the target is left null and
// ENOMEM is returned.
int CopyMatrix(uint16_t** target, const std::optional<_OPT_MATRIX>& matrix) {
  if (!matrix.has_value()) return 0;
  av_freep(target);
  *target = static_cast<uint16_t*>(av_malloc(sizeof(uint16_t) * 64));
  if (*target == nullptr) return AVERROR(ENOMEM);
  std::memcpy(*target, matrix->data(), sizeof(uint16_t) * 64);
  return 0;
}

}  // namespace

// A table row decides on its own: a dropped option is unknown even when the library has an option
// of that name. Without a row, the generic table counts for any stream kind, and so does the
// private table of each profile encoder found in this build.
bool opt_codec_option_known(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (const _OPT_TRANSLATION* row = opt_find_translation(name)) return row->new_name != nullptr;
  const AVOption* generic = FindOption(avcodec_get_class(), name);
  if (generic != nullptr && (generic->flags & kEncoding)) return true;
  for (const char* const* e = opt_profile_encoders; *e != nullptr; ++e) {
    const AVCodec* codec = avcodec_find_encoder_by_name(*e);
    const AVOption* priv = codec != nullptr ? FindOption(codec->priv_class, name) : nullptr;
    if (priv != nullptr && (priv->flags & kEncoding)) return true;
  }
  return false;
}

// The order is named options, then fields, then matrices, then the dictionary. A failed matrix
// copy therefore leaves dict untouched. A null ctx skips the matrices. A null codec limits the
// lookup to generic options and logs "(none)".
int opt_translate_video(const _ENC_OPTIONS* opt, const AVCodec* codec, AVCodecContext* ctx, AVDictionary** dict) {
  if (opt == nullptr || dict == nullptr) return AVERROR(EINVAL);
  Settings settings(codec, AV_OPT_FLAG_VIDEO_PARAM);
  AddNamed(opt, &settings);
  AddFields(opt, OPT_FROM_VIDEO_FIELD, &settings);
  if (ctx != nullptr) {
    int err = CopyMatrix(&ctx->intra_matrix, opt->intra_matrix);
    if (err == 0) err = CopyMatrix(&ctx->inter_matrix, opt->inter_matrix);
    if (err < 0) return err;
  }
  return settings.Put(dict);
}

// This works like the video path with audio flags, but has no matrices and no context.
int opt_translate_audio(const _ENC_OPTIONS* opt, const AVCodec* codec, AVDictionary** dict) {
  if (opt == nullptr || dict == nullptr) return AVERROR(EINVAL);
  Settings settings(codec, AV_OPT_FLAG_AUDIO_PARAM);
  AddNamed(opt, &settings);
  AddFields(opt, OPT_FROM_AUDIO_FIELD, &settings);
  return settings.Put(dict);
}

// An unknown name makes av_get_pix_fmt return AV_PIX_FMT_NONE, which no encoder list contains. For
// example, "yuv422p" with an encoder that lists only yuv420p gives yuv420p.
int32_t opt_video_pix_fmt(const _ENC_OPTIONS* opt, const AVCodec* codec) {
  AVPixelFormat wanted = opt != nullptr && opt->pix_fmt[0] != '\0' ? av_get_pix_fmt(opt->pix_fmt) : AV_PIX_FMT_NONE;
  // A list whose first entry is AV_PIX_FMT_NONE is treated like no list.
  if (codec != nullptr && codec->pix_fmts != nullptr && codec->pix_fmts[0] != AV_PIX_FMT_NONE) {
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == wanted) return wanted;
    return codec->pix_fmts[0];
  }
  // With no encoder list, the record's format is used even if unrecognised by name resolution
  // failing, and yuv420p is used only when that lookup gave none.
  return wanted != AV_PIX_FMT_NONE ? wanted : AV_PIX_FMT_YUV420P;
}
