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
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "common/settings_records.h"
#include "encoder/clip_ranges.h"
#include "encoder/conversion_sink.h"
#include "encoder/conversion_steps.h"
#include "encoder/convert_clock.h"
#include "encoder/frame_output.h"
#include "encoder/options.h"
#include "encoder/output_setup.h"
#include "engine/engine.h"
#include "host/hooks.h"

namespace {

constexpr int kSeekTries = 1000;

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

// The state of one run, shared by its steps and released in one place
// whatever the way out.
struct Run {
  explicit Run(ConversionSink* w) : window(w), opt(w->Options) {}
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
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  ConversionSink* window;
  _ENC_OPTIONS* opt;
  _ENC_OUTPUT out;
  std::vector<ClipRange> ranges;
  std::vector<uint8_t> preview[3];
  _FRAME_INFO preview_frame{};
  AVFrame* picture = nullptr;  // wraps the decoder's planes of the frame being converted

  // The output.
  bool target_exists = false;  // a file had the target's name (and the user agreed to replace it)
  AVPixelFormat source_format = AV_PIX_FMT_YUV420P;
  AVFormatContext* oc = nullptr;
  // The time line.
  int32_t rate_index = 0;
  double frame_rate = 0;
  int32_t title_frames = 0;
  std::vector<int32_t> expected;  // the frames each range will write
  int64_t clock_frames = 0;       // frames the clock has counted: each time is worked out from the count
  // The ranges' progress: from the totals on, a failure keeps the counts of
  // what was done.
  _CONVERT_OUTCOME outcome;
  int32_t position = 0;  // the slider position last told
  // The decoder's count of pictures lost for want of memory when the ranges
  // began: a picture lost ends the run, none may go missing unsaid.
  int32_t memory_failures = 0;
  // The engine closes its session where the data ends: a range after one
  // that got there opens it again.
  bool engine_closed = false;
  bool stopped = false;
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

bool AskYesNo(ConversionSink* w, const std::string& question) {
  return w->WorkerMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION, "Confirm") == IDYES;
}

// An existing file is replaced only when the user says so. False: the user
// kept it (nothing is to be written).
bool ReplaceAllowed(ConversionSink* w, const std::string& target, bool* exists) {
  struct stat st {};
  *exists = lstat(target.c_str(), &st) == 0;
  if (!*exists) return true;
  if (w->Unattended) return w->ReplaceExisting;
  return AskYesNo(w, target + " already exists. Replace it?");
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

// A failure of the run: the box, and what was done before it.
_CONVERT_OUTCOME FailedRun(const Run& run, const std::string& text, const std::string& reason = "") {
  return Failed(run.window, text, true, reason, run.outcome);
}

_CONVERT_OUTCOME OutOfMemory(const Run& run) { return FailedRun(run, kOutOfMemory, std::strerror(ENOMEM)); }

bool MemoryRanOut(const Run& run) { return dec_memory_failures() != run.memory_failures; }

// Announces a new total (the gauge starts again from 0, so the frames done
// are told again).
void Retotal(Run& run, int64_t total) {
  run.outcome.TotalFrames = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  Send(run.window, WM_CLIP_RANGE, 0, run.outcome.TotalFrames);
  if (run.outcome.FramesDone > 0) Send(run.window, WM_CLIP_PROGRESS, run.outcome.FramesDone, run.position);
}

// The ranges to convert, and the planes the preview is scaled into.
void GatherRanges(Run& run) {
  ConversionSink* window = run.window;
  window->GatherCheckedClips(&run.ranges);
  const int32_t pw = std::max(window->Convert.FrameWidth, 2), ph = std::max(window->Convert.FrameHeight, 2);
  for (auto& plane : run.preview) plane.assign(static_cast<size_t>(pw) * static_cast<size_t>(ph), 0);
  run.preview_frame.Y = run.preview[0].data();
  run.preview_frame.Cb = run.preview[1].data();
  run.preview_frame.Cr = run.preview[2].data();
}

// The target: named, not refused, and an existing file replaced only when
// the user says so. Returns the outcome when the run ends here.
std::optional<_CONVERT_OUTCOME> CheckTarget(Run& run) {
  _ENC_OPTIONS* opt = run.opt;
  if (opt->output_file[0] == '\0') {
    opt->error_code = ENC_ERR_NO_OUTPUT_NAME;
    return FailedRun(run, enc_setup_error_text(opt, ENC_ERR_NO_OUTPUT_NAME));
  }
  if (std::string refused = RefusedTarget(run.window, opt); !refused.empty()) {
    opt->error_code = ENC_ERR_OPEN_FILE;
    return FailedRun(run, refused);
  }
  if (!ReplaceAllowed(run.window, opt->output_file, &run.target_exists)) {
    _CONVERT_OUTCOME kept;
    kept.Result = CONVERT_SKIPPED;
    kept.Text = std::string("Not converted: ") + opt->output_file + " already exists and was kept.";
    return kept;
  }
  run.out.ReplaceTarget = run.target_exists;
  return std::nullopt;
}

// The output, written under a temporary name beside the target: opened,
// with its streams, codecs and header. Returns the outcome when the run
// ends here.
std::optional<_CONVERT_OUTCOME> SetUpOutput(Run& run, LogRouting& log_routing) {
  ConversionSink* window = run.window;
  _ENC_OPTIONS* opt = run.opt;
  enc_prepare_options(opt);
  if (auto ended = CheckTarget(run)) return ended;
  // What killed conversions to this target left behind goes first.
  enc_remove_stale_temporaries(opt->output_file);
  if (const int error = enc_create_temporary(&run.out, opt->output_file); error != 0) {
    opt->error_code = ENC_ERR_OPEN_FILE;
    const std::string reason = MissingFolderReason(opt->output_file, error);
    return FailedRun(run, enc_setup_error_text(opt, ENC_ERR_OPEN_FILE) + ": " + reason, reason);
  }
  // A file that takes the target's name while this one is converted never
  // costs the finished output: it is kept for another name (FinishOutput).
  run.out.Part.KeepWhenTargetTaken();
  // An output the user did not shape keeps the source's: marked with its
  // display aspect, letterboxed in bands as black as the preview's.
  run.out.SourceAspect = window->Source.DisplayAspect;
  run.out.SourceWidth = dec_get_width();
  run.out.SourceHeight = dec_get_height();
  run.out.BlackLevel = LumaBlackLevel(window->Source);
  if (enc_open_output(opt, &run.out) != 0) return FailedRun(run, run.out.ErrorText, run.out.ErrorReason);
  run.source_format = FormatOfChroma(window->Source.ChromaFormat);
  if (enc_setup_streams(opt, &run.out, dec_get_width(), dec_get_height(), run.source_format) != 0)
    return FailedRun(run, run.out.ErrorText, run.out.ErrorReason);
  log_routing.FramesBegin();
  LastEngineError[0] = '\0';
  run.oc = opt->out_ctx[0];
  return std::nullopt;
}

// The totals (the frames each range will write, told to the window), the
// clock, the picture the decoder's planes are wrapped in and the first
// range's sector. Returns the outcome when the run ends here.
std::optional<_CONVERT_OUTCOME> SetUpRanges(Run& run) {
  ConversionSink* window = run.window;
  run.rate_index = window->Source.FrameRateIndex;
  for (const ClipRange& r : run.ranges) run.expected.push_back(ClipRangeFrames(r, run.rate_index));
  Retotal(run, FramesAfter(run.expected, 0, 0));
  run.title_frames = SecondsToFrames(run.rate_index, window->Source.Duration);
  window->ConvertClock = 0;
  window->ConvertPicture = nullptr;
  window->AudioStartPending = 1;
  run.frame_rate = dec_frame_rate(run.rate_index);
  run.picture = av_frame_alloc();
  if (run.picture == nullptr) return FailedRun(run, "Can't alloc memory.");
  if (!window->TitleLoaded) return FailedRun(run, "The title is not loaded.");
  run.memory_failures = dec_memory_failures();
  window->CurrentSector = run.ranges.empty() ? 0 : run.ranges[0].Clip.StartSector;
  enc_pass_hook(window, 1, 0, 0, window->CurrentSector);
  window->ConvertRunning = 1;
  return std::nullopt;
}

// Starts reading at the range's first sector; TitleLoaded tells whether a
// picture was reached.
void SeekRange(ConversionSink* window, const ClipRange& range) {
  window->CurrentSector = range.Clip.StartSector;
  // The seek streams already, so that damage where the range begins is
  // skipped rather than failing the range. A seek that reached no picture
  // read on as far as it could: a second seek from the same sector would
  // read the same again, so a new try starts only where the reading got
  // past it inside the range, and the tries end where it did not. (The
  // subtitle units before a try come from what the tries before it read.)
  for (int tries = 0; tries < kSeekTries && !window->StopRequested.load(); ++tries) {
    window->SetTitleLoaded(dec_seek_streaming(window->CurrentSector));
    if (window->TitleLoaded) break;
    const int32_t reached = src_get_position();
    if (reached <= window->CurrentSector || reached > range.Clip.EndSector) break;
    window->CurrentSector = reached;
  }
}

// Counts every sector skipped from the range's seek on (the count survives
// the session's close at the end of the data), those no VOB file holds
// apart from unreadable ones. Returns all skipped.
int32_t CountSkippedSectors(_CONVERT_OUTCOME* outcome) {
  const int32_t skipped = src_get_skipped_sectors();
  outcome->DamageSkipped += skipped - src_get_missing_sectors();
  outcome->DataMissing += src_get_missing_sectors();
  return skipped;
}

// One range on its way.
struct RangeRun {
  size_t index = 0;
  // The frames it will write: for a range that runs to the end of the title
  // (and goes on until the data ends) only an estimate from the title's
  // duration.
  int32_t frames = 0;
  int32_t start_frame = 0;              // its first frame on the title's time line
  int32_t written = 0;                  // the frames it wrote
  std::string failure, failure_reason;  // why a frame ended the run
};

// How one frame's step ended.
enum FrameEnd : int32_t {
  FRAME_END_WRITTEN,     // every stream took it: the range goes on
  FRAME_END_DATA_ENDED,  // the source had no frame left
  FRAME_END_FAILED,      // the run fails at once (RangeRun::failure says why)
  // A stream or the file refused it: the run fails once the range's skipped
  // sectors are counted.
  FRAME_END_NOT_WRITTEN,
};

FrameEnd FrameFailed(RangeRun* rr, FrameEnd end, const std::string& text, const std::string& reason) {
  rr->failure = text;
  rr->failure_reason = reason;
  return end;
}

// Wraps the decoder's planes of a w x h picture in run.picture, without a
// copy; false for a size the codec library refuses.
bool WrapDecodedPicture(Run& run, const _FRAME_INFO& frame, int32_t w, int32_t h) {
  if (av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr) < 0) return false;
  AVFrame* picture = run.picture;
  picture->format = run.source_format;
  picture->width = w;
  picture->height = h;
  int sx = 1, sy = 1;
  av_pix_fmt_get_chroma_sub_sample(run.source_format, &sx, &sy);
  picture->data[0] = frame.Y;
  picture->data[1] = frame.Cb;
  picture->data[2] = frame.Cr;
  picture->linesize[0] = w;
  picture->linesize[1] = picture->linesize[2] = (w + (1 << sx) - 1) >> sx;
  picture->pts = run.window->ConvertClock;
  run.window->ConvertPicture = picture;
  return true;
}

// Hands the frame's picture (none when audio_only) and sound to every
// output stream in turn; 0, or the first stream's error.
int HandToStreams(Run& run, const _FRAME_INFO& frame, bool audio_only, bool deinterlaced, const int16_t* pcm,
                  int32_t values) {
  ConversionSink* window = run.window;
  int r = 0;
  for (_OUT_STREAM* os : run.out.Streams) {
    if (os->Codec->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (audio_only) continue;
      // The engine says of each picture whether its even rows hold it
      // all; a deinterlaced copy is another picture.
      os->OddRowsInterpolated = frame.OddRowsInterpolated && !deinterlaced ? 1 : 0;
      int32_t size = 0;
      r = enc_video_out(run.opt, run.oc, &size, run.picture, os, window->ConvertClock);
    } else if (os->Codec->codec_type == AVMEDIA_TYPE_AUDIO) {
      r = enc_audio_out(run.opt, run.oc, 2 * values, pcm, os, window->ConvertClock, &window->AudioStartPending);
    }
    if (r < 0) break;
  }
  return r;
}

// A frame handed on: the clock moves past it, the preview shows it when its
// turn comes (only those frames are scaled), the progress is told.
void FrameDone(Run& run, const RangeRun& rr, const _FRAME_INFO& frame, int32_t w, int32_t h, bool audio_only) {
  ConversionSink* window = run.window;
  window->ConvertClock = ConvertClockAt(++run.clock_frames, run.rate_index);
  const int32_t interval = window->Convert.PreviewInterval;
  if (interval > 0 && !audio_only && rr.written % interval == 0) {
    window->ScaleFrame(frame, w, h, &run.preview_frame);
    char text[128];
    std::snprintf(text, sizeof text, "Converting frame %d / %d", run.outcome.FramesDone, run.outcome.TotalFrames);
    Send(window, WM_CLIP_FRAME, reinterpret_cast<intptr_t>(&run.preview_frame), reinterpret_cast<intptr_t>(text));
  }
  ++run.outcome.FramesDone;
  run.position = SliderPosition(rr.written + 1.0 + rr.start_frame, run.title_frames);
  Send(window, WM_CLIP_PROGRESS, run.outcome.FramesDone, run.position);
}

// One frame: the decoder's next, its picture wrapped and preprocessed, its
// sound at the volume asked, handed to every stream; then FrameDone.
FrameEnd ConvertFrame(Run& run, RangeRun& rr) {
  ConversionSink* window = run.window;
  _FRAME_INFO frame{};
  int32_t w = 0, h = 0, values = 0;
  int16_t* pcm = nullptr;
  window->SetTitleLoaded(dec_get_frame(&frame, &w, &h, &pcm, &values));
  if (MemoryRanOut(run)) return FrameFailed(&rr, FRAME_END_FAILED, kOutOfMemory, std::strerror(ENOMEM));
  if (!window->TitleLoaded) return FRAME_END_DATA_ENDED;
  // Past the estimate the total grows with the range, a second at a time,
  // so that the gauge never runs over.
  if (run.outcome.FramesDone >= run.outcome.TotalFrames)
    Retotal(run, int64_t(run.outcome.FramesDone) + int64_t(std::ceil(run.frame_rate)) +
                     FramesAfter(run.expected, rr.index + 1, 0));
  const bool audio_only = dec_get_mode() == DEC_MODE_AUDIO || frame.Y == nullptr;

  av_frame_unref(run.picture);
  if (!audio_only && !WrapDecodedPicture(run, frame, w, h)) {
    char text[128];
    std::snprintf(text, sizeof text, "Invalid picture size %dx%d.", w, h);
    return FrameFailed(&rr, FRAME_END_FAILED, text, "");
  }
  uint8_t* deinterlaced = audio_only ? nullptr : enc_preprocess_picture(run.opt, run.picture);
  // (Deinterlacing gives no picture only when memory ran out.)
  if (!audio_only && run.opt->deinterlace && deinterlaced == nullptr)
    return FrameFailed(&rr, FRAME_END_FAILED, kOutOfMemory, std::strerror(ENOMEM));
  // The decoder's own planes go to the encoder by reference.
  if (!audio_only && deinterlaced == nullptr) enc_reference_decoded_picture(run.picture);
  ScaleVolume(pcm, values, run.opt->audio_volume);
  const int r = HandToStreams(run, frame, audio_only, deinterlaced != nullptr, pcm, values);
  av_free(deinterlaced);
  if (r < 0) {
    const std::string reason = ErrorString(r);
    return FrameFailed(&rr, FRAME_END_NOT_WRITTEN,
                       r == AVERROR(ENOMEM) ? kOutOfMemory : "Could not write the output file: " + reason, reason);
  }
  FrameDone(run, rr, frame, w, h, audio_only);
  return FRAME_END_WRITTEN;
}

// A range whose data ended (the engine closed its session there): judged
// short of its end, said in the final text with the first such range's
// times, or to have written what the title holds, when the totals follow
// it so that the gauge ends full.
void EndOfData(Run& run, const RangeRun& rr, int32_t skipped) {
  ConversionSink* window = run.window;
  const ClipRange& range = run.ranges[rr.index];
  run.engine_closed = true;
  _DATA_END end;
  end.Range = range;
  end.RangeFrames = rr.frames;
  end.FramesWritten = rr.written;
  end.FrameRate = run.frame_rate;
  const int32_t end_sector = src_get_end_sector();
  const int32_t title_index = window->Source.TitleIndex;
  if (end_sector >= 0 && title_index >= 0 && title_index < src_titles.Count && src_titles.Items)
    end.SectorTime = TitleSectorToTime(&src_titles.Items[title_index], window->Source.Duration, end_sector);
  end.TitleEndReached = src_reached_title_end() != 0;
  end.StopRequested = window->StopRequested.load();
  end.SkippedSectors = skipped;
  const _DATA_END_JUDGEMENT judged = JudgeDataEnd(end);
  if (judged.Verdict == DATA_END_SHORT) {
    if (run.outcome.RangesShort++ == 0) {
      run.outcome.DataEndedAt = judged.EndedAt;
      run.outcome.DataWantedTo = range.End;
    }
  } else if (judged.Verdict == DATA_END_RETOTAL) {
    run.outcome.RangeFrames += rr.written - rr.frames;
    const int64_t total = int64_t(run.outcome.FramesDone) + FramesAfter(run.expected, rr.index + 1, 0);
    if (total != run.outcome.TotalFrames) Retotal(run, total);
  }
}

// One range: the session opened again where the data before it ended, the
// seek, its frames until it is written, its data ends or the user stops;
// then what it skipped is counted and, where its data ended, judged.
// Returns the outcome when the run ends here.
std::optional<_CONVERT_OUTCOME> RunRange(Run& run, size_t index) {
  ConversionSink* window = run.window;
  const ClipRange& range = run.ranges[index];
  if (run.engine_closed && !window->StopRequested.load()) {
    window->SetTitleLoaded(window->ReopenSession());
    run.engine_closed = false;
  }
  SeekRange(window, range);
  if (MemoryRanOut(run)) return OutOfMemory(run);
  if (!window->TitleLoaded) {
    CountSkippedSectors(&run.outcome);
    ++run.outcome.RangesSkipped;
    run.stopped = window->StopRequested.load();
    return std::nullopt;
  }
  for (_OUT_STREAM* os : run.out.Streams)
    if (os->Codec->codec_type == AVMEDIA_TYPE_AUDIO) enc_reset_audio(os);
  RangeRun rr;
  rr.index = index;
  rr.frames = run.expected[index];
  rr.start_frame = SecondsToFrames(run.rate_index, range.Start);
  run.outcome.RangeFrames += rr.frames;
  FrameEnd end = FRAME_END_WRITTEN;
  for (; window->TitleLoaded && window->ConvertRunning == 1 && (range.ToEnd || rr.written < rr.frames); ++rr.written) {
    if (rr.written > 0 && window->StopRequested.load()) break;
    end = ConvertFrame(run, rr);
    if (end != FRAME_END_WRITTEN) break;
  }
  if (end == FRAME_END_FAILED) return FailedRun(run, rr.failure, rr.failure_reason);
  // A range cut short by skipped damage says so through the count, not as
  // a source that ended early.
  const int32_t skipped = CountSkippedSectors(&run.outcome);
  if (end == FRAME_END_NOT_WRITTEN) return FailedRun(run, rr.failure, rr.failure_reason);
  if (end == FRAME_END_DATA_ENDED) EndOfData(run, rr, skipped);
  run.stopped = window->StopRequested.load();
  return std::nullopt;
}

// The end of a stopped run that keeps no file, told to the window.
_CONVERT_OUTCOME StoppedWithoutFile(Run& run, const std::string& stop_text, const std::string& what) {
  run.outcome.Result = CONVERT_STOPPED;
  run.outcome.Text = stop_text + "; " + what;
  Send(run.window, WM_CLIP_STATE, CLIP_STATE_DONE, reinterpret_cast<intptr_t>(run.outcome.Text.c_str()));
  return run.outcome;
}

_CONVERT_OUTCOME NotWritten(const Run& run, const std::string& reason) {
  return FailedRun(run, "Could not write the output file: " + reason, reason);
}

// Drains the encoders, then writes the trailer. Returns the outcome when
// the run fails here.
std::optional<_CONVERT_OUTCOME> DrainOutput(Run& run) {
  for (_OUT_STREAM* os : run.out.Streams) {
    const int r = enc_flush_stream(run.opt, run.oc, os);
    // The encoders' last pictures and samples need memory too: a lack of it
    // is said as such, not blamed on the file.
    if (r == AVERROR(ENOMEM)) return OutOfMemory(run);
    if (r < 0) return NotWritten(run, ErrorString(r));
  }
  if (const int r = av_write_trailer(run.oc); r < 0) return NotWritten(run, ErrorString(r));
  return std::nullopt;
}

// A run that wrote no frame: stopped, it keeps no file; else it failed, as
// an output without a single frame is no conversion. Either way the target
// stays as it was.
_CONVERT_OUTCOME NothingWritten(Run& run, const _FINISH_FACTS& facts) {
  if (run.stopped)
    return StoppedWithoutFile(
        run, facts.StopText,
        run.target_exists ? "nothing was written, " + facts.Target + " was kept as it was" : "nothing was written");
  return FailedRun(run, run.outcome.RangesSkipped > 0 ? "Nothing was converted: no clip could be reached."
                                                      : "Nothing was converted.");
}

// The user agreed to replace a complete file with a complete conversion:
// the part a stop left replaces it only when the user says so again,
// knowing how much it holds. Nobody there to ask: the file is kept.
bool PartReplacesTarget(const Run& run, const _FINISH_FACTS& facts) {
  return !run.window->Unattended && AskYesNo(run.window, facts.StopText + ". Replace the existing " + facts.Target +
                                                             " with the part converted? No keeps that file as it was.");
}

// The file takes the target's name only once it is complete and on disk.
// Where another file took the name while converting, the user says which
// of the two takes it; the other (and unattended, the output) keeps a free
// name beside it. Returns 0 or the error.
int32_t FinishOutput(Run& run, _FINISH_FACTS* facts) {
  const int32_t finished = enc_finish_output(&run.out);
  if (finished != AVERROR(EEXIST) || run.out.ReplaceTarget) return finished;
  const std::string& target = facts->Target;
  const bool replace =
      !run.window->Unattended &&
      AskYesNo(run.window, target +
                               " appeared while converting. Replace it with the converted file? No "
                               "keeps it, and the converted file is saved beside it under a free name.");
  if (!replace) return KeepBeside(&run.out, target, &facts->KeptAs);
  run.out.ReplaceTarget = facts->ReplacedNewcomer = true;
  return enc_finish_output(&run.out);
}

// The end of the frames: an output without one is none; else the output
// drained and finished (or, stopped, removed where the user keeps the file
// it would replace) and the outcome's text told to the window.
_CONVERT_OUTCOME Finish(Run& run) {
  _CONVERT_OUTCOME& outcome = run.outcome;
  _FINISH_FACTS facts;
  facts.Stopped = run.stopped;
  facts.Target = run.opt->output_file;
  const std::string& target = facts.Target;
  double planned = 0;
  for (const ClipRange& r : run.ranges) planned += std::max(r.End - r.Start, 0.0);
  facts.StopText = StopText(outcome.FramesDone / run.frame_rate, planned);
  if (outcome.FramesDone == 0) return NothingWritten(run, facts);
  if (auto failed = DrainOutput(run)) return *failed;
  // (The temporary file goes with the run.)
  if (run.stopped && run.out.ReplaceTarget && !PartReplacesTarget(run, facts))
    return StoppedWithoutFile(run, facts.StopText, target + " was kept as it was, the part converted was removed");
  if (FinishOutput(run, &facts) < 0) return NotWritten(run, run.out.ErrorReason);
  outcome.WrittenTo = facts.KeptAs.empty() ? target : facts.KeptAs;
  // A completed second pass needs its statistics no more.
  if (!run.stopped) enc_remove_pass_logs(&run.out);
  outcome.Result = run.stopped ? CONVERT_STOPPED : CONVERT_DONE;
  outcome.AudioUndecodable = dec_audio_undecodable() != 0;
  facts.ReplacedTarget = run.out.ReplaceTarget;
  facts.Warning = run.out.Warning;
  outcome.Text = FinishedText(outcome, facts);
  Send(run.window, WM_CLIP_STATE, CLIP_STATE_DONE, reinterpret_cast<intptr_t>(outcome.Text.c_str()));
  return outcome;
}

}  // namespace

int32_t enc_pass_hook(ConversionSink*, int32_t, int32_t, int32_t, int32_t) { return 0; }

// Open, loop, finish: each step returns the outcome when it ends the run.
_CONVERT_OUTCOME enc_run_conversion(ConversionSink* window) {
  // Declared before the run, so that it outlives the codecs.
  LogRouting log_routing(window);
  Run run(window);
  if (run.opt == nullptr) return Failed(window, "No option record.", false);
  GatherRanges(run);
  if (auto ended = SetUpOutput(run, log_routing)) return *ended;
  if (auto ended = SetUpRanges(run)) return *ended;
  for (size_t ri = 0; ri < run.ranges.size() && window->ConvertRunning == 1 && !run.stopped; ++ri)
    if (auto ended = RunRange(run, ri)) return *ended;
  return Finish(run);
}
