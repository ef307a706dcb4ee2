// Output set-up: format context, streams and encoder contexts, stream paths,
// pass statistics, codec opening and header.
#include "encoder/output_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "encoder/parsers.h"
#include "encoder/translate.h"

using sylvo_files::BaseOf;
using sylvo_files::FolderOf;

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

int32_t Fail(_ENC_OPTIONS* opt, _ENC_OUTPUT* out, int32_t code, const std::string& text,
             const std::string& reason = "") {
  opt->error_code = code;
  out->ErrorText = text;
  out->ErrorReason = reason;
  return code;
}

// The codec library's text for an error code.
std::string ErrorString(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, text, sizeof text);
  return text;
}

// Parses rc_override groups "first,last,q" joined by "/" into the context's
// override table (the context frees it).
bool ParseRcOverride(const std::string& text, AVCodecContext* ctx) {
  if (text.empty()) return true;
  std::vector<RcOverride> groups;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string group = text.substr(at, end - at);
    int first = 0, last = 0, q = 0;
    if (std::sscanf(group.c_str(), "%d,%d,%d", &first, &last, &q) != 3) return false;
    RcOverride o{};
    o.start_frame = first;
    o.end_frame = last;
    if (q > 0) {
      o.qscale = q;
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = static_cast<float>(-q) / 100.0f;
    }
    groups.push_back(o);
    at = end + 1;
  }
  ctx->rc_override = static_cast<RcOverride*>(av_malloc_array(groups.size(), sizeof(RcOverride)));
  if (ctx->rc_override == nullptr) return false;
  std::memcpy(ctx->rc_override, groups.data(), groups.size() * sizeof(RcOverride));
  ctx->rc_override_count = static_cast<int>(groups.size());
  return true;
}

_OUT_STREAM* AddStream(_ENC_OUTPUT* out, AVStream* st, AVCodecContext* ctx) {
  auto* os = new _OUT_STREAM;
  os->Index = st->index;
  os->Stream = st;
  os->Codec = ctx;
  out->Streams.push_back(os);
  return os;
}

AVFormatContext* OutputContext(const _ENC_OPTIONS* opt) { return opt->out_count > 0 ? opt->out_ctx[0] : nullptr; }

bool HasPrivateOption(const AVOutputFormat* fmt, const char* name) {
  if (fmt == nullptr || fmt->priv_class == nullptr) return false;
  const AVClass* cls = fmt->priv_class;
  return av_opt_find2(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) != nullptr;
}

}  // namespace

void enc_pad_colour(int32_t colour, int32_t* y, int32_t* u, int32_t* v) {
  const int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  *y = (306 * r + 601 * g + 117 * b + 512) >> 10;
  *u = ((512 * b - 173 * r - 339 * g + 511) >> 10) + 128;
  *v = ((512 * r - 429 * g - 83 * b + 511) >> 10) + 128;
}

void enc_prepare_options(_ENC_OPTIONS* opt) {
  opt->error_code = 0;
  enc_pad_colour(opt->pad_color, &opt->pad_y, &opt->pad_u, &opt->pad_v);
  // A matrix text that does not parse is ignored: the codec keeps its own.
  auto parse = [opt](const std::string& text, std::optional<_OPT_MATRIX>* matrix) {
    matrix->reset();
    if (text.empty()) return;
    _OPT_MATRIX m{};
    opt_clear_error(opt);
    if (opt_parse_matrix(opt, m.data(), text.c_str()) == 0 && opt->error_flag == 0) *matrix = m;
    opt_clear_error(opt);
  };
  parse(opt->intra_matrix_text, &opt->intra_matrix);
  parse(opt->inter_matrix_text, &opt->inter_matrix);
  opt->video_bytes = opt->audio_bytes = opt->extra_bytes = 0;
  opt->frames_dup = opt->frames_drop = 0;
}

namespace {

// The muxer's byte stream over the temporary file. Every byte is written or
// the error returned: a write cut short by a full disk or a file size limit
// is tried again for the rest, which then fails with the system's reason.
int WriteAll(void* opaque, uint8_t* data, int size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
  int done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    if (n == 0) return AVERROR(EIO);
    done += static_cast<int>(n);
  }
  return size;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

constexpr int kIoBufferSize = 32768;  // as the codec library's own file output

}  // namespace

int enc_create_temporary(_ENC_OUTPUT* out, const std::string& target) { return out->Part.Create(target); }

int32_t enc_remove_stale_temporaries(const std::string& target) { return sylvo_files::RemoveStaleTemporaries(target); }

int32_t enc_finish_output(_ENC_OUTPUT* out) {
  out->ErrorReason.clear();
  out->Warning.clear();
  if (out->Io != nullptr) {
    avio_flush(out->Io);
    if (out->Io->error < 0) {
      out->ErrorReason = ErrorString(out->Io->error);
      return out->Io->error;
    }
  }
  // The first pass's statistics take their name before the output does: a
  // log that cannot be completed leaves the target as it was.
  for (_OUT_STREAM* os : out->Streams) {
    if (os->LogFile == nullptr || os->LogPart.Fd() < 0) continue;
    const bool flushed = std::fflush(os->LogFile) == 0 && !std::ferror(os->LogFile);
    const int error = flushed ? os->LogPart.Commit(true) : errno != 0 ? errno : EIO;
    if (error != 0) {
      os->LogPart.Discard();
      out->ErrorReason = os->LogName + ": " + std::strerror(error);
      return AVERROR(error);
    }
    if (os->LogPart.LateError() != 0) out->Warning = os->LogName + " was written, but " + os->LogPart.LateErrorText();
  }
  if (out->Part.Fd() < 0) return 0;  // written under the target's own name
  if (const int error = out->Part.Commit(out->ReplaceTarget); error != 0) {
    out->ErrorReason = std::strerror(error);
    return AVERROR(error);
  }
  // The file is in place: what failed after its rename is a warning, not a
  // failed conversion.
  if (out->Part.LateError() != 0) {
    if (!out->Warning.empty()) out->Warning += "; ";
    out->Warning += out->Target + " was written, but " + out->Part.LateErrorText();
  }
  return 0;
}

void enc_remove_pass_logs(_ENC_OUTPUT* out) {
  for (_OUT_STREAM* os : out->Streams) {
    if (os->StatsIn == nullptr || os->LogName.empty()) continue;
    struct stat st {};
    if (lstat(os->LogName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == os->StatsDevice &&
        st.st_ino == os->StatsInode)
      unlink(os->LogName.c_str());
  }
}

void enc_release_temporary(_ENC_OUTPUT* out) { out->Part.Discard(); }

bool enc_same_file(const std::string& a, const std::string& b) { return sylvo_files::SameFileNode(a, b); }

bool enc_is_source_file(const std::string& target, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    if (enc_same_file(target, input)) return true;
    // A name inside a disc image cannot be compared on disk; the image can.
    const std::string holder = sylvo_files::EnclosingFile(input);
    if (!holder.empty() && enc_same_file(target, holder)) return true;
  }
  return false;
}

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// VIDEO_TS.IFO/BUP/VOB and VTS_nn_n.IFO/BUP/VOB, in lower case.
bool IsTitleSetName(const std::string& lower) {
  const size_t point = lower.rfind('.');
  if (point == std::string::npos) return false;
  const std::string ext = lower.substr(point + 1), stem = lower.substr(0, point);
  if (ext != "ifo" && ext != "bup" && ext != "vob") return false;
  if (stem == "video_ts") return true;
  // vts_ two digits _ digits
  if (stem.size() < 8 || stem.compare(0, 4, "vts_") != 0 || stem[6] != '_') return false;
  auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(stem.substr(4, 2)) && digits(stem.substr(7));
}

bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool enc_is_title_set_file(const std::string& target, const std::string& ifo_path) {
  if (target.empty() || ifo_path.empty()) return false;
  const std::string folder = FolderOf(ifo_path);
  struct stat target_folder {
  }, set_folder{};
  if (stat(FolderOf(target).c_str(), &target_folder) == 0 && stat(folder.c_str(), &set_folder) == 0 &&
      SameNode(target_folder, set_folder) && IsTitleSetName(Lower(BaseOf(target))))
    return true;
  // Another name of one of the files (a hard link, a link to it, a folder
  // reached another way).
  struct stat file {};
  if (stat(target.c_str(), &file) != 0) return false;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (!IsTitleSetName(Lower(entry->d_name))) continue;
    struct stat member {};
    if (stat((folder + "/" + entry->d_name).c_str(), &member) == 0 && SameNode(member, file)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string enc_pass_log_name(const _ENC_OPTIONS* opt, int32_t index) {
  std::string name =
      opt->pass_log_prefix.empty()
          ? Format(".sylvo-pass-%s-%d.log", sylvo_files::NameHash(BaseOf(opt->output_file)).c_str(), index)
          : Format("%s-%d.log", opt->pass_log_prefix.c_str(), index);
  // Beside the output file, not in whatever folder the program runs in.
  if (name[0] != '/') name = FolderOf(opt->output_file) + "/" + name;
  return name;
}

std::string enc_setup_error_text(const _ENC_OPTIONS* opt, int32_t code) {
  switch (code) {
    case ENC_ERR_NO_OUTPUT_NAME: return "No output file name is set.";
    case ENC_ERR_NO_FORMAT: return Format("Unable to find a suitable output format for '%s'", opt->output_file);
    case ENC_ERR_NEW_STREAM: return "Could not add a stream to the output file.";
    case ENC_ERR_RC_OVERRIDE: return "Error parsing rc_override";
    case ENC_ERR_NO_STREAM: return Format("Output file '%s' does not contain any stream", opt->output_file);
    case ENC_ERR_FILE_NUMBER:
      return Format("Output file '%s' needs a number pattern such as %%d in its name", opt->output_file);
    case ENC_ERR_OPEN_FILE: return Format("Could not open '%s'", opt->output_file);
    case ENC_ERR_MUX_PARAMETERS: return Format("Invalid output format parameters for '%s'", opt->output_file);
    case ENC_ERR_LOG_FILE: return "Can't create log filename.";
    case ENC_ERR_LOG_BUFFER: return "Could not allocate log buffer";
    case ENC_ERR_HEADER: return "Could not write header for output file (incorrect codec parameters ?)";
    case ENC_ERR_RESAMPLER: return "Can't resample.  Aborting.\n";
    default: return Format("Conversion set-up failed (code %d)", code);
  }
}

int32_t enc_new_video_stream(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  AVFormatContext* oc = OutputContext(opt);
  if (opt->video_copy) {
    // The decoded frames are not a container stream: nothing can be copied.
    return Fail(opt, out, ENC_ERR_NEW_STREAM,
                "Stream copy is not possible: the source is decoded, not read from a container.");
  }
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (st == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  AVCodecID id = opt->video_codec_id != 0
                     ? static_cast<AVCodecID>(opt->video_codec_id)
                     : av_guess_codec(oc->oformat, nullptr, opt->output_file, nullptr, AVMEDIA_TYPE_VIDEO);
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) return Fail(opt, out, ENC_ERR_NO_CODEC, Format("Can't found the codec \"%d\"", int(id)));
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  _OUT_STREAM* os = AddStream(out, st, ctx);
  if (opt->video_codec_tag) st->codecpar->codec_tag = static_cast<uint32_t>(opt->video_codec_tag);
  if ((opt->video_global_header & 1) || (opt->video_global_header == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (opt->video_global_header & 2) ctx->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;

  const int translated = opt_translate_video(opt, codec, ctx, &os->CodecOptions);
  if (translated < 0) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));

  AVRational rate{opt->frame_rate, opt->frame_rate_base > 0 ? opt->frame_rate_base : 1};
  if (rate.num <= 0) rate = AVRational{25, 1};
  if (codec->supported_framerates != nullptr)
    rate = codec->supported_framerates[av_find_nearest_q_idx(rate, codec->supported_framerates)];
  ctx->time_base = av_inv_q(rate);
  ctx->framerate = rate;
  const _OUTPUT_GEOMETRY geometry =
      enc_output_geometry(opt, out->SourceAspect, out->SourceWidth, out->SourceHeight, out->BlackLevel);
  ctx->width = geometry.Width;
  ctx->height = geometry.Height;
  if (geometry.SampleAspect.num > 0) {
    ctx->sample_aspect_ratio = geometry.SampleAspect;
    st->sample_aspect_ratio = ctx->sample_aspect_ratio;
  }
  ctx->pix_fmt = static_cast<AVPixelFormat>(opt_video_pix_fmt(opt, codec));
  if (!ParseRcOverride(opt->rc_override, ctx))
    return Fail(opt, out, ENC_ERR_RC_OVERRIDE, enc_setup_error_text(opt, ENC_ERR_RC_OVERRIDE));
  return 0;
}

int32_t enc_new_audio_stream(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  AVFormatContext* oc = OutputContext(opt);
  if (opt->audio_copy) {
    return Fail(opt, out, ENC_ERR_NEW_STREAM,
                "Stream copy is not possible: the source is decoded, not read from a container.");
  }
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (st == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  AVCodecID id = opt->audio_codec_id != 0
                     ? static_cast<AVCodecID>(opt->audio_codec_id)
                     : av_guess_codec(oc->oformat, nullptr, opt->output_file, nullptr, AVMEDIA_TYPE_AUDIO);
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) return Fail(opt, out, ENC_ERR_NO_CODEC, Format("Can't found the codec \"%d\"", int(id)));
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  _OUT_STREAM* os = AddStream(out, st, ctx);
  if (opt->audio_codec_tag) st->codecpar->codec_tag = static_cast<uint32_t>(opt->audio_codec_tag);
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (opt_translate_audio(opt, codec, &os->CodecOptions) < 0)
    return Fail(opt, out, ENC_ERR_NEW_STREAM, enc_setup_error_text(opt, ENC_ERR_NEW_STREAM));
  const bool many = id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS;
  int channels = opt->audio_channels <= 2 || many ? opt->audio_channels : 2;
  if (channels < 1) channels = 2;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->sample_rate = opt->audio_sample_rate > 0 ? opt->audio_sample_rate : 44100;
  ctx->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  ctx->time_base = AVRational{1, ctx->sample_rate};
  return 0;
}

namespace {

// The frame shape the output's video can be marked with nearest to the one
// asked for (frame_shape, width / height of a frame_width x frame_height
// frame as shown). MPEG-1 marks its samples and MPEG-2 its frame with a code
// from a short table; the other encoders carry any sample aspect.
double MarkableShape(const _ENC_OPTIONS* opt, double frame_shape, int32_t frame_width, int32_t frame_height) {
  const AVOutputFormat* format = opt->out_format;
  if (format == nullptr) format = av_guess_format(nullptr, opt->output_file, nullptr);
  const char* muxer = format != nullptr ? format->name : "";
  // Video CD and Super Video CD players show every picture at 4:3.
  if (std::strcmp(muxer, "vcd") == 0 || std::strcmp(muxer, "svcd") == 0) return 4.0 / 3.0;
  AVCodecID codec = static_cast<AVCodecID>(opt->video_codec_id);
  if (codec == AV_CODEC_ID_NONE && format != nullptr)
    codec = av_guess_codec(format, nullptr, opt->output_file, nullptr, AVMEDIA_TYPE_VIDEO);
  const double square = double(frame_width) / frame_height;
  double best = frame_shape;
  auto nearer = [frame_shape, &best](double shape, bool first) {
    if (first || std::fabs(std::log(shape / frame_shape)) < std::fabs(std::log(best / frame_shape))) best = shape;
  };
  if (codec == AV_CODEC_ID_MPEG2VIDEO) {
    // Square samples, or the frame at 4:3, 16:9 or 2.21:1.
    const double shapes[] = {square, 4.0 / 3.0, 16.0 / 9.0, 2.21};
    for (const double shape : shapes) nearer(shape, shape == shapes[0]);
  } else if (codec == AV_CODEC_ID_MPEG1VIDEO) {
    // The pel aspect ratios (sample height / width) MPEG-1 can mark.
    static const double kPelAspects[] = {1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                         0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
    for (const double pel : kPelAspects) nearer(square / pel, pel == kPelAspects[0]);
  }
  return best;
}

}  // namespace

_OUTPUT_GEOMETRY enc_output_geometry(const _ENC_OPTIONS* opt, double source_aspect, int32_t source_width,
                                     int32_t source_height, int32_t black_level) {
  _OUTPUT_GEOMETRY g;
  const int32_t w = opt->frame_width, h = opt->frame_height;
  g.Width = w + opt->pad_left + opt->pad_right;
  g.Height = h + opt->pad_top + opt->pad_bottom;
  g.CropTop = opt->crop_top;
  g.CropBottom = opt->crop_bottom;
  g.CropLeft = opt->crop_left;
  g.CropRight = opt->crop_right;
  g.PadTop = opt->pad_top;
  g.PadBottom = opt->pad_bottom;
  g.PadLeft = opt->pad_left;
  g.PadRight = opt->pad_right;
  enc_pad_colour(opt->pad_color, &g.PadY, &g.PadU, &g.PadV);
  const bool pads = opt->pad_top || opt->pad_bottom || opt->pad_left || opt->pad_right;
  const bool crops = opt->crop_top || opt->crop_bottom || opt->crop_left || opt->crop_right;
  g.UserShaped = opt->frame_aspect != 0 || pads || crops;
  // The shape of what the crop leaves of the source's picture (needs the
  // picture's size when anything is cut).
  double left_shape = 0.0;
  if (source_aspect > 0 && !crops) {
    left_shape = source_aspect;
  } else if (source_aspect > 0 && source_width > 0 && source_height > 0) {
    const int32_t left_w = source_width - opt->crop_left - opt->crop_right;
    const int32_t left_h = source_height - opt->crop_top - opt->crop_bottom;
    if (left_w > 0 && left_h > 0) left_shape = source_aspect * left_w / source_width * source_height / left_h;
  }
  if (opt->frame_aspect > 0 && w > 0) {
    g.SampleAspect = av_d2q(double(opt->frame_aspect) * h / w, 255);
  } else if (left_shape > 0 && w > 0 && h > 0) {
    // The frame's shape that shows the picture inside the user's bands in
    // that shape, and the nearest one the output can be marked with.
    const double wanted = left_shape * g.Width / w * h / g.Height;
    const double shown = MarkableShape(opt, wanted, g.Width, g.Height);
    // Unmarked samples would be shown square: the picture's shape is given
    // through the sample aspect (and with it the MPEG aspect code).
    g.SampleAspect = av_d2q(shown * g.Height / g.Width, 255);
    // The difference is made up by bands, the picture kept undistorted
    // between them. Shapes within a percent of each other are one shape
    // (the MPEG-1 sample shapes are given to four digits).
    const double ratio = wanted / shown;
    auto even_half = [](double n) { return static_cast<int32_t>(std::lround(n / 4.0)) * 2; };
    if (ratio > 1.01) {
      const int32_t band = even_half(h - h / ratio);
      g.PadTop += band;
      g.PadBottom += band;
    } else if (ratio < 1 / 1.01) {
      const int32_t band = even_half(w - w * ratio);
      g.PadLeft += band;
      g.PadRight += band;
    }
    // Bands of the source's shape are black; the user's keep their colour.
    if (!pads) {
      g.PadY = black_level;
      g.PadU = g.PadV = 128;
    }
  }
  if (g.Width > 0 && g.Height > 0) {
    const double sample = g.SampleAspect.num > 0 && g.SampleAspect.den > 0 ? av_q2d(g.SampleAspect) : 1.0;
    g.DisplayAspect = sample * g.Width / g.Height;
  }
  return g;
}

int32_t enc_open_output(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  opt->error_code = 0;
  out->Target = opt->output_file;
  if (out->Target.empty())
    return Fail(opt, out, ENC_ERR_NO_OUTPUT_NAME, enc_setup_error_text(opt, ENC_ERR_NO_OUTPUT_NAME));
  const AVOutputFormat* fmt = opt->out_format;
  if (fmt == nullptr) fmt = av_guess_format(nullptr, opt->output_file, nullptr);
  if (fmt == nullptr) return Fail(opt, out, ENC_ERR_NO_FORMAT, enc_setup_error_text(opt, ENC_ERR_NO_FORMAT));
  AVFormatContext* oc = nullptr;
  const std::string& write_name = out->Part.Fd() < 0 ? out->Target : out->Part.Name();
  if (const int r = avformat_alloc_output_context2(&oc, fmt, nullptr, write_name.c_str()); r < 0 || oc == nullptr)
    return Fail(opt, out, ENC_ERR_NO_FORMAT, enc_setup_error_text(opt, ENC_ERR_NO_FORMAT),
                ErrorString(r < 0 ? r : AVERROR(ENOMEM)));
  opt->out_ctx[0] = oc;
  opt->out_count = 1;

  const bool want_video = fmt->video_codec != AV_CODEC_ID_NONE || opt->video_copy || opt->video_codec_id != 0;
  const bool want_audio = fmt->audio_codec != AV_CODEC_ID_NONE || opt->audio_copy || opt->audio_codec_id != 0;
  if (want_video && !opt->video_disable && enc_new_video_stream(opt, out) != 0) return opt->error_code;
  if (want_audio && !opt->audio_disable && enc_new_audio_stream(opt, out) != 0) return opt->error_code;
  if (oc->nb_streams == 0) return Fail(opt, out, ENC_ERR_NO_STREAM, enc_setup_error_text(opt, ENC_ERR_NO_STREAM));

  if (opt->timestamp != 0) av_dict_set_int(&oc->metadata, "creation_time", opt->timestamp * 1000000, 0);
  if (!opt->title.empty()) av_dict_set(&oc->metadata, "title", opt->title.c_str(), 0);
  if (!opt->author.empty()) {
    av_dict_set(&oc->metadata, "author", opt->author.c_str(), 0);
    av_dict_set(&oc->metadata, "artist", opt->author.c_str(), 0);
  }
  if (!opt->copyright.empty()) av_dict_set(&oc->metadata, "copyright", opt->copyright.c_str(), 0);
  if (!opt->comment.empty()) av_dict_set(&oc->metadata, "comment", opt->comment.c_str(), 0);

  if ((fmt->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(opt->output_file))
    return Fail(opt, out, ENC_ERR_FILE_NUMBER, enc_setup_error_text(opt, ENC_ERR_FILE_NUMBER));
  if (!(fmt->flags & AVFMT_NOFILE)) {
    if (out->Part.Fd() >= 0) {
      // Written through the open (and locked) temporary file.
      auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
      out->Io = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferSize, 1,
                                                       reinterpret_cast<void*>(static_cast<intptr_t>(out->Part.Fd())),
                                                       nullptr, WriteAll, SeekFile)
                                  : nullptr;
      if (out->Io == nullptr) {
        av_free(buffer);
        const std::string reason = ErrorString(AVERROR(ENOMEM));
        return Fail(opt, out, ENC_ERR_OPEN_FILE, enc_setup_error_text(opt, ENC_ERR_OPEN_FILE) + ": " + reason, reason);
      }
      oc->pb = out->Io;
      oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else if (const int r = avio_open(&oc->pb, write_name.c_str(), AVIO_FLAG_WRITE); r < 0) {
      const std::string reason = ErrorString(r);
      return Fail(opt, out, ENC_ERR_OPEN_FILE, enc_setup_error_text(opt, ENC_ERR_OPEN_FILE) + ": " + reason, reason);
    }
  }
  // Left to itself the muxer writes every packet or pack out as it comes
  // (an output context asks for no least write): an MPEG-2 title took some
  // eleven thousand small writes. Nothing reads the file before it is
  // finished, so the packets gather in the output buffer; a write error
  // still surfaces, at the next full buffer or at the end.
  oc->flush_packets = 0;
  if (oc->pb != nullptr) oc->pb->min_packet_size = oc->pb->buffer_size;
  if (opt->mux_packet_size > 0) oc->packet_size = static_cast<unsigned>(opt->mux_packet_size);
  if (opt->mux_max_delay >= 0) oc->max_delay = static_cast<int>(opt->mux_max_delay * 1000000);
  // An AVI keeps no time stamps: its chunks follow each other from the file's
  // start, and the muxer fills a gap in the video's with empty chunks. The
  // shift that would lift the audio encoder's priming (stamps below zero)
  // moves the video's stamps up by a frame after the first, and its empty
  // chunk would hold the first picture for two periods.
  if (std::strcmp(oc->oformat->name, "avi") == 0) oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  return 0;
}

int32_t enc_setup_streams(_ENC_OPTIONS* opt, _ENC_OUTPUT* out, int32_t source_width, int32_t source_height,
                          AVPixelFormat source_format) {
  AVFormatContext* oc = OutputContext(opt);
  for (_OUT_STREAM* os : out->Streams) {
    AVCodecContext* ctx = os->Codec;
    os->Packet = av_packet_alloc();
    if (os->Packet == nullptr)
      return Fail(opt, out, ENC_ERR_NEW_STREAM, "Can't alloc memory.", ErrorString(AVERROR(ENOMEM)));
    if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
      // The decoded PCM is 16-bit interleaved stereo at 44.1 kHz; the
      // resampler gives the encoder its own rate, layout and sample format,
      // and stretches the audio to keep it on the clock.
      os->Fifo = av_audio_fifo_alloc(ctx->sample_fmt, ctx->ch_layout.nb_channels, 4096);
      if (os->Fifo == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, "Could not initialize output stream!");
      os->AudioResample = 1;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      int r = swr_alloc_set_opts2(&os->AudioResampleContext, &ctx->ch_layout, ctx->sample_fmt, ctx->sample_rate,
                                  &stereo, AV_SAMPLE_FMT_S16, 44100, 0, nullptr);
      if (r >= 0) r = swr_init(os->AudioResampleContext);
      if (r < 0) return Fail(opt, out, ENC_ERR_RESAMPLER, enc_setup_error_text(opt, ENC_ERR_RESAMPLER), ErrorString(r));
    } else if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
      const int32_t w = ctx->width, h = ctx->height;
      os->SourceWidth = source_width;
      os->SourceHeight = source_height;
      os->SourceFormat = source_format;
      const _OUTPUT_GEOMETRY geometry =
          enc_output_geometry(opt, out->SourceAspect, out->SourceWidth, out->SourceHeight, out->BlackLevel);
      os->CropTop = geometry.CropTop;
      os->CropLeft = geometry.CropLeft;
      os->CropBottom = geometry.CropBottom;
      os->CropRight = geometry.CropRight;
      os->PadTop = geometry.PadTop;
      os->PadBottom = geometry.PadBottom;
      os->PadLeft = geometry.PadLeft;
      os->PadRight = geometry.PadRight;
      os->PadY = geometry.PadY;
      os->PadU = geometry.PadU;
      os->PadV = geometry.PadV;
      const bool crops = os->CropTop || os->CropBottom || os->CropLeft || os->CropRight;
      const bool pads = os->PadTop || os->PadBottom || os->PadLeft || os->PadRight;
      const bool same_format = source_format == ctx->pix_fmt;
      if (same_format && w == source_width && h == source_height && !crops && !pads) {
        // direct
      } else if (same_format && !pads && source_width - os->CropLeft - os->CropRight == w &&
                 source_height - os->CropTop - os->CropBottom == h) {
        os->VideoCrop = 1;
      } else if (same_format && !crops && source_width + os->PadLeft + os->PadRight == w &&
                 source_height + os->PadTop + os->PadBottom == h) {
        os->VideoPad = 1;
      } else {
        os->VideoResample = 1;
      }
      if (os->VideoPad || os->VideoResample) {
        os->PictTmp = av_frame_alloc();
        if (os->PictTmp == nullptr) return Fail(opt, out, ENC_ERR_NEW_STREAM, "Can't alloc memory - 1.");
        os->PictTmp->format = ctx->pix_fmt;
        os->PictTmp->width = w;
        os->PictTmp->height = h;
        if (const int r = av_frame_get_buffer(os->PictTmp, 0); r < 0)
          return Fail(opt, out, ENC_ERR_NEW_STREAM,
                      os->VideoPad ? "Can't alloc memory - 1." : "Can't alloc memory - 2.", ErrorString(r));
      }
      if (ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2) || opt->pass == 1 || opt->pass == 2) {
        const std::string log = enc_pass_log_name(opt, os->Index);
        // The name is never cut: a cut name would be another file.
        if (log.size() >= OPT_TEXT_SIZE)
          return Fail(opt, out, ENC_ERR_LOG_FILE, enc_setup_error_text(opt, ENC_ERR_LOG_FILE),
                      Format("%s: the name is longer than %d bytes", log.c_str(), OPT_TEXT_SIZE - 1));
        auto failed_open = [&] {
          const std::string reason = log + ": " + std::strerror(errno);
          return Fail(opt, out, ENC_ERR_LOG_FILE, enc_setup_error_text(opt, ENC_ERR_LOG_FILE), reason);
        };
        os->LogName = log;
        if (opt->pass == 1) {
          // Never through a link or into another name of a file: a new file
          // that replaces the name only when the pass is complete.
          sylvo_files::RemoveStaleTemporaries(log);
          if (const int error = os->LogPart.Create(log); error != 0) {
            errno = error;
            return failed_open();
          }
          const int fd = fcntl(os->LogPart.Fd(), F_DUPFD_CLOEXEC, 0);
          os->LogFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
          if (os->LogFile == nullptr) {
            if (fd >= 0) close(fd);
            return failed_open();
          }
        } else {
          // Read as the first pass left it: a link in its place is not
          // followed, and a pipe does not hold the conversion up.
          const int fd = open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) return failed_open();
          struct stat st {};
          if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int error = !S_ISREG(st.st_mode) ? (S_ISDIR(st.st_mode) ? EISDIR : EINVAL) : errno;
            close(fd);
            errno = error;
            return failed_open();
          }
          FILE* f = fdopen(fd, "r");
          if (f == nullptr) {
            close(fd);
            return failed_open();
          }
          os->StatsDevice = st.st_dev;
          os->StatsInode = st.st_ino;
          std::fseek(f, 0, SEEK_END);
          const long size = std::ftell(f);
          std::fseek(f, 0, SEEK_SET);
          os->StatsIn = size >= 0 ? static_cast<char*>(av_malloc(static_cast<size_t>(size) + 1)) : nullptr;
          if (os->StatsIn == nullptr) {
            const int error = size < 0 ? errno : ENOMEM;
            std::fclose(f);
            return Fail(opt, out, ENC_ERR_LOG_BUFFER, enc_setup_error_text(opt, ENC_ERR_LOG_BUFFER),
                        log + ": " + std::strerror(error));
          }
          const size_t got = std::fread(os->StatsIn, 1, static_cast<size_t>(size), f);
          os->StatsIn[got] = '\0';
          std::fclose(f);
          ctx->stats_in = os->StatsIn;
        }
      }
    }
    os->EncodingNeeded = 1;
  }

  for (_OUT_STREAM* os : out->Streams) {
    AVCodecContext* ctx = os->Codec;
    const AVCodec* codec = ctx->codec;  // a failed open forgets it
    if (const int r = avcodec_open2(ctx, codec, &os->CodecOptions); r < 0)
      return Fail(opt, out, ENC_ERR_CODEC_OPEN,
                  Format("Error while opening codec \"%s\"  - maybe incorrect parameters such as bit_rate, rate, "
                         "width or height",
                         codec != nullptr ? codec->name : avcodec_get_name(ctx->codec_id)),
                  ErrorString(r));
    // Options the encoder did not take were logged by the translation.
    av_dict_free(&os->CodecOptions);
    const uint32_t tag = os->Stream->codecpar->codec_tag;
    if (const int r = avcodec_parameters_from_context(os->Stream->codecpar, ctx); r < 0)
      return Fail(opt, out, ENC_ERR_CODEC_OPEN, enc_setup_error_text(opt, ENC_ERR_CODEC_OPEN), ErrorString(r));
    if (tag) os->Stream->codecpar->codec_tag = tag;
    // The encoder's buffer figures (VBV size) go to the muxer with the stream.
    for (int i = 0; i < ctx->nb_coded_side_data; ++i) {
      const AVPacketSideData& sd = ctx->coded_side_data[i];
      uint8_t* data = av_stream_new_side_data(os->Stream, sd.type, sd.size);
      if (data == nullptr) return Fail(opt, out, ENC_ERR_CODEC_OPEN, "Can't alloc memory.");
      std::memcpy(data, sd.data, sd.size);
    }
    os->Stream->time_base = ctx->time_base;
    if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) os->Stream->avg_frame_rate = ctx->framerate;
    // An AVI's audio plays from the file's start (no stamps shift it), so
    // the encoder's priming would make it late by its length: the audio's
    // stamps begin after the priming instead, and the conversion's start
    // drops the samples the priming takes the place of.
    if (ctx->codec_type == AVMEDIA_TYPE_AUDIO && ctx->initial_padding > 0 && std::strcmp(oc->oformat->name, "avi") == 0)
      os->SyncOpts = ctx->initial_padding;
    opt->extra_bytes += ctx->extradata_size;
  }

  AVDictionary* mux = nullptr;
  if (opt->mux_rate > 0 && HasPrivateOption(oc->oformat, "muxrate")) av_dict_set_int(&mux, "muxrate", opt->mux_rate, 0);
  if (opt->mux_preload > 0 && HasPrivateOption(oc->oformat, "preload"))
    av_dict_set_int(&mux, "preload", static_cast<int64_t>(opt->mux_preload * 1000000), 0);
  const int written = avformat_write_header(oc, &mux);
  av_dict_free(&mux);
  if (written < 0)
    return Fail(opt, out, ENC_ERR_HEADER, enc_setup_error_text(opt, ENC_ERR_HEADER), ErrorString(written));
  out->HeaderWritten = true;
  return 0;
}

void enc_close_output(_ENC_OPTIONS* opt, _ENC_OUTPUT* out) {
  for (_OUT_STREAM* os : out->Streams) {
    if (os->LogFile) std::fclose(os->LogFile);
    av_audio_fifo_free(os->Fifo);
    av_frame_free(&os->PictTmp);
    av_frame_free(&os->View);
    av_buffer_pool_uninit(&os->PicturePool);
    if (os->Converted) av_freep(&os->Converted[0]);
    av_freep(&os->Converted);
    sws_freeContext(os->ResampleContext);
    swr_free(&os->AudioResampleContext);
    av_packet_free(&os->Packet);
    av_dict_free(&os->CodecOptions);
    if (os->Codec) os->Codec->stats_in = nullptr;  // ours, freed below
    avcodec_free_context(&os->Codec);
    av_freep(&os->StatsIn);
    delete os;
  }
  out->Streams.clear();
  opt_close_outputs(opt);
  // The byte stream is ours (the contexts above only borrowed it); the
  // temporary file stays open and locked until enc_release_temporary.
  if (out->Io != nullptr) {
    av_freep(&out->Io->buffer);
    avio_context_free(&out->Io);
  }
}
