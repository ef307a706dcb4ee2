// The conversion driver loop: gathers the checked clips into ranges, sets
// the output up, pulls decoded frames range by range and hands them to the
// output streams, reports to the clip window, and finishes or discards the
// output file.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "common/clock_text.h"
#include "common/settings_records.h"
#include "encoder/clip_ranges.h"
#include "encoder/conversion_sink.h"
#include "encoder/convert_clock.h"
#include "encoder/frame_output.h"
#include "encoder/options.h"
#include "encoder/output_setup.h"
#include "engine/engine.h"
#include "host/hooks.h"

namespace {

constexpr int kSeekTries = 1000;
// Frames a range may come short of its end at the end of the data: the
// rounding of its last picture to the output rate.
constexpr int kLastPictureSlack = 2;

AVPixelFormat FormatOfChroma(int32_t chroma_format) {
  switch (chroma_format) {
    case 2: return AV_PIX_FMT_YUV422P;
    case 3: return AV_PIX_FMT_YUV444P;
    default: return AV_PIX_FMT_YUV420P;
  }
}

void Send(ConversionSink* w, uint32_t message, intptr_t wparam, intptr_t lparam) {
  w->SendClipMessage(message, wparam, lparam);
}

// The frames of the ranges from index `from` on, plus `base`.
int64_t FramesAfter(const std::vector<int32_t>& expected, size_t from, int64_t base) {
  for (size_t i = from; i < expected.size(); ++i) base += expected[i];
  return base;
}

// What ended the frame loop early, said in the final text.
std::string Shortfalls(const _CONVERT_OUTCOME& o) {
  std::string text;
  char line[256];
  if (o.DamageSkipped > 0) {
    std::snprintf(line, sizeof line, "; unreadable data skipped: %d sectors", o.DamageSkipped);
    text += line;
  }
  if (o.DataMissing > 0) {
    std::snprintf(line, sizeof line, "; data missing from the VOB files skipped: %d sectors", o.DataMissing);
    text += line;
  }
  if (o.RangesSkipped > 0) {
    std::snprintf(line, sizeof line, "; %d clip(s) could not be reached", o.RangesSkipped);
    text += line;
  }
  if (o.RangesShort > 0)
    text += "; the source's data ended at " + ClockText(o.DataEndedAt) + " of " + ClockText(o.DataWantedTo);
  if (o.AudioUndecodable) text += "; the audio track's format cannot be decoded: its sound is silent";
  return text;
}

// The failure of a conversion that could not get memory for a picture (the
// decoder's, the deinterlacer's or the encoder's); its reason is the system's.
constexpr const char* kOutOfMemory = "Could not convert: out of memory.";

// The codec library's text for an error code.
std::string ErrorString(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, text, sizeof text);
  return text;
}

void LogLine(ConversionSink::LogCallback log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLine(ConversionSink::LogCallback log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log(nullptr, AV_LOG_ERROR, format, args);
  va_end(args);
}

// The window's log callback for the frames' messages; read by
// FramesLogCallback on whichever thread logs.
std::atomic<ConversionSink::LogCallback> g_frames_log{nullptr};

// From the first frame on, the library logs per packet and per frame (down
// to trace lines of the muxer for every packet): only the levels the
// library itself would print reach the window's callback, so that the log
// of a long conversion stays the size of what would otherwise have been
// printed on the terminal.
void FramesLogCallback(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  if (ConversionSink::LogCallback log = g_frames_log.load()) log(context, level, format, args);
}

// The codec library's log goes to the window's callback from the first
// codec opened to the trailer and the codecs' release, whatever the way out;
// the callback the window had before is put back at the end. Declared before
// the run's state, so that it outlives the codecs that may still log while
// they are closed.
class LogRouting {
 public:
  explicit LogRouting(const ConversionSink* window) : window_(window) {
    if (window_->CodecLogCallback) av_log_set_callback(window_->CodecLogCallback);
  }
  ~LogRouting() {
    if (window_->CodecLogCallback)
      av_log_set_callback(window_->SavedLogCallback ? window_->SavedLogCallback : av_log_default_callback);
  }
  LogRouting(const LogRouting&) = delete;
  LogRouting& operator=(const LogRouting&) = delete;

  // The codecs are open and the header is written: every message of the
  // set-up was kept; from here on the frames' log is kept by level.
  void FramesBegin() {
    if (!window_->CodecLogCallback) return;
    g_frames_log.store(window_->CodecLogFramesCallback ? window_->CodecLogFramesCallback : window_->CodecLogCallback);
    av_log_set_callback(FramesLogCallback);
  }

 private:
  const ConversionSink* window_;
};

// The state of one run, released in one place whatever the way out.
struct Run {
  ConversionSink* window;
  _ENC_OPTIONS* opt;
  _ENC_OUTPUT out;
  std::vector<ClipRange> ranges;
  std::vector<uint8_t> preview[3];
  _FRAME_INFO preview_frame{};
  AVFrame* picture = nullptr;

  ~Run() {
    src_set_streaming(0);
    enc_close_output(opt, &out);
    av_frame_free(&picture);
    // A run that did not finish leaves no file behind (and an existing file
    // of the target's name as it was).
    enc_release_temporary(&out);
    window->ConvertPicture = nullptr;
    window->ConvertRunning = 0;
    window->PreviewReady = 1;
  }
};

// Ends a run that failed: the box with the text, and the system's reason
// (when there is one) in the codec log beside it. counts: what was done
// before the failure (frames written, the total), kept in the outcome.
_CONVERT_OUTCOME Failed(ConversionSink* w, const std::string& text, bool show, const std::string& reason = "",
                        const _CONVERT_OUTCOME& counts = {}) {
  _CONVERT_OUTCOME o = counts;
  o.Result = CONVERT_FAILED;
  o.Text = text;
  if (!reason.empty() && w->CodecLogCallback != nullptr) {
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // A text that already says why stands alone.
    if (line.find(reason) == std::string::npos) line += " (" + reason + ")";
    LogLine(w->CodecLogCallback, "%s\n", line.c_str());
  }
  if (show) w->WorkerMessageBox(text.c_str(), MB_OK, "ERROR");
  return o;
}

// Refuses a target that would replace one of the source's files or a pass
// log, or that is no file at all; before anything is decoded or written.
std::string RefusedTarget(const ConversionSink* w, const _ENC_OPTIONS* opt) {
  const std::string target = opt->output_file;
  if (target.back() == '/') return "The output file '" + target + "' names a folder, not a file.";
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "The output file '" + target + "' is a folder.";
  // A pipe, a device or a socket would be replaced by a regular file (or, by
  // a tool that writes through the name, fed with the video): never, whatever
  // the answer to the question. A link to a regular file is a file.
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)                         ? "a named pipe"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                    : "a special file";
    return "The output file '" + target + "' is " + kind + ", not a regular file.";
  }
  std::vector<std::string> inputs = w->Source.Files;
  if (!w->Source.IfoPath.empty()) inputs.push_back(w->Source.IfoPath);
  if (enc_is_source_file(target, inputs)) return "The output file '" + target + "' is one of the source files.";
  if (enc_is_title_set_file(target, w->Source.IfoPath))
    return "The output file '" + target + "' is a file of the source's title set.";
  for (int32_t index = 0; index < 2; ++index)
    if (enc_same_file(target, enc_pass_log_name(opt, index)))
      return "The output file '" + target + "' is a pass statistics file.";
  // A name the file system cannot take is refused now, not after the whole
  // conversion when the finished file is renamed.
  if (const int error = sylvo_files::CheckNameLength(target); error != 0)
    return enc_setup_error_text(opt, ENC_ERR_OPEN_FILE) + ": " + std::strerror(error);
  return "";
}

// Why the output could not be made: the system's text, except that "No such
// file or directory" for a file about to be made means its folder is
// missing, which is what the user must mend.
std::string MissingFolderReason(const std::string& target, int error) {
  if (error != ENOENT && error != ENOTDIR) return std::strerror(error);
  const std::string folder = sylvo_files::FolderOf(target);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return "the output folder '" + folder + "' does not exist";
  if (!S_ISDIR(st.st_mode)) return "the output folder '" + folder + "' is not a folder";
  return std::strerror(error);
}

// An existing file is replaced only when the user says so. False: the user
// kept it (nothing is to be written).
bool ReplaceAllowed(ConversionSink* w, const std::string& target, bool* exists) {
  struct stat st {};
  *exists = lstat(target.c_str(), &st) == 0;
  if (!*exists) return true;
  if (w->Unattended) return w->ReplaceExisting;
  const std::string question = target + " already exists. Replace it?";
  return w->WorkerMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION, "Confirm") == IDYES;
}

// target with "_n" before its extension: movie.mpg gives movie_1.mpg.
std::string NumberedName(const std::string& target, int n) {
  const size_t slash = target.rfind('/');
  const size_t point = target.rfind('.');
  const bool has_extension = point != std::string::npos && (slash == std::string::npos || point > slash + 1);
  const std::string stem = has_extension ? target.substr(0, point) : target;
  return stem + "_" + std::to_string(n) + (has_extension ? target.substr(point) : "");
}

// The finished output, whose target another file took while it was
// converted, takes the first free name of the target's form beside it (never
// replacing anything: a name taken in the meantime moves it on to the
// next). Returns 0 with the name in *kept_as, or the error.
int32_t KeepBeside(_ENC_OUTPUT* out, const std::string& target, std::string* kept_as) {
  constexpr int kNamesTried = 10000;
  for (int n = 1; n <= kNamesTried; ++n) {
    const std::string name = NumberedName(target, n);
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0) continue;
    out->Part.Retarget(name);
    const int32_t r = enc_finish_output(out);
    if (r == AVERROR(EEXIST)) continue;
    if (r == 0) *kept_as = name;
    return r;
  }
  out->ErrorReason = std::strerror(EEXIST);
  return AVERROR(EEXIST);
}

}  // namespace

int32_t enc_pass_hook(ConversionSink*, int32_t, int32_t, int32_t, int32_t) { return 0; }

_CONVERT_OUTCOME enc_run_conversion(ConversionSink* window) {
  LogRouting log_routing(window);
  Run run{window, window->Options, {}, {}, {}, {}, nullptr};
  _ENC_OPTIONS* opt = run.opt;
  if (opt == nullptr) return Failed(window, "No option record.", false);

  // 1. Ranges. 2. Preview planes.
  window->GatherCheckedClips(&run.ranges);
  const int32_t pw = std::max(window->Convert.FrameWidth, 2), ph = std::max(window->Convert.FrameHeight, 2);
  for (auto& plane : run.preview) plane.assign(static_cast<size_t>(pw) * static_cast<size_t>(ph), 0);
  run.preview_frame.Y = run.preview[0].data();
  run.preview_frame.Cb = run.preview[1].data();
  run.preview_frame.Cr = run.preview[2].data();

  // 3. Output set-up, written under a temporary name beside the target.
  enc_prepare_options(opt);
  if (opt->output_file[0] == '\0') {
    opt->error_code = ENC_ERR_NO_OUTPUT_NAME;
    return Failed(window, enc_setup_error_text(opt, ENC_ERR_NO_OUTPUT_NAME), true);
  }
  if (std::string refused = RefusedTarget(window, opt); !refused.empty()) {
    opt->error_code = ENC_ERR_OPEN_FILE;
    return Failed(window, refused, true);
  }
  bool target_exists = false;
  if (!ReplaceAllowed(window, opt->output_file, &target_exists)) {
    _CONVERT_OUTCOME kept;
    kept.Result = CONVERT_SKIPPED;
    kept.Text = std::string("Not converted: ") + opt->output_file + " already exists and was kept.";
    return kept;
  }
  run.out.ReplaceTarget = target_exists;
  // What killed conversions to this target left behind goes first.
  enc_remove_stale_temporaries(opt->output_file);
  if (const int error = enc_create_temporary(&run.out, opt->output_file); error != 0) {
    opt->error_code = ENC_ERR_OPEN_FILE;
    const std::string reason = MissingFolderReason(opt->output_file, error);
    return Failed(window, enc_setup_error_text(opt, ENC_ERR_OPEN_FILE) + ": " + reason, true, reason);
  }
  // A file that takes the target's name while this one is converted never
  // costs the finished output: it is kept for another name (step 7).
  run.out.Part.KeepWhenTargetTaken();
  // An output the user did not shape keeps the source's: marked with its
  // display aspect, letterboxed in bands as black as the preview's.
  run.out.SourceAspect = window->Source.DisplayAspect;
  run.out.SourceWidth = dec_get_width();
  run.out.SourceHeight = dec_get_height();
  run.out.BlackLevel = LumaBlackLevel(window->Source);
  if (enc_open_output(opt, &run.out) != 0) return Failed(window, run.out.ErrorText, true, run.out.ErrorReason);

  // 4. Streams, codecs, header.
  const AVPixelFormat source_format = FormatOfChroma(window->Source.ChromaFormat);
  const int32_t setup = enc_setup_streams(opt, &run.out, dec_get_width(), dec_get_height(), source_format);
  if (setup != 0) return Failed(window, run.out.ErrorText, true, run.out.ErrorReason);
  log_routing.FramesBegin();
  LastEngineError[0] = '\0';
  AVFormatContext* oc = opt->out_ctx[0];

  // 5. Totals: the frames each range will write, and their sum.
  const int32_t rate_index = window->Source.FrameRateIndex;
  std::vector<int32_t> expected;
  for (const ClipRange& r : run.ranges) expected.push_back(ClipRangeFrames(r, rate_index));
  _CONVERT_OUTCOME outcome;
  outcome.TotalFrames = static_cast<int32_t>(std::min<int64_t>(FramesAfter(expected, 0, 0), INT32_MAX));
  Send(window, WM_CLIP_RANGE, 0, outcome.TotalFrames);
  const int32_t title_frames = SecondsToFrames(rate_index, window->Source.Duration);
  window->ConvertClock = 0;
  // Frames the clock has counted: each time is worked out from the count.
  int64_t clock_frames = 0;
  window->ConvertPicture = nullptr;
  window->AudioStartPending = 1;
  const double frame_rate = dec_frame_rate(rate_index);
  run.picture = av_frame_alloc();
  if (run.picture == nullptr) return Failed(window, "Can't alloc memory.", true, "", outcome);

  // 6. The ranges. From here on a failure keeps the counts of what was done.
  if (!window->TitleLoaded) return Failed(window, "The title is not loaded.", true, "", outcome);
  bool stopped = false;
  std::string write_error, write_reason;
  // Pictures lost for want of memory end the run: none may go missing unsaid.
  const int32_t memory_failures = dec_memory_failures();
  window->CurrentSector = run.ranges.empty() ? 0 : run.ranges[0].Clip.StartSector;
  enc_pass_hook(window, 1, 0, 0, window->CurrentSector);
  window->ConvertRunning = 1;
  int32_t position = 0;
  // Announces a new total (the gauge starts again from 0, so the frames
  // done are told again).
  auto retotal = [&](int64_t total) {
    outcome.TotalFrames = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    Send(window, WM_CLIP_RANGE, 0, outcome.TotalFrames);
    if (outcome.FramesDone > 0) Send(window, WM_CLIP_PROGRESS, outcome.FramesDone, position);
  };
  // The engine closes its session where the data ends: a range after one
  // that got there opens it again.
  bool engine_closed = false;
  for (size_t ri = 0; ri < run.ranges.size() && window->ConvertRunning == 1; ++ri) {
    const ClipRange& range = run.ranges[ri];
    if (engine_closed && !window->StopRequested.load()) {
      window->SetTitleLoaded(window->ReopenSession());
      engine_closed = false;
    }
    window->CurrentSector = range.Clip.StartSector;
    // The seek streams already, so that damage where the range begins is
    // skipped rather than failing the range. A seek that reached no picture
    // read on as far as it could: a second seek from the same sector reads
    // the same again (and, with a subtitle track, reads back before it
    // again), so a new try starts only where the reading got past it inside
    // the range, and the tries end where it did not.
    for (int tries = 0; tries < kSeekTries && !window->StopRequested.load(); ++tries) {
      window->SetTitleLoaded(dec_seek_streaming(window->CurrentSector));
      if (window->TitleLoaded) break;
      const int32_t reached = src_get_position();
      if (reached <= window->CurrentSector || reached > range.Clip.EndSector) break;
      window->CurrentSector = reached;
    }
    if (dec_memory_failures() != memory_failures)
      return Failed(window, kOutOfMemory, true, std::strerror(ENOMEM), outcome);
    if (!window->TitleLoaded) {
      outcome.DamageSkipped += src_get_skipped_sectors() - src_get_missing_sectors();
      outcome.DataMissing += src_get_missing_sectors();
      ++outcome.RangesSkipped;
      if (window->StopRequested.load()) {
        stopped = true;
        break;
      }
      continue;
    }
    for (_OUT_STREAM* os : run.out.Streams)
      if (os->Codec->codec_type == AVMEDIA_TYPE_AUDIO) enc_reset_audio(os);
    // A range that runs to the end of the title goes on until the data ends;
    // its expected frames are only an estimate from the title's duration.
    const int32_t range_frames = expected[ri];
    const int32_t start_frame = SecondsToFrames(rate_index, range.Start);
    outcome.RangeFrames += range_frames;
    int32_t j = 0;
    bool data_ended = false;
    for (; window->TitleLoaded && window->ConvertRunning == 1 && (range.ToEnd || j < range_frames); ++j) {
      if (j > 0 && window->StopRequested.load()) break;
      _FRAME_INFO frame{};
      int32_t w = 0, h = 0, values = 0;
      int16_t* pcm = nullptr;
      window->SetTitleLoaded(dec_get_frame(&frame, &w, &h, &pcm, &values));
      if (dec_memory_failures() != memory_failures)
        return Failed(window, kOutOfMemory, true, std::strerror(ENOMEM), outcome);
      if (!window->TitleLoaded) {
        data_ended = true;
        break;
      }
      // Past the estimate the total grows with the range, a second at a
      // time, so that the gauge never runs over.
      if (outcome.FramesDone >= outcome.TotalFrames)
        retotal(int64_t(outcome.FramesDone) + int64_t(std::ceil(frame_rate)) + FramesAfter(expected, ri + 1, 0));
      const bool audio_only = dec_get_mode() == DEC_MODE_AUDIO || frame.Y == nullptr;

      AVFrame* picture = run.picture;
      av_frame_unref(picture);
      if (!audio_only) {
        if (av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr) < 0) {
          char text[128];
          std::snprintf(text, sizeof text, "Invalid picture size %dx%d.", w, h);
          return Failed(window, text, true, "", outcome);
        }
        picture->format = source_format;
        picture->width = w;
        picture->height = h;
        int sx = 1, sy = 1;
        av_pix_fmt_get_chroma_sub_sample(source_format, &sx, &sy);
        picture->data[0] = frame.Y;
        picture->data[1] = frame.Cb;
        picture->data[2] = frame.Cr;
        picture->linesize[0] = w;
        picture->linesize[1] = picture->linesize[2] = (w + (1 << sx) - 1) >> sx;
        picture->pts = window->ConvertClock;
        window->ConvertPicture = picture;
      }
      uint8_t* deinterlaced = audio_only ? nullptr : enc_preprocess_picture(opt, picture);
      // (Deinterlacing gives no picture only when memory ran out.)
      if (!audio_only && opt->deinterlace && deinterlaced == nullptr)
        return Failed(window, kOutOfMemory, true, std::strerror(ENOMEM), outcome);
      // The decoder's own planes go to the encoder by reference.
      if (!audio_only && deinterlaced == nullptr) enc_reference_decoded_picture(picture);

      if (values > 0 && pcm != nullptr && opt->audio_volume != 256) {
        for (int32_t i = 0; i < values; ++i) {
          const int32_t s = (pcm[i] * opt->audio_volume + 128) >> 8;
          pcm[i] = static_cast<int16_t>(std::clamp(s, -32768, 32767));
        }
      }
      int r = 0;
      for (_OUT_STREAM* os : run.out.Streams) {
        if (os->Codec->codec_type == AVMEDIA_TYPE_VIDEO) {
          if (audio_only) continue;
          // The engine says of each picture whether its even rows hold it
          // all; a deinterlaced copy is another picture.
          os->OddRowsInterpolated = frame.OddRowsInterpolated && deinterlaced == nullptr ? 1 : 0;
          int32_t size = 0;
          r = enc_video_out(opt, oc, &size, picture, os, window->ConvertClock);
        } else if (os->Codec->codec_type == AVMEDIA_TYPE_AUDIO) {
          r = enc_audio_out(opt, oc, 2 * values, pcm, os, window->ConvertClock, &window->AudioStartPending);
        }
        if (r < 0) break;
      }
      av_free(deinterlaced);
      if (r < 0) {
        write_reason = ErrorString(r);
        write_error = r == AVERROR(ENOMEM) ? kOutOfMemory : "Could not write the output file: " + write_reason;
        break;
      }
      window->ConvertClock = ConvertClockAt(++clock_frames, rate_index);
      // Only the frames the window is shown are scaled for the preview.
      const int32_t interval = window->Convert.PreviewInterval;
      if (interval > 0 && !audio_only && j % interval == 0) {
        window->ScaleFrame(frame, w, h, &run.preview_frame);
        char text[128];
        std::snprintf(text, sizeof text, "Converting frame %d / %d", outcome.FramesDone, outcome.TotalFrames);
        Send(window, WM_CLIP_FRAME, reinterpret_cast<intptr_t>(&run.preview_frame), reinterpret_cast<intptr_t>(text));
      }
      ++outcome.FramesDone;
      position = SliderPosition(j + 1.0 + start_frame, title_frames);
      Send(window, WM_CLIP_PROGRESS, outcome.FramesDone, position);
    }
    // Every sector skipped from the range's seek on (the count survives the
    // session's close at the end of the data). A range cut short by skipped
    // damage says so through the count, not as a source that ended early.
    // (Sectors no VOB file holds are told apart from unreadable ones.)
    const int32_t skipped = src_get_skipped_sectors();
    outcome.DamageSkipped += skipped - src_get_missing_sectors();
    outcome.DataMissing += src_get_missing_sectors();
    if (!write_error.empty()) break;
    if (data_ended) {
      engine_closed = true;
      // Data that ends before the range does is missing when the source
      // never got through the title's data (a cut file): the pictures the
      // title's end or the range's frames still called for, beyond the
      // rounding of the last picture, were never there. Data that ends at
      // the title's end is the title's (its tables may promise a little
      // more, and skipped damage cost pictures, whose count is said).
      // Where the data ended on the title's time line: no earlier than the
      // frames written from the range's start reach, and no earlier than
      // the clip window places the sector where it ended.
      double ended_at = range.Start + j / frame_rate;
      const int32_t end_sector = src_get_end_sector();
      const int32_t title_index = window->Source.TitleIndex;
      if (end_sector >= 0 && title_index >= 0 && title_index < src_titles.Count && src_titles.Items)
        ended_at =
            std::max(ended_at, TitleSectorToTime(&src_titles.Items[title_index], window->Source.Duration, end_sector));
      ended_at = std::min(ended_at, range.End);
      const bool short_of_range =
          range.ToEnd ? ended_at + kLastPictureSlack / frame_rate < range.End : j + kLastPictureSlack < range_frames;
      if (!src_reached_title_end() && short_of_range && !window->StopRequested.load()) {
        if (outcome.RangesShort++ == 0) {
          outcome.DataEndedAt = ended_at;
          outcome.DataWantedTo = range.End;
        }
      } else if (range.ToEnd || skipped > 0) {
        // The range wrote what the title holds: the total follows it, so
        // the gauge ends full.
        outcome.RangeFrames += j - range_frames;
        const int64_t total = int64_t(outcome.FramesDone) + FramesAfter(expected, ri + 1, 0);
        if (total != outcome.TotalFrames) retotal(total);
      }
    }
    if (window->StopRequested.load()) {
      stopped = true;
      break;
    }
  }
  if (!write_error.empty()) return Failed(window, write_error, true, write_reason, outcome);
  const std::string target = opt->output_file;
  // How much a stop left converted: the time the frames written last, of
  // the time the ranges were to convert.
  double planned = 0;
  for (const ClipRange& r : run.ranges) planned += std::max(r.End - r.Start, 0.0);
  const double converted = outcome.FramesDone / frame_rate;
  const std::string stop_text = "Stopped at " + ClockText(converted) + " of " + ClockText(std::max(planned, converted));
  auto stopped_without_file = [&](const std::string& what) {
    outcome.Result = CONVERT_STOPPED;
    outcome.Text = stop_text + "; " + what;
    Send(window, WM_CLIP_STATE, CLIP_STATE_DONE, reinterpret_cast<intptr_t>(outcome.Text.c_str()));
    return outcome;
  };
  if (outcome.FramesDone == 0) {
    if (stopped)
      return stopped_without_file(target_exists ? "nothing was written, " + target + " was kept as it was"
                                                : "nothing was written");
    // An output without a single frame is no conversion: the target stays as it was.
    std::string text = "Nothing was converted";
    text += outcome.RangesSkipped > 0 ? ": no clip could be reached." : ".";
    return Failed(window, text, true, "", outcome);
  }

  // 7. Drain the encoders, then the trailer; the file takes its name only
  // once it is complete and on disk.
  auto not_written = [&](const std::string& reason) {
    return Failed(window, "Could not write the output file: " + reason, true, reason, outcome);
  };
  for (_OUT_STREAM* os : run.out.Streams) {
    const int r = enc_flush_stream(opt, oc, os);
    if (r < 0) return not_written(ErrorString(r));
  }
  if (const int r = av_write_trailer(oc); r < 0) return not_written(ErrorString(r));
  // The user agreed to replace a complete file with a complete conversion:
  // the part a stop left replaces it only when the user says so again,
  // knowing how much it holds. Nobody there to ask: the file is kept.
  if (stopped && run.out.ReplaceTarget) {
    bool replace = false;
    if (!window->Unattended) {
      const std::string question =
          stop_text + ". Replace the existing " + target + " with the part converted? No keeps that file as it was.";
      replace = window->WorkerMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION, "Confirm") == IDYES;
    }
    // (The temporary file goes with the run.)
    if (!replace) return stopped_without_file(target + " was kept as it was, the part converted was removed");
  }
  int32_t finished = enc_finish_output(&run.out);
  std::string kept_as;
  bool replaced_newcomer = false;
  if (finished == AVERROR(EEXIST) && !run.out.ReplaceTarget) {
    // Another file took the target's name while converting: the user says
    // which of the two takes it; the other (and unattended, the output)
    // keeps a free name beside it.
    bool replace = false;
    if (!window->Unattended) {
      const std::string question = target +
                                   " appeared while converting. Replace it with the converted file? No keeps it, and "
                                   "the converted file is saved beside it under a free name.";
      replace = window->WorkerMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION, "Confirm") == IDYES;
    }
    if (replace) {
      run.out.ReplaceTarget = replaced_newcomer = true;
      finished = enc_finish_output(&run.out);
    } else {
      finished = KeepBeside(&run.out, target, &kept_as);
    }
  }
  if (finished < 0) return not_written(run.out.ErrorReason);
  outcome.WrittenTo = kept_as.empty() ? target : kept_as;

  // 8. Done. A completed second pass needs its statistics no more.
  if (!stopped) enc_remove_pass_logs(&run.out);
  outcome.Result = stopped ? CONVERT_STOPPED : CONVERT_DONE;
  outcome.AudioUndecodable = dec_audio_undecodable() != 0;
  if (!stopped) {
    outcome.Text = "Convert complete" + Shortfalls(outcome);
  } else {
    outcome.Text = stop_text;
    if (outcome.DamageSkipped > 0 || outcome.DataMissing > 0) {
      _CONVERT_OUTCOME damage;
      damage.DamageSkipped = outcome.DamageSkipped;
      damage.DataMissing = outcome.DataMissing;
      outcome.Text += Shortfalls(damage);
    }
    if (run.out.ReplaceTarget && !replaced_newcomer) outcome.Text += "; the part converted replaced " + target;
  }
  if (!run.out.Warning.empty()) outcome.Text += "; " + run.out.Warning;
  if (replaced_newcomer) outcome.Text += "; " + target + ", which appeared during the conversion, was replaced";
  if (!kept_as.empty())
    outcome.Text += "; " + target + " appeared during the conversion and was kept, the output was saved as " + kept_as;
  Send(window, WM_CLIP_STATE, CLIP_STATE_DONE, reinterpret_cast<intptr_t>(outcome.Text.c_str()));
  return outcome;
}
